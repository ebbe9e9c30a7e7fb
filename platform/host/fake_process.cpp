// What the process is started with and asks about itself: the command line's
// arguments, the tick count with Sleep, the computer name and the local time.
#include <stdio.h>
#include <string.h>

#include "fake_internal.h"

#define FAKE_START_TICKS 1000000u

static std::u16string s_wstrCommandLine;
static std::vector<WCHAR> s_awCommandLine;  // what GetCommandLineW hands out
static DWORD s_dwTickCount;
static std::string s_szComputerName;
static SYSTEMTIME s_localTime;

void FakeSetCommandLine(const std::string &strLine)
{
  s_wstrCommandLine = FakeWiden(strLine);
}

// Quoted so that msvcrt's rules split it back unchanged: backslashes are
// doubled only before a '"' and before the closing quote.
static std::string QuotedArgument(const std::string &strArg)
{
  std::string strQuoted = "\"";
  size_t cSlashes = 0;

  if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos)
    return strArg;
  for (char ch : strArg) {
    if (ch == '\\') {
      cSlashes++;
      continue;
    }
    strQuoted.append(ch == '"' ? 2 * cSlashes + 1 : cSlashes, '\\');
    cSlashes = 0;
    strQuoted.push_back(ch);
  }
  strQuoted.append(2 * cSlashes, '\\');
  return strQuoted + "\"";
}

void FakeSetArguments(const std::vector<std::string> &args)
{
  std::string strLine = "velmora.exe";

  for (const std::string &strArg : args)
    strLine += " " + QuotedArgument(strArg);
  FakeSetCommandLine(strLine);
}

void FakeResetProcess()
{
  FakeSetArguments(std::vector<std::string>());
  s_dwTickCount = FAKE_START_TICKS;
  s_szComputerName = "WS01";
  s_localTime.wYear = 2026;
  s_localTime.wMonth = 12;
  s_localTime.wDayOfWeek = 2;
  s_localTime.wDay = 22;
  s_localTime.wHour = 16;
  s_localTime.wMinute = 53;
  s_localTime.wSecond = 3;
  s_localTime.wMilliseconds = 0;
}

static struct ProcessInit {
  ProcessInit() { FakeResetProcess(); }
} s_processInit;

LPWSTR WINAPI GetCommandLineW(void)
{
  DWORD dwError;

  FakeEnterCall("GetCommandLineW", "", &dwError);  // cannot fail
  s_awCommandLine.assign(s_wstrCommandLine.begin(), s_wstrCommandLine.end());
  s_awCommandLine.push_back(0);
  return s_awCommandLine.data();
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
  char szSubject[16];
  DWORD dwError;

  snprintf(szSubject, sizeof(szSubject), "%lu", (unsigned long)dwMilliseconds);
  FakeEnterCall("Sleep", szSubject, &dwError);
  s_dwTickCount += dwMilliseconds;  // wraps as the real count does
  FakeAdvanceSystemTime((uint64_t)dwMilliseconds * 10000);
}

DWORD WINAPI GetTickCount(void)
{
  DWORD dwError;

  FakeEnterCall("GetTickCount", "", &dwError);
  return s_dwTickCount;
}

void FakeSetTickCount(DWORD dwTickCount)
{
  s_dwTickCount = dwTickCount;
}

DWORD FakeTickCount()
{
  return s_dwTickCount;
}

// The name steered in UTF-8, handed out in UTF-16 as Windows holds it.
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const std::u16string wstrName = FakeWiden(s_szComputerName);
    DWORD dwError;
    DWORD cch = (DWORD)wstrName.size();

    if (FakeEnterCall("GetComputerNameW", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (nSize == NULL || lpBuffer == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (*nSize < cch + 1) {
      *nSize = cch + 1;
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return FALSE;
    }
    memcpy(lpBuffer, wstrName.c_str(), (cch + 1) * sizeof(WCHAR));
    *nSize = cch;
    return TRUE;
  });
}

void FakeSetComputerName(const std::string &strName)
{
  s_szComputerName = strName;
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
  DWORD dwError;

  FakeEnterCall("GetLocalTime", "", &dwError);
  *lpSystemTime = s_localTime;
}

void FakeSetLocalTime(const SYSTEMTIME &st)
{
  s_localTime = st;
}
