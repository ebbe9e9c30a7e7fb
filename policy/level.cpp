#include "level.h"

#include "keycopy.h"
#include "notes.h"
#include "platform.h"
#include "services.h"
#include "store.h"
#include "table.h"
#include "values.h"
#include "with.h"

// The "With" the last recorded run stored, read from the trusted base key
// before any record; and the services of it that this run took out of the
// template but whose records stay (RecordLevel stores them again).
static WithPolicy s_storedWith;
static int s_bStoredWithRead;
static WithPolicy s_carriedWith;

int ReadStoredWithList(HKEY hBase, WithPolicy *pWith)
{
  static WCHAR s_awList[WITH_DATA_UNITS];
  DWORD cbList = 0;
  int nList = GetStoreList(hBase, STORE_WIDE(WITH_VALUE), s_awList, sizeof(s_awList), &cbList);

  StartWithPolicy(pWith);
  if (nList == STORED_KEEP_ABSENT)
    return STORED_LIST_NONE;
  if (nList == STORED_KEEP_DATA && cbList % 2 == 0 && ParseWithList(s_awList, cbList / sizeof(WCHAR), pWith))
    return STORED_LIST_READ;
  return STORED_LIST_UNREADABLE;
}

static void AddCarriedEntry(const WithEntry *pEntry)
{
  WCHAR awName[SERVICE_NAME_MAX + 1];
  size_t cch = 0;

  while (pEntry->szName[cch]) {
    awName[cch] = (WCHAR)(unsigned char)pEntry->szName[cch];
    cch++;
  }
  AddWithEntry(&s_carriedWith, awName, cch, (int)pEntry->dwMode, 0, s_carriedWith.cEntries + 1);
  IndexWithPolicy(&s_carriedWith);
}

// Every service the stored "With" named that this run neither sets (by its
// table rows or its template) nor keeps: put back to its record, as a newly
// kept one is. One whose record stays is carried into the next "With".
static void PutBackRemovedServices(const LevelRun *pRun, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  int i;

  for (i = 0; i < s_storedWith.cEntries; i++) {
    const WithEntry *pEntry = &s_storedWith.aEntries[i];
    if (FindWithEntry(pRun->pWith, pEntry->szName) != NULL || IsKept(pRun->pKeep, pEntry->szName) ||
        IsLevelService(pRun->nLevel, pRun->nEdition, pEntry->szName))
      continue;
    if (!PutBackRemovedStep(hManager, hBackup, pEntry->szName, pTally))
      AddCarriedEntry(pEntry);
  }
}

static void HardenServices(const LevelRun *pRun, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  // each prior start type recorded first
  StepWalk walk = {hManager, hBackup, pTally, 1, pRun->pKeep, pRun->pWith};

  ForEachAppliedService(pRun->nLevel, pRun->nEdition, pRun->pWith, StepAndTally, &walk);
  PutBackRemovedServices(pRun, hManager, hBackup, pTally);
}

// BACKUP_NONE, BACKUP_DELETED or BACKUP_KEPT. A "With" that cannot be read
// lends no names: the records of its services are no records then, named,
// and keep the backup.
static int RestoreServices(SC_HANDLE hManager, StoreKeys *pStore, RunTally *pTally)
{
  switch (RestoreAllStartTypes(hManager, pStore->hBackup, s_bStoredWithRead ? &s_storedWith : NULL, pTally)) {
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
  LevelRun run = {nLevel, nEdition, NULL, NULL, 0, BACKUP_HELD, NULL, NULL};  // the dialogs keep no service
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
  StartWithPolicy(&s_carriedWith);
  s_bStoredWithRead = ReadStoredWithList(store.hBase, &s_storedWith) != STORED_LIST_UNREADABLE;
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

// The "With" of a run: the template's services it applied, then those the
// stored one named whose records stay; its size in bytes, 0 for none.
static DWORD ComposeRunWith(int nLevel, const WithPolicy *pWith, const KeepList *pKeep, WCHAR *awList)
{
  DWORD cbList = ComposeWithList(nLevel, g_nEdition, pWith, pKeep, awList);
  DWORD cbCarried;

  if (s_carriedWith.cEntries == 0)
    return cbList;
  // Both end with the list's zero: the carried ones go over the first's.
  if (cbList != 0)
    cbList -= sizeof(WCHAR);
  cbCarried = ComposeWithList(LEVEL_INSECURE, g_nEdition, &s_carriedWith, NULL, awList + cbList / sizeof(WCHAR));
  return cbList + cbCarried;
}

static int RecordStatusAndKeep(int nLevel, const KeepList *pKeep, const WithPolicy *pWith)
{
  static WCHAR s_awList[KEEP_DATA_UNITS];
  static WCHAR s_awWith[WITH_DATA_UNITS];
  DWORD cbList = 0;
  DWORD cbWith = nLevel == LEVEL_INSECURE ? 0 : ComposeRunWith(nLevel, pWith, pKeep, s_awWith);

  if (pKeep != NULL && pKeep->cNames != 0) {
    cbList = ComposeKeepList(pKeep, s_awList);
    if (cbList == 0)
      return 0;
  }
  return RecordTrustedStatus((DWORD)nLevel, cbList ? s_awList : NULL, cbList, cbWith ? s_awWith : NULL, cbWith);
}

int RecordLevel(int nLevel, int nOutcome, const KeepList *pKeep, const WithPolicy *pWith, int *pbStatusLost)
{
  *pbStatusLost = 0;
  if (nOutcome == RUN_COMPLETE || (nOutcome == RUN_PARTIAL && nLevel != LEVEL_INSECURE))
    *pbStatusLost = !RecordStatusAndKeep(nLevel, nLevel == LEVEL_INSECURE ? NULL : pKeep, pWith);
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
  StartWithPolicy(&pRun->with);
  pRun->nWith = STORED_LIST_NONE;
  if (s_values.nWith == STORED_KEEP_UNREADABLE || (s_values.nWith == STORED_KEEP_DATA && s_values.cbWith % 2 != 0))
    pRun->nWith = STORED_LIST_UNREADABLE;
  else if (s_values.nWith == STORED_KEEP_DATA)
    pRun->nWith = ParseWithList(s_values.awWith, s_values.cbWith / sizeof(WCHAR), &pRun->with) ? STORED_LIST_READ
                                                                                                  : STORED_LIST_UNREADABLE;
  return nAnswer;
}
