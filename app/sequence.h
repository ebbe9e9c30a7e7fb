// The main sequence: start-up checks, the level dialog, the level run, its
// report and the offer to restart. WinMain (platform.h) runs it once.
#pragma once

#include "platform.h"

// Tells the user what a run achieved and offers the restart: "Status" is
// written after a complete run and after a partial hardening; a partial or
// failed restore keeps the old level. A refused run (the store is not to be
// trusted) names the key and why, and writes nothing. The restart
// (EWX_REBOOT, reason: operating system reconfiguration) relies on
// SeShutdownPrivilege, enabled at start.
void FinishRun(int nOutcome);
