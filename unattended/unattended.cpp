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

static void AppendNumberLine(const char *szText, DWORD dwNumber)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szText);
  AppendDecimal(szLine, sizeof(szLine), dwNumber, 1);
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

  AppendJoined("store=untrusted key=HKLM\\", g_szStoreKey, s_aszReasons[g_nStoreTrust]);
  return Ends("refused", EXIT_UNTRUSTED);
}

// RESTART_MARK_VALUE ("RestartPending") is the level (0, 1 or 2) the last /level run with
// /restart restarted Windows for. A run of that level which must write start
// types again finds them undone since: a policy puts them back at every
// start, and restarting again would never end. Any other type, size or number
// is no mark, and no mark is kept as no value at all. Only /level runs read or
// write it.
#define NO_RESTART_MARK (-1)

static int RestartMark(void)
{
  int nMark = ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, RESTART_MARK_VALUE, NO_RESTART_MARK);

  return nMark >= LEVEL_INSECURE && nMark <= LEVEL_SINGLE ? nMark : NO_RESTART_MARK;
}

static void ClearRestartMark(void)
{
  DeleteStoreValue(HKEY_LOCAL_MACHINE, g_szBaseKey, STORE_WIDE(RESTART_MARK_VALUE));
}

// The restart asked for by /restart after a run of nLevel that wrote start
// types: once for the changes of a level, never again while they do not hold.
static int RestartForChanges(int nLevel, int nExitCode)
{
  int bComplete = nExitCode == EXIT_RESTART_NEEDED;

  if (RestartMark() == nLevel) {
    AppendFreeLine("restart=skipped: Windows was restarted for this level before and its start types did not hold");
    return nExitCode;
  }
  // Without the mark the next run could not tell a loop: no restart then, and
  // no mark of another level left behind to skip a later restart for.
  if (!WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, RESTART_MARK_VALUE, (DWORD)nLevel)) {
    ClearRestartMark();
    AppendFreeLine("restart=skipped: RestartPending could not be written");
    return nExitCode;
  }
  if (!RestartWindows()) {
    AppendNumberLine("restart=failed error=", GetLastError());
    ClearRestartMark();
    return nExitCode;
  }
  AppendFreeLine("restart=started");
  return bComplete ? EXIT_RESTART_STARTED : EXIT_PARTIAL;
}

static RunEnd RunLevelUnattended(int nLevel, int bRestart, const KeepList *pKeep)
{
  static const char *const s_aszBackup[] = {"backup=none", "backup=deleted", "backup=kept", ""};
  LevelRun run = {nLevel, ReportStep, NULL, 0, BACKUP_HELD, pKeep};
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
  nOutcome = RecordLevel(nLevel, nOutcome, &bStatusLost);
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
  if (bRestart)
    nExitCode = RestartForChanges(nLevel, nExitCode);
  else if (nOutcome == RUN_COMPLETE)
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

static RunEnd CheckUnattended(int nLevel, const KeepList *pKeep)
{
  if (nLevel == LEVEL_NOT_GIVEN) {
    if (ReadStoredLevel(&nLevel) == STORE_UNTRUSTED)
      return ReportRefused();
    nLevel = LevelToCheck(nLevel);
    AppendNumberLine("stored-level=", (DWORD)nLevel);
  }
  return nLevel == LEVEL_INSECURE ? CheckRecords() : CheckHardenedLevel(nLevel, pKeep);
}

// --- the mode's frame ----------------------------------------------------------

// A block for standard output alone, for a run that ends before it starts.
static int EndsBeforeStartWith(const CommandLine *pCommandLine, const char *szLine, const char *szOutcome,
                               int nExitCode)
{
  StartRunBlock(pCommandLine->nMode, pCommandLine->nLevel, &pCommandLine->keep);
  AppendFreeLine(szLine);
  EndRunBlock(szOutcome, (DWORD)nExitCode);
  WriteRunBlock(NULL);
  return nExitCode;
}

static int EndsBeforeStart(const CommandLine *pCommandLine, const char *szWhy, DWORD dwError, const char *szOutcome,
                           int nExitCode)
{
  char szLine[NOTE_LINE_SIZE] = "";

  AppendText(szLine, sizeof(szLine), szWhy);
  AppendDecimal(szLine, sizeof(szLine), dwError, 1);
  return EndsBeforeStartWith(pCommandLine, szLine, szOutcome, nExitCode);
}

// The run's command line with the paths of /log and /out made full.
static CommandLine s_full;

// Makes pwszPath (of s_full) full, a path a file may have: EXIT_COMPLETE, or
// EXIT_OUT_FAILED (bOut) or EXIT_LOG_FAILED after the block said why. A device would take the report
// or the template anywhere but into a file (a serial port, a disk's sectors).
static int TakeFullPath(const CommandLine *pCommandLine, WCHAR *pwszPath, int bOut)
{
  char szLine[NOTE_LINE_SIZE] = "";
  WCHAR wszFull[MAX_PATH];
  DWORD dwError = 0;
  int nPath = MakeFilePath(pwszPath, bOut, wszFull, &dwError);

  if (nPath == PATH_FILE) {
    memcpy(pwszPath, wszFull, sizeof(wszFull));
    return EXIT_COMPLETE;
  }
  AppendText(szLine, sizeof(szLine), bOut ? "out=" : "log=");
  if (nPath == PATH_FAILED) {
    AppendText(szLine, sizeof(szLine), "unavailable error=");
    AppendDecimal(szLine, sizeof(szLine), dwError, 1);
  } else {
    AppendText(szLine, sizeof(szLine), nPath == PATH_DEVICE ? "refused: a device, not a file"
                                                            : "refused: a folder, not a file");
  }
  if (bOut)
    return EndsBeforeStartWith(pCommandLine, szLine, "out-failed", EXIT_OUT_FAILED);
  return EndsBeforeStartWith(pCommandLine, szLine, "log-failed", EXIT_LOG_FAILED);
}

// Before anything is read: the paths made full and the log opened, which
// must be a file on a disk (a name the path rules let through can still open
// a pipe, as \\server\pipe\x does). EXIT_COMPLETE with *phLog open (NULL
// without /log), or the exit code with nothing open after the block said why.
static int OpenFiles(const CommandLine *pCommandLine, HANDLE *phLog)
{
  DWORD dwError;

  s_full = *pCommandLine;
  if (s_full.wszOut[0] && TakeFullPath(pCommandLine, s_full.wszOut, 1) != EXIT_COMPLETE)
    return EXIT_OUT_FAILED;
  if (s_full.wszLog[0] && TakeFullPath(pCommandLine, s_full.wszLog, 0) != EXIT_COMPLETE)
    return EXIT_LOG_FAILED;
  if (s_full.wszLog[0] == 0)
    return EXIT_COMPLETE;
  *phLog = OpenRunLog(s_full.wszLog);
  if (*phLog == NULL) {
    dwError = GetLastError();
    return EndsBeforeStart(pCommandLine, "log=unavailable error=", dwError, "log-failed", EXIT_LOG_FAILED);
  }
  if (GetFileType(*phLog) != FILE_TYPE_DISK) {
    CloseHandle(*phLog);
    *phLog = NULL;
    return EndsBeforeStartWith(pCommandLine, "log=refused: not a file on a disk", "log-failed", EXIT_LOG_FAILED);
  }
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

static RunEnd RunMode(const CommandLine *pCommandLine)
{
  g_nEdition = GetWindowsEdition();
  if (pCommandLine->nMode == MODE_EXPORT)
    return ExportUnattended(pCommandLine);
  if (pCommandLine->nMode != MODE_LEVEL)
    return CheckUnattended(pCommandLine->nLevel, &pCommandLine->keep);
  // Told in the report, not in a box; the run goes on as the dialogs' does.
  if (g_nEdition == EDITION_UNSUPPORTED)
    AppendFreeLine("windows=unsupported: only the services every edition shares");
  if (!EnableRequiredPrivileges())
    AppendFreeLine("privileges=missing: run as an administrator");
  return RunLevelUnattended(pCommandLine->nLevel, pCommandLine->bRestart, &pCommandLine->keep);
}

int RunUnattended(const CommandLine *pCommandLine)
{
  HANDLE hMutex = NULL;
  HANDLE hLog = NULL;
  DWORD dwError = 0;
  RunEnd end;
  int nExitCode;

  ComposeStorePaths();
  switch (TakeRunMutex(&hMutex, &dwError)) {
  case MUTEX_BUSY:
    return EndsBeforeStart(pCommandLine, "another-copy=running error=", dwError, "busy", EXIT_ALREADY_RUNNING);
  case MUTEX_FAILED:
    // Ends as if another copy ran, having read nothing, but does not claim one.
    return EndsBeforeStart(pCommandLine, "another-copy=unknown error=", dwError, "busy", EXIT_ALREADY_RUNNING);
  }
  nExitCode = OpenFiles(pCommandLine, &hLog);
  if (nExitCode != EXIT_COMPLETE) {
    CloseHandle(hMutex);
    return nExitCode;
  }

  StartRunBlock(pCommandLine->nMode, pCommandLine->nLevel, &pCommandLine->keep);
  end = RunMode(&s_full);
  nExitCode = end.nExitCode;
  EndRunBlock(end.szOutcome, (DWORD)nExitCode);
  // A report lost on the way to the log is no success; the standard output
  // says so. A failed write to the standard output changes nothing.
  if (hLog != NULL && !WriteRunLog(hLog, &dwError)) {
    if (nExitCode == EXIT_COMPLETE || nExitCode == EXIT_RESTART_NEEDED)
      nExitCode = EXIT_PARTIAL;
    EndRunBlockLogFailed(end.szOutcome, (DWORD)nExitCode, dwError);
  }
  WriteRunBlock(NULL);

  if (hLog != NULL)
    CloseHandle(hLog);
  CloseHandle(hMutex);
  return nExitCode;
}
