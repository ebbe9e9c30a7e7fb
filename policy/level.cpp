#include "level.h"

#include "keycopy.h"
#include "notes.h"
#include "platform.h"
#include "services.h"
#include "store.h"
#include "table.h"
#include "values.h"

static void HardenServices(const LevelRun *pRun, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  StepWalk walk = {hManager, hBackup, pTally, 1, pRun->pKeep};  // each prior start type recorded first

  ForEachLevelService(pRun->nLevel, pRun->nEdition, StepAndTally, &walk);
}

// BACKUP_NONE, BACKUP_DELETED or BACKUP_KEPT.
static int RestoreServices(SC_HANDLE hManager, StoreKeys *pStore, RunTally *pTally)
{
  switch (RestoreAllStartTypes(hManager, pStore->hBackup, pTally)) {
  case RESTORE_ABSENT:
    return BACKUP_NONE;  // nothing was ever recorded, or the backup is gone already
  case RESTORE_FAILED:
    TallyFailure(pTally);
    break;
  }
  // A record that was not put back keeps the whole backup, snapshots included,
  // so that the next restore can try again.
  if (pTally->cFailed)
    return BACKUP_KEPT;
  RegCloseKey(pStore->hBackup);
  pStore->hBackup = NULL;
  // Judged by the delete itself: a second look at the key could fail for
  // reasons of its own and report a finished restore as unfinished.
  if (DeleteBackup(pStore->hBase))
    return BACKUP_DELETED;
  TallyFailure(pTally);
  return BACKUP_KEPT;
}

static void HardenLevel(const LevelRun *pRun, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  // A snapshot cut at its budget, or a link in it that stayed, leaves the run
  // incomplete; the services are changed all the same.
  if (!SnapshotOleRpcKeys(hBackup))
    TallyFailure(pTally);
  if (!SnapshotProtocolKeys(hBackup))
    TallyFailure(pTally);
  if (hManager)
    HardenServices(pRun, hManager, hBackup, pTally);
  else
    TallyFailure(pTally);
}

int ApplyLevel(int nLevel, int nEdition)
{
  LevelRun run = {nLevel, nEdition, NULL, NULL, 0, BACKUP_HELD, NULL};  // the dialogs keep no service
  HCURSOR hPrevCursor = SetCursor(LoadCursorA(NULL, IDC_WAIT));
  int nOutcome = ApplyLevelRun(&run);

  SetCursor(hPrevCursor);
  return nOutcome;
}

int ApplyLevelRun(LevelRun *pRun)
{
  SC_HANDLE hManager;
  StoreKeys store;
  RunTally tally;
  int nStore;

  StartTally(&tally);
  tally.pfnObserver = pRun->pfnObserver;
  tally.pContext = pRun->pContext;
  pRun->cWritten = 0;
  pRun->nBackup = BACKUP_HELD;
  ClearNotes();
  nStore = OpenStore(STORE_CREATE, pRun->nLevel != LEVEL_INSECURE, &store);
  // A store that cannot be opened could record nothing: nothing is changed.
  if (nStore != STORE_OPEN)
    return RUN_REFUSED;
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);

  if (pRun->nLevel == LEVEL_INSECURE && hManager == NULL) {
    TallyFailure(&tally);  // the backup stays untouched
    pRun->nBackup = store.hBackup != NULL ? BACKUP_KEPT : BACKUP_NONE;
  } else if (pRun->nLevel == LEVEL_INSECURE)
    pRun->nBackup = RestoreServices(hManager, &store, &tally);
  else
    HardenLevel(pRun, hManager, store.hBackup, &tally);

  CloseStore(&store);
  if (hManager)
    CloseServiceHandle(hManager);
  pRun->cWritten = tally.cWritten;
  return TallyOutcome(&tally);
}

// The names of *pKeep in table order as "Keep" holds them, into awList; its
// size in bytes, or 0 when it does not fit (it always does: KEEP_DATA_UNITS
// holds every name of the table).
static DWORD ComposeKeepList(const KeepList *pKeep, WCHAR *awList)
{
  KeepList ordered;
  size_t cch = 0;
  int i;

  KeepInTableOrder(pKeep, &ordered);
  for (i = 0; i < ordered.cNames; i++) {
    int cwch = MultiByteToWideChar(CP_ACP, 0, ordered.apszNames[i], -1, awList + cch, (int)(KEEP_DATA_UNITS - 1 - cch));
    if (cwch <= 0)
      return 0;
    cch += (size_t)cwch;  // with its zero
  }
  awList[cch++] = 0;
  return (DWORD)(cch * sizeof(WCHAR));
}

static int RecordStatusAndKeep(int nLevel, const KeepList *pKeep)
{
  static WCHAR s_awList[KEEP_DATA_UNITS];
  DWORD cbList;

  if (pKeep == NULL || pKeep->cNames == 0)
    return RecordTrustedStatus((DWORD)nLevel, NULL, 0);
  cbList = ComposeKeepList(pKeep, s_awList);
  return cbList != 0 && RecordTrustedStatus((DWORD)nLevel, s_awList, cbList);
}

int RecordLevel(int nLevel, int nOutcome, const KeepList *pKeep, int *pbStatusLost)
{
  *pbStatusLost = 0;
  if (nOutcome == RUN_COMPLETE || (nOutcome == RUN_PARTIAL && nLevel != LEVEL_INSECURE))
    *pbStatusLost = !RecordStatusAndKeep(nLevel, nLevel == LEVEL_INSECURE ? NULL : pKeep);
  return *pbStatusLost && nOutcome == RUN_COMPLETE ? RUN_PARTIAL : nOutcome;
}

// A stored "Status" as a level: one above every level reads as none applied.
static int StoredLevelOf(int nStatus)
{
  return nStatus > LEVEL_SINGLE ? LEVEL_INSECURE : nStatus;
}

int ReadStoredLevel(int *pnLevel)
{
  int nAnswer = ReadTrustedStatus(LEVEL_INSECURE, pnLevel);

  *pnLevel = StoredLevelOf(*pnLevel);
  return nAnswer;
}

// The name at *pcch of the n units of aw, zero-ended within them, into pKeep;
// 0 for an empty name (the list's end), an unknown or repeated one, or one
// without its zero.
static int TakeStoredName(const WCHAR *aw, size_t n, size_t *pcch, KeepList *pKeep)
{
  const char *pszService;
  size_t cchName = 0;

  while (*pcch + cchName < n && aw[*pcch + cchName] != 0)
    cchName++;
  if (cchName == 0 || *pcch + cchName >= n)
    return 0;
  pszService = FindPolicyService(aw + *pcch);
  if (pszService == NULL || IsKept(pKeep, pszService) || pKeep->cNames >= KEEP_MAX)
    return 0;
  pKeep->apszNames[pKeep->cNames++] = pszService;
  *pcch += cchName + 1;
  return 1;
}

// STORED_LIST_READ when the n units of aw are names each zero-ended and the
// list ended by one more zero, nothing behind it.
static int ParseStoredList(const WCHAR *aw, size_t n, KeepList *pKeep)
{
  size_t cch = 0;

  pKeep->cNames = 0;
  while (cch < n && aw[cch] != 0) {
    if (!TakeStoredName(aw, n, &cch, pKeep)) {
      pKeep->cNames = 0;
      return STORED_LIST_UNREADABLE;
    }
  }
  if (pKeep->cNames == 0 || cch + 1 != n) {
    pKeep->cNames = 0;
    return STORED_LIST_UNREADABLE;
  }
  return STORED_LIST_READ;
}

int ReadStoredRun(StoredRun *pRun)
{
  static StoredValues s_values;
  int nAnswer = ReadTrustedValues(LEVEL_INSECURE, &s_values);

  pRun->nLevel = StoredLevelOf(s_values.nStatus);
  pRun->bLevelSet = s_values.bStatusThere;
  pRun->keep.cNames = 0;
  pRun->nList = STORED_LIST_NONE;
  if (s_values.nKeep == STORED_KEEP_UNREADABLE || (s_values.nKeep == STORED_KEEP_DATA && s_values.cbKeep % 2 != 0))
    pRun->nList = STORED_LIST_UNREADABLE;
  else if (s_values.nKeep == STORED_KEEP_DATA)
    pRun->nList = ParseStoredList(s_values.awKeep, s_values.cbKeep / sizeof(WCHAR), &pRun->keep);
  return nAnswer;
}
