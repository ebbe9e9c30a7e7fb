// What the process is started with and asks about itself: the command line's
// arguments, the tick count with Sleep, the computer name and the local time.
#include <stdio.h>
#include <string.h>

#include "fake_internal.h"

#define FAKE_START_TICKS 1000000u

static std::vector<std::string> s_args;  // argv[0] first
static std::vector<char *> s_argv;       // pointers into s_args, then NULL
static char *s_apszEnv[1] = {NULL};
static DWORD s_dwTickCount;
static std::string s_szComputerName;
static SYSTEMTIME s_localTime;

void FakeSetArguments(const std::vector<std::string> &args)
{
  size_t i;

  s_args.assign(1, "velmora.exe");
  s_args.insert(s_args.end(), args.begin(), args.end());
  s_argv.clear();
  for (i = 0; i < s_args.size(); i++)
    s_argv.push_back(&s_args[i][0]);
  s_argv.push_back(NULL);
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

extern "C" int __getmainargs(int *pArgc, char ***pArgv, char ***pEnv, int bDoWildCard,
                             VelmoraStartupInfo *pStartInfo)
{
  DWORD dwError;

  (void)bDoWildCard;  // the fake's arguments hold no wildcards to expand
  (void)pStartInfo;
  if (FakeEnterCall("__getmainargs", "", &dwError))
    return -1;  // out of memory: the arrays could not be built
  *pArgc = (int)s_args.size();
  *pArgv = s_argv.data();
  *pEnv = s_apszEnv;
  return 0;
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
  char szSubject[16];
  DWORD dwError;

  snprintf(szSubject, sizeof(szSubject), "%lu", (unsigned long)dwMilliseconds);
  FakeEnterCall("Sleep", szSubject, &dwError);
  s_dwTickCount += dwMilliseconds;  // wraps as the real count does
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

BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;
    DWORD cch = (DWORD)s_szComputerName.size();

    if (FakeEnterCall("GetComputerNameA", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (nSize == NULL || lpBuffer == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The size counts the terminator going in, and on success comes back without it.
    if (*nSize < cch + 1) {
      *nSize = cch + 1;
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return FALSE;
    }
    memcpy(lpBuffer, s_szComputerName.c_str(), cch + 1);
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
