// What every run of Velmora shares, whichever front end starts it: the one
// mutex that keeps a second copy out, and the restart of Windows.
#pragma once

#include "platform.h"

// Takes the mutex every copy of Velmora holds while it runs
// ("Global\\Velmora.Run", across the sessions of Fast User Switching).
// MUTEX_TAKEN with *phMutex, which the caller closes; MUTEX_BUSY when another
// copy runs; MUTEX_FAILED when it cannot be told (the error in *pdwError).
#define MUTEX_TAKEN 0
#define MUTEX_BUSY 1
#define MUTEX_FAILED 2
int TakeRunMutex(HANDLE *phMutex, DWORD *pdwError);

// Starts the restart of Windows (EWX_REBOOT, reason: operating system
// reconfiguration); relies on SeShutdownPrivilege, enabled at start. 1 when
// Windows took the request.
int RestartWindows(void);
