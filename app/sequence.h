// The main sequence: start-up checks, the level dialog, the level run, its
// report and the offer to restart. WinMain (platform.h) runs it once.
#pragma once

#include "platform.h"

#define REPORT_SIZE 2048
// The text of the last report box of an incomplete run.
extern char g_szReport[REPORT_SIZE];

// Composes the box text for a run that was not complete: the headline, the
// failed services (when any are named) and, when bAskRestart, the question
// whether to restart for the changes that were made.
void ComposeReport(int bAskRestart);

// Tells the user what a run achieved and offers the restart: "Status" is
// written after a complete run and after a partial hardening; a partial or
// failed restore keeps the old level.
void FinishRun(int nOutcome);

// Restarts Windows (EWX_REBOOT, reason: operating system reconfiguration).
// Relies on SeShutdownPrivilege, enabled at start.
void RestartWindows(void);
