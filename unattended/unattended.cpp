#include "unattended.h"

#include <string.h>

#include "checks.h"
#include "export.h"
#include "level.h"
#include "notes.h"
#include "runlog.h"
#include "run.h"
#include "services.h"
#include "store.h"
#include "summary.h"
#include "text.h"
#include "trust.h"
#include "values.h"

#define NOTE_LINE_SIZE (NOTE_LIST_SIZE + 32)

// How a mode's run ended: its exit code, and the word the last line of the
// report gives it.
struct RunEnd {
  int nExitCode;
  const char *szOutcome;
};

static RunEnd Ends(const char *szOutcome, int nExitCode)
{
  RunEnd end = {nExitCode, szOutcome};
  return end;
}

static void AppendJoined(const char *szFirst, const char *szSecond, const char *szThird)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szFirst);
  AppendText(szLine, sizeof(szLine), szSecond);
  AppendText(szLine, sizeof(szLine), szThird);
  AppendFreeLine(szLine);
}

// A step's line: what it found and what it did. A kept service left as it
// is says so without a target.
static void ReportStep(const StepRecord *pStep, void *pContext)
{
  int nLine = SERVICE_LINE_FAILED;
  DWORD dwTarget = pStep->dwTarget;

  (void)pContext;
  if (pStep->nStep == STEP_ABSENT)
    nLine = SERVICE_LINE_ABSENT;
  else if (pStep->nStep == STEP_NOTHING)
    nLine = SERVICE_LINE_UNCHANGED;
  else if (pStep->nStep == STEP_CHANGED)
    nLine = pStep->dwBefore == pStep->dwTarget ? SERVICE_LINE_UNCHANGED : SERVICE_LINE_WRITTEN;
  if (!pStep->bKept) {
    AppendServiceLine(pStep->szService, pStep->dwBefore, dwTarget, nLine, pStep->dwError);
    return;
  }
  if (nLine == SERVICE_LINE_UNCHANGED)
    dwTarget = NO_START_TYPE;
  AppendKeptLine(pStep->szService, pStep->dwBefore, dwTarget, nLine, pStep->dwError);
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
      " reason=unwritable",    " reason=bad-name"};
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

static RunEnd ReportRefused(void)
{
  static const char *const s_aszReasons[] = {"", " reason=link", " reason=permissions", " reason=owner",
                                             " reason=unreadable"};

  char szKey[NOTE_LINE_SIZE] = "";

  AppendEscapedPath(szKey, sizeof(szKey), g_szStoreKey);
  AppendJoined("store=untrusted key=HKLM\\", szKey, s_aszReasons[g_nStoreTrust]);
  return Ends("refused", EXIT_UNTRUSTED);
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
// *pbRestart then says. Otherwise says why not and answers nExitCode.
static int PrepareRestart(int nLevel, const KeepList *pKeep, int nExitCode, int *pbRestart)
{
  const char *szMark = RestartMarkOf(nLevel, pKeep);

  if (IsTrustedRestartMark(szMark)) {
    AppendFreeLine("restart=skipped: Windows was restarted for this run before and its start types did not hold");
    return nExitCode;
  }
  // Without the mark the next run could not tell a loop: no restart then, and
  // no mark of another run left behind to skip a later restart for.
  if (!WriteTrustedRestartMark(szMark)) {
    ClearRestartMark();
    AppendFreeLine("restart=skipped: RestartPending could not be written");
    return nExitCode;
  }
  AppendFreeLine("restart=started");
  *pbRestart = 1;
  return nExitCode == EXIT_RESTART_NEEDED ? EXIT_RESTART_STARTED : EXIT_PARTIAL;
}

// Sets *pbRestart when the restart is to be asked for after the report.
static RunEnd RunLevelUnattended(int nLevel, int bRestart, const KeepList *pKeep, int *pbRestart)
{
  static const char *const s_aszBackup[] = {"backup=none", "backup=deleted", "backup=kept", ""};
  LevelRun run = {nLevel, g_nEdition, ReportStep, NULL, 0, BACKUP_HELD, pKeep};
  int bStatusLost;
  int nOutcome;
  int nExitCode;

  nOutcome = ApplyLevelRun(&run);
  if (nOutcome == RUN_REFUSED)
    return ReportRefused();
  AppendKeptOutsideLevel(nLevel, g_nEdition, pKeep);
  ReportNotes();
  if (nLevel == LEVEL_INSECURE)
    AppendFreeLine(s_aszBackup[run.nBackup]);
  nOutcome = RecordLevel(nLevel, nOutcome, pKeep, &bStatusLost);
  if (bStatusLost)
    AppendFreeLine("status=not-recorded");

  // No restart follows: a mark left would make a later restart skip.
  if (!bRestart || nOutcome == RUN_NONE || run.cWritten == 0)
    ClearRestartMark();
  if (nOutcome == RUN_NONE)
    return Ends("none", EXIT_NONE);
  if (run.cWritten == 0)
    return nOutcome == RUN_COMPLETE ? Ends("complete", EXIT_COMPLETE) : Ends("partial", EXIT_PARTIAL);
  nExitCode = nOutcome == RUN_COMPLETE ? EXIT_RESTART_NEEDED : EXIT_PARTIAL;
  // A partial run that wrote start types needs the restart as much.
  if (bRestart)
    nExitCode = PrepareRestart(nLevel, pKeep, nExitCode, pbRestart);
  else
    AppendFreeLine("restart=needed");
  return Ends(nOutcome == RUN_COMPLETE ? "complete" : "partial", nExitCode);
}

// --- /check --------------------------------------------------------------------

struct CheckTally {
  SC_HANDLE hManager;
  int cDiffers;
  int cFailed;
  const KeepList *pKeep;  // services checked against their records, not the level
  HKEY hBackup;           // their records; NULL: there are none
};

static void CheckService(CheckTally *pTally, const char *szService, DWORD dwTarget)
{
  DWORD dwNow = NO_START_TYPE;
  DWORD dwError = 0;

  switch (QueryStartType(pTally->hManager, szService, &dwNow, &dwError)) {
  case QUERY_ABSENT:
    AppendServiceLine(szService, NO_START_TYPE, dwTarget, SERVICE_LINE_ABSENT, 0);
    break;
  case QUERY_FAILED:
    pTally->cFailed++;
    AppendServiceLine(szService, NO_START_TYPE, dwTarget, SERVICE_LINE_FAILED, dwError);
    break;
  default:
    if (dwNow != dwTarget)
      pTally->cDiffers++;
    AppendServiceLine(szService, dwNow, dwTarget, dwNow == dwTarget ? SERVICE_LINE_MATCHES : SERVICE_LINE_DIFFERS, 0);
  }
}

// A kept service is not compared with the level: only one with a record,
// with the start type it is to be put back to.
static void CheckKept(CheckTally *pTally, const char *szService)
{
  DWORD dwRecord = NO_START_TYPE;
  DWORD dwNow = NO_START_TYPE;
  DWORD dwError = 0;
  int nRecord = ReadStartTypeRecord(pTally->hBackup, szService, &dwRecord);

  switch (QueryStartType(pTally->hManager, szService, &dwNow, &dwError)) {
  case QUERY_ABSENT:
    AppendServiceLine(szService, NO_START_TYPE, NO_START_TYPE, SERVICE_LINE_ABSENT, 0);
    return;
  case QUERY_FAILED:
    pTally->cFailed++;
    AppendKeptLine(szService, NO_START_TYPE, NO_START_TYPE, SERVICE_LINE_FAILED, dwError);
    return;
  }
  if (nRecord == RECORD_UNREADABLE) {
    pTally->cFailed++;
    AppendKeptLine(szService, dwNow, NO_START_TYPE, SERVICE_LINE_FAILED, ERROR_INVALID_DATA);
  } else if (nRecord == RECORD_FOUND) {
    if (dwNow != dwRecord)
      pTally->cDiffers++;
    AppendKeptLine(szService, dwNow, dwRecord, dwNow == dwRecord ? SERVICE_LINE_MATCHES : SERVICE_LINE_DIFFERS, 0);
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

static RunEnd CheckedOutcome(const CheckTally *pTally)
{
  if (pTally->cFailed)
    return Ends("failed", EXIT_PARTIAL);
  return pTally->cDiffers ? Ends("differs", EXIT_DIFFERS) : Ends("matches", EXIT_COMPLETE);
}

static SC_HANDLE OpenManagerToRead(void)
{
  // Read only: no right to change a service, nor to lock the database.
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, GENERIC_READ);

  if (hManager == NULL)
    AppendNumberLine("service-manager=unavailable error=", GetLastError());
  return hManager;
}

static RunEnd CheckHardenedLevel(int nLevel, const KeepList *pKeep)
{
  CheckTally tally = {NULL, 0, 0, pKeep, NULL};
  StoreKeys store = {NULL, NULL};

  // Kept services are checked against their records: read from a trusted
  // store only.
  if (pKeep->cNames) {
    switch (OpenStore(0, 0, &store)) {
    case STORE_UNTRUSTED:
      return ReportRefused();
    case STORE_FAILED:
      AppendFreeLine("store=unreadable");
      return Ends("failed", EXIT_PARTIAL);
    }
    tally.hBackup = store.hBackup;
  }
  tally.hManager = OpenManagerToRead();
  if (tally.hManager == NULL) {
    CloseStore(&store);
    return Ends("none", EXIT_NONE);
  }
  ForEachLevelService(nLevel, g_nEdition, CheckAgainst, &tally);
  CloseServiceHandle(tally.hManager);
  CloseStore(&store);
  AppendKeptOutsideLevel(nLevel, g_nEdition, pKeep);
  return CheckedOutcome(&tally);
}

static RunEnd CheckRecords(void)
{
  CheckTally tally = {NULL, 0, 0, NULL, NULL};
  StoreKeys store;
  int cNotRecords = 0;
  int nWalk;

  switch (OpenStore(0, 0, &store)) {
  case STORE_UNTRUSTED:
    return ReportRefused();
  case STORE_ABSENT:
    AppendFreeLine("backup=none");
    return Ends("matches", EXIT_COMPLETE);
  case STORE_FAILED:
    AppendFreeLine("store=unreadable");
    return Ends("failed", EXIT_PARTIAL);
  }
  if (store.hBackup == NULL) {
    CloseStore(&store);
    AppendFreeLine("backup=none");
    return Ends("matches", EXIT_COMPLETE);
  }
  tally.hManager = OpenManagerToRead();
  if (tally.hManager == NULL) {
    CloseStore(&store);
    return Ends("none", EXIT_NONE);
  }
  ClearNotes();
  nWalk = ForEachRecord(store.hBackup, CheckAgainst, &tally, &cNotRecords);
  CloseServiceHandle(tally.hManager);
  CloseStore(&store);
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

// "stored-level=N stored-keep=A,B" of /check without D: what it compares with.
static void ReportStoredRun(const StoredRun *pStored, int nLevel)
{
  char szLine[NOTE_LINE_SIZE] = "stored-level=";
  int i;

  if (pStored->bLevelSet)
    AppendDecimal(szLine, sizeof(szLine), (DWORD)nLevel, 1);
  else
    AppendText(szLine, sizeof(szLine), "none");
  AppendText(szLine, sizeof(szLine), " stored-keep=");
  if (pStored->nList == STORED_LIST_UNREADABLE)
    AppendText(szLine, sizeof(szLine), "unreadable");
  else if (pStored->keep.cNames == 0)
    AppendText(szLine, sizeof(szLine), "none");
  for (i = 0; i < pStored->keep.cNames; i++) {
    if (i)
      AppendText(szLine, sizeof(szLine), ",");
    AppendEscapedText(szLine, sizeof(szLine), pStored->keep.apszNames[i]);
  }
  AppendFreeLine(szLine);
}

// /check without D: the level and the kept services the last recorded run
// stored. A "Keep" that is no list of Velmora's is named and ignored (the
// whole level is checked), and the run cannot have checked what was meant.
static RunEnd CheckStoredRun(void)
{
  static StoredRun s_stored;
  RunEnd end;
  int nLevel;

  if (ReadStoredRun(&s_stored) == STORE_UNTRUSTED)
    return ReportRefused();
  nLevel = LevelToCheck(s_stored.nLevel);
  ReportStoredRun(&s_stored, nLevel);
  end = nLevel == LEVEL_INSECURE ? CheckRecords() : CheckHardenedLevel(nLevel, &s_stored.keep);
  if (s_stored.nList == STORED_LIST_UNREADABLE &&
      (end.nExitCode == EXIT_COMPLETE || end.nExitCode == EXIT_DIFFERS))
    return Ends("partial", EXIT_PARTIAL);
  return end;
}

static RunEnd CheckUnattended(int nLevel, const KeepList *pKeep)
{
  if (nLevel == LEVEL_NOT_GIVEN)
    return CheckStoredRun();
  return nLevel == LEVEL_INSECURE ? CheckRecords() : CheckHardenedLevel(nLevel, pKeep);
}

// --- the mode's frame ----------------------------------------------------------

// The run's command line with the paths of /log and /out made full, and what
// MakeFilePath made of each (PATH_*).
static CommandLine s_full;
static int s_nLogPath;
static int s_nOutPath;
static DWORD s_dwLogPathError;
static DWORD s_dwOutPathError;

// The log the block goes to: a path that may be a file's, else none.
static LPCWSTR RunLogPath(void)
{
  return s_full.wszLog[0] && s_nLogPath == PATH_FILE ? s_full.wszLog : NULL;
}

// A block of one line for a run that ends before it starts, to the log when
// its path is a file's and to the standard output.
static int EndsBeforeStartWith(const char *szLine, const char *szOutcome, int nExitCode)
{
  StartRunBlock(s_full.nMode, s_full.nLevel, &s_full.keep);
  AppendFreeLine(szLine);
  return FinishRunBlock(RunLogPath(), szOutcome, nExitCode);
}

static int EndsBeforeStart(const char *szWhy, DWORD dwError, const char *szOutcome, int nExitCode)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szWhy);
  AppendDecimal(szLine, sizeof(szLine), dwError, 1);
  return EndsBeforeStartWith(szLine, szOutcome, nExitCode);
}

// Makes pwszPath (of s_full) full in place when it may be a file's path: a
// device would take the report or the template anywhere but into a file (a
// serial port, a disk's sectors), a folder is none, and a read-only file is
// none to replace (bReplaced). PATH_* of MakeFilePath.
static int TakeFullPath(WCHAR *pwszPath, int bReplaced, DWORD *pdwError)
{
  WCHAR wszFull[MAX_PATH];
  int nPath = MakeFilePath(pwszPath, bReplaced, wszFull, pdwError);

  if (nPath == PATH_FILE)
    memcpy(pwszPath, wszFull, sizeof(wszFull));
  return nPath;
}

// The block of a path that is no file's, ending the run with nExitCode.
static int RefusePath(const char *szWhose, int nPath, DWORD dwError, const char *szOutcome, int nExitCode)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szWhose);
  if (nPath == PATH_FAILED) {
    AppendText(szLine, sizeof(szLine), "unavailable error=");
    AppendDecimal(szLine, sizeof(szLine), dwError, 1);
  } else {
    AppendText(szLine, sizeof(szLine), nPath == PATH_DEVICE   ? "refused: a device, not a file"
                                       : nPath == PATH_FOLDER ? "refused: a folder, not a file"
                                                              : "refused: read-only");
  }
  return EndsBeforeStartWith(szLine, szOutcome, nExitCode);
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

// EXIT_COMPLETE when both paths may be files', else the exit code after the
// block said why.
static int RefuseFiles(void)
{
  if (s_nOutPath != PATH_FILE)
    return RefusePath("out=", s_nOutPath, s_dwOutPathError, "out-failed", EXIT_OUT_FAILED);
  if (s_nLogPath != PATH_FILE)
    return RefusePath("log=", s_nLogPath, s_dwLogPathError, "log-failed", EXIT_LOG_FAILED);
  return EXIT_COMPLETE;
}

static RunEnd ExportUnattended(const CommandLine *pCommandLine)
{
  switch (ExportTemplate(pCommandLine)) {
  case EXIT_COMPLETE:
    return Ends("written", EXIT_COMPLETE);
  case EXIT_PARTIAL:
    return Ends("partial", EXIT_PARTIAL);
  case EXIT_UNTRUSTED:
    return ReportRefused();
  case EXIT_OUT_FAILED:
    return Ends("out-failed", EXIT_OUT_FAILED);
  default:
    return Ends("none", EXIT_NONE);
  }
}

static RunEnd RunMode(const CommandLine *pCommandLine, int *pbRestart)
{
  if (pCommandLine->nMode == MODE_EXPORT)
    return ExportUnattended(pCommandLine);
  if (pCommandLine->nMode != MODE_LEVEL)
    return CheckUnattended(pCommandLine->nLevel, &pCommandLine->keep);
  // Told in the report, not in a box; the run goes on as the dialogs' does.
  if (g_nEdition == EDITION_UNSUPPORTED)
    AppendFreeLine("windows=unsupported: only the services every edition shares");
  if (!EnableRequiredPrivileges())
    AppendFreeLine("privileges=missing: run as an administrator");
  return RunLevelUnattended(pCommandLine->nLevel, pCommandLine->bRestart, &pCommandLine->keep, pbRestart);
}

// The restart, asked for once the block is written: Windows may end the
// process at once. A restart Windows refuses takes the mark back and gets a
// block of its own after the first, which claimed it; the exit code is then
// the run's without a restart.
static int RestartAfterReport(const char *szOutcome, int nExitCode)
{
  DWORD dwError;

  if (RestartWindows())
    return nExitCode;
  dwError = GetLastError();
  ClearRestartMark();
  StartRunBlock(s_full.nMode, s_full.nLevel, &s_full.keep);
  AppendNumberLine("restart=failed error=", dwError);
  return FinishRunBlock(RunLogPath(), szOutcome, nExitCode == EXIT_RESTART_STARTED ? EXIT_RESTART_NEEDED : nExitCode);
}

// /summary reads a log and changes nothing: no mutex, no store; /log:G is
// taken as for every mode and opened at the end.
static int SummarizeUnattended(const CommandLine *pCommandLine)
{
  int nExitCode;

  TakeFullPaths(pCommandLine);
  nExitCode = RefuseFiles();
  if (nExitCode != EXIT_COMPLETE)
    return nExitCode;
  return SummarizeLog(s_full.wszSummary, RunLogPath());
}

int RunUnattended(const CommandLine *pCommandLine)
{
  HANDLE hMutex = NULL;
  DWORD dwError = 0;
  int bRestart = 0;
  RunEnd end;
  int nExitCode;

  if (pCommandLine->nMode == MODE_SUMMARY)
    return SummarizeUnattended(pCommandLine);
  SetRunValues(GetWindowsEdition());
  TakeFullPaths(pCommandLine);
  switch (TakeRunMutex(&hMutex, &dwError)) {
  case MUTEX_BUSY:
    return EndsBeforeStart("another-copy=running error=", dwError, "busy", EXIT_ALREADY_RUNNING);
  case MUTEX_FAILED:
    // Ends as if another copy ran, having read nothing, but does not claim one.
    return EndsBeforeStart("another-copy=unknown error=", dwError, "busy", EXIT_ALREADY_RUNNING);
  }
  nExitCode = RefuseFiles();
  if (nExitCode == EXIT_COMPLETE) {
    StartRunBlock(s_full.nMode, s_full.nLevel, &s_full.keep);
    end = RunMode(&s_full, &bRestart);
    nExitCode = FinishRunBlock(RunLogPath(), end.szOutcome, end.nExitCode);
    if (bRestart)
      nExitCode = RestartAfterReport(end.szOutcome, nExitCode);
  }
  CloseHandle(hMutex);
  return nExitCode;
}
