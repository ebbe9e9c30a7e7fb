#include "level.h"

#include "keycopy.h"
#include "notes.h"
#include "platform.h"
#include "services.h"
#include "store.h"
#include "table.h"
#include "values.h"

static void HardenServices(int nLevel, const KeepList *pKeep, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  StepWalk walk = {hManager, hBackup, pTally, 1, pKeep};  // each prior start type recorded first

  ForEachLevelService(nLevel, g_nEdition, StepAndTally, &walk);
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

static void HardenLevel(int nLevel, const KeepList *pKeep, SC_HANDLE hManager, HKEY hBackup, RunTally *pTally)
{
  // A snapshot cut at its budget, or a link in it that stayed, leaves the run
  // incomplete; the services are changed all the same.
  if (!SnapshotOleRpcKeys(hBackup))
    TallyFailure(pTally);
  if (!SnapshotProtocolKeys(hBackup))
    TallyFailure(pTally);
  if (hManager)
    HardenServices(nLevel, pKeep, hManager, hBackup, pTally);
  else
    TallyFailure(pTally);
}

int ApplyLevel(void)
{
  LevelRun run = {g_nLevel, NULL, NULL, 0, BACKUP_HELD, NULL};  // the dialogs keep no service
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
  nStore = OpenStore(1, pRun->nLevel != LEVEL_INSECURE, &store);
  if (nStore == STORE_UNTRUSTED)
    return RUN_REFUSED;
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);

  if (nStore != STORE_OPEN)
    TallyFailure(&tally);  // nothing can be recorded, so nothing is changed
  else if (pRun->nLevel == LEVEL_INSECURE && hManager == NULL) {
    TallyFailure(&tally);  // the backup stays untouched
    pRun->nBackup = store.hBackup != NULL ? BACKUP_KEPT : BACKUP_NONE;
  } else if (pRun->nLevel == LEVEL_INSECURE)
    pRun->nBackup = RestoreServices(hManager, &store, &tally);
  else
    HardenLevel(pRun->nLevel, pRun->pKeep, hManager, store.hBackup, &tally);

  CloseStore(&store);
  if (hManager)
    CloseServiceHandle(hManager);
  pRun->cWritten = tally.cWritten;
  return TallyOutcome(&tally);
}

int RecordLevel(int nLevel, int nOutcome, int *pbStatusLost)
{
  *pbStatusLost = 0;
  if (nOutcome == RUN_COMPLETE || (nOutcome == RUN_PARTIAL && nLevel != LEVEL_INSECURE))
    *pbStatusLost = !WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, STATUS_VALUE, (DWORD)nLevel);
  return *pbStatusLost && nOutcome == RUN_COMPLETE ? RUN_PARTIAL : nOutcome;
}

int ReadStoredLevel(int *pnLevel)
{
  int nAnswer = ReadTrustedStatus(LEVEL_INSECURE, pnLevel);

  if (*pnLevel > LEVEL_SINGLE)
    *pnLevel = LEVEL_INSECURE;
  return nAnswer;
}
