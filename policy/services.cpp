#include "services.h"

#include "notes.h"
#include "regwalk.h"
#include "store.h"
#include "table.h"

// One query serves: 8 KiB hold any service's record with its strings.
#define SERVICE_CONFIG_SIZE 8192
static union {
  QUERY_SERVICE_CONFIGA config;
  BYTE ab[SERVICE_CONFIG_SIZE];
} s_serviceConfig;

int SaveStartType(HKEY hBackup, const char *szService, DWORD dwStartType)
{
  DWORD dwRecord;

  if (hBackup == NULL)
    return 0;
  switch (ReadStartTypeRecord(hBackup, szService, &dwRecord)) {
  case RECORD_FOUND:
    return 1;  // the first start type found stays until the backup is deleted
  case RECORD_NONE:
    return PutStartTypeRecord(hBackup, szService, dwStartType);
  default:
    return 0;  // an unreadable record must not be taken for none and replaced
  }
}

// The start type of the open service, or NO_START_TYPE when the query fails
// (the error in *pdwError).
static DWORD QueryOpenService(SC_HANDLE hService, DWORD *pdwError)
{
  DWORD cbBytesNeeded = 0;

  if (!QueryServiceConfigA(hService, &s_serviceConfig.config, sizeof(s_serviceConfig), &cbBytesNeeded)) {
    *pdwError = GetLastError();
    return NO_START_TYPE;
  }
  return s_serviceConfig.config.dwStartType;
}

// 1 when the service may be changed: its prior start type is the target, or
// it is recorded.
static int RecordPriorStartType(HKEY hBackup, const char *szService, DWORD dwStartType, int nStartType)
{
  // A failed query, or a start type the marker cannot be told from.
  if (dwStartType == NO_START_TYPE)
    return 0;
  if (dwStartType == (DWORD)nStartType)
    return 1;
  // A boot or system start (a driver), or no start type at all: a record of
  // it would never be applied, so the service could not be put back.
  if (!IsRecordedStartType(dwStartType))
    return 0;
  return SaveStartType(hBackup, szService, dwStartType);
}

static int IsDriver(DWORD dwServiceType)
{
  return (dwServiceType & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER | SERVICE_ADAPTER |
                           SERVICE_RECOGNIZER_DRIVER)) != 0;
}

int SetServiceStartType(SC_HANDLE hManager, HKEY hBackup, const char *szService, int nStartType, int bSave,
                        StepRecord *pStep)
{
  StepRecord step = {szService, NO_START_TYPE, (DWORD)nStartType, STEP_FAILED, 0, 0, 0, 0, 0};
  SC_LOCK lock;
  SC_HANDLE hService;

  // A lock that cannot be taken does not stop the step.
  lock = LockServiceDatabase(hManager);
  hService = OpenServiceA(hManager, szService, GENERIC_READ | GENERIC_WRITE);
  if (hService == NULL) {
    step.dwError = GetLastError();
    if (IsServiceAbsent(step.dwError))
      step.nStep = STEP_ABSENT;
  } else {
    step.dwBefore = QueryOpenService(hService, &step.dwError);
    step.bDriver = step.dwBefore != NO_START_TYPE && IsDriver(s_serviceConfig.config.dwServiceType);
    if (step.bDriver) {
      // Velmora sets the start types of services; a driver's is Windows' own.
    } else if (bSave && !RecordPriorStartType(hBackup, szService, step.dwBefore, nStartType)) {
      // Not recorded: left as it is.
    } else if (ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, (DWORD)nStartType, SERVICE_NO_CHANGE, NULL, NULL,
                                    NULL, NULL, NULL, NULL, NULL)) {
      step.nStep = STEP_CHANGED;
      step.dwError = 0;
    } else {
      step.dwError = GetLastError();
    }
    CloseServiceHandle(hService);
  }
  UnlockServiceDatabase(lock);
  if (pStep != NULL)
    *pStep = step;
  return step.nStep;
}

int IsServiceAbsent(DWORD dwError)
{
  return dwError == ERROR_SERVICE_DOES_NOT_EXIST || dwError == ERROR_INVALID_NAME;
}

int QueryStartType(SC_HANDLE hManager, const char *szService, DWORD *pdwStartType, DWORD *pdwError)
{
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ);
  int nQuery = QUERY_FAILED;

  *pdwError = 0;
  if (hService == NULL) {
    *pdwError = GetLastError();
    return IsServiceAbsent(*pdwError) ? QUERY_ABSENT : QUERY_FAILED;
  }
  *pdwStartType = QueryOpenService(hService, pdwError);
  if (*pdwStartType != NO_START_TYPE)
    nQuery = QUERY_READ;
  CloseServiceHandle(hService);
  return nQuery;
}

// The name of the value the walk over the records is at, in UTF-16 as the
// registry holds it: only a buffer this size fits every value name.
static WCHAR s_awRecordName[VALUE_NAME_SIZE];

// Notes the value named in the cchName units of s_awRecordName as not restored.
static void NoteNotARecord(DWORD cchName, int nReason)
{
  NamePath path;

  StartNamePath(&path, "", "");
  PushCountedName(&path, s_awRecordName, cchName);
  AddNote(NOTE_VALUE_NOT_RESTORED, &path, nReason);
}

// The spelling of the cchName units of s_awRecordName in *pWith, or NULL.
static const char *FindWithRecordName(const WithPolicy *pWith, DWORD cchName)
{
  char szName[SERVICE_NAME_MAX + 1];
  const WithEntry *pEntry;
  DWORD i;

  if (pWith == NULL || !IsWithServiceName(s_awRecordName, cchName))
    return NULL;
  for (i = 0; i < cchName; i++)
    szName[i] = (char)s_awRecordName[i];
  szName[cchName] = '\0';
  pEntry = FindWithEntry(pWith, szName);
  return pEntry != NULL ? pEntry->szName : NULL;
}

// The record's whole test: the value named in the cchName units of
// s_awRecordName is a record when ClassifyRecord finds a start type in it and
// its name is a service of the policy table or of *pWith. Its service, with the start type
// in *pdwRecord; NULL for any other value, which is then noted as not
// restored (a value whose name holds a zero unit cannot be read under it).
static const char *ReadRecord(HKEY hBackup, const WithPolicy *pWith, DWORD cchName, DWORD *pdwRecord)
{
  const char *szService;

  // Read under its shorter name it would be another record, perhaps a real one.
  if (HasZeroUnit(s_awRecordName, cchName)) {
    NoteNotARecord(cchName, NOTE_REASON_BAD_NAME);
    return NULL;
  }
  szService = FindPolicyService(s_awRecordName);
  if (szService == NULL)
    szService = FindWithRecordName(pWith, cchName);
  if (ClassifyRecord(hBackup, s_awRecordName, pdwRecord) == RECORD_FOUND && szService != NULL)
    return szService;
  NoteNotARecord(cchName, NOTE_REASON_NOT_A_RECORD);
  return NULL;
}

int ForEachRecord(HKEY hBackup, const WithPolicy *pWith, RecordVisitor pfnRecord, void *pContext, int *pcNotRecords)
{
  DWORD dwIndex;
  DWORD cValueName;
  DWORD type;
  DWORD dwRecord = NO_START_TYPE;
  const char *szService;
  LONG lResult;

  *pcNotRecords = 0;
  if (hBackup == NULL)
    return RESTORE_ABSENT;
  // Nothing adds or deletes values meanwhile, so increasing indexes visit
  // every value once. Snapshot subkeys are not values and are not visited.
  for (dwIndex = 0;; dwIndex++) {
    cValueName = VALUE_NAME_SIZE;
    lResult = RegEnumValueW(hBackup, dwIndex, s_awRecordName, &cValueName, NULL, &type, NULL, NULL);
    if (lResult == ERROR_MORE_DATA) {
      // A name too long to read is no service's: never applied, and it keeps
      // the backup; the walk goes on past it.
      AddNote(NOTE_VALUE_NOT_RESTORED, NULL, NOTE_REASON_NAME_TOO_LONG);
      (*pcNotRecords)++;
      continue;
    }
    if (lResult != ERROR_SUCCESS)
      break;
    if (type != REG_DWORD)
      continue;
    szService = ReadRecord(hBackup, pWith, cValueName, &dwRecord);
    if (szService == NULL)
      (*pcNotRecords)++;
    else
      pfnRecord(szService, dwRecord, pContext);
  }
  return lResult == ERROR_NO_MORE_ITEMS ? RESTORE_WALKED : RESTORE_FAILED;
}

// KeepServiceStep's step into *pStep, not yet tallied; the record's answer.
static int PutBackStep(SC_HANDLE hManager, HKEY hBackup, const char *szService, StepRecord *pStep)
{
  StepRecord step = {szService, NO_START_TYPE, NO_START_TYPE, STEP_NOTHING, 0, 1, 0, 0, 0};
  DWORD dwRecord = NO_START_TYPE;
  int nRecord = ReadStartTypeRecord(hBackup, szService, &dwRecord);

  switch (nRecord) {
  case RECORD_FOUND:
    SetServiceStartType(hManager, hBackup, szService, (int)dwRecord, 0, &step);
    step.bKept = 1;
    break;
  case RECORD_UNREADABLE:
    // Neither put back nor taken for none: the undo will name it.
    QueryStartType(hManager, szService, &step.dwBefore, &step.dwError);
    step.nStep = STEP_FAILED;
    step.dwError = ERROR_INVALID_DATA;
    break;
  default:
    if (QueryStartType(hManager, szService, &step.dwBefore, &step.dwError) == QUERY_ABSENT)
      step.nStep = STEP_ABSENT;
    step.dwError = 0;
    break;
  }
  *pStep = step;
  return nRecord;
}

void KeepServiceStep(SC_HANDLE hManager, HKEY hBackup, const char *szService, RunTally *pTally)
{
  StepRecord step;

  PutBackStep(hManager, hBackup, szService, &step);
  TallyStepRecord(pTally, &step);
}

int PutBackRemovedStep(SC_HANDLE hManager, HKEY hBackup, const char *szService, RunTally *pTally)
{
  WCHAR awService[SERVICE_NAME_MAX + 1];
  StepRecord step;
  int nRecord = PutBackStep(hManager, hBackup, szService, &step);
  int bGone = nRecord == RECORD_NONE;

  step.bKept = 0;
  step.bWithRemoved = 1;
  if (nRecord == RECORD_FOUND && step.nStep == STEP_CHANGED && WidenText(szService, awService, SERVICE_NAME_MAX + 1))
    bGone = DeleteStoreValue(hBackup, awService);
  if (!bGone && step.nStep != STEP_FAILED)
    step.nStep = STEP_FAILED;  // a record that stays without a "With" naming it could never be undone
  TallyStepRecord(pTally, &step);
  return bGone;
}

void StepAndTally(const char *szService, DWORD dwStartType, void *pContext)
{
  StepWalk *pWalk = (StepWalk *)pContext;
  StepRecord step;

  if (IsKept(pWalk->pKeep, szService)) {
    KeepServiceStep(pWalk->hManager, pWalk->hBackup, szService, pWalk->pTally);
    return;
  }
  SetServiceStartType(pWalk->hManager, pWalk->hBackup, szService, (int)dwStartType, pWalk->bSave, &step);
  step.bWith = FindWithEntry(pWalk->pWith, szService) != NULL;
  TallyStepRecord(pWalk->pTally, &step);
}

int RestoreAllStartTypes(SC_HANDLE hManager, HKEY hBackup, const WithPolicy *pWith, RunTally *pTally)
{
  StepWalk walk = {hManager, hBackup, pTally, 0, NULL, NULL};  // a restore records nothing and keeps nothing
  int cNotRecords = 0;
  int nWalk = ForEachRecord(hBackup, pWith, StepAndTally, &walk, &cNotRecords);

  pTally->cFailed += cNotRecords;
  return nWalk;
}
