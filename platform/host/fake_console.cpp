// The console a GUI program can reach: AttachConsole (handed out by
// GetProcAddress, never declared), CONOUT$ through CreateFileW, GetConsoleMode
// and WriteConsoleW, and the console's part of GetStdHandle, GetFileType,
// WriteFile and CloseHandle.
#include <map>

#include "fake_internal.h"

#define CONSOLE_NAME "CONOUT$"
#define CONSOLE_MODE_DEFAULT 0x0003  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT

static bool s_bParentConsole;     // the parent process has a console
static bool s_bAttachExported;    // kernel32 exports AttachConsole
static bool s_bStdOutputFollows;  // an attach makes the console the standard output
static bool s_bAttached;
static HANDLE s_hStdConsole;      // the standard output once it follows, else NULL
static std::map<uintptr_t, DWORD> s_openConsoles;  // handles of CONOUT$ with the rights they were opened with
static std::string s_strConsoleText;
static std::string s_strConsoleBytes;

void FakeResetConsole()
{
  s_bParentConsole = false;
  s_bAttachExported = true;
  s_bStdOutputFollows = true;
  s_bAttached = false;
  s_hStdConsole = NULL;
  s_openConsoles.clear();
  s_strConsoleText.clear();
  s_strConsoleBytes.clear();
}

void FakeSetParentConsole(bool bParentHasOne, bool bAttachExported, bool bStdOutputFollows)
{
  s_bParentConsole = bParentHasOne;
  s_bAttachExported = bAttachExported;
  s_bStdOutputFollows = bStdOutputFollows;
}

bool FakeAttachedToConsole()
{
  return s_bAttached;
}

std::string FakeConsoleText()
{
  return s_strConsoleText;
}

std::string FakeConsoleBytes()
{
  return s_strConsoleBytes;
}

int FakeOpenConsoleHandles()
{
  return (int)s_openConsoles.size();
}

bool FakeAttachConsoleExported()
{
  return s_bAttachExported;
}

HANDLE FakeStdConsole()
{
  return s_hStdConsole;
}

bool FakeIsConsoleHandle(HANDLE hObject)
{
  return (hObject != NULL && hObject == s_hStdConsole) || s_openConsoles.count((uintptr_t)hObject) != 0;
}

bool FakeIsConsoleName(const std::string &strPath)
{
  return FakeEqualNoCase(strPath, CONSOLE_NAME);
}

// Whether hObject is a console handle holding dwRight (GENERIC_READ or
// GENERIC_WRITE); the standard output holds both.
static bool HasConsoleRight(HANDLE hObject, DWORD dwRight)
{
  std::map<uintptr_t, DWORD>::iterator it = s_openConsoles.find((uintptr_t)hObject);

  if (hObject != NULL && hObject == s_hStdConsole)
    return true;
  return it != s_openConsoles.end() && (it->second & dwRight) != 0;
}

// Past the call's log record and its faults: the console's own answer.
HANDLE FakeOpenConsole(DWORD dwDesiredAccess, DWORD dwCreationDisposition)
{
  uintptr_t n;

  if (dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!s_bAttached) {
    SetLastError(ERROR_INVALID_HANDLE);  // a process without a console
    return INVALID_HANDLE_VALUE;
  }
  n = FakeNextHandleValue();
  s_openConsoles[n] = dwDesiredAccess;
  SetLastError(ERROR_SUCCESS);
  return (HANDLE)n;
}

bool FakeCloseConsole(HANDLE hObject)
{
  return s_openConsoles.erase((uintptr_t)hObject) != 0;
}

void FakeWriteConsoleBytes(const char *pch, DWORD cb)
{
  s_strConsoleBytes.append(pch, cb);
}

static BOOL WINAPI FakeAttachConsole(DWORD dwProcessId)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (FakeEnterCall("AttachConsole", dwProcessId == ATTACH_PARENT_PROCESS ? "ATTACH_PARENT_PROCESS" : "<pid>",
                      &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (dwProcessId != ATTACH_PARENT_PROCESS) {
      SetLastError(ERROR_INVALID_PARAMETER);  // no other process is modelled
      return FALSE;
    }
    if (s_bAttached) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!s_bParentConsole) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    s_bAttached = true;
    if (s_bStdOutputFollows)
      s_hStdConsole = (HANDLE)FakeNextHandleValue();
    return TRUE;
  });
}

FARPROC FakeAttachConsoleProc()
{
  return (FARPROC)(void (*)(void))FakeAttachConsole;
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (FakeEnterCall("GetConsoleMode", FakeIsConsoleHandle(hConsoleHandle) ? CONSOLE_NAME : "<not a console>",
                      &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    // As on Windows: the handle needs GENERIC_READ.
    if (!HasConsoleRight(hConsoleHandle, GENERIC_READ) || lpMode == NULL) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *lpMode = CONSOLE_MODE_DEFAULT;
    return TRUE;
  });
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (lpNumberOfCharsWritten != NULL)
      *lpNumberOfCharsWritten = 0;
    if (FakeEnterCall("WriteConsoleW", FakeIsConsoleHandle(hConsoleOutput) ? CONSOLE_NAME : "<not a console>",
                      &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (!HasConsoleRight(hConsoleOutput, GENERIC_WRITE) || lpReserved != NULL || lpBuffer == NULL) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    s_strConsoleText += FakeNarrow(std::u16string((const char16_t *)lpBuffer, nNumberOfCharsToWrite));
    if (lpNumberOfCharsWritten != NULL)
      *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return TRUE;
  });
}
