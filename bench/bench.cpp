// velmora_bench: what a level run and a key snapshot cost under the real
// registry and service manager, side by side with doing the same by hand
// (one reg.exe process per change) and with the platform's own calls.
//
//   velmora_bench [--reps N]     N timed repetitions per case after one warm-up (default 9)
//   velmora_bench --seed-list    the services to install first, "NAME START" a line
//
// Needs the services of the policy table installed (bench/run.sh seeds a
// prefix). Writes the results as Markdown to stdout, progress to stderr.
// Leaves the services as it found them and deletes everything it created.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "callcount.h"
#include "keycopy.h"
#include "level.h"
#include "outcome.h"
#include "services.h"
#include "store.h"
#include "values.h"

#define STEP_MAX 128
#define REP_MAX 64

// 1 when szKeyPath under hRoot is known to be absent.
static int IsKeyAbsent(HKEY hRoot, const char *szKeyPath)
{
  HKEY hKey = NULL;
  LONG lResult = RegOpenKeyExA(hRoot, szKeyPath, 0, KEY_READ, &hKey);

  if (lResult == ERROR_SUCCESS)
    RegCloseKey(hKey);
  return lResult == ERROR_FILE_NOT_FOUND;
}

static const char s_szServicesKey[] = "System\\CurrentControlSet\\Services";
static const char s_szBenchKey[] = "Software\\Wirp\\VelmoraBench";
static const char s_szSourceKey[] = "Software\\Wirp\\VelmoraBench\\Source";
static const char s_szCopyKey[] = "Software\\Wirp\\VelmoraBench\\Copy";

// ---- the steps of a level 2 run on XP, in table order ----------------------

struct Step {
  const char *szService;
  DWORD dwTarget;
  DWORD dwPrior;  // before the first run
};
static Step s_aSteps[STEP_MAX];
static int s_cSteps;

static void CollectSteps(void)
{
  int iGroup;

  for (iGroup = 0; iGroup < g_cPolicyGroups; iGroup++) {
    const PolicyGroup *pGroup = &g_aPolicyTable[iGroup];
    const char *const *psz;

    if (!(pGroup->fLevels & (1 << LEVEL_SINGLE)))
      continue;
    if (pGroup->nEdition != EDITION_ANY && pGroup->nEdition != EDITION_WINXP)
      continue;
    for (psz = pGroup->pszServices; *psz && s_cSteps < STEP_MAX; psz++) {
      s_aSteps[s_cSteps].szService = *psz;
      s_aSteps[s_cSteps].dwTarget = (DWORD)pGroup->nStartType;
      s_cSteps++;
    }
  }
}

// A start type other than the level 2 target, so that every step records and
// changes: a service to be set to demand start is seeded disabled (nothing
// then starts it with the prefix), every other one demand start.
static DWORD SeedStartType(DWORD dwTarget)
{
  return dwTarget == SERVICE_DEMAND_START ? SERVICE_DISABLED : SERVICE_DEMAND_START;
}

// "NAME START" for every service the policy table names, once each: the
// start types bench/run.sh installs the services with.
static void PrintSeedList(void)
{
  for (int iGroup = 0; iGroup < g_cPolicyGroups; iGroup++)
    for (const char *const *psz = g_aPolicyTable[iGroup].pszServices; *psz; psz++) {
      DWORD dwSeed = SERVICE_DEMAND_START;
      int bSeen = 0;
      for (int j = 0; j < iGroup && !bSeen; j++)
        for (const char *const *pszEarlier = g_aPolicyTable[j].pszServices; *pszEarlier; pszEarlier++)
          bSeen |= lstrcmpiA(*pszEarlier, *psz) == 0;
      for (const char *const *pszEarlier = g_aPolicyTable[iGroup].pszServices; pszEarlier != psz; pszEarlier++)
        bSeen |= lstrcmpiA(*pszEarlier, *psz) == 0;
      if (bSeen)
        continue;
      for (int i = 0; i < s_cSteps; i++)
        if (lstrcmpiA(s_aSteps[i].szService, *psz) == 0) {
          dwSeed = SeedStartType(s_aSteps[i].dwTarget);
          break;
        }
      printf("%s %lu\n", *psz, (unsigned long)dwSeed);
    }
}

// The start type the service manager reports, or NO_RECORD.
static DWORD QueryStartType(SC_HANDLE hManager, const char *szService)
{
  static QUERY_SERVICE_CONFIGA aConfig[8192 / sizeof(QUERY_SERVICE_CONFIGA)];
  SC_HANDLE hService = OpenServiceA(hManager, szService, SERVICE_QUERY_CONFIG);
  DWORD cbNeeded = 0;
  DWORD dwStartType = NO_RECORD;

  if (hService == NULL)
    return NO_RECORD;
  if (QueryServiceConfigA(hService, aConfig, sizeof(aConfig), &cbNeeded))
    dwStartType = aConfig[0].dwStartType;
  CloseServiceHandle(hService);
  return dwStartType;
}

// Counts the steps whose service does not report the expected start type
// (bTargets: the level 2 targets, else the priors).
static int CountMismatches(int bTargets)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_CONNECT);
  int i;
  int cWrong = 0;

  if (hManager == NULL)
    return s_cSteps;
  for (i = 0; i < s_cSteps; i++) {
    DWORD dwWanted = bTargets ? s_aSteps[i].dwTarget : s_aSteps[i].dwPrior;
    int j;
    // A service named twice ends at its last step's target.
    for (j = i + 1; bTargets && j < s_cSteps; j++)
      if (lstrcmpiA(s_aSteps[j].szService, s_aSteps[i].szService) == 0)
        dwWanted = s_aSteps[j].dwTarget;
    if (QueryStartType(hManager, s_aSteps[i].szService) != dwWanted)
      cWrong++;
  }
  CloseServiceHandle(hManager);
  return cWrong;
}

// ---- timing -----------------------------------------------------------------

static double s_dTicksPerMs;

static double NowMs(void)
{
  LARGE_INTEGER li;
  QueryPerformanceCounter(&li);
  return (double)li.QuadPart / s_dTicksPerMs;
}

struct Series {
  const char *szLabel;
  double adMs[REP_MAX];
  int n;
};

static void Add(Series *pSeries, double dMs)
{
  if (pSeries->n < REP_MAX)
    pSeries->adMs[pSeries->n++] = dMs;
}

static int CompareDoubles(const void *a, const void *b)
{
  double d = *(const double *)a - *(const double *)b;
  return d < 0 ? -1 : d > 0;
}

static double Median(const Series *pSeries)
{
  double ad[REP_MAX];
  int n = pSeries->n;

  if (n == 0)
    return 0;
  memcpy(ad, pSeries->adMs, n * sizeof(double));
  qsort(ad, n, sizeof(double), CompareDoubles);
  return n % 2 ? ad[n / 2] : (ad[n / 2 - 1] + ad[n / 2]) / 2;
}

static double Lowest(const Series *p)
{
  double d = p->adMs[0];
  for (int i = 1; i < p->n; i++)
    d = p->adMs[i] < d ? p->adMs[i] : d;
  return d;
}

static double Highest(const Series *p)
{
  double d = p->adMs[0];
  for (int i = 1; i < p->n; i++)
    d = p->adMs[i] > d ? p->adMs[i] : d;
  return d;
}

// ---- the by-hand way: one reg.exe process per change ------------------------

static char s_szRegExe[MAX_PATH];
static HANDLE s_hNul;

// Runs reg.exe with szArgs, its output discarded. 1 when it exited with 0.
static int RunReg(const char *szArgs)
{
  static char szCommand[2048];
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  DWORD dwExit = 1;

  _snprintf(szCommand, sizeof(szCommand) - 1, "\"%s\" %s", s_szRegExe, szArgs);
  szCommand[sizeof(szCommand) - 1] = 0;
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = s_hNul;
  if (!CreateProcessA(NULL, szCommand, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
    return 0;
  if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &dwExit);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return dwExit == 0;
}

// 64 "reg add ...\Services\NAME /v Start" processes; the failures.
static int RegAddStartTypes(int bTargets)
{
  char szArgs[512];
  int cFailed = 0;

  for (int i = 0; i < s_cSteps; i++) {
    _snprintf(szArgs, sizeof(szArgs) - 1, "add \"HKLM\\%s\\%s\" /v Start /t REG_DWORD /d %lu /f", s_szServicesKey,
              s_aSteps[i].szService, (unsigned long)(bTargets ? s_aSteps[i].dwTarget : s_aSteps[i].dwPrior));
    szArgs[sizeof(szArgs) - 1] = 0;
    cFailed += !RunReg(szArgs);
  }
  return cFailed;
}

// ---- the floor: OpenServiceA and ChangeServiceConfigA, nothing else ---------

static int FloorStartTypes(int bTargets)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  int cFailed = 0;

  if (hManager == NULL)
    return s_cSteps;
  for (int i = 0; i < s_cSteps; i++) {
    SC_HANDLE hService = OpenServiceA(hManager, s_aSteps[i].szService, GENERIC_READ | GENERIC_WRITE);
    if (hService == NULL) {
      cFailed++;
      continue;
    }
    if (!ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, bTargets ? s_aSteps[i].dwTarget : s_aSteps[i].dwPrior,
                              SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL, NULL))
      cFailed++;
    CloseServiceHandle(hService);
  }
  CloseServiceHandle(hManager);
  return cFailed;
}

// ---- ours -------------------------------------------------------------------

static int RunLevel(int nLevel)
{
  g_nLevel = nLevel;
  return ApplyLevel();
}

// ---- the synthetic tree -----------------------------------------------------

// Four levels: the root, 10 keys below it, 14 below each, 13 below each of
// those: 1,971 keys. Every key holds 10 values of 4 bytes to 4 KiB.
static const int s_anFanout[3] = {10, 14, 13};
#define VALUES_PER_KEY 10
static const DWORD s_acbSizes[VALUES_PER_KEY] = {4, 9, 19, 40, 87, 187, 403, 869, 1872, 4096};

struct TreeStats {
  DWORD cKeys;
  DWORD cValues;
  DWORD cbData;
};

static BYTE s_abValue[4096];

static void FillKey(HKEY hKey, DWORD nKey, TreeStats *pStats)
{
  char szName[16];

  for (int i = 0; i < VALUES_PER_KEY; i++) {
    DWORD cb = s_acbSizes[(i + nKey) % VALUES_PER_KEY];
    DWORD dwType = cb == 4 ? REG_DWORD : ((nKey + i) % 2 ? REG_SZ : REG_BINARY);
    for (DWORD j = 0; j < cb; j++)
      s_abValue[j] = dwType == REG_SZ ? (BYTE)('a' + (nKey * 7 + i * 3 + j) % 26) : (BYTE)(nKey * 31 + i * 17 + j);
    if (dwType == REG_SZ)
      s_abValue[cb - 1] = 0;
    _snprintf(szName, sizeof(szName), "Value%d", i);
    if (RegSetValueExA(hKey, szName, 0, dwType, s_abValue, cb) == ERROR_SUCCESS) {
      pStats->cValues++;
      pStats->cbData += cb;
    }
  }
  pStats->cKeys++;
}

static void BuildLevel(HKEY hKey, int nDepth, TreeStats *pStats)
{
  char szName[16];

  FillKey(hKey, pStats->cKeys, pStats);
  if (nDepth == 3)
    return;
  for (int i = 0; i < s_anFanout[nDepth]; i++) {
    HKEY hChild = NULL;
    _snprintf(szName, sizeof(szName), "Key%02d", i);
    if (RegCreateKeyExA(hKey, szName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hChild, NULL) !=
        ERROR_SUCCESS)
      continue;
    BuildLevel(hChild, nDepth + 1, pStats);
    RegCloseKey(hChild);
  }
}

// Keys, values and data bytes below (and including) hKey.
static void MeasureTree(HKEY hKey, TreeStats *pStats)
{
  static BYTE abData[DATA_SIZE];
  char szName[NAME_SIZE];
  DWORD cSubKeys = 0;

  pStats->cKeys++;
  for (DWORD i = 0;; i++) {
    DWORD cchName = sizeof(szName);
    DWORD cbData = sizeof(abData);
    if (RegEnumValueA(hKey, i, szName, &cchName, NULL, NULL, abData, &cbData) != ERROR_SUCCESS)
      break;
    pStats->cValues++;
    pStats->cbData += cbData;
  }
  RegQueryInfoKeyA(hKey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  for (DWORD i = 0; i < cSubKeys; i++) {
    DWORD cchName = sizeof(szName);
    HKEY hChild = NULL;
    if (RegEnumKeyExA(hKey, i, szName, &cchName, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    if (RegOpenKeyExA(hKey, szName, 0, KEY_READ, &hChild) != ERROR_SUCCESS)
      continue;
    MeasureTree(hChild, pStats);
    RegCloseKey(hChild);
  }
}

static TreeStats MeasurePath(const char *szPath)
{
  TreeStats stats = {0, 0, 0};
  HKEY hKey = NULL;

  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szPath, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    MeasureTree(hKey, &stats);
    RegCloseKey(hKey);
  }
  return stats;
}

static int SameTree(const TreeStats &a, const TreeStats &b)
{
  return a.cKeys == b.cKeys && a.cValues == b.cValues && a.cbData == b.cbData;
}

typedef LONG(WINAPI *RegCopyTreeAFn)(HKEY, LPCSTR, HKEY);
typedef LONG(WINAPI *RegDeleteTreeAFn)(HKEY, LPCSTR);
static RegCopyTreeAFn s_pfnRegCopyTreeA;
static RegDeleteTreeAFn s_pfnRegDeleteTreeA;

static void CopyWithOurs(void)
{
  CopyRegKey(HKEY_LOCAL_MACHINE, s_szSourceKey, HKEY_LOCAL_MACHINE, s_szCopyKey, 1);
}

static void CopyWithPlatform(void)
{
  HKEY hSource = NULL;
  HKEY hDest = NULL;

  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, s_szSourceKey, 0, KEY_READ, &hSource) != ERROR_SUCCESS)
    return;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, s_szCopyKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                      &hDest, NULL) == ERROR_SUCCESS) {
    CountCall("RegCopyTreeA");
    s_pfnRegCopyTreeA(hSource, NULL, hDest);
    RegCloseKey(hDest);
  }
  RegCloseKey(hSource);
}

static void CopyWithReg(void)
{
  char szArgs[512];
  _snprintf(szArgs, sizeof(szArgs), "copy \"HKLM\\%s\" \"HKLM\\%s\" /s /f", s_szSourceKey, s_szCopyKey);
  RunReg(szArgs);
}

// The deletes get the parent key opened by the caller, as DeleteRegKeyTree's
// callers have it.
static void DeleteWithOurs(HKEY hBench)
{
  DeleteRegKeyTree(hBench, "Copy");
}

static void DeleteWithPlatform(HKEY hBench)
{
  CountCall("RegDeleteTreeA");
  s_pfnRegDeleteTreeA(hBench, "Copy");
}

static void DeleteWithReg(HKEY)
{
  char szArgs[512];
  _snprintf(szArgs, sizeof(szArgs), "delete \"HKLM\\%s\" /f", s_szCopyKey);
  RunReg(szArgs);
}

// ---- the counting pass ------------------------------------------------------

#define COUNTED_MAX 64
struct Counted {
  const char *szCase;
  int cUnits;  // service steps or keys
  CallCount aCalls[COUNTED_MAX];
  int cCalls;
  unsigned long cApi;
  unsigned long cNative;
};

static void InstallCounters(void)
{
  static const char *const aszModules[] = {"advapi32.dll", "sechost.dll", "kernelbase.dll", "kernel32.dll",
                                           "rpcrt4.dll"};
  CountImports(GetModuleHandleA(NULL), "advapi32.dll", "");
  CountImports(GetModuleHandleA(NULL), "user32.dll", "");
  for (size_t i = 0; i < sizeof(aszModules) / sizeof(aszModules[0]); i++)
    CountImports(GetModuleHandleA(aszModules[i]), "ntdll.dll", "Nt");
}

static void FinishCount(Counted *pCounted, const char *szCase, int cUnits)
{
  pCounted->szCase = szCase;
  pCounted->cUnits = cUnits;
  pCounted->cCalls = GetCallCounts(pCounted->aCalls, COUNTED_MAX);
  pCounted->cApi = pCounted->cNative = 0;
  for (int i = 0; i < pCounted->cCalls; i++) {
    if (strncmp(pCounted->aCalls[i].szName, "Nt", 2) == 0)
      pCounted->cNative += pCounted->aCalls[i].nCalls;
    else
      pCounted->cApi += pCounted->aCalls[i].nCalls;
  }
}

static void PrintCounted(const Counted *pCounted)
{
  printf("\n**%s** (per %s: %.2f API calls, %.2f native calls)\n\n", pCounted->szCase,
         pCounted->cUnits == s_cSteps ? "service step" : "key", (double)pCounted->cApi / pCounted->cUnits,
         (double)pCounted->cNative / pCounted->cUnits);
  printf("| call | count | per %s |\n|---|---:|---:|\n", pCounted->cUnits == s_cSteps ? "step" : "key");
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < pCounted->cCalls; i++) {
      const CallCount *p = &pCounted->aCalls[i];
      if ((strncmp(p->szName, "Nt", 2) == 0) != (pass == 1))
        continue;
      printf("| %s%s | %lu | %.2f |\n", pass ? "ntdll." : "", p->szName, p->nCalls,
             (double)p->nCalls / pCounted->cUnits);
    }
}

// ---- the report -------------------------------------------------------------

static void PrintSeriesRow(const Series *p)
{
  double dMedian = Median(p);
  printf("| %s | %d | %.2f | %.2f | %.2f | %.1f %% |\n", p->szLabel, p->n, dMedian, Lowest(p), Highest(p),
         dMedian > 0 ? 100.0 * (Highest(p) - Lowest(p)) / dMedian : 0.0);
}

static void PrintRatioRow(const char *szCase, const Series *pOurs, const Series *pTheirs, const char *szGoal,
                          double dGoal, int bFaster)
{
  double dOurs = Median(pOurs);
  double dTheirs = Median(pTheirs);
  double dRatio = dTheirs > 0 ? dOurs / dTheirs : 0;
  const char *szVerdict = "";

  if (dGoal > 0)
    szVerdict = (bFaster ? dTheirs / dOurs >= dGoal : dRatio <= dGoal) ? ": met" : ": not met";
  printf("| %s | %s | %.2f | %s | %.2f | %.3f | %.1f× | %.3f | %s%s |\n", szCase, pOurs->szLabel, dOurs,
         pTheirs->szLabel, dTheirs, dRatio, dOurs > 0 ? dTheirs / dOurs : 0.0, Lowest(pOurs) / Lowest(pTheirs), szGoal,
         szVerdict);
}

// Native calls by kind: the service manager's RPC requests (one pipe write
// each) and the registry's (every Nt*Key* call and the handle closes).
static unsigned long NativeNamed(const Counted *pCounted, const char *szName)
{
  for (int i = 0; i < pCounted->cCalls; i++)
    if (strcmp(pCounted->aCalls[i].szName, szName) == 0)
      return pCounted->aCalls[i].nCalls;
  return 0;
}

static unsigned long RegistryCalls(const Counted *pCounted)
{
  unsigned long n = NativeNamed(pCounted, "NtClose");
  for (int i = 0; i < pCounted->cCalls; i++)
    if (strncmp(pCounted->aCalls[i].szName, "Nt", 2) == 0 && strstr(pCounted->aCalls[i].szName, "Key"))
      n += pCounted->aCalls[i].nCalls;
  return n;
}

static int Fail(const char *szWhat)
{
  fprintf(stderr, "velmora_bench: %s\n", szWhat);
  return 1;
}

int main(int argc, char **argv)
{
  int nReps = 9;
  LARGE_INTEGER liFreq;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
  HMODULE hAdvapi;
  HKEY hBench = NULL;
  SC_HANDLE hManager;
  TreeStats source = {0, 0, 0};
  SIZE_T cbPeakWorkingSet = 0;
  SIZE_T cbWorkingSetBefore = 0;
  int cRecorded;

  CollectSteps();
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
      nReps = atoi(argv[++i]);
    else if (strcmp(argv[i], "--seed-list") == 0) {
      PrintSeedList();
      return 0;
    }
  }
  if (nReps < 1 || nReps >= REP_MAX)
    return Fail("--reps wants 1 to 63");

  strcpy(g_szCaption, "Velmora");
  strcpy(g_szBaseKey, "Software\\Wirp\\Velmora");
  strcpy(g_szBackupKey, "Software\\Wirp\\Velmora\\Backup");
  g_nEdition = EDITION_WINXP;
  g_hInstance = GetModuleHandleA(NULL);

  QueryPerformanceFrequency(&liFreq);
  s_dTicksPerMs = (double)liFreq.QuadPart / 1000.0;
  GetSystemDirectoryA(s_szRegExe, MAX_PATH - 10);
  strcat(s_szRegExe, "\\reg.exe");
  s_hNul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, NULL);

  // Not on Windows 2000 or XP, so never imported: found at run time, as
  // psapi's GetProcessMemoryInfo below.
  hAdvapi = GetModuleHandleA("advapi32.dll");
  s_pfnRegCopyTreeA = (RegCopyTreeAFn)(void *)GetProcAddress(hAdvapi, "RegCopyTreeA");
  s_pfnRegDeleteTreeA = (RegDeleteTreeAFn)(void *)GetProcAddress(hAdvapi, "RegDeleteTreeA");
  if (s_pfnRegCopyTreeA == NULL || s_pfnRegDeleteTreeA == NULL)
    return Fail("this advapi32 has no RegCopyTreeA or RegDeleteTreeA");

  // ---- set-up: the prior start types, a clean backup
  if (!IsKeyAbsent(HKEY_LOCAL_MACHINE, g_szBackupKey)) {
    fprintf(stderr, "a backup from an earlier run is there: restoring it first\n");
    RunLevel(LEVEL_INSECURE);
  }
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_CONNECT);
  if (hManager == NULL)
    return Fail("the service manager cannot be opened");
  cRecorded = 0;
  for (int i = 0; i < s_cSteps; i++) {
    s_aSteps[i].dwPrior = QueryStartType(hManager, s_aSteps[i].szService);
    for (int j = 0; j < i; j++)
      if (lstrcmpiA(s_aSteps[j].szService, s_aSteps[i].szService) == 0)
        s_aSteps[i].dwPrior = s_aSteps[j].dwPrior;
    if (s_aSteps[i].dwPrior == NO_RECORD) {
      fprintf(stderr, "service %s is not installed\n", s_aSteps[i].szService);
      CloseServiceHandle(hManager);
      return Fail("seed every service of the policy table first (bench/run.sh does)");
    }
    cRecorded += s_aSteps[i].dwPrior != s_aSteps[i].dwTarget;
  }
  CloseServiceHandle(hManager);
  fprintf(stderr, "%d service steps, %d of them change a start type\n", s_cSteps, cRecorded);

  // ---- warm-up level 2 run: correctness and the peak working set
  {
    typedef BOOL(WINAPI * GetProcessMemoryInfoFn)(HANDLE, PROCESS_MEMORY_COUNTERS *, DWORD);
    HMODULE hPsapi = LoadLibraryA("psapi.dll");
    GetProcessMemoryInfoFn pfnInfo =
        hPsapi ? (GetProcessMemoryInfoFn)(void *)GetProcAddress(hPsapi, "GetProcessMemoryInfo") : NULL;
    PROCESS_MEMORY_COUNTERS pmc;

    memset(&pmc, 0, sizeof(pmc));
    if (pfnInfo && pfnInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
      cbWorkingSetBefore = pmc.WorkingSetSize;
    if (RunLevel(LEVEL_SINGLE) != RUN_COMPLETE)
      return Fail("the warm-up level 2 run did not complete");
    memset(&pmc, 0, sizeof(pmc));
    if (pfnInfo && pfnInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
      cbPeakWorkingSet = pmc.PeakWorkingSetSize;
    if (CountMismatches(1))
      return Fail("after the level 2 run some services are not at their target");
    if (RunLevel(LEVEL_INSECURE) != RUN_COMPLETE || CountMismatches(0) ||
        !IsKeyAbsent(HKEY_LOCAL_MACHINE, g_szBackupKey))
      return Fail("the level 0 run did not put everything back");
  }

  // ---- cases 1 and 2: apply and restore, each way in turn per repetition
  Series applyOurs = {"ApplyLevel (level 2)", {0}, 0};
  Series restoreOurs = {"ApplyLevel (level 0)", {0}, 0};
  Series applyReg = {"64 × reg add (targets)", {0}, 0};
  Series restoreReg = {"64 × reg add (priors)", {0}, 0};
  Series applyFloor = {"floor loop (targets)", {0}, 0};
  Series restoreFloor = {"floor loop (priors)", {0}, 0};
  for (int rep = 0; rep <= nReps; rep++) {
    double t0, t1;
    int bKeep = rep > 0;
    int nOutcome;
    int cFailed;

    fprintf(stderr, "services: %s %d of %d\n", bKeep ? "repetition" : "warm-up", rep, nReps);
    t0 = NowMs();
    nOutcome = RunLevel(LEVEL_SINGLE);
    t1 = NowMs();
    if (nOutcome != RUN_COMPLETE)
      return Fail("a level 2 run did not complete");
    if (bKeep)
      Add(&applyOurs, t1 - t0);
    t0 = NowMs();
    nOutcome = RunLevel(LEVEL_INSECURE);
    t1 = NowMs();
    if (nOutcome != RUN_COMPLETE)
      return Fail("a level 0 run did not complete");
    if (bKeep)
      Add(&restoreOurs, t1 - t0);

    t0 = NowMs();
    cFailed = RegAddStartTypes(1);
    t1 = NowMs();
    if (cFailed)
      return Fail("reg add failed");
    if (bKeep)
      Add(&applyReg, t1 - t0);
    t0 = NowMs();
    cFailed = RegAddStartTypes(0);
    t1 = NowMs();
    if (cFailed)
      return Fail("reg add failed");
    if (bKeep)
      Add(&restoreReg, t1 - t0);

    t0 = NowMs();
    cFailed = FloorStartTypes(1);
    t1 = NowMs();
    if (cFailed)
      return Fail("the floor loop failed");
    if (bKeep)
      Add(&applyFloor, t1 - t0);
    if (rep == 0 && CountMismatches(1))
      return Fail("after the floor loop some services are not at their target");
    t0 = NowMs();
    cFailed = FloorStartTypes(0);
    t1 = NowMs();
    if (cFailed)
      return Fail("the floor loop failed");
    if (bKeep)
      Add(&restoreFloor, t1 - t0);
    if (rep == 0 && CountMismatches(0))
      return Fail("after the floor loop some services are not back");
  }

  // What the wait cursor of a run costs.
  Series cursor = {"wait cursor on and off", {0}, 0};
  for (int rep = 0; rep <= nReps; rep++) {
    double t0 = NowMs();
    HCURSOR hPrev = SetCursor(LoadCursorA(NULL, IDC_WAIT));
    SetCursor(hPrev);
    if (rep)
      Add(&cursor, NowMs() - t0);
  }

  // ---- cases 3 and 4: the synthetic tree
  Series copyOurs = {"CopyRegKey", {0}, 0};
  Series copyPlatform = {"RegCopyTreeA", {0}, 0};
  Series copyReg = {"reg copy /s", {0}, 0};
  Series deleteOurs = {"DeleteRegKeyTree", {0}, 0};
  Series deletePlatform = {"RegDeleteTreeA", {0}, 0};
  Series deleteReg = {"reg delete /f", {0}, 0};
  {
    HKEY hSource = NULL;
    double t0 = NowMs();

    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, s_szBenchKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                        &hBench, NULL) != ERROR_SUCCESS)
      return Fail("the bench key cannot be created");
    s_pfnRegDeleteTreeA(hBench, "Source");
    s_pfnRegDeleteTreeA(hBench, "Copy");
    if (RegCreateKeyExA(hBench, "Source", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hSource, NULL) !=
        ERROR_SUCCESS)
      return Fail("the source tree cannot be created");
    BuildLevel(hSource, 0, &source);
    RegCloseKey(hSource);
    fprintf(stderr, "synthetic tree: %lu keys, %lu values, %lu bytes, built in %.0f ms\n", (unsigned long)source.cKeys,
            (unsigned long)source.cValues, (unsigned long)source.cbData, NowMs() - t0);
    if (!SameTree(source, MeasurePath(s_szSourceKey)))
      return Fail("the source tree does not read back as written");
  }
  struct TreeWay {
    void (*pfnCopy)(void);
    void (*pfnDelete)(HKEY);
    Series *pCopy;
    Series *pDelete;
  } aWays[] = {{CopyWithOurs, DeleteWithOurs, &copyOurs, &deleteOurs},
               {CopyWithPlatform, DeleteWithPlatform, &copyPlatform, &deletePlatform},
               {CopyWithReg, DeleteWithReg, &copyReg, &deleteReg}};
  for (int rep = 0; rep <= nReps; rep++) {
    fprintf(stderr, "tree: %s %d of %d\n", rep ? "repetition" : "warm-up", rep, nReps);
    for (size_t w = 0; w < sizeof(aWays) / sizeof(aWays[0]); w++) {
      double t0, t1;

      t0 = NowMs();
      aWays[w].pfnCopy();
      t1 = NowMs();
      if (!SameTree(source, MeasurePath(s_szCopyKey))) {
        fprintf(stderr, "%s: the copy differs from the source\n", aWays[w].pCopy->szLabel);
        return 1;
      }
      if (rep)
        Add(aWays[w].pCopy, t1 - t0);
      t0 = NowMs();
      aWays[w].pfnDelete(hBench);
      t1 = NowMs();
      if (!IsKeyAbsent(HKEY_LOCAL_MACHINE, s_szCopyKey)) {
        fprintf(stderr, "%s: the copy is still there\n", aWays[w].pDelete->szLabel);
        return 1;
      }
      if (rep)
        Add(aWays[w].pDelete, t1 - t0);
    }
  }

  // ---- the counting pass, after every timed run
  static Counted aCounted[8];
  int cCounted = 0;
  InstallCounters();
  ResetCallCounts();
  RunLevel(LEVEL_SINGLE);
  FinishCount(&aCounted[cCounted++], "ApplyLevel, level 2", s_cSteps);
  ResetCallCounts();
  RunLevel(LEVEL_INSECURE);
  FinishCount(&aCounted[cCounted++], "ApplyLevel, level 0", s_cSteps);
  ResetCallCounts();
  FloorStartTypes(1);
  FinishCount(&aCounted[cCounted++], "floor loop, targets", s_cSteps);
  ResetCallCounts();
  FloorStartTypes(0);
  FinishCount(&aCounted[cCounted++], "floor loop, priors", s_cSteps);
  ResetCallCounts();
  CopyWithOurs();
  FinishCount(&aCounted[cCounted++], "CopyRegKey", (int)source.cKeys);
  ResetCallCounts();
  DeleteWithOurs(hBench);
  FinishCount(&aCounted[cCounted++], "DeleteRegKeyTree", (int)source.cKeys);
  ResetCallCounts();
  CopyWithPlatform();
  FinishCount(&aCounted[cCounted++], "RegCopyTreeA", (int)source.cKeys);
  ResetCallCounts();
  DeleteWithPlatform(hBench);
  FinishCount(&aCounted[cCounted++], "RegDeleteTreeA", (int)source.cKeys);

  s_pfnRegDeleteTreeA(hBench, "Source");
  RegCloseKey(hBench);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, s_szBenchKey);
  if (CountMismatches(0))
    fprintf(stderr, "warning: some services did not end at their prior start type\n");

  // ---- the report
  printf("## Ratios (ours / theirs, medians of %d repetitions after a warm-up)\n\n", nReps);
  printf("| case | ours | ms | theirs | ms | ours/theirs | theirs/ours | ours/theirs, fastest runs | goal (medians) |\n");
  printf("|---|---|---:|---|---:|---:|---:|---:|---|\n");
  PrintRatioRow("1 level 2 run", &applyOurs, &applyReg, "≥ 50× faster", 50, 1);
  PrintRatioRow("1 level 2 run", &applyOurs, &applyFloor, "the floor: see below", 0, 0);
  PrintRatioRow("1 for reference", &applyFloor, &applyReg, "the floor against reg add", 0, 0);
  PrintRatioRow("2 level 0 run", &restoreOurs, &restoreReg, "≥ 50× faster", 50, 1);
  PrintRatioRow("2 level 0 run", &restoreOurs, &restoreFloor, "the floor: see below", 0, 0);
  PrintRatioRow("2 for reference", &restoreFloor, &restoreReg, "the floor against reg add", 0, 0);
  PrintRatioRow("3 key copy", &copyOurs, &copyPlatform, "≤ 1.25", 1.25, 0);
  PrintRatioRow("3 key copy", &copyOurs, &copyReg, "no goal", 0, 0);
  PrintRatioRow("4 tree delete", &deleteOurs, &deletePlatform, "≤ 1.25", 1.25, 0);
  PrintRatioRow("4 tree delete", &deleteOurs, &deleteReg, "no goal", 0, 0);

  printf("\n## Timings (ms)\n\n");
  printf("The level runs: %d service steps (a level 2 run on XP), %d of them change a start type and\n"
         "record the prior one; the level 2 run also takes the five snapshots. The tree: %lu keys in four\n"
         "levels, %lu values of 4 B to 4 KiB, %lu bytes of data.\n\n",
         s_cSteps, cRecorded, (unsigned long)source.cKeys, (unsigned long)source.cValues,
         (unsigned long)source.cbData);
  printf("| way | n | median | min | max | spread (max−min)/median |\n|---|---:|---:|---:|---:|---:|\n");
  const Series *apAll[] = {&applyOurs, &applyReg, &applyFloor, &restoreOurs, &restoreReg, &restoreFloor,
                           &copyOurs, &copyPlatform, &copyReg, &deleteOurs, &deletePlatform, &deleteReg};
  for (size_t i = 0; i < sizeof(apAll) / sizeof(apAll[0]); i++)
    PrintSeriesRow(apAll[i]);

  printf("\n## Platform calls\n\n");
  printf("Counted in one further run of each case, after all timed runs: every import of advapi32 and\n"
         "user32 the benchmark executable calls (\"API calls\": the logic's own calls and those of the\n"
         "comparison code), and every `Nt*` function of ntdll that advapi32, sechost, kernelbase, kernel32 and rpcrt4\n"
         "call (\"native calls\": each registry one is a round trip to the wineserver; the service\n"
         "manager's are the RPC to services.exe). A reg.exe process is not counted: each is a whole\n"
         "Wine process start-up, about %.0f ms here.\n",
         Median(&applyReg) / s_cSteps);
  for (int i = 0; i < cCounted; i++)
    PrintCounted(&aCounted[i]);

  {
    const Counted *pFloor = &aCounted[2];
    const Counted *pDelete = &aCounted[5];
    double dRpcMs = Median(&applyFloor) / (double)NativeNamed(pFloor, "NtWriteFile");
    double dRegMs = Median(&deleteOurs) / (double)RegistryCalls(pDelete);
    struct Gap {
      const char *szRun;
      const Counted *pOurs;
      const Counted *pFloor;
      const Series *pOursMs;
      const Series *pFloorMs;
    } aGaps[] = {{"level 2", &aCounted[0], &aCounted[2], &applyOurs, &applyFloor},
                 {"level 0", &aCounted[1], &aCounted[3], &restoreOurs, &restoreFloor}};

    printf("\n## The gap to the floor, by call counts\n\n");
    printf("Two kinds of native call make up nearly all the time. A service manager call is an RPC to\n"
           "services.exe: one pipe write, a wait and about three reads, %.0f µs each here (the floor loop's\n"
           "time over its RPC requests). A registry call is one round trip to the wineserver, %.1f µs each\n"
           "(`DeleteRegKeyTree`'s time over its registry calls). `LockServiceDatabase` and\n"
           "`UnlockServiceDatabase` are answered inside the process by Wine (no RPC). The wait cursor\n"
           "(`SetCursor(LoadCursorA(NULL, IDC_WAIT))` and back) costs %.3f ms a run.\n\n",
           1000.0 * dRpcMs, 1000.0 * dRegMs, Median(&cursor));
    printf("| run | RPC requests per step, ours / floor | registry calls per step, ours / floor | "
           "ours ms | floor ms | ours predicted from the counts, ms |\n|---|---:|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < sizeof(aGaps) / sizeof(aGaps[0]); i++) {
      const Gap *g = &aGaps[i];
      unsigned long cRpc = NativeNamed(g->pOurs, "NtWriteFile");
      unsigned long cReg = RegistryCalls(g->pOurs);
      printf("| %s | %.2f / %.2f | %.2f / %.2f | %.2f | %.2f | %.2f |\n", g->szRun, (double)cRpc / s_cSteps,
             (double)NativeNamed(g->pFloor, "NtWriteFile") / s_cSteps, (double)cReg / s_cSteps,
             (double)RegistryCalls(g->pFloor) / s_cSteps, Median(g->pOursMs), Median(g->pFloorMs),
             cRpc * dRpcMs + cReg * dRegMs);
    }
    {
      const Gap *g = &aGaps[0];
      double dGapMs = Median(g->pOursMs) - Median(g->pFloorMs);
      double dRegShareMs = (double)(RegistryCalls(g->pOurs) - RegistryCalls(g->pFloor)) * dRegMs;
      double cExtraRpc = (double)NativeNamed(g->pOurs, "NtWriteFile") - (double)NativeNamed(g->pFloor, "NtWriteFile");
      double dQueryUs = cExtraRpc > 0 ? 1000.0 * (dGapMs - dRegShareMs) / cExtraRpc : 0.0;
      printf("\nThe level 2 run is %.2f ms (%.0f µs a step) above the floor. Its %lu extra registry calls\n"
             "account for about %.2f ms of that; the rest, over its %.0f extra RPCs, leaves %.0f µs for each\n"
             "`QueryServiceConfigA`, %s the floor's average RPC (%.0f µs).\n",
             dGapMs, 1000.0 * dGapMs / s_cSteps, RegistryCalls(g->pOurs) - RegistryCalls(g->pFloor), dRegShareMs,
             cExtraRpc, dQueryUs, dQueryUs > 1000.0 * dRpcMs ? "more than" : "less than", 1000.0 * dRpcMs);
    }
    printf("\nPer step the design adds to the floor's three RPCs (`OpenServiceA`, `ChangeServiceConfigA`,\n"
           "`CloseServiceHandle`) one more, `QueryServiceConfigA` (once, with an 8 KiB buffer, never a sizing\n"
           "call first), and the store's registry calls: the record read opens, queries and closes the\n"
           "backup key, the record write creates, sets and closes it. A level 0 step reads its record\n"
           "(open, query, close) and then makes the floor's RPCs without the query; the level 0 run also\n"
           "deletes the backup with its snapshots, the level 2 run takes the five snapshots.\n");
  }

  printf("\n## Memory\n\n");
  printf("Peak working set of the benchmark process (velmora_bench.exe, which links the same logic\n"
         "libraries as velmora.exe but no dialogs) after its first level 2 `ApplyLevel`, from\n"
         "`GetProcessMemoryInfo` (psapi, loaded at run time): %lu KiB (working set before the run:\n"
         "%lu KiB). Most of it is Wine's own DLLs. velmora.exe itself is measured by the end-to-end\n"
         "test `e2e_typical`, which prints the peak resident size (VmHWM) of its Wine process when the\n"
         "reboot dialog of a level 2 run is open: 20200 KiB on the machine above, the program with\n"
         "the Wine DLLs it maps.\n",
         (unsigned long)(cbPeakWorkingSet / 1024), (unsigned long)(cbWorkingSetBefore / 1024));
  CloseHandle(s_hNul);
  return 0;
}
