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

// Takes the mutex every copy of Velmora holds while it runs
// ("Global\\Velmora.Run", across the sessions of Fast User Switching).
// MUTEX_TAKEN with *phMutex, which the caller closes; MUTEX_BUSY when another
// copy runs; MUTEX_FAILED when it cannot be told (the error in *pdwError).
#define MUTEX_TAKEN 0
#define MUTEX_BUSY 1
#define MUTEX_FAILED 2
int TakeRunMutex(HANDLE *phMutex, DWORD *pdwError);

// Composes g_szBaseKey and g_szBackupKey from g_szCaption.
void ComposeStorePaths(void);

// Starts the restart of Windows (EWX_REBOOT, reason: operating system
// reconfiguration); relies on SeShutdownPrivilege, enabled at start. 1 when
// Windows took the request.
int RestartWindows(void);
