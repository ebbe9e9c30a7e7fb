#include "run.h"

// The name of the one mutex every copy of Velmora holds while it runs, across
// the sessions of Fast User Switching (Windows 2000 without Terminal Services
// ignores the prefix).
#define RUN_MUTEX_NAME "Global\\Velmora.Run"

int TakeRunMutex(HANDLE *phMutex, DWORD *pdwError)
{
  HANDLE hMutex;

  *phMutex = NULL;
  SetLastError(ERROR_SUCCESS);
  hMutex = CreateMutexA(NULL, FALSE, RUN_MUTEX_NAME);
  *pdwError = GetLastError();
  if (hMutex != NULL && *pdwError != ERROR_ALREADY_EXISTS) {
    *phMutex = hMutex;
    return MUTEX_TAKEN;
  }
  if (hMutex != NULL)
    CloseHandle(hMutex);
  // Denied: another user's copy made it with rights this one does not get.
  return hMutex != NULL || *pdwError == ERROR_ACCESS_DENIED ? MUTEX_BUSY : MUTEX_FAILED;
}

int RestartWindows(void)
{
  return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_OPERATINGSYSTEM | SHTDN_REASON_MINOR_RECONFIG) != 0;
}
