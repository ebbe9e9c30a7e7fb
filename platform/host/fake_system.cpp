// Version, the process token with its user and privileges, named mutexes,
// CloseHandle, and the loader as far as ntdll's NtDeleteKey and kernel32's AttachConsole.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>

#include "fake_internal.h"

#define PSEUDO_PROCESS_HANDLE ((HANDLE)(intptr_t)-1)
#define PROGRAM_MODULE ((HMODULE)(uintptr_t)0x00400000)
#define NTDLL_MODULE ((HMODULE)(uintptr_t)0x7C900000)  // where Windows XP loads it
#define KERNEL32_MODULE ((HMODULE)(uintptr_t)0x7C800000)
// A local administrator of a workstation of its own.
#define DEFAULT_TOKEN_USER "S-1-5-21-1004336348-1177238915-682003330-500"

// The system clock in 100-ns units since 1601, and the step it moves in: 15.6
// ms, the step of a uniprocessor Windows 2000 or XP (10 ms on some others).
// It starts at 2026-12-22 15:53:03 UTC, on a step, and moves only when Sleep
// or a test moves it. Constant-initialised: keys made by static set-up are
// stamped with it.
#define CLOCK_STEP 156000ULL
#define CLOCK_START (134110807830000000ULL / CLOCK_STEP * CLOCK_STEP)
static uint64_t s_ullSystemTime = CLOCK_START;

struct Version {
  DWORD dwMajor;
  DWORD dwMinor;
  DWORD dwPlatformId;
  BYTE wProductType;
  bool bFailExtended;
  bool bFailBasic;
  WORD wServicePackMajor;
  std::string strCSDVersion;
};

struct Privilege {
  const char *szName;
  DWORD dwLuid;  // the numbers Windows gives these two
};

static const Privilege s_privileges[] = {
    {SE_LOAD_DRIVER_NAME, 10},
    {SE_SHUTDOWN_NAME, 19},
};
#define PRIVILEGE_COUNT (sizeof(s_privileges) / sizeof(s_privileges[0]))

static Version s_version;
static bool s_bTokenOpenFails;
static bool s_abHeld[PRIVILEGE_COUNT];
static std::vector<std::string> s_enabled;  // in the order enabled
static std::vector<std::string> s_lookedUp;
static std::map<uintptr_t, DWORD> s_tokens;  // handle and its access
static FakeSid s_tokenUser;
static std::map<uintptr_t, std::string> s_mutexes;  // handle and the mutex's name, "" for none
static std::set<std::string> s_mutexesElsewhere;      // names another process holds open

static bool s_bSse2;  // IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)

void FakeResetSystem()
{
  size_t i;

  s_version.dwMajor = 5;
  s_version.dwMinor = 1;
  s_version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  s_version.wProductType = VER_NT_WORKSTATION;
  s_version.bFailExtended = false;
  s_version.bFailBasic = false;
  s_version.wServicePackMajor = 0;
  s_version.strCSDVersion.clear();
  s_bSse2 = true;
  s_ullSystemTime = CLOCK_START;
  s_bTokenOpenFails = false;
  for (i = 0; i < PRIVILEGE_COUNT; i++)
    s_abHeld[i] = true;
  s_enabled.clear();
  s_lookedUp.clear();
  s_tokens.clear();
  FakeParseSid(DEFAULT_TOKEN_USER, &s_tokenUser);
  s_mutexes.clear();
  s_mutexesElsewhere.clear();
}

static struct SystemInit {
  SystemInit() { FakeResetSystem(); }
} s_systemInit;

static DWORD BuildNumber(DWORD dwMajor, DWORD dwMinor)
{
  if (dwMajor == 5 && dwMinor == 0)
    return 2195;
  if (dwMajor == 5 && dwMinor == 1)
    return 2600;
  if (dwMajor == 5 && dwMinor == 2)
    return 3790;
  if (dwMajor == 4)
    return 1381;
  return 0;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD cbSize = lpVersionInformation != NULL ? lpVersionInformation->dwOSVersionInfoSize : 0;
    char szSize[16];
    DWORD dwError;
    bool bExtended = cbSize == sizeof(OSVERSIONINFOEXA);

    snprintf(szSize, sizeof(szSize), "%lu", (unsigned long)cbSize);
    if (FakeEnterCall("GetVersionExA", szSize, &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    // A system that predates the extended record refuses its size.
    if ((!bExtended && cbSize != sizeof(OSVERSIONINFOA)) || (bExtended && s_version.bFailExtended) ||
        (!bExtended && s_version.bFailBasic)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    lpVersionInformation->dwMajorVersion = s_version.dwMajor;
    lpVersionInformation->dwMinorVersion = s_version.dwMinor;
    lpVersionInformation->dwBuildNumber = BuildNumber(s_version.dwMajor, s_version.dwMinor);
    lpVersionInformation->dwPlatformId = s_version.dwPlatformId;
    memset(lpVersionInformation->szCSDVersion, 0, sizeof(lpVersionInformation->szCSDVersion));
    strncpy(lpVersionInformation->szCSDVersion, s_version.strCSDVersion.c_str(),
            sizeof(lpVersionInformation->szCSDVersion) - 1);
    if (bExtended) {
      LPOSVERSIONINFOEXA pEx = (LPOSVERSIONINFOEXA)lpVersionInformation;
      pEx->wServicePackMajor = s_version.wServicePackMajor;
      pEx->wServicePackMinor = 0;
      pEx->wSuiteMask = 0;
      pEx->wProductType = s_version.wProductType;
      pEx->wReserved = 0;
    }
    return TRUE;
  });
}

void FakeSetVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwPlatformId, BYTE wProductType, bool bFailExtended,
                    bool bFailBasic)
{
  s_version.dwMajor = dwMajor;
  s_version.dwMinor = dwMinor;
  s_version.dwPlatformId = dwPlatformId;
  s_version.wProductType = wProductType;
  s_version.bFailExtended = bFailExtended;
  s_version.bFailBasic = bFailBasic;
}

void FakeSetServicePack(WORD wMajor, const std::string &strCSDVersion)
{
  s_version.wServicePackMajor = wMajor;
  s_version.strCSDVersion = strCSDVersion;
}

BOOL WINAPI IsProcessorFeaturePresent(DWORD ProcessorFeature)
{
  char szFeature[16];
  DWORD dwError;

  snprintf(szFeature, sizeof(szFeature), "%lu", (unsigned long)ProcessorFeature);
  // It cannot fail: a fault aimed at it strikes and changes nothing.
  FakeEnterCall("IsProcessorFeaturePresent", szFeature, &dwError);
  return ProcessorFeature == PF_XMMI64_INSTRUCTIONS_AVAILABLE && s_bSse2;
}

void FakeSetSse2(bool bPresent)
{
  s_bSse2 = bPresent;
}

HANDLE WINAPI GetCurrentProcess(void)
{
  return PSEUDO_PROCESS_HANDLE;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;
    uintptr_t n;

    if (FakeEnterCall("OpenProcessToken", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (ProcessHandle != PSEUDO_PROCESS_HANDLE) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (TokenHandle == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (s_bTokenOpenFails) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    n = FakeNextHandleValue();
    s_tokens[n] = DesiredAccess;
    *TokenHandle = (HANDLE)n;
    return TRUE;
  });
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;
    bool bFault = FakeEnterCall("CloseHandle", "", &dwError);
    // Closed even under a fault.
    bool bOpen = s_tokens.erase((uintptr_t)hObject) != 0 || s_mutexes.erase((uintptr_t)hObject) != 0 ||
                 FakeCloseFile(hObject) || FakeCloseConsole(hObject);

    if (bFault) {
      SetLastError(dwError);
      return FALSE;
    }
    if (hObject == PSEUDO_PROCESS_HANDLE)
      return TRUE;  // closing the pseudo handle does nothing and succeeds
    if (!bOpen) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::string strName = lpName != NULL ? lpName : "";
    DWORD dwError;
    size_t i;

    (void)lpSystemName;
    if (FakeEnterCall("LookupPrivilegeValueA", strName, &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    s_lookedUp.push_back(strName);
    if (lpLuid == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (i = 0; i < PRIVILEGE_COUNT; i++) {
      if (FakeEqualNoCase(strName, s_privileges[i].szName)) {
        lpLuid->LowPart = s_privileges[i].dwLuid;
        lpLuid->HighPart = 0;
        return TRUE;
      }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  });
}

static int PrivilegeOfLuid(const LUID &luid)
{
  size_t i;

  for (i = 0; i < PRIVILEGE_COUNT; i++) {
    if (luid.HighPart == 0 && luid.LowPart == s_privileges[i].dwLuid)
      return (int)i;
  }
  return -1;
}

static bool IsEnabled(const char *szName)
{
  size_t i;

  for (i = 0; i < s_enabled.size(); i++) {
    if (s_enabled[i] == szName)
      return true;
  }
  return false;
}

static void SetEnabled(const char *szName, bool bEnable)
{
  size_t i;

  for (i = 0; i < s_enabled.size(); i++) {
    if (s_enabled[i] == szName) {
      if (!bEnable)
        s_enabled.erase(s_enabled.begin() + (long)i);
      return;
    }
  }
  if (bEnable)
    s_enabled.push_back(szName);
}

// Logs a call on the token hToken and strikes a fault aimed at it, then
// checks the handle for dwNeeded; false with the last error set when the call
// must fail.
static bool EnterTokenCall(const char *szCall, const std::string &strSubject, HANDLE hToken, DWORD dwNeeded)
{
  std::map<uintptr_t, DWORD>::iterator itToken = s_tokens.find((uintptr_t)hToken);
  DWORD dwError;

  if (FakeEnterCall(szCall, strSubject, &dwError)) {
    SetLastError(dwError);
    return false;
  }
  if (itToken == s_tokens.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if ((itToken->second & dwNeeded) != dwNeeded) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength)
{
  return FakeAnswer(FakeAlways(), [&]() -> BOOL {
    std::string strSubject;
    DWORD i;
    bool bAllAssigned = true;

    (void)BufferLength;
    (void)ReturnLength;
    for (i = 0; NewState != NULL && i < NewState->PrivilegeCount; i++) {
      int iPrivilege = PrivilegeOfLuid(NewState->Privileges[i].Luid);
      if (!strSubject.empty())
        strSubject += ' ';
      strSubject += iPrivilege >= 0 ? s_privileges[iPrivilege].szName : "<unknown>";
    }
    if (!EnterTokenCall("AdjustTokenPrivileges", strSubject, TokenHandle, TOKEN_ADJUST_PRIVILEGES))
      return FALSE;
    // The program enables privileges by name and never asks for the earlier state.
    if (DisableAllPrivileges || NewState == NULL || PreviousState != NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }

    for (i = 0; i < NewState->PrivilegeCount; i++) {
      int iPrivilege = PrivilegeOfLuid(NewState->Privileges[i].Luid);
      if (iPrivilege < 0 || !s_abHeld[iPrivilege]) {
        bAllAssigned = false;
        continue;
      }
      SetEnabled(s_privileges[iPrivilege].szName, (NewState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0);
    }
    // Succeeds either way; only the last error says whether all were assigned.
    SetLastError(bAllAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  });
}

void FakeSetToken(bool bOpenFails, bool bHasLoadDriver, bool bHasShutdown)
{
  size_t i;

  s_bTokenOpenFails = bOpenFails;
  s_abHeld[0] = bHasLoadDriver;
  s_abHeld[1] = bHasShutdown;
  // A privilege the token lacks cannot stay enabled.
  for (i = 0; i < PRIVILEGE_COUNT; i++) {
    if (!s_abHeld[i] && IsEnabled(s_privileges[i].szName))
      SetEnabled(s_privileges[i].szName, false);
  }
}

std::vector<std::string> FakeEnabledPrivileges()
{
  return s_enabled;
}

std::vector<std::string> FakeLookedUpPrivileges()
{
  return s_lookedUp;
}

int FakeOpenTokenHandles()
{
  return (int)s_tokens.size();
}

const FakeSid &FakeTokenUserSid()
{
  if (s_tokenUser.empty())  // before the first reset, for keys made by static set-up
    FakeParseSid(DEFAULT_TOKEN_USER, &s_tokenUser);
  return s_tokenUser;
}

void FakeSetTokenUser(const std::string &strSid)
{
  if (!FakeParseSid(strSid, &s_tokenUser)) {
    fprintf(stderr, "fake token: \"%s\" is no SID\n", strSid.c_str());
    abort();
  }
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const FakeSid &user = FakeTokenUserSid();
    DWORD cbNeeded = (DWORD)(sizeof(TOKEN_USER) + user.size());
    char szClass[16];
    PTOKEN_USER pUser;

    snprintf(szClass, sizeof(szClass), "%d", (int)TokenInformationClass);
    if (!EnterTokenCall("GetTokenInformation", szClass, TokenHandle, TOKEN_QUERY))
      return FALSE;
    // Only the user is known here.
    if (TokenInformationClass != TokenUser || ReturnLength == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *ReturnLength = cbNeeded;
    if (TokenInformation == NULL || TokenInformationLength < cbNeeded) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);  // the buffer stays as it was
      return FALSE;
    }
    // The SID follows the record in the caller's buffer, as Windows places it.
    pUser = (PTOKEN_USER)TokenInformation;
    pUser->User.Sid = (BYTE *)TokenInformation + sizeof(TOKEN_USER);
    pUser->User.Attributes = 0;
    memcpy(pUser->User.Sid, user.data(), user.size());
    return TRUE;
  });
}

// --- named mutexes ----------------------------------------------------------

static bool MutexExists(const std::string &strName)
{
  std::map<uintptr_t, std::string>::iterator it;

  if (s_mutexesElsewhere.count(strName) != 0)
    return true;
  for (it = s_mutexes.begin(); it != s_mutexes.end(); ++it) {
    if (it->second == strName)
      return true;
  }
  return false;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName)
{
  return FakeAnswer(FakeAlways(), [&]() -> HANDLE {
    std::string strName = lpName != NULL ? lpName : "";
    DWORD dwError;
    bool bExists;
    uintptr_t n;

    (void)lpMutexAttributes;
    (void)bInitialOwner;  // nothing waits here, so ownership is not kept
    if (FakeEnterCall("CreateMutexA", strName, &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    // Object names compare with case, unlike registry and service names.
    bExists = !strName.empty() && MutexExists(strName);
    n = FakeNextHandleValue();
    s_mutexes[n] = strName;
    SetLastError(bExists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return (HANDLE)n;
  });
}

void FakeHoldNamedMutex(const std::string &strName, bool bHeld)
{
  if (bHeld)
    s_mutexesElsewhere.insert(strName);
  else
    s_mutexesElsewhere.erase(strName);
}

int FakeOpenMutexHandles()
{
  return (int)s_mutexes.size();
}

// --- the loader -------------------------------------------------------------

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
  return FakeAnswer(FakeNull(), [&]() -> HMODULE {
    std::string strName = lpModuleName != NULL ? lpModuleName : "";
    DWORD dwError;

    if (FakeEnterCall("GetModuleHandleA", strName, &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    if (lpModuleName == NULL)
      return PROGRAM_MODULE;
    if (FakeEqualNoCase(strName, "ntdll.dll") || FakeEqualNoCase(strName, "ntdll"))
      return NTDLL_MODULE;
    if (FakeEqualNoCase(strName, "kernel32.dll") || FakeEqualNoCase(strName, "kernel32"))
      return KERNEL32_MODULE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
  });
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
  return FakeAnswer(FakeNull(), [&]() -> FARPROC {
    // A name's pointer, or an ordinal in its low word.
    bool bName = lpProcName != NULL && ((uintptr_t)lpProcName >> 16) != 0;
    std::string strName = bName ? lpProcName : "";
    DWORD dwError;

    if (FakeEnterCall("GetProcAddress", strName, &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    // Export names compare with case; void (*)(void) carries the pointer across types.
    if (hModule == NTDLL_MODULE && strName == "NtDeleteKey")
      return (FARPROC)(void (*)(void))FakeNtDeleteKey;
    // Windows XP has it, Windows 2000 does not.
    if (hModule == KERNEL32_MODULE && strName == "AttachConsole" && FakeAttachConsoleExported())
      return FakeAttachConsoleProc();
    if (hModule == FakeSetupapiModule() && FakeSetupapiProc(strName) != NULL)
      return FakeSetupapiProc(strName);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
  });
}

// --- the system clock -------------------------------------------------------

uint64_t FakeSystemTimeNow()
{
  return s_ullSystemTime - s_ullSystemTime % CLOCK_STEP;
}

void FakeAdvanceSystemTime(uint64_t ull100ns)
{
  s_ullSystemTime += ull100ns;
}

void FakeStepClockOn()
{
  s_ullSystemTime += CLOCK_STEP;
}

FILETIME FakeFileTime(uint64_t ull100ns)
{
  FILETIME ft;

  ft.dwLowDateTime = (DWORD)ull100ns;
  ft.dwHighDateTime = (DWORD)(ull100ns >> 32);
  return ft;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
  DWORD dwError;

  FakeEnterCall("GetSystemTimeAsFileTime", "", &dwError);  // cannot fail
  *lpSystemTimeAsFileTime = FakeFileTime(FakeSystemTimeNow());
}

BOOL WINAPI GetSystemTimeAdjustment(PDWORD lpTimeAdjustment, PDWORD lpTimeIncrement, PBOOL lpTimeAdjustmentDisabled)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (FakeEnterCall("GetSystemTimeAdjustment", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    *lpTimeAdjustment = (DWORD)CLOCK_STEP;
    *lpTimeIncrement = (DWORD)CLOCK_STEP;
    *lpTimeAdjustmentDisabled = TRUE;
    return TRUE;
  });
}
