#include "sequence.h"

#include <string.h>

#include "checks.h"
#include "cmdline.h"
#include "dialogs.h"
#include "language.h"
#include "level.h"
#include "notes.h"
#include "resource.h"
#include "run.h"
#include "store.h"
#include "text.h"
#include "trust.h"
#include "unattended.h"
#include "values.h"

// Room for the headline, the failed services, every list of notes with its
// heading and the restart question, each at its longest.
#define REPORT_SIZE 6144
// The text of a box the run shows beside the dialogs.
static char s_szReport[REPORT_SIZE];

#define NUMBER_SIZE 12
#define SUFFIX_SIZE 128

static void AppendReport(const char *szText)
{
  AppendText(s_szReport, REPORT_SIZE, szText);
}

static void AppendString(UINT uID)
{
  size_t cchReport = strlen(s_szReport);
  if (REPORT_SIZE - cchReport > 1)
    LoadProgramString(uID, s_szReport + cchReport, (int)(REPORT_SIZE - cchReport));
}

// A heading and its list, when the list names anything.
static void AppendList(UINT uHeading, const char *szList)
{
  if (!szList[0])
    return;
  AppendReport("\n\n");
  AppendString(uHeading);
  AppendReport("\n");
  AppendReport(szList);
}

// The words behind a note's name in the box, by its reason.
static void LoadNoteSuffixes(char aszSuffixes[NOTE_REASONS][SUFFIX_SIZE], const char *apszSuffixes[NOTE_REASONS])
{
  static const UINT s_auSuffixes[NOTE_REASONS] = {0,
                                                  IDS_NOTE_LINK_NOT_FOLLOWED,
                                                  IDS_NOTE_BUDGET_REACHED,
                                                  IDS_NOTE_DEPTH_REACHED,
                                                  0,
                                                  IDS_NOTE_NAME_TOO_LONG,
                                                  IDS_NOTE_UNREADABLE,
                                                  IDS_NOTE_DENIED,
                                                  IDS_NOTE_UNWRITABLE,
                                                  IDS_NOTE_BAD_NAME,
                                                  IDS_NOTE_OLD_COPY_KEPT,
                                                  IDS_NOTE_CHANGING};
  int nReason;

  for (nReason = 0; nReason < NOTE_REASONS; nReason++) {
    aszSuffixes[nReason][0] = '\0';
    if (s_auSuffixes[nReason] != 0)
      LoadProgramString(s_auSuffixes[nReason], aszSuffixes[nReason], SUFFIX_SIZE);
    apszSuffixes[nReason] = aszSuffixes[nReason];
  }
}

static void AppendNotes(void)
{
  static const UINT s_auHeadings[NOTE_KINDS] = {IDS_NOTE_VALUES_NOT_RESTORED, IDS_NOTE_KEYS_NOT_COPIED,
                                                IDS_NOTE_KEYS_NOT_DELETED, IDS_NOTE_LINKS_REMOVED,
                                                IDS_NOTE_LINKS_LEFT};
  static char s_aszSuffixes[NOTE_REASONS][SUFFIX_SIZE];
  static char s_szUnrepresentable[SUFFIX_SIZE];
  static char s_szList[NOTE_LIST_SIZE];
  const char *apszSuffixes[NOTE_REASONS];
  int nKind;

  LoadNoteSuffixes(s_aszSuffixes, apszSuffixes);
  s_szUnrepresentable[0] = '\0';
  LoadProgramString(IDS_NAME_UNREADABLE, s_szUnrepresentable, SUFFIX_SIZE);
  for (nKind = 0; nKind < NOTE_KINDS; nKind++) {
    ComposeNoteList(g_aNotes, g_cNotes, g_cNotesLost, nKind, apszSuffixes, s_szUnrepresentable, s_szList,
                    sizeof(s_szList));
    AppendList(s_auHeadings[nKind], s_szList);
  }
}

// The box text of a run that was not complete: the headline, the failed
// services and every other list that names something, whether the level
// could be recorded, and, when bAskRestart, the question whether to restart
// for the changes that were made.
static void ComposeReport(int bAskRestart, int bStatusLost)
{
  s_szReport[0] = '\0';
  AppendString(IDS_RUN_INCOMPLETE);
  AppendList(IDS_RUN_FAILED_SERVICES, g_szFailedServices);
  AppendNotes();
  if (bStatusLost) {
    AppendReport("\n\n");
    AppendString(IDS_STATUS_NOT_RECORDED);
  }
  if (bAskRestart) {
    AppendReport("\n\n");
    AppendString(IDS_RUN_RESTART_REST);
  }
}

// Names the key of the store that is not to be trusted, or could not be
// opened, and why, and how an administrator puts it right.
static void ShowUntrustedStore(void)
{
  // By TRUST_*; TRUST_OK never refuses a run.
  static const UINT s_auReasons[TRUST_ANSWERS] = {0, IDS_TRUST_LINK, IDS_TRUST_PERMISSIONS, IDS_TRUST_OWNER,
                                                  IDS_TRUST_UNREADABLE, IDS_TRUST_DENIED};

  s_szReport[0] = '\0';
  AppendString(IDS_STORE_UNTRUSTED);
  AppendReport("\n\nHKEY_LOCAL_MACHINE\\");
  AppendReport(g_szStoreKey);
  AppendReport("\n");
  if (g_dwStoreError != 0) {
    AppendString(IDS_STORE_UNREADABLE);
    AppendReport(" ");
    AppendDecimal(s_szReport, REPORT_SIZE, g_dwStoreError, 1);
  } else {
    AppendString(s_auReasons[g_nStoreTrust]);
  }
  AppendReport("\n\n");
  AppendString(IDS_STORE_REPAIR);
  MessageBoxA(NULL, s_szReport, g_szCaption, MB_ICONERROR | MB_OK);
}

// What the user is told after the run, "Status" recorded as RecordLevel
// (level.h) decides. A run whose level could not be written is not complete:
// the next start would offer the old level, and the undo might look like no
// change at all.
void FinishRun(int nLevel, int nOutcome)
{
  int bStatusLost;

  if (nOutcome == RUN_REFUSED) {
    ShowUntrustedStore();
    return;
  }
  nOutcome = RecordLevel(nLevel, nOutcome, NULL, NULL, &bStatusLost);  // the whole level: no "Keep"

  if (nOutcome == RUN_COMPLETE) {
    // Links removed or source keys left out do not make a run incomplete,
    // but the administrator learns of them before the restart is offered.
    if (AnyNotes()) {
      s_szReport[0] = '\0';
      AppendString(IDS_RUN_NOTES);
      AppendNotes();
      MessageBoxA(NULL, s_szReport, g_szCaption, MB_ICONINFORMATION | MB_OK);
    }
    if (ProgramDialogBox(IDD_REBOOT, NULL, RebootDlgProc, 0) == IDOK)
      RestartWindows();
  } else if (nOutcome == RUN_PARTIAL) {
    ComposeReport(1, bStatusLost);
    if (MessageBoxA(NULL, s_szReport, g_szCaption, MB_ICONWARNING | MB_YESNO) == IDYES)
      RestartWindows();
  } else {
    ComposeReport(0, bStatusLost);
    MessageBoxA(NULL, s_szReport, g_szCaption, MB_ICONWARNING | MB_OK);
  }
}

// The mutex for the dialogs' run, or NULL when another copy runs or it
// cannot be told (the user has been told then).
static HANDLE TakeMutexForDialogs(void)
{
  HANDLE hMutex;
  DWORD dwError;

  switch (TakeRunMutex(&hMutex, &dwError)) {
  case MUTEX_TAKEN:
    return hMutex;
  case MUTEX_BUSY:
    ShowStringMessage(NULL, IDS_ALREADY_RUNNING);
    return NULL;
  default:
    s_szReport[0] = '\0';
    AppendString(IDS_MUTEX_FAILED);
    AppendReport(" ");
    AppendDecimal(s_szReport, REPORT_SIZE, dwError, 1);
    MessageBoxA(NULL, s_szReport, g_szCaption, MB_ICONERROR | MB_OK);
    return NULL;
  }
}

// The command line the program was started with, as StartFromCommandLine read it.
static CommandLine s_commandLine;

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
  HANDLE hMutex;
  int nExitCode;
  int nAnswer;
  int nLevel;

  (void)hPrevInstance;
  (void)lpCmdLine;  // msvcrt's splitter gives the arguments (cmdline.h)
  (void)nShowCmd;

  g_hInstance = hInstance;
  LoadProgramString(IDS_CAPTION, g_szCaption, CAPTION_SIZE);
  // /? and a bad command line end here, before anything is read.
  nExitCode = StartFromCommandLine(&s_commandLine);
  if (nExitCode == CONTINUE_UNATTENDED)
    return RunUnattended(&s_commandLine);
  if (nExitCode != CONTINUE_WITH_DIALOGS)
    return nExitCode;
  // One run at a time: a second copy would take the records of the first for
  // its own, and could delete one the first had just written.
  hMutex = TakeMutexForDialogs();
  if (hMutex == NULL)
    return 0;

  SetRunValues(GetWindowsEdition());
  if (g_nEdition == EDITION_UNSUPPORTED)
    ShowStringMessage(NULL, IDS_BAD_VERSION);
  if (!EnableRequiredPrivileges())
    ShowStringMessage(NULL, IDS_NO_ADMIN);

  // Nothing of a store others may change is read, not even for the
  // preselection, and a store that cannot be opened cannot record the run:
  // it would be refused anyway, so it is refused now.
  nAnswer = ReadStoredLevel(&g_nStatus);
  if (nAnswer == STORE_UNTRUSTED || nAnswer == STORE_FAILED) {
    ShowUntrustedStore();
    CloseHandle(hMutex);
    return 0;
  }

  nLevel = (int)ProgramDialogBox(IDD_LEVEL, NULL, LevelDlgProc, 0);
  if (nLevel != -1)
    FinishRun(nLevel, ApplyLevel(nLevel, g_nEdition));
  CloseHandle(hMutex);
  return 0;
}
