#include "unattended.h"

#include <string.h>

#include "checks.h"
#include "events.h"
#include "export.h"
#include "level.h"
#include "notes.h"
#include "paths.h"
#include "runlog.h"
#include "run.h"
#include "services.h"
#include "store.h"
#include "summary.h"
#include "text.h"
#include "trust.h"
#include "values.h"
#include "with.h"
#include "withfile.h"

#define NOTE_LINE_SIZE (NOTE_LIST_SIZE + 32)

// How a run ends: an index into s_aEndings, which pairs the word of the last
// line of the report with the exit code.
#define END_COMPLETE 0
#define END_RESTART_NEEDED 1   // complete, start types written
#define END_RESTART_STARTED 2  // complete, start types written, the restart asked for
#define END_PARTIAL 3
#define END_NONE 4
#define END_REFUSED 5      // the store is not trusted
#define END_FAILED 6       // a check could not read everything
#define END_MATCHES 7
#define END_DIFFERS 8
#define END_WRITTEN 9      // the template, with every line
#define END_OUT_FAILED 10  // the template cannot be written
#define END_LOG_FAILED 11  // the path of /log is no file's
#define END_BUSY 12        // another copy runs, or that cannot be told
#define END_UNSUPPORTED 13   // /level:1|2 on an edition it does not change
#define END_WITH_FAILED 14   // the template of /with cannot be read or is not trusted
#define END_WITH_ERROR 15    // a line of the template cannot be taken
#define END_GOES_ON (-1)   // no ending yet: the mode goes on

struct Ending {
  const char *szOutcome;
  int nExitCode;
};

static const Ending s_aEndings[] = {
    {"complete", EXIT_COMPLETE}, {"complete", EXIT_RESTART_NEEDED}, {"complete", EXIT_RESTART_STARTED},
    {"partial", EXIT_PARTIAL},   {"none", EXIT_NONE},               {"refused", EXIT_UNTRUSTED},
    {"failed", EXIT_PARTIAL},    {"matches", EXIT_COMPLETE},        {"differs", EXIT_DIFFERS},
    {"written", EXIT_COMPLETE},  {"out-failed", EXIT_OUT_FAILED},   {"log-failed", EXIT_LOG_FAILED},
    {"busy", EXIT_ALREADY_RUNNING},  {"unsupported", EXIT_UNSUPPORTED},
    {"with-failed", EXIT_WITH_FAILED}, {"with-error", EXIT_BAD_COMMAND_LINE},
};

static void AppendJoined(const char *szFirst, const char *szSecond, const char *szThird)
{
  char szLine[LOG_LINE_MAX + 1] = "";

  AppendText(szLine, sizeof(szLine), szFirst);
  AppendText(szLine, sizeof(szLine), szSecond);
  AppendText(szLine, sizeof(szLine), szThird);
  AppendFreeLine(szLine);
}

// "NAME refused: a driver": a service /with named that Windows runs as a driver.
static void AppendDriverLine(const char *szService)
{
  char szLine[NOTE_LINE_SIZE] = "";

  if (!AppendEscapedText(szLine, sizeof(szLine), szService))
    AppendText(szLine, sizeof(szLine), "?");
  AppendText(szLine, sizeof(szLine), " refused: a driver");
  AppendFreeLine(szLine);
}

// A step's line: what it found and what it did. A kept service left as it
// is says so without a target; a service the stored "With" named and this
// run's template does not is "with-removed"; one the template set ends " with".
static void ReportStep(const StepRecord *pStep, void *pContext)
{
  int nLine = SERVICE_LINE_FAILED;
  DWORD dwTarget = pStep->dwTarget;

  (void)pContext;
  if (pStep->bDriver) {
    AppendDriverLine(pStep->szService);
    return;
  }
  if (pStep->nStep == STEP_ABSENT)
    nLine = SERVICE_LINE_ABSENT;
  else if (pStep->nStep == STEP_NOTHING)
    nLine = SERVICE_LINE_UNCHANGED;
  else if (pStep->nStep == STEP_CHANGED)
    nLine = pStep->dwBefore == pStep->dwTarget ? SERVICE_LINE_UNCHANGED : SERVICE_LINE_WRITTEN;
  if (!pStep->bKept && !pStep->bWithRemoved) {
    AppendTaggedLine(pStep->szService, "", pStep->dwBefore, dwTarget, nLine, pStep->dwError, pStep->bWith ? " with" : "");
    return;
  }
  if (nLine == SERVICE_LINE_UNCHANGED)
    dwTarget = NO_START_TYPE;
  AppendTaggedLine(pStep->szService, pStep->bKept ? " kept" : " with-removed", pStep->dwBefore, dwTarget, nLine,
                   pStep->dwError, "");
}

// Every note of the run, one line each, in English and ASCII whatever the
// names hold.
static void ReportNotes(void)
{
  static const char *const s_aszKinds[NOTE_KINDS] = {"not-restored: ", "not-copied: ", "not-deleted: ",
                                                     "link-removed: ", "link-left: "};
  static const char *const s_aszReasons[NOTE_REASONS] = {
      "",                      " reason=link",       " reason=budget",     " reason=depth",
      " reason=not-a-record",  " reason=name-too-long", " reason=unreadable", " reason=denied",
      " reason=unwritable",    " reason=bad-name",       " reason=old-copy-kept", " reason=changing"};
  char szName[NOTE_LINE_SIZE];
  char szReason[64];
  int i;

  for (i = 0; i < g_cNotes; i++) {
    FormatNoteForLog(&g_aNotes[i], szName, sizeof(szName));
    szReason[0] = '\0';
    AppendText(szReason, sizeof(szReason), s_aszReasons[g_aNotes[i].nReason]);
    if (g_aNotes[i].dwError != 0) {
      AppendText(szReason, sizeof(szReason), " error=");
      AppendDecimal(szReason, sizeof(szReason), g_aNotes[i].dwError, 1);
    }
    AppendJoined(s_aszKinds[g_aNotes[i].nKind], szName, szReason);
  }
  if (g_cNotesLost)
    AppendNumberLine("notes-omitted=", (DWORD)g_cNotesLost);
}

// The line of a store a run refuses (STORE_UNTRUSTED or STORE_FAILED, or a
// level run's RUN_REFUSED), naming the key: why it is not to be trusted, or
// the error it could not be opened with.
static int ReportRefused(void)
{
  static const char *const s_aszReasons[TRUST_ANSWERS] = {"",
                                                          " reason=link",
                                                          " reason=permissions",
                                                          " reason=owner",
                                                          " reason=unreadable",
                                                          " reason=denied"};
  char szKey[NOTE_LINE_SIZE] = "";
  char szError[32] = " error=";

  AppendEscapedPath(szKey, sizeof(szKey), g_szStoreKey);
  if (g_dwStoreError == 0) {
    AppendJoined("store=untrusted key=HKLM\\", szKey, s_aszReasons[g_nStoreTrust]);
    return END_REFUSED;
  }
  AppendDecimal(szError, sizeof(szError), g_dwStoreError, 1);
  AppendJoined("store=unreadable key=HKLM\\", szKey, szError);
  return END_REFUSED;
}

// What a mode makes of a store without "Backup": the line and the ending
// (END_GOES_ON: the mode goes on without records).
struct StoreRule {
  const char *szNoBackup;
  int nNoBackup;
};

// The store opened to read its records, trusted or refused: END_GOES_ON with
// *pStore open (hBackup NULL only where the rule goes on without it); else the
// ending after the line saying why. *pStore holds whatever was opened either
// way, which the caller closes once. A store that is not to be trusted, or a
// key of it that cannot be opened, refuses the mode: its records cannot be told.
static int OpenRecordsFor(const StoreRule *pRule, StoreKeys *pStore)
{
  int nStore = OpenStore(STORE_READ, 0, pStore);

  if (nStore == STORE_UNTRUSTED || nStore == STORE_FAILED)
    return ReportRefused();
  if (pStore->hBackup != NULL || pRule->nNoBackup == END_GOES_ON)
    return END_GOES_ON;
  AppendFreeLine(pRule->szNoBackup);
  return pRule->nNoBackup;
}

// The service manager opened to read only: no right to change a service, nor
// to lock the database. NULL after the line "service-manager=unavailable"
// ending with szWhy, or with the error's number when szWhy is NULL.
static SC_HANDLE OpenManagerToRead(const char *szWhy)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, GENERIC_READ);

  if (hManager == NULL && szWhy == NULL)
    AppendNumberLine("service-manager=unavailable error=", GetLastError());
  else if (hManager == NULL)
    AppendJoined("service-manager=unavailable", szWhy, "");
  return hManager;
}

// What a check or an export reads through: the store's keys (NULL when it is
// not opened or there is none) and the service manager opened to read only.
struct ReadHandles {
  StoreKeys store;
  SC_HANDLE hManager;
};

// The one way in for /check and /export: the store by pRule (NULL: the mode
// reads no records), then the service manager with szWhy as
// OpenManagerToRead takes it. END_GOES_ON when all it needs stands; else the
// ending after the line saying why. *pHandles holds whatever was opened
// either way: the caller releases it once with CloseToRead.
static int OpenToRead(const StoreRule *pRule, const char *szWhy, ReadHandles *pHandles)
{
  int nEnd = END_GOES_ON;

  pHandles->store.hBase = pHandles->store.hBackup = NULL;
  pHandles->hManager = NULL;
  if (pRule != NULL)
    nEnd = OpenRecordsFor(pRule, &pHandles->store);
  if (nEnd != END_GOES_ON)
    return nEnd;
  pHandles->hManager = OpenManagerToRead(szWhy);
  return pHandles->hManager != NULL ? END_GOES_ON : END_NONE;
}

// The one way out: closes what OpenToRead opened (NULL handles are skipped)
// and sets it NULL.
static void CloseToRead(ReadHandles *pHandles)
{
  if (pHandles->hManager != NULL)
    CloseServiceHandle(pHandles->hManager);
  pHandles->hManager = NULL;
  CloseStore(&pHandles->store);
}

// RESTART_MARK_VALUE ("RestartPending") is the run the last /level run with
// /restart restarted Windows for, as REG_SZ text: "level:2", or
// "level:2 keep=spooler,HidServ" with the kept services in table order. A run
// that equals it and must write start types again finds them undone since: a
// policy puts them back at every start, and restarting again would never end.
// A run of another level or list is another run. Any other type or text
// (an older version's REG_DWORD among them) is no mark, and no mark is kept as
// no value at all. Only /level runs read or write it.
#define RESTART_MARK_SIZE 4096

static char s_szRestartMark[RESTART_MARK_SIZE];

// The mark of a run of nLevel keeping *pKeep, into s_szRestartMark.
static const char *RestartMarkOf(int nLevel, const KeepList *pKeep)
{
  KeepList ordered;
  int i;

  s_szRestartMark[0] = '\0';
  AppendText(s_szRestartMark, sizeof(s_szRestartMark), "level:");
  AppendDecimal(s_szRestartMark, sizeof(s_szRestartMark), (DWORD)nLevel, 1);
  KeepInTableOrder(pKeep, &ordered);
  for (i = 0; i < ordered.cNames; i++) {
    AppendText(s_szRestartMark, sizeof(s_szRestartMark), i ? "," : " keep=");
    AppendText(s_szRestartMark, sizeof(s_szRestartMark), ordered.apszNames[i]);
  }
  return s_szRestartMark;
}

static void ClearRestartMark(void)
{
  ClearTrustedRestartMark();
}

// The restart asked for by /restart after a run that wrote start types: once
// for the changes of a run, never again while they do not hold. Sets the mark
// and says "restart=started" with the code of a started restart; the restart
// itself is asked for after the block is written (RestartAfterReport), which
// *pbRestart then says. Otherwise says why not and answers nEnd
// (END_RESTART_NEEDED or END_PARTIAL).
static int PrepareRestart(int nLevel, const KeepList *pKeep, int nEnd, int *pbRestart)
{
  const char *szMark = RestartMarkOf(nLevel, pKeep);

  if (IsTrustedRestartMark(szMark)) {
    AppendFreeLine("restart=skipped: Windows was restarted for this run before and its start types did not hold");
    AppendLastLineWord("restart=skipped");
    return nEnd;
  }
  // Without the mark the next run could not tell a loop: no restart then, and
  // no mark of another run left behind to skip a later restart for.
  if (!WriteTrustedRestartMark(szMark)) {
    ClearRestartMark();
    AppendFreeLine("restart=skipped: RestartPending could not be written");
    return nEnd;
  }
  AppendFreeLine("restart=started");
  *pbRestart = 1;
  return nEnd == END_RESTART_NEEDED ? END_RESTART_STARTED : END_PARTIAL;
}

// Sets *pbRestart when the restart is to be asked for after the report.
static int RunLevelUnattended(int nLevel, int bRestart, const KeepList *pKeep, const WithPolicy *pWith,
                              int *pbRestart)
{
  static const char *const s_aszBackup[] = {"backup=none", "backup=deleted", "backup=kept"};
  LevelRun run = {nLevel, g_nEdition, ReportStep, NULL, 0, BACKUP_HELD, pKeep, pWith};
  int bStatusLost;
  int nOutcome;
  int nEnd;

  nOutcome = ApplyLevelRun(&run);
  if (nOutcome == RUN_REFUSED)
    return ReportRefused();
  AppendKeptOutsideLevel(nLevel, g_nEdition, pKeep);
  ReportNotes();
  // A refused run holds it, and it is told only of a restore that got to it.
  if (nLevel == LEVEL_INSECURE && run.nBackup != BACKUP_HELD)
    AppendFreeLine(s_aszBackup[run.nBackup]);
  nOutcome = RecordLevel(nLevel, nOutcome, pKeep, pWith, &bStatusLost);
  if (bStatusLost)
    AppendFreeLine("status=not-recorded");

  // No restart follows: a mark left would make a later restart skip.
  if (!bRestart || nOutcome == RUN_NONE || run.cWritten == 0)
    ClearRestartMark();
  if (nOutcome == RUN_NONE)
    return END_NONE;
  if (run.cWritten == 0)
    return nOutcome == RUN_COMPLETE ? END_COMPLETE : END_PARTIAL;
  nEnd = nOutcome == RUN_COMPLETE ? END_RESTART_NEEDED : END_PARTIAL;
  // A partial run that wrote start types needs the restart as much.
  if (bRestart)
    return PrepareRestart(nLevel, pKeep, nEnd, pbRestart);
  AppendFreeLine("restart=needed");
  return nEnd;
}

// --- /check --------------------------------------------------------------------

struct CheckTally {
  SC_HANDLE hManager;
  int cDiffers;
  int cFailed;
  const KeepList *pKeep;  // services checked against their records, not the level
  HKEY hBackup;           // their records; NULL: there are none
};

// A check's line of a service, kept (bKept) or not.
static void AppendCheckLine(const char *szService, int bKept, DWORD dwNow, DWORD dwTarget, int nResult, DWORD dwError)
{
  if (bKept)
    AppendKeptLine(szService, dwNow, dwTarget, nResult, dwError);
  else
    AppendServiceLine(szService, dwNow, dwTarget, nResult, dwError);
}

// The start type of szService now into *pdwNow, or 0 after its line: an
// absent service is named (kept or not), one that cannot be read counts as
// failed. The one reading of a service for both judgements below.
static int ReadNow(CheckTally *pTally, const char *szService, int bKept, DWORD dwTarget, DWORD *pdwNow)
{
  DWORD dwError = 0;

  switch (QueryStartType(pTally->hManager, szService, pdwNow, &dwError)) {
  case QUERY_ABSENT:
    AppendServiceLine(szService, NO_START_TYPE, dwTarget, SERVICE_LINE_ABSENT, 0);
    return 0;
  case QUERY_FAILED:
    pTally->cFailed++;
    AppendCheckLine(szService, bKept, NO_START_TYPE, dwTarget, SERVICE_LINE_FAILED, dwError);
    return 0;
  }
  return 1;
}

// The line of a service read with dwNow against dwTarget, tallied.
static void Judge(CheckTally *pTally, const char *szService, int bKept, DWORD dwNow, DWORD dwTarget)
{
  if (dwNow != dwTarget)
    pTally->cDiffers++;
  AppendCheckLine(szService, bKept, dwNow, dwTarget,
                  dwNow == dwTarget ? SERVICE_LINE_MATCHES : SERVICE_LINE_DIFFERS, 0);
}

static void CheckService(CheckTally *pTally, const char *szService, DWORD dwTarget)
{
  DWORD dwNow = NO_START_TYPE;

  if (ReadNow(pTally, szService, 0, dwTarget, &dwNow))
    Judge(pTally, szService, 0, dwNow, dwTarget);
}

// A kept service is not compared with the level: only one with a record,
// with the start type it is to be put back to.
static void CheckKept(CheckTally *pTally, const char *szService)
{
  DWORD dwRecord = NO_START_TYPE;
  DWORD dwNow = NO_START_TYPE;
  int nRecord = ReadStartTypeRecord(pTally->hBackup, szService, &dwRecord);

  if (!ReadNow(pTally, szService, 1, NO_START_TYPE, &dwNow))
    return;
  if (nRecord == RECORD_UNREADABLE) {
    pTally->cFailed++;
    AppendKeptLine(szService, dwNow, NO_START_TYPE, SERVICE_LINE_FAILED, ERROR_INVALID_DATA);
  } else if (nRecord == RECORD_FOUND) {
    Judge(pTally, szService, 1, dwNow, dwRecord);
  } else {
    AppendKeptLine(szService, dwNow, NO_START_TYPE, SERVICE_LINE_UNCHANGED, 0);
  }
}

// A service of the level against its target, or a record against its start type.
static void CheckAgainst(const char *szService, DWORD dwWanted, void *pContext)
{
  CheckTally *pTally = (CheckTally *)pContext;

  if (IsKept(pTally->pKeep, szService))
    CheckKept(pTally, szService);
  else
    CheckService(pTally, szService, dwWanted);
}

static int CheckedOutcome(const CheckTally *pTally)
{
  if (pTally->cFailed)
    return END_FAILED;
  return pTally->cDiffers ? END_DIFFERS : END_MATCHES;
}

static int CheckHardenedLevel(int nLevel, const KeepList *pKeep, const WithPolicy *pWith)
{
  // Kept services are checked against their records: read from a trusted
  // store only; without one they have none.
  static const StoreRule s_rule = {NULL, END_GOES_ON};
  CheckTally tally = {NULL, 0, 0, pKeep, NULL};
  ReadHandles handles;
  int nEnd = OpenToRead(pKeep->cNames ? &s_rule : NULL, NULL, &handles);

  if (nEnd == END_GOES_ON) {
    tally.hManager = handles.hManager;
    tally.hBackup = handles.store.hBackup;
    ForEachAppliedService(nLevel, g_nEdition, pWith, CheckAgainst, &tally);
  }
  CloseToRead(&handles);
  if (nEnd != END_GOES_ON)
    return nEnd;
  AppendKeptOutsideLevel(nLevel, g_nEdition, pKeep);
  return CheckedOutcome(&tally);
}

// The records, named like the table's services or those of the stored "With".
static int CheckRecords(void)
{
  static WithPolicy s_storedWith;
  const WithPolicy *pStoredWith;
  // Without a backup there is nothing to put back: every record matches.
  static const StoreRule s_rule = {"backup=none", END_MATCHES};
  CheckTally tally = {NULL, 0, 0, NULL, NULL};
  ReadHandles handles;
  int cNotRecords = 0;
  int nEnd = OpenToRead(&s_rule, NULL, &handles);
  int nWalk = RESTORE_WALKED;

  if (nEnd == END_GOES_ON) {
    pStoredWith = ReadStoredWithList(handles.store.hBase, &s_storedWith) == STORED_LIST_READ ? &s_storedWith : NULL;
    tally.hManager = handles.hManager;
    ClearNotes();
    nWalk = ForEachRecord(handles.store.hBackup, pStoredWith, CheckAgainst, &tally, &cNotRecords);
  }
  CloseToRead(&handles);
  if (nEnd != END_GOES_ON)
    return nEnd;
  ReportNotes();
  if (nWalk == RESTORE_FAILED) {
    AppendFreeLine("backup=unreadable");
    tally.cFailed++;
  }
  return CheckedOutcome(&tally);
}

// The level /check without D checks, from the stored level as the dialog
// reads it: a negative one, for which the dialog checks no level, is no
// level either, and checks level 0 like every other value that is none.
static int LevelToCheck(int nStored)
{
  return nStored < LEVEL_INSECURE ? LEVEL_INSECURE : nStored;
}

// After it, the stored "With": "stored-with: NAME=MODE" an entry, in its
// order, or "stored-with=none", "stored-with=unreadable".
static void ReportStoredWith(const StoredRun *pStored)
{
  char szLine[NOTE_LINE_SIZE];
  int i;

  if (pStored->nWith != STORED_LIST_READ) {
    AppendFreeLine(pStored->nWith == STORED_LIST_NONE ? "stored-with=none" : "stored-with=unreadable");
    return;
  }
  for (i = 0; i < pStored->with.cEntries; i++) {
    szLine[0] = '\0';
    AppendText(szLine, sizeof(szLine), "stored-with: ");
    AppendEscapedText(szLine, sizeof(szLine), pStored->with.aEntries[i].szName);
    AppendText(szLine, sizeof(szLine), "=");
    AppendDecimal(szLine, sizeof(szLine), pStored->with.aEntries[i].dwMode, 1);
    AppendFreeLine(szLine);
  }
}

// "stored-level=N stored-keep=A,B" of /check without D: what it compares with.
static void ReportStoredRun(const StoredRun *pStored, int nLevel)
{
  char szLine[LOG_LINE_MAX + 1] = "stored-level=";

  if (pStored->bLevelSet)
    AppendDecimal(szLine, sizeof(szLine), (DWORD)nLevel, 1);
  else
    AppendText(szLine, sizeof(szLine), "none");
  AppendText(szLine, sizeof(szLine), " stored-keep=");
  if (pStored->nList == STORED_LIST_UNREADABLE)
    AppendText(szLine, sizeof(szLine), "unreadable");
  else if (pStored->keep.cNames == 0)
    AppendText(szLine, sizeof(szLine), "none");
  AppendKeepNames(szLine, sizeof(szLine), &pStored->keep);
  AppendFreeLine(szLine);
  ReportStoredWith(pStored);
}

// /check without D: the level and the kept services the last recorded run
// stored. A "Keep" that is no list of Velmora's is named and ignored (the
// whole level is checked), and the run cannot have checked what was meant.
static int CheckStoredRun(void)
{
  static StoredRun s_stored;
  int nStore = ReadStoredRun(&s_stored);
  const WithPolicy *pWith;
  int nEnd;
  int nLevel;

  if (nStore == STORE_UNTRUSTED || nStore == STORE_FAILED)
    return ReportRefused();
  nLevel = LevelToCheck(s_stored.nLevel);
  ReportStoredRun(&s_stored, nLevel);
  pWith = s_stored.nWith == STORED_LIST_READ ? &s_stored.with : NULL;
  nEnd = nLevel == LEVEL_INSECURE ? CheckRecords() : CheckHardenedLevel(nLevel, &s_stored.keep, pWith);
  if ((s_stored.nList == STORED_LIST_UNREADABLE || s_stored.nWith == STORED_LIST_UNREADABLE) &&
      (nEnd == END_MATCHES || nEnd == END_DIFFERS))
    return END_PARTIAL;
  return nEnd;
}

static int CheckUnattended(int nLevel, const KeepList *pKeep, const WithPolicy *pWith)
{
  if (nLevel == LEVEL_NOT_GIVEN)
    return CheckStoredRun();
  return nLevel == LEVEL_INSECURE ? CheckRecords() : CheckHardenedLevel(nLevel, pKeep, pWith);
}

// --- the mode's frame ----------------------------------------------------------

// The run's command line with the paths of /log and /out made full, and what
// MakeFilePath made of each (PATH_*).
static CommandLine s_full;
static int s_nLogPath;
static int s_nOutPath;
static DWORD s_dwLogPathError;
static DWORD s_dwOutPathError;
// The template of /with and what its reading found; RunWith is NULL without one.
static WithPolicy s_with;
static WithReading s_withReading;

static const WithPolicy *RunWith(void)
{
  return s_full.wszWith[0] ? &s_with : NULL;
}

// The block's first line, with " with=F with-lines=N" for a run with /with.
static void StartModeBlock(void)
{
  StartRunBlockWith(s_full.nMode, s_full.nLevel, &s_full.keep, s_full.wszWith[0] ? s_withReading.szWords : NULL);
}

// The log the block goes to: a path that may be a file's, else none.
static LPCWSTR RunLogPath(void)
{
  return s_full.wszLog[0] && s_nLogPath == PATH_FILE ? s_full.wszLog : NULL;
}

// A block of one line for a run that ends before it starts, to the log when
// its path is a file's and to the standard output.
static int EndsBeforeStartWith(const char *szLine, int nEnd)
{
  StartModeBlock();
  AppendFreeLine(szLine);
  return FinishRunBlock(RunLogPath(), s_aEndings[nEnd].szOutcome, s_aEndings[nEnd].nExitCode);
}

static int EndsBeforeStart(const char *szWhy, DWORD dwError, int nEnd)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szWhy);
  AppendDecimal(szLine, sizeof(szLine), dwError, 1);
  return EndsBeforeStartWith(szLine, nEnd);
}

// The block of a path that is no file's, ending the run with nEnd.
static int RefusePath(const char *szWhose, int nPath, DWORD dwError, int nEnd)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szWhose);
  AppendPathRefusal(szLine, sizeof(szLine), nPath, dwError);
  return EndsBeforeStartWith(szLine, nEnd);
}

// Before anything is read: the paths made full, which only tells; the log is
// opened when its block is written, at the end, so that a log nobody can open
// stops no hardening.
static void TakeFullPaths(const CommandLine *pCommandLine)
{
  s_full = *pCommandLine;
  s_nLogPath = PATH_FILE;
  s_nOutPath = PATH_FILE;
  if (s_full.wszOut[0])
    s_nOutPath = TakeFullPath(s_full.wszOut, 1, &s_dwOutPathError);
  if (s_full.wszLog[0])
    s_nLogPath = TakeFullPath(s_full.wszLog, 0, &s_dwLogPathError);
}

// Two file switches naming one file: "files=refused: /out and /log name one
// file", the block appended to the log as every refusal's is (when the log is
// one of the two, appending is all that happens to it: nothing is read and no
// template written), out-failed when /out is one of them, else log-failed.
// EXIT_COMPLETE when no two name one file.
static int RefuseFileNamedTwice(void)
{
  FileSwitch aSwitches[FILE_SWITCHES_MAX];
  char szLine[NOTE_LINE_SIZE] = "files=refused: ";
  int cSwitches = ListFileSwitches(&s_full, aSwitches);
  int iFirst;
  int iSecond;

  if (!FindFileNamedTwice(aSwitches, cSwitches, &iFirst, &iSecond))
    return EXIT_COMPLETE;
  AppendText(szLine, sizeof(szLine), aSwitches[iFirst].szSwitch);
  AppendText(szLine, sizeof(szLine), " and ");
  AppendText(szLine, sizeof(szLine), aSwitches[iSecond].szSwitch);
  AppendText(szLine, sizeof(szLine), " name one file");
  return EndsBeforeStartWith(szLine, aSwitches[iFirst].pwszPath == s_full.wszOut ? END_OUT_FAILED : END_LOG_FAILED);
}

// EXIT_COMPLETE when both paths may be files' and no two switches name one
// file (bPairsChecked: that was checked already, before a template was
// read), else the exit code after the block said why.
static int RefuseFiles(int bPairsChecked)
{
  if (s_nOutPath != PATH_FILE)
    return RefusePath("out=", s_nOutPath, s_dwOutPathError, END_OUT_FAILED);
  if (s_nLogPath != PATH_FILE)
    return RefusePath("log=", s_nLogPath, s_dwLogPathError, END_LOG_FAILED);
  return bPairsChecked ? EXIT_COMPLETE : RefuseFileNamedTwice();
}

// The template of a level, or for level 0 of the records, which only a
// trusted store gives.
static int ExportUnattended(const CommandLine *pCommandLine)
{
  static const StoreRule s_rule = {"backup=none: nothing to write", END_NONE};
  static WithPolicy s_storedWith;
  const WithPolicy *pWith = RunWith();
  int bRecords = pCommandLine->nLevel == LEVEL_INSECURE;
  ReadHandles handles;
  int nExitCode = EXIT_COMPLETE;
  int nEnd = OpenToRead(bRecords ? &s_rule : NULL, ": nothing written", &handles);

  if (nEnd == END_GOES_ON && bRecords)
    pWith = ReadStoredWithList(handles.store.hBase, &s_storedWith) == STORED_LIST_READ ? &s_storedWith : NULL;
  if (nEnd == END_GOES_ON)
    nExitCode = ExportTemplate(pCommandLine, handles.hManager, handles.store.hBackup, pWith);
  CloseToRead(&handles);
  if (nEnd != END_GOES_ON)
    return nEnd;
  if (nExitCode == EXIT_OUT_FAILED)
    return END_OUT_FAILED;
  return nExitCode == EXIT_PARTIAL ? END_PARTIAL : END_WRITTEN;
}

// On an edition the table was not made for, said first: a hardening is
// refused (END_UNSUPPORTED) unless /anyedition asks for the services every
// edition shares, as the dialogs apply them after their warning; everything
// else goes on (END_GOES_ON). A startup script that reaches a server or a
// domain controller by mistake so changes nothing there. Level 0 puts back
// records only, which suits any edition.
static int RefuseEdition(const CommandLine *pCommandLine)
{
  char szLine[NOTE_LINE_SIZE] = "windows=unsupported ";
  int bRefused = pCommandLine->nMode == MODE_LEVEL && pCommandLine->nLevel != LEVEL_INSECURE &&
                 !pCommandLine->bAnyEdition;

  if (g_nEdition != EDITION_UNSUPPORTED)
    return END_GOES_ON;
  AppendWindowsEdition(szLine, sizeof(szLine));
  if (bRefused)
    AppendText(szLine, sizeof(szLine), ": nothing changed; /anyedition sets the services every edition shares");
  else if (pCommandLine->nLevel == LEVEL_INSECURE)
    AppendText(szLine, sizeof(szLine), ": only the recorded start types");
  else
    AppendText(szLine, sizeof(szLine), ": only the services every edition shares");
  AppendFreeLine(szLine);
  return bRefused ? END_UNSUPPORTED : END_GOES_ON;
}

// "NAME sddl=not-applied" for each line of the template that gave a
// descriptor: Velmora sets start types only.
static void AppendSddlNotApplied(void)
{
  char szLine[NOTE_LINE_SIZE];
  int i;

  for (i = 0; RunWith() != NULL && i < s_with.cEntries; i++) {
    if (!s_with.aEntries[i].bSddl)
      continue;
    szLine[0] = '\0';
    AppendEscapedText(szLine, sizeof(szLine), s_with.aEntries[i].szName);
    AppendText(szLine, sizeof(szLine), " sddl=not-applied");
    AppendFreeLine(szLine);
  }
}

static int RunMode(const CommandLine *pCommandLine, int *pbRestart)
{
  int nEnd = RefuseEdition(pCommandLine);

  if (nEnd != END_GOES_ON)
    return nEnd;
  if (pCommandLine->nMode == MODE_EXPORT)
    return ExportUnattended(pCommandLine);
  AppendSddlNotApplied();
  if (pCommandLine->nMode != MODE_LEVEL)
    return CheckUnattended(pCommandLine->nLevel, &pCommandLine->keep, RunWith());
  // The one key outside the store a run writes, and only a hardening's.
  if (!pCommandLine->bNoEvent) {
    RegisterRunSource();
    SetRunEvents(EVENTS_ALWAYS);
  }
  if (!EnableRequiredPrivileges())
    AppendFreeLine("privileges=missing: run as an administrator");
  return RunLevelUnattended(pCommandLine->nLevel, pCommandLine->bRestart, &pCommandLine->keep, RunWith(), pbRestart);
}

// The restart, asked for once the block is written: Windows may end the
// process at once. A restart Windows refuses takes the mark back and gets a
// block of its own after the first, which claimed it; the exit code is then
// the run's without a restart.
static int RestartAfterReport(int nEnd, int nExitCode)
{
  DWORD dwError;

  if (RestartWindows())
    return nExitCode;
  dwError = GetLastError();
  ClearRestartMark();
  StartModeBlock();
  AppendNumberLine("restart=failed error=", dwError);
  return FinishRunBlock(RunLogPath(), s_aEndings[nEnd].szOutcome,
                        nExitCode == EXIT_RESTART_STARTED ? EXIT_RESTART_NEEDED : nExitCode);
}

// The block of a template that cannot be read, or whose lines cannot be
// taken: every bad line named with its reason.
static int RefuseTemplate(void)
{
  char szLine[NOTE_LINE_SIZE];
  int i;

  if (s_withReading.nAnswer != WITH_FILE_BAD_LINES)
    return EndsBeforeStartWith(s_withReading.szRefusal, END_WITH_FAILED);
  StartModeBlock();
  for (i = 0; i < s_withReading.cFaults && i < WITH_FAULTS_MAX; i++) {
    szLine[0] = '\0';
    AppendText(szLine, sizeof(szLine), "with-error: line=");
    AppendDecimal(szLine, sizeof(szLine), (DWORD)s_withReading.aFaults[i].nLine, 1);
    if (s_withReading.aFaults[i].szName[0]) {
      AppendText(szLine, sizeof(szLine), " name=");
      AppendText(szLine, sizeof(szLine), s_withReading.aFaults[i].szName);
    }
    AppendText(szLine, sizeof(szLine), " reason=");
    AppendText(szLine, sizeof(szLine), WithLineReason(s_withReading.aFaults[i].nReason));
    AppendFreeLine(szLine);
  }
  if (s_withReading.cFaults > WITH_FAULTS_MAX)
    AppendNumberLine("with-errors-omitted=", (DWORD)(s_withReading.cFaults - WITH_FAULTS_MAX));
  return FinishRunBlock(RunLogPath(), s_aEndings[END_WITH_ERROR].szOutcome, s_aEndings[END_WITH_ERROR].nExitCode);
}

// The template of /with read after the command line and before the run
// mutex: EXIT_COMPLETE without one or when it was read, else the exit code
// after its block.
static int ReadTemplateOfRun(void)
{
  if (!s_full.wszWith[0])
    return EXIT_COMPLETE;
  ReadWithFile(s_full.wszWith, &s_with, &s_withReading);
  if (s_withReading.nAnswer == WITH_FILE_READ)
    return EXIT_COMPLETE;
  return RefuseTemplate();
}

// /summary reads a log and changes nothing: no mutex, no store, no event;
// /log:G is taken as for every mode and opened at the end, /csv:G replaced
// whole as /out is.
static int SummarizeUnattended(const CommandLine *pCommandLine)
{
  int nExitCode;

  SetRunEvents(EVENTS_NONE);
  TakeFullPaths(pCommandLine);
  nExitCode = RefuseFiles(0);
  if (nExitCode != EXIT_COMPLETE)
    return nExitCode;
  return SummarizeLog(&s_full, RunLogPath());
}

int RunUnattended(const CommandLine *pCommandLine)
{
  HANDLE hMutex = NULL;
  DWORD dwError = 0;
  int bRestart = 0;
  int nEnd;
  int nExitCode;

  if (pCommandLine->nMode == MODE_SUMMARY)
    return SummarizeUnattended(pCommandLine);
  SetRunEvents(pCommandLine->bNoEvent ? EVENTS_NONE : EVENTS_IF_REGISTERED);
  SetRunValues(GetWindowsEdition());
  TakeFullPaths(pCommandLine);
  // A template is read before the run mutex: no other file switch may name
  // it, which is checked before it is read.
  nExitCode = s_full.wszWith[0] ? RefuseFileNamedTwice() : EXIT_COMPLETE;
  if (nExitCode == EXIT_COMPLETE)
    nExitCode = ReadTemplateOfRun();
  if (nExitCode != EXIT_COMPLETE)
    return nExitCode;
  switch (TakeRunMutex(&hMutex, &dwError)) {
  case MUTEX_BUSY:
    return EndsBeforeStart("another-copy=running error=", dwError, END_BUSY);
  case MUTEX_FAILED:
    // Ends as if another copy ran, having read nothing, but does not claim one.
    return EndsBeforeStart("another-copy=unknown error=", dwError, END_BUSY);
  }
  nExitCode = RefuseFiles(s_full.wszWith[0] != 0);
  if (nExitCode == EXIT_COMPLETE) {
    StartModeBlock();
    nEnd = RunMode(&s_full, &bRestart);
    nExitCode = FinishRunBlock(RunLogPath(), s_aEndings[nEnd].szOutcome, s_aEndings[nEnd].nExitCode);
    if (bRestart)
      nExitCode = RestartAfterReport(nEnd, nExitCode);
  }
  CloseHandle(hMutex);
  return nExitCode;
}
