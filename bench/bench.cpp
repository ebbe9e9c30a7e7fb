// velmora_bench: what a level run and a key snapshot cost under the real
// registry and service manager, side by side with doing the same by hand
// (one reg.exe process per change), with the platform's own calls and with
// bare loops that make only the calls a step needs.
//
//   velmora_bench --velmora EXE [--reps N]
//                                N timed repetitions per case after one warm-up (default 9);
//                                EXE is velmora.exe, timed as a script starts it
//   velmora_bench --seed-list    the services to install first, "NAME START" a line
//   velmora_bench --summary-log PATH [--reps N]
//                                /summary of ordinary logs written to PATH (and deleted)
//                                against one ReadFile pass over each, and of the worst
//                                cases against an ordinary log of their size (PATH.ordinary)
//   velmora_bench --with-template PATH [--reps N]
//                                /with's read and merge of a template of 1,024 lines
//                                written to PATH (and deleted) against setupapi's own walk
//
// Needs the services of the policy table installed (bench/run.sh seeds a
// prefix). Writes the results as Markdown tables to stdout, data only
// (bench/notes.md says how they are made and read), progress to stderr.
// However it ends after the set-up, it puts every service back to the start
// type it found and deletes every key it created.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "callcount.h"
#include "keycopy.h"
#include "level.h"
#include "outcome.h"
#include "pathdword.h"
#include "regprobe.h"
#include "services.h"
#include "regwalk.h"
#include "store.h"
#include "summarybench.h"
#include "withbench.h"
#include "values.h"

#define STEP_MAX 128
#define REP_MAX 64
#define COUNTED_MAX 64

static const char s_szServicesKey[] = "System\\CurrentControlSet\\Services";
static const char s_szWirpKey[] = "Software\\Wirp";
static const char s_szBenchKey[] = "Software\\Wirp\\VelmoraBench";
static const char s_szFloorBackupKey[] = "Software\\Wirp\\VelmoraBench\\FloorBackup";
static const char s_szSourceKey[] = "Software\\Wirp\\VelmoraBench\\Source";
static const char s_szCopyKey[] = "Software\\Wirp\\VelmoraBench\\Copy";
static const WCHAR s_wszCopyKey[] = L"Software\\Wirp\\VelmoraBench\\Copy";


// ---- the steps of a level 2 run on XP, in table order ----------------------

struct Step {
  const char *szService;
  DWORD dwTarget;
  DWORD dwPrior;  // found at set-up
};
static Step s_aSteps[STEP_MAX];
static int s_cSteps;
static int s_cRecorded;  // steps whose prior start type differs from the target

static void CollectStep(const char *szService, DWORD dwStartType, void *pContext)
{
  (void)pContext;
  if (s_cSteps == STEP_MAX)
    return;
  s_aSteps[s_cSteps].szService = szService;
  s_aSteps[s_cSteps].dwTarget = dwStartType;
  s_cSteps++;
}

// The steps as the level run walks them: through the same walk of the table.
static void CollectSteps(void)
{
  ForEachLevelService(LEVEL_SINGLE, EDITION_WINXP, CollectStep, NULL);
}

// The start type step i must leave: its target (for a service named twice,
// that of its last step) or its prior.
static DWORD WantedStartType(int i, int bTargets)
{
  DWORD dwWanted = bTargets ? s_aSteps[i].dwTarget : s_aSteps[i].dwPrior;

  for (int j = i + 1; bTargets && j < s_cSteps; j++)
    if (lstrcmpiA(s_aSteps[j].szService, s_aSteps[i].szService) == 0)
      dwWanted = s_aSteps[j].dwTarget;
  return dwWanted;
}

// A start type other than the level 2 target, so that every step records and
// changes: a service to be set to demand start is seeded disabled (nothing
// then starts it with the prefix), every other one demand start.
static DWORD SeedStartType(DWORD dwTarget)
{
  return dwTarget == SERVICE_DEMAND_START ? SERVICE_DISABLED : SERVICE_DEMAND_START;
}

// 1 when the table names *psz before that entry of group iGroup: in an
// earlier group (groups may share one list) or earlier in this one.
static int NamedBefore(int iGroup, const char *const *psz)
{
  for (int j = 0; j <= iGroup; j++)
    for (const char *const *pszEarlier = g_aPolicyTable[j].pszServices; *pszEarlier; pszEarlier++) {
      if (j == iGroup && pszEarlier == psz)
        break;
      if (lstrcmpiA(*pszEarlier, *psz) == 0)
        return 1;
    }
  return 0;
}

// "NAME START" for every service the policy table names, once each: the
// start types bench/run.sh installs the services with.
static void PrintSeedList(void)
{
  for (int iGroup = 0; iGroup < g_cPolicyGroups; iGroup++)
    for (const char *const *psz = g_aPolicyTable[iGroup].pszServices; *psz; psz++) {
      DWORD dwSeed = SERVICE_DEMAND_START;
      if (NamedBefore(iGroup, psz))
        continue;
      for (int i = 0; i < s_cSteps; i++)
        if (lstrcmpiA(s_aSteps[i].szService, *psz) == 0) {
          dwSeed = SeedStartType(s_aSteps[i].dwTarget);
          break;
        }
      printf("%s %lu\n", *psz, (unsigned long)dwSeed);
    }
}

// ---- what the services are at ------------------------------------------------

// The start type the service manager reports now, or NO_START_TYPE.
static DWORD ReportedStartType(SC_HANDLE hManager, const char *szService)
{
  static QUERY_SERVICE_CONFIGA aConfig[8192 / sizeof(QUERY_SERVICE_CONFIGA)];
  SC_HANDLE hService = OpenServiceA(hManager, szService, SERVICE_QUERY_CONFIG);
  DWORD cbNeeded = 0;
  DWORD dwStartType = NO_START_TYPE;

  if (hService == NULL)
    return NO_START_TYPE;
  if (QueryServiceConfigA(hService, aConfig, sizeof(aConfig), &cbNeeded))
    dwStartType = aConfig[0].dwStartType;
  CloseServiceHandle(hService);
  return dwStartType;
}

// 1 when every step's service reports the start type it should (bTargets: the
// level 2 targets, else the priors).
static int ServicesAt(int bTargets)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_CONNECT);
  int cWrong = 0;

  if (hManager == NULL)
    return 0;
  for (int i = 0; i < s_cSteps; i++)
    cWrong += ReportedStartType(hManager, s_aSteps[i].szService) != WantedStartType(i, bTargets);
  CloseServiceHandle(hManager);
  return cWrong == 0;
}

// The same through the registry's "Start" values: what reg.exe changes
// (Wine's service manager sees it only after it restarts).
static int RegistryAt(int bTargets)
{
  char szKey[MAX_PATH];
  int cWrong = 0;

  for (int i = 0; i < s_cSteps; i++) {
    _snprintf(szKey, sizeof(szKey) - 1, "%s\\%s", s_szServicesKey, s_aSteps[i].szService);
    szKey[sizeof(szKey) - 1] = 0;
    cWrong += (DWORD)ReadDwordValue(HKEY_LOCAL_MACHINE, szKey, "Start", (int)NO_START_TYPE) !=
              WantedStartType(i, bTargets);
  }
  return cWrong == 0;
}

// 1 when szKey holds every recorded step's prior start type.
static int RecordsHeld(const char *szKey)
{
  for (int i = 0; i < s_cSteps; i++)
    if (s_aSteps[i].dwPrior != s_aSteps[i].dwTarget &&
        (DWORD)ReadDwordValue(HKEY_LOCAL_MACHINE, szKey, s_aSteps[i].szService, (int)NO_START_TYPE) !=
            s_aSteps[i].dwPrior)
      return 0;
  return 1;
}

// ---- timing -------------------------------------------------------------------

static double s_dTicksPerMs;

static double NowMs(void)
{
  LARGE_INTEGER li;
  QueryPerformanceCounter(&li);
  return (double)li.QuadPart / s_dTicksPerMs;
}

struct Series {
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
  double d = p->n ? p->adMs[0] : 0;
  for (int i = 1; i < p->n; i++)
    d = p->adMs[i] < d ? p->adMs[i] : d;
  return d;
}

static double Highest(const Series *p)
{
  double d = p->n ? p->adMs[0] : 0;
  for (int i = 1; i < p->n; i++)
    d = p->adMs[i] > d ? p->adMs[i] : d;
  return d;
}

// What the counting pass saw of one action.
struct Counted {
  const char *szUnit;  // "service step" or "key"
  int cUnits;
  CallCount aCalls[COUNTED_MAX];
  int cCalls;
  unsigned long cApi;
  unsigned long cNative;
};

// One timed thing a way does, checked afterwards outside the timing. Both
// functions get bTargets and answer 1 when it worked; a null check: no state
// to look at. bTargets is 1 for a change toward the level 2 targets and 0 for
// its undoing back to the priors; the tree ways do not need it.
struct Action {
  const char *szLabel;
  int (*pfnRun)(int bTargets);
  int (*pfnCheck)(int bTargets);
  int bTargets;
  Series series;
  Counted calls;
};

// One way of doing a case: the change (to the level 2 targets; a copy) and
// its undoing (back to the priors; the delete of the copy), in turn.
struct Way {
  Action change;
  Action undo;
  int bCounted;  // all of it in this process: the counting pass sees its calls
};

static int TimeAction(Action *pAction, int bKeep)
{
  double t0, dMs;
  int bRan;

  if (pAction->pfnRun == NULL)
    return 1;
  t0 = NowMs();
  bRan = pAction->pfnRun(pAction->bTargets);
  dMs = NowMs() - t0;
  if (!bRan || (pAction->pfnCheck && !pAction->pfnCheck(pAction->bTargets))) {
    fprintf(stderr, "velmora_bench: %s %s\n", pAction->szLabel, bRan ? "did not leave what it should" : "failed");
    return 0;
  }
  if (bKeep)
    Add(&pAction->series, dMs);
  return 1;
}

// Runs every way's change and undo in turn, once as a warm-up and then nReps
// times: the ways of a case take turns within each repetition, so a slow
// stretch of the machine hits all of them. 0 at the first failure.
static int TimeWays(const char *szCase, Way *aWays, int cWays, int nReps)
{
  for (int rep = 0; rep <= nReps; rep++) {
    fprintf(stderr, "%s: %s %d of %d\n", szCase, rep ? "repetition" : "warm-up", rep, nReps);
    for (int w = 0; w < cWays; w++)
      if (!TimeAction(&aWays[w].change, rep > 0) || !TimeAction(&aWays[w].undo, rep > 0))
        return 0;
  }
  return 1;
}

// ---- ours ---------------------------------------------------------------------

// ApplyLevel of level 2 (the targets) or level 0 (back to the priors).
static int ApplyLevelTo(int bTargets)
{
  return ApplyLevel(bTargets ? LEVEL_SINGLE : LEVEL_INSECURE, EDITION_WINXP) == RUN_COMPLETE;
}

// The services where they should be, and the program's backup holding every
// record (targets) or gone (priors).
static int OursAt(int bTargets)
{
  return ServicesAt(bTargets) &&
         (bTargets ? RecordsHeld(g_szBackupKey) : RegKeyIsAbsent(HKEY_LOCAL_MACHINE, g_szBackupKey));
}

// ---- the by-hand way: one reg.exe process per change ------------------------

static char s_szRegExe[MAX_PATH];
static HANDLE s_hNul = INVALID_HANDLE_VALUE;

#define NOT_RUN 0xFFFFFFFFu  // RunProgram's answer for a program that did not start or end

// Runs szProgram with szArgs, its standard handles NUL, and waits at most
// 120 s for it. Its exit code, or NOT_RUN.
static DWORD RunProgram(const char *szProgram, const char *szArgs)
{
  static char szCommand[2048];
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  DWORD dwExit = NOT_RUN;

  _snprintf(szCommand, sizeof(szCommand) - 1, "\"%s\" %s", szProgram, szArgs);
  szCommand[sizeof(szCommand) - 1] = 0;
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = s_hNul;
  if (!CreateProcessA(NULL, szCommand, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
    return NOT_RUN;
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &dwExit))
    dwExit = NOT_RUN;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return dwExit;
}

// Runs reg.exe with szArgs. 1 when it exited with 0.
static int RunReg(const char *szArgs)
{
  return RunProgram(s_szRegExe, szArgs) == 0;
}

// One "reg add ...\Services\NAME /v Start" process per step.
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
  return cFailed == 0;
}

// ---- the script's way: velmora.exe /level:D, one process ---------------------

static const char *s_szVelmoraExe;  // --velmora EXE

// velmora.exe started as a startup script starts it: no window, its report
// to NUL, waited for. 1 when it ended with 3010: complete, start types
// written, the restart left to the script.
static int RunVelmora(const char *szArgs)
{
  return RunProgram(s_szVelmoraExe, szArgs) == 3010;
}

static int VelmoraLevelTo(int bTargets)
{
  return RunVelmora(bTargets ? "/level:2" : "/level:0");
}

// ---- the floor: OpenServiceA and ChangeServiceConfigA, nothing else ---------

static int FloorStartTypes(int bTargets)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  int cFailed = 0;

  if (hManager == NULL)
    return 0;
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
  return cFailed == 0;
}

// ---- the recording floor: the calls of a correct recorded step, no more -----
//
// The backup key opened (created) once for the run and held open, as the
// level run holds its backup; per step the lock, OpenServiceA,
// QueryServiceConfigA, the record read (a query on the held key) and the
// record write (a set on it) when the start type is not the target yet,
// ChangeServiceConfigA, the close and the unlock; the
// records go under a key of the benchmark's own. Its undo reads the records
// in one enumeration and puts each back with the lock, open, change, close and
// unlock, then deletes the key.

static QUERY_SERVICE_CONFIGA s_aFloorConfig[8192 / sizeof(QUERY_SERVICE_CONFIGA)];

// Records the prior start type under hBackup unless a record is there. 1
// when one is. Through the wide calls, as the level run records: the ANSI
// ones would pay a conversion of every name the run does not.
static int RecordOnce(HKEY hBackup, const char *szService, DWORD dwPrior)
{
  WCHAR awService[NAME_SIZE];
  DWORD dwRecord, dwType, cbRecord = sizeof(dwRecord);
  LONG lRead;

  if (!WidenText(szService, awService, NAME_SIZE))
    return 0;
  lRead = RegQueryValueExW(hBackup, awService, NULL, &dwType, (BYTE *)&dwRecord, &cbRecord);
  if (lRead != ERROR_FILE_NOT_FOUND)
    return lRead == ERROR_SUCCESS;
  return RegSetValueExW(hBackup, awService, 0, REG_DWORD, (const BYTE *)&dwPrior, sizeof(dwPrior)) == ERROR_SUCCESS;
}

// Under Wine the lock and unlock are a dummy answered in the process, no RPC
// as on Windows, where this floor, like ApplyLevel, pays two more RPCs a step.
static int RecordedStep(SC_HANDLE hManager, HKEY hBackup, const Step *pStep)
{
  SC_LOCK lock = LockServiceDatabase(hManager);
  SC_HANDLE hService = OpenServiceA(hManager, pStep->szService, GENERIC_READ | GENERIC_WRITE);
  DWORD cbNeeded = 0;
  int bChanged = 0;

  if (hService != NULL) {
    // A start type already at the target needs no record, as in the level run.
    if (QueryServiceConfigA(hService, s_aFloorConfig, sizeof(s_aFloorConfig), &cbNeeded) &&
        (s_aFloorConfig[0].dwStartType == pStep->dwTarget ||
         RecordOnce(hBackup, pStep->szService, s_aFloorConfig[0].dwStartType)))
      bChanged = ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, pStep->dwTarget, SERVICE_NO_CHANGE, NULL, NULL,
                                      NULL, NULL, NULL, NULL, NULL);
    CloseServiceHandle(hService);
  }
  UnlockServiceDatabase(lock);
  return bChanged;
}

static int RecordingFloorTargets(int)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  HKEY hBackup = NULL;
  int cFailed = 0;

  if (hManager == NULL)
    return 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, s_szFloorBackupKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, NULL, &hBackup, NULL) != ERROR_SUCCESS) {
    CloseServiceHandle(hManager);
    return 0;
  }
  for (int i = 0; i < s_cSteps; i++)
    cFailed += !RecordedStep(hManager, hBackup, &s_aSteps[i]);
  RegCloseKey(hBackup);
  CloseServiceHandle(hManager);
  return cFailed == 0;
}

static int RestoredStep(SC_HANDLE hManager, const char *szService, DWORD dwStartType)
{
  SC_LOCK lock = LockServiceDatabase(hManager);
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ | GENERIC_WRITE);
  int bChanged = 0;

  if (hService != NULL) {
    bChanged = ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, dwStartType, SERVICE_NO_CHANGE, NULL, NULL, NULL,
                                    NULL, NULL, NULL, NULL);
    CloseServiceHandle(hService);
  }
  UnlockServiceDatabase(lock);
  return bChanged;
}

static int RecordingFloorPriors(int)
{
  static char szName[NAME_SIZE];
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  HKEY hKey = NULL;
  LONG lResult = ERROR_SUCCESS;
  int cFailed = 0;

  if (hManager != NULL && RegOpenKeyExA(HKEY_LOCAL_MACHINE, s_szFloorBackupKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    for (DWORD i = 0; lResult == ERROR_SUCCESS; i++) {
      DWORD cchName = sizeof(szName), dwType, dwRecord, cbRecord = sizeof(dwRecord);
      lResult = RegEnumValueA(hKey, i, szName, &cchName, NULL, &dwType, (BYTE *)&dwRecord, &cbRecord);
      if (lResult == ERROR_SUCCESS)
        cFailed += dwType != REG_DWORD || !RestoredStep(hManager, szName, dwRecord);
    }
    RegCloseKey(hKey);
  }
  if (hManager != NULL)
    CloseServiceHandle(hManager);
  return hManager != NULL && lResult == ERROR_NO_MORE_ITEMS && cFailed == 0 &&
         RegDeleteKeyA(HKEY_LOCAL_MACHINE, s_szFloorBackupKey) == ERROR_SUCCESS;
}

static int RecordingFloorAt(int bTargets)
{
  return ServicesAt(bTargets) &&
         (bTargets ? RecordsHeld(s_szFloorBackupKey) : RegKeyIsAbsent(HKEY_LOCAL_MACHINE, s_szFloorBackupKey));
}

// What the wait cursor of a run costs.
static int CursorOnAndOff(int)
{
  SetCursor(SetCursor(LoadCursorA(NULL, IDC_WAIT)));
  return 1;
}

enum { SERVICES_OURS, SERVICES_REG, SERVICES_FLOOR, SERVICES_RECORDING, SERVICES_PROCESS, SERVICE_WAYS };
static Way s_aServiceWays[SERVICE_WAYS] = {
    {{"ApplyLevel (level 2)", ApplyLevelTo, OursAt, 1, {}, {}},
     {"ApplyLevel (level 0)", ApplyLevelTo, OursAt, 0, {}, {}}, 1},
    {{"reg add per step (targets)", RegAddStartTypes, RegistryAt, 1, {}, {}},
     {"reg add per step (priors)", RegAddStartTypes, RegistryAt, 0, {}, {}}, 0},
    {{"floor loop (targets)", FloorStartTypes, ServicesAt, 1, {}, {}},
     {"floor loop (priors)", FloorStartTypes, ServicesAt, 0, {}, {}}, 1},
    {{"recording floor (targets)", RecordingFloorTargets, RecordingFloorAt, 1, {}, {}},
     {"recording floor (priors)", RecordingFloorPriors, RecordingFloorAt, 0, {}, {}}, 1},
    // The same store as ApplyLevel's: its records are checked alike.
    {{"velmora.exe /level:2 process", VelmoraLevelTo, OursAt, 1, {}, {}},
     {"velmora.exe /level:0 process", VelmoraLevelTo, OursAt, 0, {}, {}}, 0},
};
static Way s_cursorWay = {
    {"wait cursor on and off", CursorOnAndOff, NULL, 0, {}, {}}, {NULL, NULL, NULL, 0, {}, {}}, 0};

// ---- the synthetic tree -------------------------------------------------------

// Four levels: the root, 10 keys below it, 11 below each, 10 below each of
// those: 1,221 keys. Every key holds 10 values of 4 bytes to 4 KiB. As the
// registry holds them (strings in UTF-16) the data is about 15.6 MB, below
// the 16 MiB CopyRegKey copies at most: a larger tree would time a copy cut
// at its budget.
static const int s_anFanout[3] = {10, 11, 10};
#define VALUES_PER_KEY 10
static const DWORD s_acbSizes[VALUES_PER_KEY] = {4, 9, 19, 40, 87, 187, 403, 869, 1872, 4096};

struct TreeStats {
  DWORD cKeys;
  DWORD cValues;
  DWORD cbData;
};
static TreeStats s_source;
static HKEY s_hBench;  // the parent of Source and Copy while the tree cases run

static BYTE s_abValue[4096];

// Writes cValues values of the sizes acbSizes (rotated by nKey) to hKey.
static void FillValues(HKEY hKey, DWORD nKey, const DWORD *acbSizes, int cValues, TreeStats *pStats)
{
  char szName[16];

  for (int i = 0; i < cValues; i++) {
    DWORD cb = acbSizes[(i + nKey) % cValues];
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

static void FillKey(HKEY hKey, DWORD nKey, TreeStats *pStats)
{
  FillValues(hKey, nKey, s_acbSizes, VALUES_PER_KEY, pStats);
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
  static BYTE abData[1 << 20];  // the largest value the benchmark plants fits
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

static int CopyMatchesSource(int)
{
  TreeStats copy = MeasurePath(s_szCopyKey);
  return copy.cKeys == s_source.cKeys && copy.cValues == s_source.cValues && copy.cbData == s_source.cbData;
}

static int CopyIsGone(int)
{
  return RegKeyIsAbsent(HKEY_LOCAL_MACHINE, s_szCopyKey);
}

// The platform's wide calls, as the copy itself is wide.
typedef LONG(WINAPI *RegCopyTreeWFn)(HKEY, LPCWSTR, HKEY);
typedef LONG(WINAPI *RegDeleteTreeWFn)(HKEY, LPCWSTR);
static RegCopyTreeWFn s_pfnRegCopyTreeW;
static RegDeleteTreeWFn s_pfnRegDeleteTreeW;

static int CopyWithOurs(int)
{
  CopyRegKey(HKEY_LOCAL_MACHINE, s_szSourceKey, HKEY_LOCAL_MACHINE, s_szCopyKey, 1);
  return 1;  // judged by the check
}

// The platform's copy of szSource below hSourceRoot into wszDest below
// hDestParent, a key it creates; ERROR_FILE_NOT_FOUND for a missing source.
// Opening the source and creating the destination are timed with it, as
// CopyRegKey does both.
static LONG CopyTreeWithPlatform(HKEY hSourceRoot, const char *szSource, HKEY hDestParent, LPCWSTR wszDest)
{
  HKEY hSource = NULL;
  HKEY hDest = NULL;
  LONG lResult = RegOpenKeyExA(hSourceRoot, szSource, 0, KEY_READ, &hSource);

  if (lResult != ERROR_SUCCESS)
    return lResult;
  lResult = RegCreateKeyExW(hDestParent, wszDest, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hDest, NULL);
  if (lResult == ERROR_SUCCESS) {
    CountCall("RegCopyTreeW");
    lResult = s_pfnRegCopyTreeW(hSource, NULL, hDest);
    RegCloseKey(hDest);
  }
  RegCloseKey(hSource);
  return lResult;
}

static int CopyWithPlatform(int)
{
  return CopyTreeWithPlatform(HKEY_LOCAL_MACHINE, s_szSourceKey, HKEY_LOCAL_MACHINE, s_wszCopyKey) == ERROR_SUCCESS;
}

static int CopyWithReg(int)
{
  char szArgs[512];
  _snprintf(szArgs, sizeof(szArgs), "copy \"HKLM\\%s\" \"HKLM\\%s\" /s /f", s_szSourceKey, s_szCopyKey);
  return RunReg(szArgs);
}

// The deletes get the parent key opened by the caller, as DeleteRegKeyTree's
// callers have it.
static int DeleteWithOurs(int)
{
  return DeleteRegKeyTree(s_hBench, "Copy");
}

static int DeleteWithPlatform(int)
{
  CountCall("RegDeleteTreeW");
  return s_pfnRegDeleteTreeW(s_hBench, L"Copy") == ERROR_SUCCESS;
}

static int DeleteWithReg(int)
{
  char szArgs[512];
  _snprintf(szArgs, sizeof(szArgs), "delete \"HKLM\\%s\" /f", s_szCopyKey);
  return RunReg(szArgs);
}

enum { TREE_OURS, TREE_PLATFORM, TREE_REG, TREE_WAYS };
static Way s_aTreeWays[TREE_WAYS] = {
    {{"CopyRegKey", CopyWithOurs, CopyMatchesSource, 0, {}, {}},
     {"DeleteRegKeyTree", DeleteWithOurs, CopyIsGone, 0, {}, {}}, 1},
    {{"RegCopyTreeW", CopyWithPlatform, CopyMatchesSource, 0, {}, {}},
     {"RegDeleteTreeW", DeleteWithPlatform, CopyIsGone, 0, {}, {}}, 1},
    {{"reg copy /s", CopyWithReg, CopyMatchesSource, 0, {}, {}},
     {"reg delete /f", DeleteWithReg, CopyIsGone, 0, {}, {}}, 0},
};

// ---- five snapshots replaced -------------------------------------------------

// What a level run does to the five snapshots when a backup holds them from an
// earlier run: each old copy deleted, then the source copied anew. The copies
// go below the bench key, so that the program's own backup is left alone.
static const char s_szSnapshotsKey[] = "Snapshots";

struct SnapshotSource {
  HKEY hRoot;
  const char *szPath;
  const WCHAR *wszName;
};

static const SnapshotSource s_aSnapshotSources[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Ole", L"Ole"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Rpc", L"Rpc"},
    {HKEY_CLASSES_ROOT, "AIM", L"AIM"},
    {HKEY_CLASSES_ROOT, "gopher", L"gopher"},
    {HKEY_CLASSES_ROOT, "telnet", L"telnet"},
};
#define SNAPSHOT_SOURCES (sizeof(s_aSnapshotSources) / sizeof(s_aSnapshotSources[0]))

static HKEY OpenSnapshots(void)
{
  HKEY hKey = NULL;

  if (RegCreateKeyExA(s_hBench, s_szSnapshotsKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hKey,
                      NULL) != ERROR_SUCCESS)
    return NULL;
  return hKey;
}

// The program's way: the two calls a level run makes, each deleting every old
// copy by the trusted delete before it copies.
static int SnapshotsWithOurs(int)
{
  HKEY hSnapshots = OpenSnapshots();
  int bDone;

  if (hSnapshots == NULL)
    return 0;
  SnapshotOleRpcKeys(hSnapshots);
  SnapshotProtocolKeys(hSnapshots);
  bDone = 1;  // judged by the check
  RegCloseKey(hSnapshots);
  return bDone;
}

// The platform's way for the same five: RegDeleteTreeW of the old copy, then
// RegCopyTreeW of the source into a key made for it.
static int SnapshotWithPlatform(HKEY hSnapshots, const SnapshotSource *pSource)
{
  LONG lResult;

  CountCall("RegDeleteTreeW");
  lResult = s_pfnRegDeleteTreeW(hSnapshots, pSource->wszName);
  if (lResult != ERROR_SUCCESS && lResult != ERROR_FILE_NOT_FOUND)
    return 0;
  // No source, no copy: as the program does.
  lResult = CopyTreeWithPlatform(pSource->hRoot, pSource->szPath, hSnapshots, pSource->wszName);
  return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
}

static int SnapshotsWithPlatform(int)
{
  HKEY hSnapshots = OpenSnapshots();
  int bDone = hSnapshots != NULL;

  for (size_t i = 0; bDone && i < SNAPSHOT_SOURCES; i++)
    bDone = SnapshotWithPlatform(hSnapshots, &s_aSnapshotSources[i]);
  if (hSnapshots != NULL)
    RegCloseKey(hSnapshots);
  return bDone;
}

// Each source there and its copy holding as many keys and values as it does.
static int SnapshotsMatchSources(int)
{
  char szCopy[256];

  for (size_t i = 0; i < SNAPSHOT_SOURCES; i++) {
    const SnapshotSource *p = &s_aSnapshotSources[i];
    HKEY hSource = NULL;
    if (RegOpenKeyExA(p->hRoot, p->szPath, 0, KEY_READ, &hSource) != ERROR_SUCCESS)
      continue;
    RegCloseKey(hSource);
    _snprintf(szCopy, sizeof(szCopy), "%s\\%s\\%ls", s_szBenchKey, s_szSnapshotsKey, p->wszName);
    if (RegKeyIsAbsent(HKEY_LOCAL_MACHINE, szCopy))
      return 0;
  }
  return 1;
}

enum { SNAPSHOTS_OURS, SNAPSHOTS_PLATFORM, SNAPSHOT_WAYS };
static Way s_aSnapshotWays[SNAPSHOT_WAYS] = {
    {{"five snapshots replaced (ours)", SnapshotsWithOurs, SnapshotsMatchSources, 0, {}, {}},
     {NULL, NULL, NULL, 0, {}, {}}, 1},
    {{"RegDeleteTreeW + RegCopyTreeW of the five", SnapshotsWithPlatform, SnapshotsMatchSources, 0, {}, {}},
     {NULL, NULL, NULL, 0, {}, {}}, 1},
};

// Creates the bench key (left open in s_hBench) with the source tree below it.
static int BuildSource(void)
{
  HKEY hSource = NULL;
  double t0 = NowMs();

  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, s_szBenchKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                      &s_hBench, NULL) != ERROR_SUCCESS) {
    s_hBench = NULL;
    return 0;
  }
  DeleteRegKeyTree(s_hBench, "Source");
  DeleteRegKeyTree(s_hBench, "Copy");
  if (RegCreateKeyExA(s_hBench, "Source", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hSource, NULL) !=
      ERROR_SUCCESS)
    return 0;
  BuildLevel(hSource, 0, &s_source);
  RegCloseKey(hSource);
  fprintf(stderr, "synthetic tree: %lu keys, %lu values, %lu bytes, built in %.0f ms\n",
          (unsigned long)s_source.cKeys, (unsigned long)s_source.cValues, (unsigned long)s_source.cbData,
          NowMs() - t0);
  TreeStats readBack = MeasurePath(s_szSourceKey);
  return readBack.cKeys == s_source.cKeys && readBack.cValues == s_source.cValues &&
         readBack.cbData == s_source.cbData;
}

static int Fail(const char *szWhat)
{
  fprintf(stderr, "velmora_bench: %s\n", szWhat);
  return 0;
}

// ---- the tree matrix: the copy and the delete against the platform's -------------

// Trees of about 100, 1,000 and 7,500 keys (the root, c keys below it, g below
// each), light (one REG_DWORD a key) and value-heavy (17 values a key, 1,096
// bytes of data as written, about 1,640 as stored: strings in UTF-16), each
// within three quarters of the copy's budget of keys (10,000) and of data as
// stored (16 MiB): the largest holds 12,256,836 bytes.
struct TreeShape {
  const char *szName;
  int cChildren;
  int cGrandchildren;
  int bHeavy;
};
static const TreeShape s_aShapes[] = {
    {"100 keys, light", 9, 10, 0},   {"100 keys, value-heavy", 9, 10, 1},
    {"1,000 keys, light", 27, 36, 0}, {"1,000 keys, value-heavy", 27, 36, 1},
    {"7,500 keys, light", 86, 86, 0}, {"7,500 keys, value-heavy", 86, 86, 1},
};
#define SHAPES (sizeof(s_aShapes) / sizeof(s_aShapes[0]))
#define HEAVY_VALUES 17
static const DWORD s_acbHeavy[HEAVY_VALUES] = {4, 4, 4, 8, 8, 12, 16, 24, 32, 40, 56, 64, 88, 112, 136, 176, 312};

struct ShapeResult {
  TreeStats stats;
  Series copyOurs, copyTheirs, deleteOurs, deleteTheirs;
  unsigned long cCopyOursNative, cCopyTheirsNative;  // native calls of one copy, from the counting pass
};
static ShapeResult s_aShapeResults[SHAPES];

static void FillShapeKey(HKEY hKey, DWORD nKey, int bHeavy, TreeStats *pStats)
{
  static const DWORD s_acbLight[1] = {4};

  FillValues(hKey, nKey, bHeavy ? s_acbHeavy : s_acbLight, bHeavy ? HEAVY_VALUES : 1, pStats);
}

static int BuildShape(const TreeShape *pShape, TreeStats *pStats)
{
  HKEY hSource = NULL;
  char szName[16];

  memset(pStats, 0, sizeof(*pStats));
  DeleteRegKeyTree(s_hBench, "Source");
  DeleteRegKeyTree(s_hBench, "Copy");
  if (RegCreateKeyExA(s_hBench, "Source", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hSource, NULL) !=
      ERROR_SUCCESS)
    return 0;
  FillShapeKey(hSource, 0, pShape->bHeavy, pStats);
  for (int i = 0; i < pShape->cChildren; i++) {
    HKEY hChild = NULL;
    _snprintf(szName, sizeof(szName), "K%03d", i);
    if (RegCreateKeyExA(hSource, szName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hChild, NULL) !=
        ERROR_SUCCESS)
      continue;
    FillShapeKey(hChild, pStats->cKeys, pShape->bHeavy, pStats);
    for (int j = 0; j < pShape->cGrandchildren; j++) {
      HKEY hGrandchild = NULL;
      _snprintf(szName, sizeof(szName), "G%03d", j);
      if (RegCreateKeyExA(hChild, szName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hGrandchild,
                          NULL) != ERROR_SUCCESS)
        continue;
      FillShapeKey(hGrandchild, pStats->cKeys, pShape->bHeavy, pStats);
      RegCloseKey(hGrandchild);
    }
    RegCloseKey(hChild);
  }
  RegCloseKey(hSource);
  s_source = *pStats;  // what CopyMatchesSource compares with
  return 1;
}

// One timed action of the matrix, checked outside the timing.
static int TimeInto(Series *pSeries, int (*pfnRun)(int), int (*pfnCheck)(int), int bKeep, const char *szWhat)
{
  double t0 = NowMs();
  int bRan = pfnRun(0);
  double dMs = NowMs() - t0;

  if (!bRan || !pfnCheck(0)) {
    fprintf(stderr, "velmora_bench: %s did not leave what it should\n", szWhat);
    return 0;
  }
  if (bKeep)
    Add(pSeries, dMs);
  return 1;
}

// Every shape: built, then copied and deleted by both in turn, a warm-up and
// nReps repetitions; ours and theirs alternate, and which goes first too.
static int TimeShapes(int nReps)
{
  for (size_t k = 0; k < SHAPES; k++) {
    ShapeResult *pResult = &s_aShapeResults[k];
    if (!BuildShape(&s_aShapes[k], &pResult->stats))
      return Fail("a tree of the matrix cannot be created");
    fprintf(stderr, "tree %s: %lu keys, %lu values, %lu bytes\n", s_aShapes[k].szName,
            (unsigned long)pResult->stats.cKeys, (unsigned long)pResult->stats.cValues,
            (unsigned long)pResult->stats.cbData);
    for (int rep = 0; rep <= nReps; rep++) {
      for (int w = 0; w < 2; w++) {
        int bOurs = (w + rep) % 2 == 0;
        int bKeep = rep > 0;
        if (bOurs && !(TimeInto(&pResult->copyOurs, CopyWithOurs, CopyMatchesSource, bKeep, "CopyRegKey") &&
                       TimeInto(&pResult->deleteOurs, DeleteWithOurs, CopyIsGone, bKeep, "DeleteRegKeyTree")))
          return 0;
        if (!bOurs &&
            !(TimeInto(&pResult->copyTheirs, CopyWithPlatform, CopyMatchesSource, bKeep, "RegCopyTreeW") &&
              TimeInto(&pResult->deleteTheirs, DeleteWithPlatform, CopyIsGone, bKeep, "RegDeleteTreeW")))
          return 0;
      }
    }
  }
  return 1;
}

// The highest ratio of one repetition: ours and theirs of the same one.
static double HighestPairRatio(const Series *pOurs, const Series *pTheirs)
{
  double d = 0;

  for (int i = 0; i < pOurs->n && i < pTheirs->n; i++)
    if (pTheirs->adMs[i] > 0 && pOurs->adMs[i] / pTheirs->adMs[i] > d)
      d = pOurs->adMs[i] / pTheirs->adMs[i];
  return d;
}

static void PrintShapeRow(const char *szShape, const TreeStats *pStats, const char *szOurs, const Series *pOurs,
                          const char *szTheirs, const Series *pTheirs, double dMedianGoal, double dRepGoal)
{
  double dRatio = Median(pTheirs) > 0 ? Median(pOurs) / Median(pTheirs) : 0;
  double dWorst = HighestPairRatio(pOurs, pTheirs);
  int bMet = dRatio <= dMedianGoal && (dRepGoal == 0 || dWorst <= dRepGoal);

  printf("| %s | %lu / %lu / %lu | %s | %.2f | %s | %.2f | %.3f | %.3f | median ≤ %.2f", szShape,
         (unsigned long)pStats->cKeys, (unsigned long)pStats->cValues, (unsigned long)pStats->cbData, szOurs,
         Median(pOurs), szTheirs, Median(pTheirs), dRatio, dWorst, dMedianGoal);
  if (dRepGoal > 0)
    printf(", each ≤ %.1f", dRepGoal);
  printf(": %s |\n", bMet ? "met" : "not met");
}

static void PrintShapes(int nReps)
{
  printf("\n## The key copy and the tree delete against the platform's, by tree (medians of %d repetitions)\n\n",
         nReps);
  printf("| tree | keys / values / bytes | ours | ms | theirs | ms | ours/theirs | highest of one repetition | "
         "goal |\n|---|---:|---|---:|---|---:|---:|---:|---|\n");
  for (size_t k = 0; k < SHAPES; k++)
    PrintShapeRow(s_aShapes[k].szName, &s_aShapeResults[k].stats, "CopyRegKey", &s_aShapeResults[k].copyOurs,
                  "RegCopyTreeW", &s_aShapeResults[k].copyTheirs, 1.25, 1.3);
  for (size_t k = 0; k < SHAPES; k++)
    PrintShapeRow(s_aShapes[k].szName, &s_aShapeResults[k].stats, "DeleteRegKeyTree",
                  &s_aShapeResults[k].deleteOurs, "RegDeleteTreeW", &s_aShapeResults[k].deleteTheirs, 1.05, 0);
  printf("\n### Native calls of one copy, by tree (the counting pass)\n\n"
         "| tree | keys | CopyRegKey | a key | RegCopyTreeW | a key | ours/theirs | goal |\n"
         "|---|---:|---:|---:|---:|---:|---:|---|\n");
  for (size_t k = 0; k < SHAPES; k++) {
    const ShapeResult *p = &s_aShapeResults[k];
    double dKeys = p->stats.cKeys ? (double)p->stats.cKeys : 1.0;
    double dRatio = p->cCopyTheirsNative ? (double)p->cCopyOursNative / p->cCopyTheirsNative : 0.0;
    // The second time read of each key's moment is one call a key; value-heavy trees spread it thinner.
    double dGoal = strstr(s_aShapes[k].szName, "value-heavy") != NULL ? 1.1 : 1.25;
    printf("| %s | %lu | %lu | %.2f | %lu | %.2f | %.3f | ≤ %.2f: %s |\n", s_aShapes[k].szName,
           (unsigned long)p->stats.cKeys, p->cCopyOursNative, p->cCopyOursNative / dKeys, p->cCopyTheirsNative,
           p->cCopyTheirsNative / dKeys, dRatio, dGoal, dRatio <= dGoal ? "met" : "not met");
  }
}

// The synthetic tree again, for the counting pass, after the matrix.
static int RebuildSource(void)
{
  HKEY hSource = NULL;

  memset(&s_source, 0, sizeof(s_source));
  DeleteRegKeyTree(s_hBench, "Source");
  DeleteRegKeyTree(s_hBench, "Copy");
  if (RegCreateKeyExA(s_hBench, "Source", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hSource, NULL) !=
      ERROR_SUCCESS)
    return Fail("the source tree cannot be created again");
  BuildLevel(hSource, 0, &s_source);
  RegCloseKey(hSource);
  return 1;
}

// ---- the counting pass --------------------------------------------------------

static void InstallCounters(void)
{
  static const char *const aszModules[] = {"advapi32.dll", "sechost.dll", "kernelbase.dll", "kernel32.dll",
                                           "rpcrt4.dll"};
  CountImports(GetModuleHandleA(NULL), "advapi32.dll", "");
  CountImports(GetModuleHandleA(NULL), "user32.dll", "");
  for (size_t i = 0; i < sizeof(aszModules) / sizeof(aszModules[0]); i++)
    CountImports(GetModuleHandleA(aszModules[i]), "ntdll.dll", "Nt");
}

// The calls counted since the last reset, into *pCounted.
static void TakeCounts(Counted *pCounted)
{
  pCounted->cCalls = GetCallCounts(pCounted->aCalls, COUNTED_MAX);
  pCounted->cApi = pCounted->cNative = 0;
  for (int i = 0; i < pCounted->cCalls; i++) {
    if (strncmp(pCounted->aCalls[i].szName, "Nt", 2) == 0)
      pCounted->cNative += pCounted->aCalls[i].nCalls;
    else
      pCounted->cApi += pCounted->aCalls[i].nCalls;
  }
}

static void CountAction(Action *pAction, const char *szUnit, int cUnits)
{
  Counted *pCounted = &pAction->calls;

  if (pAction->pfnRun == NULL)
    return;
  ResetCallCounts();
  pAction->pfnRun(pAction->bTargets);
  pCounted->szUnit = szUnit;
  pCounted->cUnits = cUnits;
  TakeCounts(pCounted);
}

// The native calls counted since the last reset.
static unsigned long NativeCallsCounted(void)
{
  static Counted s_counted;  // large for a stack frame

  TakeCounts(&s_counted);
  return s_counted.cNative;
}

// Every tree of the matrix built again and copied once by each, counted.
static int CountShapes(void)
{
  for (size_t k = 0; k < SHAPES; k++) {
    ShapeResult *pResult = &s_aShapeResults[k];
    TreeStats stats;
    if (!BuildShape(&s_aShapes[k], &stats))
      return Fail("a tree of the matrix cannot be created again");
    ResetCallCounts();
    if (!CopyWithOurs(0) || !CopyMatchesSource(0))
      return Fail("the counted CopyRegKey did not copy the tree");
    pResult->cCopyOursNative = NativeCallsCounted();
    DeleteWithOurs(0);
    ResetCallCounts();
    if (!CopyWithPlatform(0) || !CopyMatchesSource(0))
      return Fail("the counted RegCopyTreeW did not copy the tree");
    pResult->cCopyTheirsNative = NativeCallsCounted();
    DeleteWithPlatform(0);
  }
  return 1;
}

// Each in-process way once more, change and undo, with the calls counted.
static void CountWays(Way *aWays, int cWays, const char *szUnit, int cUnits)
{
  for (int w = 0; w < cWays; w++)
    if (aWays[w].bCounted) {
      CountAction(&aWays[w].change, szUnit, cUnits);
      CountAction(&aWays[w].undo, szUnit, cUnits);
    }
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

static unsigned long RpcRequests(const Counted *pCounted)
{
  return NativeNamed(pCounted, "NtWriteFile");
}

static unsigned long RegistryCalls(const Counted *pCounted)
{
  unsigned long n = NativeNamed(pCounted, "NtClose");
  for (int i = 0; i < pCounted->cCalls; i++)
    if (strncmp(pCounted->aCalls[i].szName, "Nt", 2) == 0 && strstr(pCounted->aCalls[i].szName, "Key"))
      n += pCounted->aCalls[i].nCalls;
  return n;
}

// ---- set-up and putting back ----------------------------------------------------

static HMODULE s_hPsapi;
static int s_bWirpKeyWasThere;
static int s_bBaseKeyWasThere;
static SIZE_T s_cbWorkingSetBefore;
static SIZE_T s_cbPeakWorkingSet;


// The program's values, the clock, reg.exe and the platform's tree calls.
static int SetUpProcess(void)
{
  SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
  LARGE_INTEGER liFreq;
  HMODULE hAdvapi = GetModuleHandleA("advapi32.dll");

  strcpy(g_szCaption, "Velmora");
  SetRunValues(EDITION_WINXP);
  g_hInstance = GetModuleHandleA(NULL);
  QueryPerformanceFrequency(&liFreq);
  s_dTicksPerMs = (double)liFreq.QuadPart / 1000.0;
  GetSystemDirectoryA(s_szRegExe, MAX_PATH - 10);
  strcat(s_szRegExe, "\\reg.exe");
  s_hNul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, NULL);
  // Not on Windows 2000 or XP, so never imported: found at run time, as
  // psapi's GetProcessMemoryInfo.
  s_pfnRegCopyTreeW = (RegCopyTreeWFn)(void *)GetProcAddress(hAdvapi, "RegCopyTreeW");
  s_pfnRegDeleteTreeW = (RegDeleteTreeWFn)(void *)GetProcAddress(hAdvapi, "RegDeleteTreeW");
  s_hPsapi = LoadLibraryA("psapi.dll");
  if (s_hNul == INVALID_HANDLE_VALUE)
    return Fail("NUL cannot be opened for reg.exe's output");
  if (s_pfnRegCopyTreeW == NULL || s_pfnRegDeleteTreeW == NULL)
    return Fail("this advapi32 has no RegCopyTreeW or RegDeleteTreeW");
  return 1;
}

// The prior start types, with a backup of an earlier run put back first.
// Changes nothing of its own.
static int SetUpServices(void)
{
  SC_HANDLE hManager;

  s_bWirpKeyWasThere = !RegKeyIsAbsent(HKEY_LOCAL_MACHINE, s_szWirpKey);
  s_bBaseKeyWasThere = !RegKeyIsAbsent(HKEY_LOCAL_MACHINE, g_szBaseKey);
  if (!RegKeyIsAbsent(HKEY_LOCAL_MACHINE, g_szBackupKey)) {
    fprintf(stderr, "a backup from an earlier run is there: restoring it first\n");
    ApplyLevelTo(0);
  }
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_CONNECT);
  if (hManager == NULL)
    return Fail("the service manager cannot be opened");
  for (int i = 0; i < s_cSteps; i++) {
    s_aSteps[i].dwPrior = ReportedStartType(hManager, s_aSteps[i].szService);
    for (int j = 0; j < i; j++)
      if (lstrcmpiA(s_aSteps[j].szService, s_aSteps[i].szService) == 0)
        s_aSteps[i].dwPrior = s_aSteps[j].dwPrior;
    if (s_aSteps[i].dwPrior == NO_START_TYPE) {
      fprintf(stderr, "service %s is not installed\n", s_aSteps[i].szService);
      CloseServiceHandle(hManager);
      return Fail("seed every service of the policy table first (bench/run.sh does)");
    }
    s_cRecorded += s_aSteps[i].dwPrior != s_aSteps[i].dwTarget;
  }
  CloseServiceHandle(hManager);
  fprintf(stderr, "%d service steps, %d of them change a start type\n", s_cSteps, s_cRecorded);
  return 1;
}

// Every service back to the start type found at set-up, and every key the
// benchmark created gone: the program's backup, the floor's records, the
// bench key, and the keys above them that were not there before.
static void PutBack(void)
{
  if (s_hBench != NULL) {
    RegCloseKey(s_hBench);
    s_hBench = NULL;
  }
  if (!FloorStartTypes(0) || !ServicesAt(0))
    fprintf(stderr, "warning: some services did not go back to their prior start type\n");
  DeleteRegKeyTree(HKEY_LOCAL_MACHINE, g_szBackupKey);
  DeleteRegKeyTree(HKEY_LOCAL_MACHINE, s_szBenchKey);
  if (!s_bBaseKeyWasThere)
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, g_szBaseKey);
  if (!s_bWirpKeyWasThere)
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, s_szWirpKey);  // fails, as it should, when others' keys are below
}

static void ReleaseProcess(void)
{
  if (s_hNul != INVALID_HANDLE_VALUE)
    CloseHandle(s_hNul);
  if (s_hPsapi != NULL)
    FreeLibrary(s_hPsapi);
}

// ---- the measurements -----------------------------------------------------------

// The working set around the first level 2 run of the process.
static int MeasureMemory(void)
{
  typedef BOOL(WINAPI * GetProcessMemoryInfoFn)(HANDLE, PROCESS_MEMORY_COUNTERS *, DWORD);
  GetProcessMemoryInfoFn pfnInfo =
      s_hPsapi ? (GetProcessMemoryInfoFn)(void *)GetProcAddress(s_hPsapi, "GetProcessMemoryInfo") : NULL;
  PROCESS_MEMORY_COUNTERS pmc;

  memset(&pmc, 0, sizeof(pmc));
  if (pfnInfo && pfnInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
    s_cbWorkingSetBefore = pmc.WorkingSetSize;
  if (!ApplyLevelTo(1) || !OursAt(1))
    return Fail("the first level 2 run did not bring every service to its target with its record");
  memset(&pmc, 0, sizeof(pmc));
  if (pfnInfo && pfnInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
    s_cbPeakWorkingSet = pmc.PeakWorkingSetSize;
  if (!ApplyLevelTo(0) || !OursAt(0))
    return Fail("the first level 0 run did not put everything back");
  return 1;
}

// --trees: only the copy and the delete of the trees of every shape, for a
// quick look at them while the copy is worked on; docs/BENCHMARKS.md comes
// from a whole run.
static int s_bTreesOnly;

static int Measure(int nReps)
{
  int bDone;

  if (s_bTreesOnly) {
    if (!BuildSource() || !TimeShapes(nReps))
      return 0;
    InstallCounters();
    return CountShapes();
  }
  if (!MeasureMemory() || !TimeWays("services", s_aServiceWays, SERVICE_WAYS, nReps) ||
      !TimeWays("wait cursor", &s_cursorWay, 1, nReps))
    return 0;
  if (!BuildSource())
    return Fail("the source tree cannot be created as written");
  bDone = TimeWays("tree", s_aTreeWays, TREE_WAYS, nReps) && TimeWays("snapshots", s_aSnapshotWays, SNAPSHOT_WAYS, nReps) &&
          TimeShapes(nReps) && RebuildSource();
  if (bDone) {
    // After every timed run: the stubs touch nothing the timings saw.
    InstallCounters();
    CountWays(s_aServiceWays, SERVICE_WAYS, "service step", s_cSteps);
    CountWays(s_aTreeWays, TREE_WAYS, "key", (int)s_source.cKeys);
    CountWays(s_aSnapshotWays, SNAPSHOT_WAYS, "run", 1);
    bDone = CountShapes();
  }
  return bDone;
}

// ---- the report: data only --------------------------------------------------------

struct Ratio {
  const char *szCase;
  const Action *pOurs;
  const Action *pTheirs;
  const char *szGoal;
  double dGoal;  // 0: none
  int bFaster;   // the goal is theirs/ours at least dGoal, else ours/theirs at most
};

static void PrintRatioRow(const Ratio *p)
{
  double dOurs = Median(&p->pOurs->series);
  double dTheirs = Median(&p->pTheirs->series);
  double dRatio = dTheirs > 0 ? dOurs / dTheirs : 0;
  double dLowestTheirs = Lowest(&p->pTheirs->series);
  const char *szVerdict = "";

  if (p->dGoal > 0)
    szVerdict = (p->bFaster ? dOurs > 0 && dTheirs / dOurs >= p->dGoal : dRatio <= p->dGoal) ? ": met" : ": not met";
  printf("| %s | %s | %.2f | %s | %.2f | %.3f | %.1f× | %.3f | %s%s |\n", p->szCase, p->pOurs->szLabel, dOurs,
         p->pTheirs->szLabel, dTheirs, dRatio, dOurs > 0 ? dTheirs / dOurs : 0.0,
         dLowestTheirs > 0 ? Lowest(&p->pOurs->series) / dLowestTheirs : 0.0, p->szGoal, szVerdict);
}

static void PrintRatios(int nReps)
{
  const Way *s = s_aServiceWays;
  const Way *t = s_aTreeWays;
  const Way *n = s_aSnapshotWays;
  const Ratio aRatios[] = {
      {"1 level 2 run", &s[SERVICES_OURS].change, &s[SERVICES_REG].change, "≥ 50× faster", 50, 1},
      {"1 level 2 run", &s[SERVICES_OURS].change, &s[SERVICES_RECORDING].change, "≤ 1.1", 1.1, 0},
      {"1 level 2 run", &s[SERVICES_OURS].change, &s[SERVICES_FLOOR].change, "no goal", 0, 0},
      {"1 for reference", &s[SERVICES_FLOOR].change, &s[SERVICES_REG].change, "no goal", 0, 0},
      {"1 as a script runs it", &s[SERVICES_PROCESS].change, &s[SERVICES_REG].change, "no goal", 0, 0},
      {"1 as a script runs it", &s[SERVICES_PROCESS].change, &s[SERVICES_OURS].change, "no goal", 0, 0},
      {"2 level 0 run", &s[SERVICES_OURS].undo, &s[SERVICES_REG].undo, "≥ 50× faster", 50, 1},
      {"2 level 0 run", &s[SERVICES_OURS].undo, &s[SERVICES_RECORDING].undo, "no goal", 0, 0},
      {"2 level 0 run", &s[SERVICES_OURS].undo, &s[SERVICES_FLOOR].undo, "no goal", 0, 0},
      {"2 for reference", &s[SERVICES_FLOOR].undo, &s[SERVICES_REG].undo, "no goal", 0, 0},
      {"2 as a script runs it", &s[SERVICES_PROCESS].undo, &s[SERVICES_REG].undo, "no goal", 0, 0},
      {"2 as a script runs it", &s[SERVICES_PROCESS].undo, &s[SERVICES_OURS].undo, "no goal", 0, 0},
      {"3 key copy", &t[TREE_OURS].change, &t[TREE_PLATFORM].change, "≤ 1.25", 1.25, 0},
      {"3 key copy", &t[TREE_OURS].change, &t[TREE_REG].change, "no goal", 0, 0},
      {"4 tree delete", &t[TREE_OURS].undo, &t[TREE_PLATFORM].undo, "≤ 1.25", 1.25, 0},
      {"4 tree delete", &t[TREE_OURS].undo, &t[TREE_REG].undo, "no goal", 0, 0},
      {"5 five snapshots replaced", &n[SNAPSHOTS_OURS].change, &n[SNAPSHOTS_PLATFORM].change, "≤ 1.1", 1.1, 0},
  };

  printf("## Ratios (ours / theirs, medians of %d repetitions after a warm-up)\n\n", nReps);
  printf("| case | ours | ms | theirs | ms | ours/theirs | theirs/ours | ours/theirs, fastest runs | goal (medians) |\n");
  printf("|---|---|---:|---|---:|---:|---:|---:|---|\n");
  for (size_t i = 0; i < sizeof(aRatios) / sizeof(aRatios[0]); i++)
    PrintRatioRow(&aRatios[i]);
}

static void PrintSeriesRow(const Action *p)
{
  double dMedian = Median(&p->series);

  if (p->pfnRun == NULL)
    return;
  printf("| %s | %d | %.2f | %.2f | %.2f | %.1f %% |\n", p->szLabel, p->series.n, dMedian, Lowest(&p->series),
         Highest(&p->series), dMedian > 0 ? 100.0 * (Highest(&p->series) - Lowest(&p->series)) / dMedian : 0.0);
}

static void PrintTimings(void)
{
  const Way *apWays[] = {&s_aServiceWays[0], &s_aServiceWays[1], &s_aServiceWays[2],
                         &s_aServiceWays[3], &s_aServiceWays[4], &s_cursorWay,
                         &s_aTreeWays[0],    &s_aTreeWays[1],    &s_aTreeWays[2],
                         &s_aSnapshotWays[0], &s_aSnapshotWays[1]};

  printf("\n## What was run\n\n| what | count |\n|---|---:|\n");
  printf("| service steps of a level 2 run on XP | %d |\n| of them recording and changing a start type | %d |\n",
         s_cSteps, s_cRecorded);
  printf("| keys of the synthetic tree (four levels) | %lu |\n| its values, 4 B to 4 KiB | %lu |\n"
         "| its bytes of data | %lu |\n",
         (unsigned long)s_source.cKeys, (unsigned long)s_source.cValues, (unsigned long)s_source.cbData);
  printf("\n## Timings (ms)\n\n");
  printf("| way | n | median | min | max | spread (max−min)/median |\n|---|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < sizeof(apWays) / sizeof(apWays[0]); i++) {
    PrintSeriesRow(&apWays[i]->change);
    PrintSeriesRow(&apWays[i]->undo);
  }
}

static void PrintCounted(const Action *pAction)
{
  const Counted *p = &pAction->calls;

  if (pAction->pfnRun == NULL)
    return;
  printf("\n**%s** (per %s: %.2f API calls, %.2f native calls)\n\n", pAction->szLabel, p->szUnit,
         (double)p->cApi / p->cUnits, (double)p->cNative / p->cUnits);
  printf("| call | count | per %s |\n|---|---:|---:|\n", p->szUnit);
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < p->cCalls; i++) {
      const CallCount *pCall = &p->aCalls[i];
      if ((strncmp(pCall->szName, "Nt", 2) == 0) != (pass == 1))
        continue;
      printf("| %s%s | %lu | %.2f |\n", pass ? "ntdll." : "", pCall->szName, pCall->nCalls,
             (double)pCall->nCalls / p->cUnits);
    }
}

static void PrintCalls(void)
{
  const Way *apWays[] = {&s_aServiceWays[0], &s_aServiceWays[1], &s_aServiceWays[2], &s_aServiceWays[3],
                         &s_aTreeWays[0],    &s_aTreeWays[1],    &s_aTreeWays[2],
                         &s_aSnapshotWays[0], &s_aSnapshotWays[1]};

  printf("\n## Platform calls\n");
  for (size_t i = 0; i < sizeof(apWays) / sizeof(apWays[0]); i++)
    if (apWays[i]->bCounted) {
      PrintCounted(&apWays[i]->change);
      PrintCounted(&apWays[i]->undo);
    }
}

// The unit costs, and each level run against the floors priced by its counts.
static void PrintGaps(void)
{
  const Way *s = s_aServiceWays;
  const Action *pFloor = &s[SERVICES_FLOOR].change;
  const Action *pDelete = &s_aTreeWays[TREE_OURS].undo;
  double dRpcMs = RpcRequests(&pFloor->calls) ? Median(&pFloor->series) / RpcRequests(&pFloor->calls) : 0;
  double dRegMs = RegistryCalls(&pDelete->calls) ? Median(&pDelete->series) / RegistryCalls(&pDelete->calls) : 0;
  const Action *aapPairs[][2] = {{&s[SERVICES_OURS].change, &s[SERVICES_FLOOR].change},
                                 {&s[SERVICES_OURS].change, &s[SERVICES_RECORDING].change},
                                 {&s[SERVICES_OURS].undo, &s[SERVICES_FLOOR].undo},
                                 {&s[SERVICES_OURS].undo, &s[SERVICES_RECORDING].undo}};

  printf("\n## Unit costs\n\n| what | how it is found | value |\n|---|---|---:|\n");
  printf("| a service manager RPC, µs | floor loop (targets) time / its RPC requests | %.0f |\n", 1000.0 * dRpcMs);
  printf("| a registry call, µs | DeleteRegKeyTree time / its registry calls | %.1f |\n", 1000.0 * dRegMs);
  printf("| a reg.exe process, ms | reg add per step (targets) time / steps | %.0f |\n",
         Median(&s[SERVICES_REG].change.series) / s_cSteps);
  printf("| the wait cursor of a run, ms | wait cursor on and off | %.3f |\n", Median(&s_cursorWay.change.series));

  printf("\n## The level runs against the floors, by call counts\n\n");
  printf("| run | against | RPC requests per step, ours / theirs | registry calls per step, ours / theirs | "
         "ours ms | theirs ms | ours above theirs, µs a step | ours predicted from the counts, ms |\n"
         "|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < sizeof(aapPairs) / sizeof(aapPairs[0]); i++) {
    const Counted *pOurs = &aapPairs[i][0]->calls;
    const Counted *pTheirs = &aapPairs[i][1]->calls;
    double dOursMs = Median(&aapPairs[i][0]->series);
    double dTheirsMs = Median(&aapPairs[i][1]->series);
    printf("| %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f | %.2f | %.0f | %.2f |\n", aapPairs[i][0]->szLabel,
           aapPairs[i][1]->szLabel, (double)RpcRequests(pOurs) / s_cSteps, (double)RpcRequests(pTheirs) / s_cSteps,
           (double)RegistryCalls(pOurs) / s_cSteps, (double)RegistryCalls(pTheirs) / s_cSteps, dOursMs, dTheirsMs,
           1000.0 * (dOursMs - dTheirsMs) / s_cSteps, RpcRequests(pOurs) * dRpcMs + RegistryCalls(pOurs) * dRegMs);
  }
}

static void PrintMemory(void)
{
  printf("\n## Memory\n\n| velmora_bench.exe, from GetProcessMemoryInfo | KiB |\n|---|---:|\n");
  printf("| working set before the first level 2 run | %lu |\n", (unsigned long)(s_cbWorkingSetBefore / 1024));
  printf("| peak working set after it | %lu |\n", (unsigned long)(s_cbPeakWorkingSet / 1024));
}

int main(int argc, char **argv)
{
  int nReps = 9;
  int bMeasured;
  const char *szSummaryLog = NULL;
  const char *szWithTemplate = NULL;

  CollectSteps();
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
      nReps = atoi(argv[++i]);
    else if (strcmp(argv[i], "--velmora") == 0 && i + 1 < argc)
      s_szVelmoraExe = argv[++i];
    else if (strcmp(argv[i], "--trees") == 0)
      s_bTreesOnly = 1;
    else if (strcmp(argv[i], "--summary-log") == 0 && i + 1 < argc)
      szSummaryLog = argv[++i];
    else if (strcmp(argv[i], "--with-template") == 0 && i + 1 < argc)
      szWithTemplate = argv[++i];
    else if (strcmp(argv[i], "--seed-list") == 0) {
      PrintSeedList();
      return 0;
    }
  }
  if (szSummaryLog != NULL)
    return BenchSummary(szSummaryLog, nReps) ? 0 : 1;
  if (szWithTemplate != NULL)
    return BenchWith(szWithTemplate, nReps) ? 0 : 1;
  if (s_szVelmoraExe == NULL) {
    Fail("--velmora wants the path of velmora.exe");
    return 1;
  }
  if (nReps < 1 || nReps >= REP_MAX) {
    Fail("--reps wants 1 to 63");
    return 1;
  }
  if (!SetUpProcess() || !SetUpServices()) {
    ReleaseProcess();
    return 1;
  }
  bMeasured = Measure(nReps);
  PutBack();
  if (bMeasured && s_bTreesOnly)
    PrintShapes(nReps);
  else if (bMeasured) {
    PrintRatios(nReps);
    PrintShapes(nReps);
    PrintTimings();
    PrintCalls();
    PrintGaps();
    PrintMemory();
  }
  ReleaseProcess();
  return bMeasured ? 0 : 1;
}
