#include "sequence.h"

#include <string.h>

#include "checks.h"
#include "cmdline.h"
#include "dialogs.h"
#include "level.h"
#include "resource.h"
#include "store.h"
#include "values.h"

char g_szReport[REPORT_SIZE];

static void AppendText(const char *szText)
{
  size_t cchReport = strlen(g_szReport);
  strncat(g_szReport, szText, REPORT_SIZE - 1 - cchReport);
}

static void AppendString(UINT uID)
{
  size_t cchReport = strlen(g_szReport);
  if (REPORT_SIZE - cchReport > 1)
    LoadStringA(g_hInstance, uID, g_szReport + cchReport, (int)(REPORT_SIZE - cchReport));
}

void ComposeReport(int bAskRestart)
{
  g_szReport[0] = '\0';
  AppendString(IDS_RUN_INCOMPLETE);
  if (g_szFailedServices[0]) {
    AppendText("\n\n");
    AppendString(IDS_RUN_FAILED_SERVICES);
    AppendText("\n");
    AppendText(g_szFailedServices);
  }
  if (bAskRestart) {
    AppendText("\n\n");
    AppendString(IDS_RUN_RESTART_REST);
  }
}

void RestartWindows(void)
{
  ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_OPERATINGSYSTEM | SHTDN_REASON_MINOR_RECONFIG);
}

// What the user is told after the run. "Status" is written only when the
// level now stands as far as it got: after a complete run, and after a partial
// hardening (so the insecure level can undo it); a partial or failed restore
// keeps the old level so that the next start offers the restore again.
void FinishRun(int nOutcome)
{
  if (nOutcome == RUN_COMPLETE || (nOutcome == RUN_PARTIAL && g_nLevel != LEVEL_INSECURE))
    WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", (DWORD)g_nLevel);

  if (nOutcome == RUN_COMPLETE) {
    if (DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_REBOOT), NULL, RebootDlgProc, 0) == IDOK)
      RestartWindows();
  } else if (nOutcome == RUN_PARTIAL) {
    ComposeReport(1);
    if (MessageBoxA(NULL, g_szReport, g_szCaption, MB_ICONWARNING | MB_YESNO) == IDYES)
      RestartWindows();
  } else {
    ComposeReport(0);
    MessageBoxA(NULL, g_szReport, g_szCaption, MB_ICONWARNING | MB_OK);
  }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
  int nExitCode;

  (void)hPrevInstance;
  (void)lpCmdLine;  // msvcrt's splitter gives the arguments (cmdline.h)
  (void)nShowCmd;

  g_hInstance = hInstance;
  LoadStringA(g_hInstance, IDS_CAPTION, g_szCaption, CAPTION_SIZE);

  // /? and a bad command line end here, before anything is read.
  nExitCode = StartFromCommandLine();
  if (nExitCode != CONTINUE_WITH_DIALOGS)
    return nExitCode;

  g_nEdition = GetWindowsEdition();
  if (g_nEdition == EDITION_UNSUPPORTED)
    ShowStringMessage(NULL, IDS_BAD_VERSION);
  if (!EnableRequiredPrivileges())
    ShowStringMessage(NULL, IDS_NO_ADMIN);

  // The bounds fit the buffers: 14 + 255 caption characters and a zero make
  // at most 270 bytes of base key, and 7 more the backup key.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  strncpy(g_szBaseKey, "Software\\Wirp\\", 15);
  strncat(g_szBaseKey, g_szCaption, 256);
  strncpy(g_szBackupKey, g_szBaseKey, 271);
  strncat(g_szBackupKey, "\\Backup", 7);
#pragma GCC diagnostic pop

  g_nStatus = ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0);
  if (g_nStatus > LEVEL_SINGLE)
    g_nStatus = LEVEL_INSECURE;

  g_nLevel = (int)DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_LEVEL), NULL, LevelDlgProc, 0);
  if (g_nLevel == -1)
    return 0;

  FinishRun(ApplyLevel());
  return 0;
}
