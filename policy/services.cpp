#include "services.h"

#include "keycopy.h"
#include "store.h"
#include "values.h"

// One query serves: 8 KiB holds any service's record with its strings.
static QUERY_SERVICE_CONFIGA s_aServiceConfig[8192 / sizeof(QUERY_SERVICE_CONFIGA)];

int SaveStartType(const char *szService, DWORD dwStartType)
{
  DWORD dwRecord;

  switch (ReadStartTypeRecord(szService, &dwRecord)) {
  case RECORD_FOUND:
    return 1;  // the first start type found stays until the backup is deleted
  case RECORD_NONE:
    return WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBackupKey, szService, dwStartType);
  default:
    return 0;  // an unreadable record must not be taken for none and replaced
  }
}

// 1 when the service may be changed: its prior start type is the target, or
// it is recorded.
static int RecordPriorStartType(SC_HANDLE hService, const char *szService, int nStartType)
{
  DWORD cbBytesNeeded = 0;
  DWORD dwStartType;

  if (!QueryServiceConfigA(hService, s_aServiceConfig, sizeof(s_aServiceConfig), &cbBytesNeeded))
    return 0;
  dwStartType = s_aServiceConfig[0].dwStartType;
  if (dwStartType == (DWORD)nStartType)
    return 1;
  if (dwStartType == NO_RECORD)
    return 0;  // could never be told apart from "nothing recorded"
  return SaveStartType(szService, dwStartType);
}

int SetServiceStartType(SC_HANDLE hManager, const char *szService, int nStartType, int bSave)
{
  SC_LOCK lock;
  SC_HANDLE hService;
  DWORD dwError;
  int nStep = STEP_FAILED;

  // A lock that cannot be taken does not stop the step.
  lock = LockServiceDatabase(hManager);
  hService = OpenServiceA(hManager, szService, GENERIC_READ | GENERIC_WRITE);
  if (hService == NULL) {
    dwError = GetLastError();
    if (dwError == ERROR_SERVICE_DOES_NOT_EXIST || dwError == ERROR_INVALID_NAME)
      nStep = STEP_ABSENT;
  } else {
    if ((!bSave || RecordPriorStartType(hService, szService, nStartType)) &&
        ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, (DWORD)nStartType, SERVICE_NO_CHANGE, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL))
      nStep = STEP_CHANGED;
    CloseServiceHandle(hService);
  }
  UnlockServiceDatabase(lock);
  return nStep;
}

int RestoreServiceStartType(SC_HANDLE hManager, const char *szService)
{
  DWORD dwRecord;

  switch (ReadStartTypeRecord(szService, &dwRecord)) {
  case RECORD_FOUND:
    return SetServiceStartType(hManager, szService, (int)dwRecord, 0);
  case RECORD_NONE:
    return STEP_NOTHING;
  default:
    return STEP_FAILED;
  }
}

int RestoreAllStartTypes(SC_HANDLE hManager, RunTally *pTally)
{
  HKEY theKey = NULL;
  DWORD dwIndex;
  DWORD cValueName;
  DWORD type;
  LONG lResult;

  lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szBackupKey, 0, KEY_READ, &theKey);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return RESTORE_ABSENT;
  if (lResult != ERROR_SUCCESS)
    return RESTORE_FAILED;

  // The restore neither adds nor deletes values, so increasing indexes visit
  // every record once. Snapshot subkeys are not values and are not visited.
  for (dwIndex = 0;; dwIndex++) {
    cValueName = NAME_SIZE;
    lResult = RegEnumValueA(theKey, dwIndex, g_szName, &cValueName, NULL, &type, NULL, NULL);
    if (lResult != ERROR_SUCCESS)
      break;
    if (type == REG_DWORD)
      TallyStep(pTally, g_szName, RestoreServiceStartType(hManager, g_szName));
  }
  RegCloseKey(theKey);
  return lResult == ERROR_NO_MORE_ITEMS ? RESTORE_WALKED : RESTORE_FAILED;
}
