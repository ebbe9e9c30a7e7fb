/* velmora_e2e_probe: the end-to-end harness's eyes and hands inside the Wine
 * prefix. It reads the windows of another process, clicks their buttons,
 * reads and sets service start types, holds a deleted service open, dumps
 * registry trees and watches for a session end. Every answer is one line of
 * JSON on stdout (texts as UTF-16 \u escapes), so the harness never has to
 * guess a code page.
 *
 *   windows EXE            visible top-level windows of every process named EXE,
 *                          with their controls
 *   click HWND ID          posts BM_CLICK to control ID of window HWND (hex)
 *   svc-get NAME...        start type of each service, null when it cannot be opened
 *   svc-set NAME START     ChangeServiceConfigA with only the start type
 *   hold-delete NAME       deletes the service while holding a handle to it,
 *                          until stdin ends (at most 600 s)
 *   sentinel               a hidden top-level window that reports
 *                          WM_QUERYENDSESSION / WM_ENDSESSION, until stdin ends
 *   regdump ROOT PATH      the key's values and subkeys, recursively; null when absent.
 *                          A registry link is shown as {"link":TARGET}, never followed
 *   wregdump ROOT PATH     the same through the wide calls: names and data as stored
 *   run EXE ARGS...        starts EXE (CreateProcessW) with ARGS as the probe's own UTF-16 command
 *                          line holds them (quoted so that msvcrt splits them back
 *                          unchanged), its standard output redirected to a file; waits
 *                          at most 120 s and answers {"exit": N, "stdout": "..."} with the
 *                          full exit code of GetExitCodeProcess (the Unix status of wine
 *                          is that code modulo 256); on a timeout the program is ended
 *                          and "exit" is null
 *   run-bare EXE ARGS...   the same without standard handles: "stdout" is null
 *   mklink PATH TARGET     creates the key PATH under HKLM as a registry link to the
 *                          native path TARGET (\Registry\Machine\...)
 *   islink PATH            whether the key PATH under HKLM is a link, and its target;
 *                          null when absent
 *   fit EXE DIALOG LANG    builds dialog DIALOG of language LANG (decimal) from EXE's
 *                          resources, hidden, and measures each control's text in the
 *                          control's own font: {"controls": [{"id", "class", "face",
 *                          "height", "text", "need", "have"}...]} (face: the family of
 *                          the font really drawn in, height: its tmHeight), for a
 *                          static text the height DrawTextA needs at the client width
 *                          against the client height, for a button the single-line
 *                          width against the client width (less the check mark and
 *                          its gap for radio buttons); null when the template or the
 *                          dialog is missing
 *   template PATH          the security template at PATH read by the rules of
 *                          tests/support/template_reader.h, its SDDL strings converted by
 *                          the real ConvertStringSecurityDescriptorToSecurityDescriptorA:
 *                          {"valid": B, "line": N, "fault": "...", "comment": "...",
 *                          "services": [[NAME, MODE, SDDL]...]}
 *   inf PATH               the template as setupapi reads it (SetupOpenInfFileW, the
 *                          consumer's parser): {"signature": S, "services": [[FIELDS...]...]},
 *                          each line of [Service General Setting] with its fields; null
 *                          when setupapi cannot open it
 *   computername           what GetComputerNameA answers: {"name": "..."}
 *   messages EXE LANG ID...
 *                          EXE loaded as a data file (LoadLibraryExW, LOAD_LIBRARY_AS_DATAFILE)
 *                          and each message ID (decimal) of language LANG (decimal)
 *                          formatted from its message table by FormatMessageW with the
 *                          inserts "FIRST" and "LAST": {"messages": {"ID": "..." or
 *                          {"error": N}...}}; {"error": N} when EXE cannot be loaded
 *   gatelog PATH COMPUTER  holds the shared log until this prefix's run recorded
 *                          its level, then lets it append, one prefix at a time
 *   holdfile PATH SECONDS  opens PATH without sharing, says {"held": true}, holds it
 *                          for SECONDS and closes it
 *   appendfile PATH TEXT SECONDS
 *                          appends TEXT (\r and \n in it written as those two
 *                          characters each) to PATH with one WriteFile, as a run
 *                          appends to a shared log (FILE_APPEND_DATA, sharing reads
 *                          and writes), says {"appended": N}, keeps the file open for
 *                          SECONDS and closes it

 *   delrace EXE RUNS MODE  races RUNS runs of "EXE /level:0", each deleting a backup
 *                          HKLM\Software\Wirp\Velmora\Backup\Ole\X of 24 subkeys seeded
 *                          anew: once the run is emptying X (a subkey of it is gone)
 *                          the probe renames X away with NtRenameKey (rename: XP and
 *                          later), or once the run has emptied X it deletes X itself
 *                          (timed: Windows 2000 has no rename), and plants a link X to
 *                          \Registry\Machine\Software\Victim\Sub\Deeper in its place,
 *                          which a delete by name would follow. Answers {"runs": [{"exit":
 *                          N, "hit": B, "victim": B, "stdout": "..."}...]}: "hit" when the
 *                          link was planted while the run held X, "victim" when Deeper
 *                          still holds its DWORD "Stay" 1 afterwards (a lost victim is
 *                          made again for the next run). The store is removed after each
 *                          run, links themselves
 */
#include <windows.h>
#include <sddl.h>
#include <setupapi.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/template_reader.h"

static void PutJsonW(const WCHAR *text, int cch)
{
  int i;
  putchar('"');
  for (i = 0; i < cch && text[i]; i++) {
    WCHAR c = text[i];
    if (c == '"' || c == '\\')
      printf("\\%c", (char)c);
    else if (c >= 0x20 && c < 0x7f)
      putchar((char)c);
    else
      printf("\\u%04x", (unsigned)c);
  }
  putchar('"');
}

static void PutJsonA(const char *text)
{
  /* Names the probe itself passes (service names, key names) are ASCII. */
  WCHAR wide[1024];
  int cch = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 1024);
  PutJsonW(wide, cch > 0 ? cch - 1 : 0);
}

/* The text of a window of another process; a hung window gives "". */
static void PutWindowText(HWND hwnd)
{
  static WCHAR text[8192];
  DWORD_PTR cch = 0;
  text[0] = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 8192, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &cch))
    cch = 0;
  PutJsonW(text, (int)cch);
}

/* ---- icons: which system icon a message box shows ------------------------
 * Icon handles belong to the process that loaded them, so the probe cannot
 * compare handles across processes. It compares pixels instead: the icon
 * control's screen area against each system icon drawn on the same
 * background. */
static const struct {
  LPCSTR id;
  const char *name;
} s_icons[] = {
    {IDI_HAND, "error"}, {IDI_EXCLAMATION, "warning"}, {IDI_ASTERISK, "information"}, {IDI_QUESTION, "question"}};

static HBITMAP CaptureArea(HDC hdcMem, int x, int y, int w, int h)
{
  HDC hdcScreen = GetDC(NULL);
  HBITMAP bmp = CreateCompatibleBitmap(hdcScreen, w, h);
  HGDIOBJ old = SelectObject(hdcMem, bmp);
  BitBlt(hdcMem, 0, 0, w, h, hdcScreen, x, y, SRCCOPY);
  SelectObject(hdcMem, old);
  ReleaseDC(NULL, hdcScreen);
  return bmp;
}

static int ReadPixels(HDC hdc, HBITMAP bmp, int w, int h, DWORD *pixels)
{
  BITMAPINFO bi;
  memset(&bi, 0, sizeof(bi));
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return GetDIBits(hdc, bmp, 0, h, pixels, &bi, DIB_RGB_COLORS) == h;
}

static int Near(DWORD a, DWORD b)
{
  int i;
  for (i = 0; i < 24; i += 8) {
    int d = (int)((a >> i) & 0xff) - (int)((b >> i) & 0xff);
    if (d > 24 || d < -24)
      return 0;
  }
  return 1;
}

static const char *IconShown(HWND hIconCtl)
{
  RECT rc;
  int w, h, i, n, best = -1, bestMatch = 0, match;
  HDC hdcMem;
  HBITMAP shot, drawn;
  DWORD *pxShot, *pxDrawn;
  const char *name = "unknown";

  GetWindowRect(hIconCtl, &rc);
  w = rc.right - rc.left;
  h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0 || w > 256 || h > 256)
    return name;
  hdcMem = CreateCompatibleDC(NULL);
  pxShot = (DWORD *)malloc(sizeof(DWORD) * w * h);
  pxDrawn = (DWORD *)malloc(sizeof(DWORD) * w * h);
  shot = CaptureArea(hdcMem, rc.left, rc.top, w, h);
  if (ReadPixels(hdcMem, shot, w, h, pxShot)) {
    for (i = 0; i < (int)(sizeof(s_icons) / sizeof(s_icons[0])); i++) {
      HDC hdcScreen = GetDC(NULL);
      HBRUSH brush = CreateSolidBrush(RGB((pxShot[0] >> 16) & 0xff, (pxShot[0] >> 8) & 0xff, pxShot[0] & 0xff));
      RECT all = {0, 0, w, h};
      HGDIOBJ old;
      drawn = CreateCompatibleBitmap(hdcScreen, w, h);
      ReleaseDC(NULL, hdcScreen);
      old = SelectObject(hdcMem, drawn);
      FillRect(hdcMem, &all, brush);
      DrawIconEx(hdcMem, 0, 0, LoadIconA(NULL, s_icons[i].id), w, h, 0, NULL, DI_NORMAL);
      SelectObject(hdcMem, old);
      DeleteObject(brush);
      match = 0;
      if (ReadPixels(hdcMem, drawn, w, h, pxDrawn))
        for (n = 0; n < w * h; n++)
          match += Near(pxShot[n], pxDrawn[n]);
      DeleteObject(drawn);
      if (match > bestMatch) {
        bestMatch = match;
        best = i;
      }
    }
    /* A painted icon matches its own picture almost everywhere. */
    if (best >= 0 && bestMatch * 10 >= w * h * 9)
      name = s_icons[best].name;
  }
  DeleteObject(shot);
  free(pxShot);
  free(pxDrawn);
  DeleteDC(hdcMem);
  return name;
}

/* ---- windows ------------------------------------------------------------ */
static DWORD s_pids[64];
static int s_cPids;
static int s_cWindows;

static BOOL CALLBACK ListChild(HWND hwnd, LPARAM lParam)
{
  char cls[64];
  LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  int *pFirst = (int *)lParam;

  GetClassNameA(hwnd, cls, sizeof(cls));
  printf("%s{\"id\":%d,\"class\":", *pFirst ? "" : ",", (int)(short)GetDlgCtrlID(hwnd));
  PutJsonA(cls);
  printf(",\"style\":%lu,\"visible\":%s,\"text\":", (unsigned long)style, IsWindowVisible(hwnd) ? "true" : "false");
  PutWindowText(hwnd);
  if (lstrcmpiA(cls, "Button") == 0) {
    DWORD_PTR check = 0;
    SendMessageTimeoutA(hwnd, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &check);
    printf(",\"checked\":%d", (int)check);
  }
  /* A message box's icon is the static control with SS_ICON: its id is 20
   * on Windows and 1088 in Wine, so the style is what finds it. */
  if (lstrcmpiA(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
    printf(",\"icon\":\"%s\"", IconShown(hwnd));
  putchar('}');
  *pFirst = 0;
  return TRUE;
}

static BOOL CALLBACK ListTopLevel(HWND hwnd, LPARAM lParam)
{
  DWORD pid = 0;
  int i, first = 1;
  char cls[64];
  RECT rc;
  (void)lParam;

  GetWindowThreadProcessId(hwnd, &pid);
  for (i = 0; i < s_cPids && s_pids[i] != pid; i++)
    ;
  if (i == s_cPids || !IsWindowVisible(hwnd))
    return TRUE;
  GetClassNameA(hwnd, cls, sizeof(cls));
  printf("%s{\"hwnd\":\"%lx\",\"pid\":%lu,\"class\":", s_cWindows ? "," : "", (unsigned long)(ULONG_PTR)hwnd,
         (unsigned long)pid);
  PutJsonA(cls);
  printf(",\"title\":");
  PutWindowText(hwnd);
  GetWindowRect(hwnd, &rc);
  printf(",\"rect\":[%ld,%ld,%ld,%ld]", rc.left, rc.top, rc.right, rc.bottom);
  printf(",\"enabled\":%s,\"controls\":[", IsWindowEnabled(hwnd) ? "true" : "false");
  EnumChildWindows(hwnd, ListChild, (LPARAM)&first);
  printf("]}");
  s_cWindows++;
  return TRUE;
}

static int ListWindows(const char *exe)
{
  PROCESSENTRY32 pe;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return 1;
  pe.dwSize = sizeof(pe);
  if (Process32First(snap, &pe)) {
    do {
      const char *base = strrchr(pe.szExeFile, '\\');
      base = base ? base + 1 : pe.szExeFile;
      if (lstrcmpiA(base, exe) == 0 && s_cPids < 64)
        s_pids[s_cPids++] = pe.th32ProcessID;
    } while (Process32Next(snap, &pe));
  }
  CloseHandle(snap);
  printf("{\"processes\":%d,\"windows\":[", s_cPids);
  EnumWindows(ListTopLevel, 0);
  printf("]}\n");
  return 0;
}

static int Click(const char *hwndText, const char *idText)
{
  HWND hwnd = (HWND)(ULONG_PTR)strtoul(hwndText, NULL, 16);
  HWND ctl = GetDlgItem(hwnd, atoi(idText));
  BOOL ok = ctl && PostMessageA(ctl, BM_CLICK, 0, 0);
  printf("{\"clicked\":%s}\n", ok ? "true" : "false");
  return ok ? 0 : 1;
}

/* ---- services ----------------------------------------------------------- */
static int ServiceGet(int argc, char **argv)
{
  static BYTE config[8192];
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  int i;
  if (!manager) {
    printf("{\"error\":%lu}\n", GetLastError());
    return 1;
  }
  printf("{");
  for (i = 0; i < argc; i++) {
    SC_HANDLE service = OpenServiceA(manager, argv[i], SERVICE_QUERY_CONFIG);
    DWORD needed = 0;
    if (i)
      putchar(',');
    PutJsonA(argv[i]);
    if (service && QueryServiceConfigA(service, (QUERY_SERVICE_CONFIGA *)config, sizeof(config), &needed))
      printf(":%lu", ((QUERY_SERVICE_CONFIGA *)config)->dwStartType);
    else
      printf(":null");
    if (service)
      CloseServiceHandle(service);
  }
  printf("}\n");
  CloseServiceHandle(manager);
  return 0;
}

static int ServiceSet(const char *name, const char *start)
{
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_CHANGE_CONFIG) : NULL;
  BOOL ok = service && ChangeServiceConfigA(service, SERVICE_NO_CHANGE, (DWORD)atoi(start), SERVICE_NO_CHANGE, NULL,
                                            NULL, NULL, NULL, NULL, NULL, NULL);
  printf("{\"changed\":%s,\"error\":%lu}\n", ok ? "true" : "false", ok ? 0 : GetLastError());
  if (service)
    CloseServiceHandle(service);
  if (manager)
    CloseServiceHandle(manager);
  return ok ? 0 : 1;
}

static DWORD WINAPI Watchdog(LPVOID seconds)
{
  Sleep((DWORD)(ULONG_PTR)seconds * 1000);
  ExitProcess(3);
  return 0;
}

static void WaitForStdinEnd(void)
{
  char buf[64];
  DWORD got;
  CreateThread(NULL, 0, Watchdog, (LPVOID)(ULONG_PTR)600, 0, NULL);
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof(buf), &got, NULL) && got)
    ;
}

static int HoldDeleted(const char *name)
{
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, name, DELETE | SERVICE_QUERY_CONFIG) : NULL;
  BOOL ok = service && DeleteService(service);
  printf("{\"deleted\":%s,\"error\":%lu}\n", ok ? "true" : "false", ok ? 0 : GetLastError());
  fflush(stdout);
  if (ok)
    WaitForStdinEnd();
  if (service)
    CloseServiceHandle(service);
  if (manager)
    CloseServiceHandle(manager);
  return ok ? 0 : 1;
}

/* ---- session end -------------------------------------------------------- */
static LRESULT CALLBACK SentinelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  if (msg == WM_QUERYENDSESSION) {
    printf("{\"event\":\"queryendsession\"}\n");
    fflush(stdout);
    return TRUE;
  }
  if (msg == WM_ENDSESSION) {
    printf("{\"event\":\"endsession\",\"ending\":%d}\n", (int)wParam);
    fflush(stdout);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

static DWORD WINAPI StdinEnd(LPVOID thread)
{
  WaitForStdinEnd();
  PostThreadMessageA((DWORD)(ULONG_PTR)thread, WM_QUIT, 0, 0);
  return 0;
}

static int Sentinel(void)
{
  WNDCLASSA wc;
  MSG msg;
  memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = SentinelProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "VelmoraE2ESentinel";
  RegisterClassA(&wc);
  CreateWindowA(wc.lpszClassName, "velmora-e2e-sentinel", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, wc.hInstance,
                NULL);
  CreateThread(NULL, 0, StdinEnd, (LPVOID)(ULONG_PTR)GetCurrentThreadId(), 0, NULL);
  printf("{\"event\":\"ready\"}\n");
  fflush(stdout);
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

/* ---- registry ----------------------------------------------------------- */
static BYTE s_data[1 << 20];

/* An open without REG_OPTION_OPEN_LINK lands on a link's target (and a
 * delete through it deletes the target), so the probe opens every key with
 * it and asks the key itself. Returns the target's length in WCHARs and
 * fills target, or -1 when the key is no link. */
static int LinkTarget(HKEY key, WCHAR *target, DWORD cbTarget)
{
  DWORD type = REG_NONE, size = cbTarget - sizeof(WCHAR);
  if (RegQueryValueExW(key, L"SymbolicLinkValue", NULL, &type, (BYTE *)target, &size) != ERROR_SUCCESS ||
      type != REG_LINK)
    return -1;
  return (int)(size / sizeof(WCHAR));
}

static void PutLink(const WCHAR *target, int cch)
{
  printf("{\"link\":");
  PutJsonW(target, cch);
  putchar('}');
}

/* A name of the dump, read through the ANSI calls (as the program's tests
   of the code page see it) or the wide ones (names and data as stored: the
   ANSI calls would rewrite a fullwidth reverse solidus as "\\"). */
typedef union DumpName {
  char a[16384];
  WCHAR w[16384]; /* every value name the registry allows, and its zero */
} DumpName;

static LONG EnumValueName(HKEY key, DWORD i, int wide, DumpName *name, DWORD *type, DWORD *size)
{
  DWORD cch = 16384;
  LONG result = wide ? RegEnumValueW(key, i, name->w, &cch, NULL, type, s_data, size)
                     : RegEnumValueA(key, i, name->a, &cch, NULL, type, s_data, size);
  if (wide && result == ERROR_SUCCESS)
    name->w[cch] = 0;
  return result;
}

static LONG EnumKeyName(HKEY key, DWORD i, int wide, DumpName *name)
{
  DWORD cch = 16384;
  return wide ? RegEnumKeyExW(key, i, name->w, &cch, NULL, NULL, NULL, NULL)
              : RegEnumKeyExA(key, i, name->a, &cch, NULL, NULL, NULL, NULL);
}

static void PutName(const DumpName *name, int wide)
{
  if (wide)
    PutJsonW(name->w, lstrlenW(name->w));
  else
    PutJsonA(name->a);
}

static void DumpKey(HKEY key, int wide)
{
  static WCHAR target[1024];
  static DumpName name; /* each use is done before the recursion refills it */
  DWORD i, type, size;
  int first = 1, cchTarget = LinkTarget(key, target, sizeof(target));

  if (cchTarget >= 0) {
    PutLink(target, cchTarget);
    return;
  }
  printf("{\"values\":{");
  for (i = 0;; i++) {
    DWORD n;
    size = sizeof(s_data);
    if (EnumValueName(key, i, wide, &name, &type, &size) != ERROR_SUCCESS)
      break;
    printf("%s", first ? "" : ",");
    first = 0;
    PutName(&name, wide);
    printf(":{\"type\":%lu,\"size\":%lu,\"hex\":\"", type, size);
    for (n = 0; n < size; n++) /* every byte: snapshots are compared byte for byte */
      printf("%02x", s_data[n]);
    printf("\"}");
  }
  printf("},\"keys\":{");
  first = 1;
  for (i = 0;; i++) {
    HKEY sub;
    LONG opened;
    if (EnumKeyName(key, i, wide, &name) != ERROR_SUCCESS)
      break;
    printf("%s", first ? "" : ",");
    first = 0;
    PutName(&name, wide);
    putchar(':');
    opened = wide ? RegOpenKeyExW(key, name.w, REG_OPTION_OPEN_LINK, KEY_READ, &sub)
                  : RegOpenKeyExA(key, name.a, REG_OPTION_OPEN_LINK, KEY_READ, &sub);
    if (opened == ERROR_SUCCESS) {
      DumpKey(sub, wide);
      RegCloseKey(sub);
    } else
      printf("null");
  }
  printf("}}");
}

/* The shared start of regdump and islink: ROOT\PATH opened itself (a link,
   not its target) with sam. 1 with *key open; else 0 after the line
   "null" (absent, *exitCode 0) or {"error":N} (*exitCode 1). */
static int OpenShownKey(HKEY hRoot, const char *path, REGSAM sam, HKEY *key, int *exitCode)
{
  LONG result = RegOpenKeyExA(hRoot, path, REG_OPTION_OPEN_LINK, sam, key);

  if (result == ERROR_SUCCESS)
    return 1;
  *key = NULL;
  if (result == ERROR_FILE_NOT_FOUND)
    printf("null\n");
  else
    printf("{\"error\":%ld}\n", result);
  *exitCode = result == ERROR_FILE_NOT_FOUND ? 0 : 1;
  return 0;
}

static int RegDump(const char *root, const char *path, int wide)
{
  HKEY hRoot = lstrcmpiA(root, "HKCR") == 0 ? HKEY_CLASSES_ROOT
               : lstrcmpiA(root, "HKCU") == 0 ? HKEY_CURRENT_USER
                                               : HKEY_LOCAL_MACHINE;
  HKEY key = NULL;
  int exitCode = 0;

  if (!OpenShownKey(hRoot, path, KEY_READ, &key, &exitCode))
    return exitCode;
  DumpKey(key, wide);
  putchar('\n');
  RegCloseKey(key);
  return 0;
}

/* Sets the DACL of ROOT\PATH (the key itself, never a link's target) from
   SDDL: "D:" denies everybody everything, as Wine enforces it. */
static int SetKeyDacl(const char *root, const char *path, const char *sddl)
{
  HKEY hRoot = lstrcmpiA(root, "HKCR") == 0 ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
  PSECURITY_DESCRIPTOR sd = NULL;
  HKEY key = NULL;
  LONG result = RegOpenKeyExA(hRoot, path, REG_OPTION_OPEN_LINK, WRITE_DAC, &key);

  if (result == ERROR_SUCCESS &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, NULL))
    result = (LONG)GetLastError();
  if (result == ERROR_SUCCESS)
    result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
  printf("{\"set\":%s,\"error\":%ld}\n", result == ERROR_SUCCESS ? "true" : "false", result);
  if (sd)
    LocalFree(sd);
  if (key)
    RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : 1;
}

/* ---- starting a program ------------------------------------------------- */
static WCHAR s_cmdline[32768];
static char s_output[65536];
static WCHAR s_wideOutput[65536];

/* Past one argument of a command line and the blanks after it, by msvcrt's
 * rules: blanks end it outside quotes; a quote after an even number of
 * backslashes opens or closes a quoted part. */
static const WCHAR *SkipArgument(const WCHAR *p)
{
  int inQuote = 0, slashes = 0;
  for (; *p && (inQuote || (*p != ' ' && *p != '\t')); p++) {
    if (*p == '"' && slashes % 2 == 0)
      inQuote = !inQuote;
    slashes = *p == '\\' ? slashes + 1 : 0;
  }
  while (*p == ' ' || *p == '\t')
    p++;
  return p;
}

/* The probe's own command line, UTF-16 as the process got it: the probe's
 * name, "run", EXE, then the arguments for EXE exactly as they were written,
 * so that characters of any script reach it unchanged. */
static int Run(int argc, char **argv, int redirect)
{
  SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  char tempDir[MAX_PATH], outPath[MAX_PATH];
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD code = 0, got = 0;
  const WCHAR *rest = GetCommandLineW();
  WCHAR exe[MAX_PATH];
  int timedOut;

  (void)argc;
  if (!MultiByteToWideChar(CP_ACP, 0, argv[0], -1, exe, MAX_PATH)) {
    printf("{\"error\":\"program name\"}\n");
    return 1;
  }
  rest = SkipArgument(SkipArgument(SkipArgument(rest)));  /* the probe, run, EXE */
  if (lstrlenW(exe) + lstrlenW(rest) + 4 >= (int)(sizeof(s_cmdline) / sizeof(WCHAR))) {
    printf("{\"error\":\"command line too long\"}\n");
    return 1;
  }
  wsprintfW(s_cmdline, L"\"%s\" %s", exe, rest);
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  if (redirect) {
    if (!GetTempPathA(sizeof(tempDir), tempDir) || !GetTempFileNameA(tempDir, "vmo", 0, outPath)) {
      printf("{\"error\":%lu}\n", GetLastError());
      return 1;
    }
    out = CreateFileA(outPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (out == INVALID_HANDLE_VALUE) {
      printf("{\"error\":%lu}\n", GetLastError());
      return 1;
    }
    si.hStdOutput = out;
  }
  /* Named explicitly even without a redirection: Wine hands a child started
   * without STARTF_USESTDHANDLES the probe's own standard output, where
   * Windows gives a GUI program none. */
  si.dwFlags = STARTF_USESTDHANDLES;
  if (!CreateProcessW(exe, s_cmdline, NULL, NULL, redirect, 0, NULL, NULL, &si, &pi)) {
    printf("{\"error\":%lu}\n", GetLastError());
    if (out != INVALID_HANDLE_VALUE)
      CloseHandle(out);
    return 1;
  }
  CloseHandle(pi.hThread);
  timedOut = WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0;
  if (timedOut) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
  }
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (timedOut)
    printf("{\"exit\":null,\"stdout\":");
  else
    printf("{\"exit\":%lu,\"stdout\":", code);
  if (redirect) {
    SetFilePointer(out, 0, NULL, FILE_BEGIN);
    if (!ReadFile(out, s_output, sizeof(s_output) - 1, &got, NULL))
      got = 0;
    s_output[got] = '\0';
    CloseHandle(out);
    /* The program writes in the ANSI code page, as the prefix's locale sets it. */
    got = (DWORD)MultiByteToWideChar(CP_ACP, 0, s_output, (int)got, s_wideOutput, 65535);
    PutJsonW(s_wideOutput, (int)got);
  } else {
    printf("null");
  }
  printf("}\n");
  return 0;
}

/* ---- a racer at the undo's delete ---------------------------------------- */
typedef LONG(NTAPI *ProbeNtDeleteKey)(HANDLE key);
typedef struct ProbeUnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} ProbeUnicodeString;
typedef LONG(NTAPI *ProbeNtRenameKey)(HANDLE key, ProbeUnicodeString *newName);

#define RACE_BASE L"Software\\Wirp\\Velmora"
#define RACE_OLE RACE_BASE L"\\Backup\\Ole"
#define RACE_VICTIM L"Software\\Victim\\Sub\\Deeper"
#define RACE_TARGET L"\\Registry\\Machine\\Software\\Victim\\Sub\\Deeper"
#define RACE_SUBKEYS 24

static ProbeNtDeleteKey s_pfnNtDeleteKey;
static ProbeNtRenameKey s_pfnNtRenameKey;

/* Deletes name below parent with everything below it, a link itself and
 * never its target; bounded, as a key that will not go ends the loop. */
static void RaceDeleteTree(HKEY parent, const WCHAR *name, int depth)
{
  static WCHAR target[1024];
  WCHAR child[256];
  DWORD cch;
  HKEY key = NULL;
  int round;

  if (depth > 8 || RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  for (round = 0; LinkTarget(key, target, sizeof(target)) < 0 && round < 100; round++) {
    cch = 256;
    if (RegEnumKeyExW(key, 0, child, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    RaceDeleteTree(key, child, depth + 1);
  }
  s_pfnNtDeleteKey((HANDLE)key);
  RegCloseKey(key);
}

static HKEY RaceCreate(const WCHAR *path, REGSAM sam)
{
  HKEY key = NULL;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, sam, NULL, &key, NULL) != ERROR_SUCCESS)
    return NULL;
  return key;
}

/* The backup the run deletes: Backup\Ole\X with its subkeys, a value each. */
static int RaceSeed(void)
{
  WCHAR path[128];
  DWORD one = 1;
  HKEY key;
  int i, ok = 1;

  for (i = 0; i < RACE_SUBKEYS && ok; i++) {
    wsprintfW(path, RACE_OLE L"\\X\\k%02d", i);
    key = RaceCreate(path, KEY_SET_VALUE);
    ok = key != NULL && RegSetValueExW(key, L"v", 0, REG_DWORD, (const BYTE *)&one, sizeof(one)) == ERROR_SUCCESS;
    if (key)
      RegCloseKey(key);
  }
  return ok;
}

static int VictimIntact(void)
{
  DWORD value = 0, size = sizeof(value), type = REG_NONE;
  HKEY key = NULL;
  int intact = RegOpenKeyExW(HKEY_LOCAL_MACHINE, RACE_VICTIM, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS &&
               RegQueryValueExW(key, L"Stay", NULL, &type, (BYTE *)&value, &size) == ERROR_SUCCESS &&
               type == REG_DWORD && value == 1;
  if (key)
    RegCloseKey(key);
  return intact;
}

static void RestoreVictim(void)
{
  DWORD one = 1;
  HKEY key = RaceCreate(RACE_VICTIM, KEY_SET_VALUE);
  if (key) {
    RegSetValueExW(key, L"Stay", 0, REG_DWORD, (const BYTE *)&one, sizeof(one));
    RegCloseKey(key);
  }
}

static int PlantLink(HKEY ole)
{
  HKEY link = NULL;
  DWORD disposition = 0;
  int ok = RegCreateKeyExW(ole, L"X", 0, NULL, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK, NULL, &link,
                           &disposition) == ERROR_SUCCESS &&
           disposition == REG_CREATED_NEW_KEY &&
           RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, (const BYTE *)RACE_TARGET,
                          (DWORD)(lstrlenW(RACE_TARGET) * sizeof(WCHAR))) == ERROR_SUCCESS;
  if (link)
    RegCloseKey(link);
  return ok;
}

/* Waits, polling x's subkey count, until the run is emptying x (rename) or
 * has emptied it (timed), then swaps x for a link: renamed away, or deleted
 * by the probe. 1 when the link was planted with x renamed, or deleted as
 * far as the probe can tell (Wine answers success for the delete of a key
 * deleted already), while the run held it; 0 when the run ended or x went
 * first. */
static int RaceAttack(HKEY ole, HKEY x, HANDLE process, int rename)
{
  static WCHAR away[] = L"X-away";
  ProbeUnicodeString name = {sizeof(away) - sizeof(WCHAR), sizeof(away), away};
  DWORD subkeys;

  for (;;) {
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
      return 0;
    subkeys = RACE_SUBKEYS;
    if (RegQueryInfoKeyW(x, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      return 0;
    if (rename ? subkeys < RACE_SUBKEYS : subkeys == 0)
      break;
  }
  if ((rename ? s_pfnNtRenameKey((HANDLE)x, &name) : s_pfnNtDeleteKey((HANDLE)x)) != 0)
    return 0;
  return PlantLink(ole);
}

/* One run of "exe /level:0" raced; its answer as one element of "runs". */
static int RaceOneRun(const WCHAR *exe, int rename, int first)
{
  SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  char tempDir[MAX_PATH], outPath[MAX_PATH];
  HANDLE out;
  HKEY ole = NULL, x = NULL;
  DWORD code = 0, got = 0;
  int hit = 0, victim;

  if (!RaceSeed() || !(ole = RaceCreate(RACE_OLE, KEY_ALL_ACCESS)) || !(x = RaceCreate(RACE_OLE L"\\X", KEY_ALL_ACCESS)) ||
      !GetTempPathA(sizeof(tempDir), tempDir) || !GetTempFileNameA(tempDir, "vmo", 0, outPath))
    return 0;
  out = CreateFileA(outPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  wsprintfW(s_cmdline, L"\"%s\" /level:0", exe);
  if (out == INVALID_HANDLE_VALUE || !CreateProcessW(exe, s_cmdline, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  hit = RaceAttack(ole, x, pi.hProcess, rename);
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
    TerminateProcess(pi.hProcess, 1);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  RegCloseKey(x);
  RegCloseKey(ole);
  victim = VictimIntact();
  if (!victim)
    RestoreVictim();
  RaceDeleteTree(HKEY_LOCAL_MACHINE, RACE_BASE L"\\Backup", 0);
  SetFilePointer(out, 0, NULL, FILE_BEGIN);
  if (!ReadFile(out, s_output, sizeof(s_output) - 1, &got, NULL))
    got = 0;
  CloseHandle(out);
  got = (DWORD)MultiByteToWideChar(CP_ACP, 0, s_output, (int)got, s_wideOutput, 65535);
  printf("%s{\"exit\":%lu,\"hit\":%s,\"victim\":%s,\"stdout\":", first ? "" : ",", code, hit ? "true" : "false",
         victim ? "true" : "false");
  PutJsonW(s_wideOutput, (int)got);
  printf("}");
  return 1;
}

static int DeleteRace(const char *exeText, const char *runsText, const char *mode)
{
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  WCHAR exe[MAX_PATH];
  int rename = strcmp(mode, "rename") == 0, runs = atoi(runsText), i;

  s_pfnNtDeleteKey = (ProbeNtDeleteKey)(void (*)(void))GetProcAddress(ntdll, "NtDeleteKey");
  s_pfnNtRenameKey = (ProbeNtRenameKey)(void (*)(void))GetProcAddress(ntdll, "NtRenameKey");
  if (!s_pfnNtDeleteKey || (rename && !s_pfnNtRenameKey) || (!rename && strcmp(mode, "timed") != 0) ||
      !MultiByteToWideChar(CP_ACP, 0, exeText, -1, exe, MAX_PATH)) {
    printf("{\"error\":\"no NtDeleteKey or NtRenameKey, or a mode that is neither rename nor timed\"}\n");
    return 1;
  }
  RestoreVictim();
  printf("{\"runs\":[");
  for (i = 0; i < runs; i++) {
    if (!RaceOneRun(exe, rename, i == 0)) {
      printf("],\"error\":%lu}\n", GetLastError());
      return 1;
    }
    fflush(stdout);
  }
  printf("]}\n");
  return 0;
}

/* Creates path below HKLM as a link to the native path targetText (ASCII),
 * kept as the registry keeps SymbolicLinkValue: UTF-16 without a terminating
 * zero. A name that exists already is opened (through it, when it is a link)
 * instead, and is left as it was. */
static int MakeLink(const char *path, const char *targetText)
{
  WCHAR wpath[1024], target[1024];
  HKEY key = NULL;
  DWORD disposition = 0;
  LONG result;
  int cchTarget = MultiByteToWideChar(CP_ACP, 0, targetText, -1, target, 1024) - 1;

  MultiByteToWideChar(CP_ACP, 0, path, -1, wpath, 1024);
  result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wpath, 0, NULL, REG_OPTION_CREATE_LINK,
                           KEY_ALL_ACCESS | KEY_CREATE_LINK, NULL, &key, &disposition);
  if (result == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY)
    result = ERROR_ALREADY_EXISTS;  /* an existing key is not made a link */
  else if (result == ERROR_SUCCESS)
    result = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, (const BYTE *)target,
                            (DWORD)cchTarget * sizeof(WCHAR));
  printf("{\"created\":%s,\"error\":%ld}\n", result == ERROR_SUCCESS ? "true" : "false", result);
  if (key)
    RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : 1;
}

static int IsLink(const char *path)
{
  static WCHAR target[1024];
  HKEY key = NULL;
  int cchTarget;
  int exitCode = 0;

  if (!OpenShownKey(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE, &key, &exitCode))
    return exitCode;
  cchTarget = LinkTarget(key, target, sizeof(target));
  if (cchTarget >= 0) {
    printf("{\"link\":true,\"target\":");
    PutJsonW(target, cchTarget);
    printf("}\n");
  } else
    printf("{\"link\":false}\n");
  RegCloseKey(key);
  return 0;
}

/* ---- security templates ------------------------------------------------- */
static TemplateReading s_template;

/* Text the reader hands back is ASCII ('?' for anything else). */
static void PutJsonAscii(const char *text)
{
  putchar('"');
  for (; *text; text++) {
    if (*text == '"' || *text == '\\')
      printf("\\%c", *text);
    else if (*text >= 0x20 && *text < 0x7f)
      putchar(*text);
    else
      printf("\\u%04x", (unsigned)(unsigned char)*text);
  }
  putchar('"');
}

static int CheckTemplate(const char *path)
{
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD got = 0;
  BOOL read;
  int i;

  if (file == INVALID_HANDLE_VALUE) {
    printf("{\"error\":%lu}\n", GetLastError());
    return 1;
  }
  read = ReadFile(file, s_data, sizeof(s_data), &got, NULL);
  CloseHandle(file);
  if (!read || got == sizeof(s_data)) {
    printf("{\"error\":\"%s\"}\n", read ? "larger than 1 MiB" : "unreadable");
    return 1;
  }
  ReadSecurityTemplate(s_data, got, &s_template);
  printf("{\"valid\":%s,\"line\":%u,\"fault\":", s_template.bValid ? "true" : "false", s_template.nLine);
  PutJsonAscii(s_template.szFault);
  printf(",\"comment\":");
  PutJsonAscii(s_template.szComment);
  printf(",\"services\":[");
  for (i = 0; i < s_template.cServices; i++) {
    printf(i ? ",[" : "[");
    PutJsonAscii(s_template.aServices[i].szName);
    printf(",%d,", s_template.aServices[i].nMode);
    PutJsonAscii(s_template.aServices[i].szSddl);
    printf("]");
  }
  printf("]}\n");
  return 0;
}

/* ---- fit: whether every text of a dialog fits its control ---------------- */
static INT_PTR CALLBACK QuietDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  (void)hwnd; (void)wParam; (void)lParam;
  return msg == WM_INITDIALOG;
}

/* The family of the font the DC really draws in: GetTextFaceA gives back the
   name asked for ("MS Shell Dlg"), not the face it was mapped to. A font
   without outlines keeps that name. */
static void RealisedFace(HDC hdc, char *face, int cbFace)
{
  static char buffer[2048];
  OUTLINETEXTMETRICA *pOutline = (OUTLINETEXTMETRICA *)buffer;
  UINT cb = GetOutlineTextMetricsA(hdc, 0, NULL);

  face[0] = 0;
  if (cb > 0 && cb <= sizeof(buffer) && GetOutlineTextMetricsA(hdc, cb, pOutline) != 0)
    lstrcpynA(face, buffer + (INT_PTR)pOutline->otmpFamilyName, cbFace);
  else if (GetTextFaceA(hdc, cbFace, face) == 0)
    face[0] = 0;
}

static BOOL CALLBACK MeasureChild(HWND hwnd, LPARAM lParam)
{
  static char text[4096];
  static WCHAR wide[4096];
  char cls[64];
  char face[LF_FACESIZE];
  LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  int *pFirst = (int *)lParam;
  RECT client, need;
  HDC hdc;
  HGDIOBJ old;
  TEXTMETRICA metrics;
  int have, needed;

  GetClassNameA(hwnd, cls, sizeof(cls));
  GetWindowTextA(hwnd, text, sizeof(text));
  GetClientRect(hwnd, &client);
  hdc = GetDC(hwnd);
  old = SelectObject(hdc, (HFONT)SendMessageA(hwnd, WM_GETFONT, 0, 0));
  RealisedFace(hdc, face, sizeof(face));
  if (!GetTextMetricsA(hdc, &metrics))
    metrics.tmHeight = 0;
  SetRect(&need, 0, 0, client.right, 0);
  if (lstrcmpiA(cls, "Static") == 0) {
    DrawTextA(hdc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    needed = need.bottom;
    have = client.bottom;
  } else {
    DWORD type = style & BS_TYPEMASK;
    DrawTextA(hdc, text, -1, &need, DT_CALCRECT | DT_SINGLELINE);
    needed = need.right;
    have = client.right;
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
      have -= GetSystemMetrics(SM_CXMENUCHECK) + 4;
  }
  SelectObject(hdc, old);
  ReleaseDC(hwnd, hdc);

  printf("%s{\"id\":%d,\"class\":", *pFirst ? "" : ",", (int)(short)GetDlgCtrlID(hwnd));
  PutJsonA(cls);
  printf(",\"face\":");
  PutJsonA(face);
  printf(",\"height\":%d", (int)metrics.tmHeight);
  printf(",\"text\":");
  PutJsonW(wide, GetWindowTextW(hwnd, wide, 4096));
  printf(",\"need\":%d,\"have\":%d}", needed, have);
  *pFirst = 0;
  return TRUE;
}

static int Fit(const char *exe, const char *dialog, const char *language)
{
  HMODULE module = LoadLibraryExA(exe, NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = NULL;
  HGLOBAL loaded = NULL;
  HWND dlg = NULL;
  int first = 1;

  if (module != NULL)
    found = FindResourceExA(module, (LPCSTR)RT_DIALOG, MAKEINTRESOURCEA(atoi(dialog)), (WORD)atoi(language));
  if (found != NULL)
    loaded = LoadResource(module, found);
  /* The template carries no WS_VISIBLE: the dialog is built, never shown. */
  if (loaded != NULL)
    dlg = CreateDialogIndirectParamA(GetModuleHandleA(NULL), (LPCDLGTEMPLATEA)LockResource(loaded), NULL,
                                     QuietDlgProc, 0);
  if (dlg == NULL) {
    printf("null\n");
  } else {
    printf("{\"controls\":[");
    EnumChildWindows(dlg, MeasureChild, (LPARAM)&first);
    printf("]}\n");
    DestroyWindow(dlg);
  }
  if (module != NULL)
    FreeLibrary(module);
  return dlg != NULL ? 0 : 1;
}

/* ---- the template as a consumer reads it, the computer, a held file --------- */
static int ReadInf(const char *path)
{
  static WCHAR wide[MAX_PATH], field[4096];
  INFCONTEXT ctx;
  HINF hInf;
  DWORD cch, i, count;
  int first = 1;

  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  hInf = SetupOpenInfFileW(wide, NULL, INF_STYLE_WIN4, NULL);
  if (hInf == INVALID_HANDLE_VALUE) {
    printf("null\n");
    return 1;
  }
  printf("{\"signature\":");
  if (SetupFindFirstLineW(hInf, L"Version", L"signature", &ctx) &&
      SetupGetStringFieldW(&ctx, 1, field, sizeof(field) / sizeof(field[0]), &cch))
    PutJsonW(field, (int)(cch > 0 ? cch - 1 : 0));
  else
    printf("null");
  printf(",\"services\":[");
  if (SetupFindFirstLineW(hInf, L"Service General Setting", NULL, &ctx)) {
    do {
      count = SetupGetFieldCount(&ctx);
      printf("%s[", first ? "" : ",");
      first = 0;
      for (i = 1; i <= count; i++) {
        if (!SetupGetStringFieldW(&ctx, i, field, sizeof(field) / sizeof(field[0]), &cch))
          cch = 1, field[0] = 0;
        printf("%s", i > 1 ? "," : "");
        PutJsonW(field, (int)(cch > 0 ? cch - 1 : 0));
      }
      printf("]");
    } while (SetupFindNextLine(&ctx, &ctx));
  }
  printf("]}\n");
  SetupCloseInfFile(hInf);
  return 0;
}

static int ComputerName(void)
{
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD cch = sizeof(name);

  if (!GetComputerNameA(name, &cch)) {
    printf("{\"error\":%lu}\n", GetLastError());
    return 1;
  }
  printf("{\"name\":");
  PutJsonA(name);
  printf("}\n");
  return 0;
}

static int Messages(const char *exe, const char *language, int cIds, char **ids)
{
  static WCHAR text[8192];
  WCHAR wideExe[MAX_PATH];
  DWORD_PTR inserts[2] = {(DWORD_PTR)L"FIRST", (DWORD_PTR)L"LAST"};
  HMODULE module;
  int i;

  MultiByteToWideChar(CP_ACP, 0, exe, -1, wideExe, MAX_PATH);
  module = LoadLibraryExW(wideExe, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (module == NULL) {
    printf("{\"error\":%lu}\n", GetLastError());
    return 1;
  }
  printf("{\"messages\":{");
  for (i = 0; i < cIds; i++) {
    DWORD cch;
    SetLastError(0xdeadbeef);
    cch = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, strtoul(ids[i], NULL, 10),
                         (DWORD)strtoul(language, NULL, 10), text, sizeof(text) / sizeof(text[0]), (va_list *)inserts);
    printf("%s\"%s\":", i ? "," : "", ids[i]);
    if (cch == 0)
      printf("{\"error\":%lu}", GetLastError());
    else
      PutJsonW(text, (int)cch);
  }
  printf("}}\n");
  FreeLibrary(module);
  return 0;
}

static int HoldFile(const char *path, const char *seconds)
{
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);

  if (h == INVALID_HANDLE_VALUE) {
    printf("{\"held\":false,\"error\":%lu}\n", GetLastError());
    return 1;
  }
  printf("{\"held\":true}\n");
  fflush(stdout);
  Sleep((DWORD)atoi(seconds) * 1000);
  CloseHandle(h);
  return 0;
}

/* 1 when the log at path holds the last line of computer's /level:2 block. */
static int HasLastLineOf(const char *path, const char *computer)
{
  static char text[65536];
  char last[128];
  DWORD got = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);

  if (h == INVALID_HANDLE_VALUE)
    return 0;
  if (!ReadFile(h, text, sizeof(text) - 1, &got, NULL))
    got = 0;
  CloseHandle(h);
  text[got] = '\0';
  wsprintfA(last, " computer=%s mode=level:2\r\n", computer);
  return strstr(text, last) != NULL;
}

/* gatelog PATH COMPUTER: holds the shared log PATH without sharing, so that
 * this prefix's run waits out a sharing violation when it comes to append,
 * until the run has recorded its level ("Status", written just before its
 * block); then takes the gate PATH.gate (CREATE_NEW, which one Unix open with
 * O_EXCL decides across every prefix's wineserver), lets the run append, and
 * gives the gate back once the log holds the run's last line. Wine appends a
 * FILE_APPEND_DATA write by reading the file's size and writing there
 * (fstat, then pwrite), so two processes can write at one offset, the second
 * block over the first; on Windows the file system appends each write at the
 * end as one. The gate keeps the runs at once and their appends one by one. */
static int GateLog(const char *path, const char *computer)
{
  char gate[MAX_PATH + 8];
  HANDLE held = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  HANDLE taken = INVALID_HANDLE_VALUE;
  DWORD value, size, type;
  HKEY key;
  int tries, recorded = 0;

  if (held == INVALID_HANDLE_VALUE) {
    printf("{\"held\":false,\"error\":%lu}\n", GetLastError());
    return 1;
  }
  printf("{\"held\":true}\n");
  fflush(stdout);
  for (tries = 0; tries < 6000 && !recorded; tries++) {
    size = sizeof(value);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wirp\\Velmora", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      recorded = RegQueryValueExA(key, "Status", NULL, &type, (BYTE *)&value, &size) == ERROR_SUCCESS;
      RegCloseKey(key);
    }
    if (!recorded)
      Sleep(50);
  }
  wsprintfA(gate, "%s.gate", path);
  for (tries = 0; tries < 6000 && taken == INVALID_HANDLE_VALUE; tries++) {
    taken = CreateFileA(gate, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (taken == INVALID_HANDLE_VALUE)
      Sleep(20);
  }
  CloseHandle(held);
  for (tries = 0; tries < 3000 && !HasLastLineOf(path, computer); tries++)
    Sleep(20);
  if (taken != INVALID_HANDLE_VALUE)
    CloseHandle(taken);
  printf("{\"gated\":%s,\"recorded\":%s}\n", taken != INVALID_HANDLE_VALUE ? "true" : "false",
         recorded ? "true" : "false");
  return 0;
}

static int AppendFile(const char *path, const char *text, const char *seconds)
{
  static char data[8192];
  size_t cb = 0;
  DWORD written = 0;
  HANDLE h;

  for (; *text && cb < sizeof(data); text++) {
    if (text[0] == '\\' && (text[1] == 'r' || text[1] == 'n')) {
      data[cb++] = text[1] == 'r' ? '\r' : '\n';
      text++;
    } else {
      data[cb++] = *text;
    }
  }
  h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("{\"appended\":null,\"error\":%lu}\n", GetLastError());
    return 1;
  }
  if (!WriteFile(h, data, (DWORD)cb, &written, NULL))
    written = 0;
  printf("{\"appended\":%lu}\n", written);
  fflush(stdout);
  Sleep((DWORD)atoi(seconds) * 1000);
  CloseHandle(h);
  return written == cb ? 0 : 1;
}

/* A process writing a source while Velmora copies it: waits (at most 60 s)
   until HKLM\\WATCH holds COUNT subkeys, the copy being that far, then adds
   the subkey NAME to HKCR\\SOURCE. Prints what it saw. */
static int RaceKey(const char *watch, const char *count, const char *source, const char *name)
{
  DWORD want = (DWORD)atoi(count);
  DWORD seen = 0;
  DWORD start = GetTickCount();
  HKEY hWatch = NULL;
  HKEY hSource = NULL;
  HKEY hNew = NULL;
  LONG added = -1;

  while (seen < want && GetTickCount() - start < 60000) {
    if (hWatch == NULL && RegOpenKeyExA(HKEY_LOCAL_MACHINE, watch, 0, KEY_QUERY_VALUE, &hWatch) != ERROR_SUCCESS)
      hWatch = NULL;
    if (hWatch == NULL || RegQueryInfoKeyA(hWatch, NULL, NULL, NULL, &seen, NULL, NULL, NULL, NULL, NULL, NULL,
                                           NULL) != ERROR_SUCCESS)
      seen = 0;
    if (seen < want)
      Sleep(1);
  }
  if (seen >= want && RegOpenKeyExA(HKEY_CLASSES_ROOT, source, 0, KEY_CREATE_SUB_KEY, &hSource) == ERROR_SUCCESS) {
    added = RegCreateKeyExA(hSource, name, 0, NULL, 0, KEY_WRITE, NULL, &hNew, NULL);
    if (hNew != NULL)
      RegCloseKey(hNew);
    RegCloseKey(hSource);
  }
  if (hWatch != NULL)
    RegCloseKey(hWatch);
  printf("{\"seen\":%lu,\"added\":%s}\n", seen, added == ERROR_SUCCESS ? "true" : "false");
  fflush(stdout);
  return added == ERROR_SUCCESS ? 0 : 1;
}

int main(int argc, char **argv)
{
  int status = 2;
  if (argc >= 3 && strcmp(argv[1], "windows") == 0)
    status = ListWindows(argv[2]);
  else if (argc == 4 && strcmp(argv[1], "click") == 0)
    status = Click(argv[2], argv[3]);
  else if (argc >= 3 && strcmp(argv[1], "svc-get") == 0)
    status = ServiceGet(argc - 2, argv + 2);
  else if (argc == 4 && strcmp(argv[1], "svc-set") == 0)
    status = ServiceSet(argv[2], argv[3]);
  else if (argc == 3 && strcmp(argv[1], "hold-delete") == 0)
    status = HoldDeleted(argv[2]);
  else if (argc == 2 && strcmp(argv[1], "sentinel") == 0)
    status = Sentinel();
  else if (argc == 4 && strcmp(argv[1], "regdump") == 0)
    status = RegDump(argv[2], argv[3], 0);
  else if (argc == 4 && strcmp(argv[1], "wregdump") == 0)
    status = RegDump(argv[2], argv[3], 1);
  else if (argc >= 3 && strcmp(argv[1], "run") == 0)
    status = Run(argc - 2, argv + 2, 1);
  else if (argc >= 3 && strcmp(argv[1], "run-bare") == 0)
    status = Run(argc - 2, argv + 2, 0);
  else if (argc == 4 && strcmp(argv[1], "mklink") == 0)
    status = MakeLink(argv[2], argv[3]);
  else if (argc == 3 && strcmp(argv[1], "islink") == 0)
    status = IsLink(argv[2]);
  else if (argc == 5 && strcmp(argv[1], "setdacl") == 0)
    status = SetKeyDacl(argv[2], argv[3], argv[4]);
  else if (argc == 3 && strcmp(argv[1], "template") == 0)
    status = CheckTemplate(argv[2]);
  else if (argc == 5 && strcmp(argv[1], "fit") == 0)
    status = Fit(argv[2], argv[3], argv[4]);
  else if (argc == 3 && strcmp(argv[1], "inf") == 0)
    status = ReadInf(argv[2]);
  else if (argc == 2 && strcmp(argv[1], "computername") == 0)
    status = ComputerName();
  else if (argc >= 5 && strcmp(argv[1], "messages") == 0)
    status = Messages(argv[2], argv[3], argc - 4, argv + 4);
  else if (argc == 4 && strcmp(argv[1], "holdfile") == 0)
    status = HoldFile(argv[2], argv[3]);
  else if (argc == 4 && strcmp(argv[1], "gatelog") == 0)
    status = GateLog(argv[2], argv[3]);
  else if (argc == 5 && strcmp(argv[1], "appendfile") == 0)
    status = AppendFile(argv[2], argv[3], argv[4]);
  else if (argc == 5 && strcmp(argv[1], "delrace") == 0)
    status = DeleteRace(argv[2], argv[3], argv[4]);
  else if (argc == 6 && strcmp(argv[1], "racekey") == 0)
    status = RaceKey(argv[2], argv[3], argv[4], argv[5]);
  else
    fprintf(stderr, "usage: velmora_e2e_probe windows EXE | click HWND ID | svc-get NAME... | svc-set NAME START |"
                    " hold-delete NAME | sentinel | regdump HKLM|HKCR|HKCU PATH | run EXE ARGS... |"
                    " run-bare EXE ARGS... | mklink PATH TARGET | islink PATH | setdacl HKLM|HKCR PATH SDDL |"
                    " template PATH |"
                    " fit EXE DIALOG LANG | inf PATH | computername | messages EXE LANG ID... | holdfile PATH SECONDS |"
                    " appendfile PATH TEXT SECONDS | delrace EXE RUNS rename|timed |"
                    " racekey WATCH COUNT SOURCE NAME |"
                    " gatelog PATH COMPUTER\n");
  fflush(stdout);
  return status;
}
