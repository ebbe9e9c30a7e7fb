// The administrator's cycle (harden to level 2, change to level 1, undo with
// level 0) with one platform call failing at a time, at every position of
// every run, with each error that call really gives on Windows for a key or
// service that exists. Whatever fails, no service is changed without its
// record, no record changes or vanishes before a complete restore, the run
// says honestly what it achieved, and the cycle finished undisturbed (with
// one more restore when the first was not complete) leaves the computer as it
// was before.
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "level.h"
#include "sequence.h"

namespace {

const int kCycle[] = {LEVEL_SINGLE, LEVEL_NETWORK, LEVEL_INSECURE};
const int kRunsInCycle = sizeof(kCycle) / sizeof(kCycle[0]);
const DWORD kNoStatus = 0xDEADBEEF;
const char kIncomplete[] = "Nicht alle \xC4nderungen konnten vorgenommen werden.";

const char *const kSnapshotSources[] = {"HKLM\\SOFTWARE\\Microsoft\\Ole", "HKLM\\SOFTWARE\\Microsoft\\Rpc",
                                        "HKCR\\AIM", "HKCR\\gopher", "HKCR\\telnet"};

typedef std::map<std::string, DWORD> Records;

// The call name of a log entry: everything before the first blank.
std::string CallName(const std::string &szEntry)
{
  return szEntry.substr(0, szEntry.find(' '));
}

// The errors a call gives on Windows for a key or service that exists and a
// buffer large enough; none for the calls that release what was taken, which
// do not fail that way.
std::vector<DWORD> RealisticErrors(const std::string &szCall)
{
  static const std::set<std::string> s_releases = {"RegCloseKey", "CloseServiceHandle", "UnlockServiceDatabase"};
  if (s_releases.count(szCall))
    return {};
  if (szCall == "ChangeServiceConfigA")
    return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_PARAMETER};
  if (szCall.compare(0, 3, "Reg") == 0 || szCall == "OpenSCManagerA" || szCall == "OpenServiceA" ||
      szCall == "QueryServiceConfigA" || szCall == "LockServiceDatabase")
    return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY};
  return {};  // not a registry or service call: outside the sweep
}

// Calls whose failure makes a service step (or the restore's walk) fail
// whatever else happens, so the run cannot be complete.
bool FailsAStep(const std::string &szEntry, int nLevel)
{
  std::string szCall = CallName(szEntry);
  std::string szBackup = std::string(BACKUP_KEY);
  if (szCall == "OpenSCManagerA" || szCall == "OpenServiceA" || szCall == "ChangeServiceConfigA")
    return true;
  if (szCall == "QueryServiceConfigA")
    return nLevel != LEVEL_INSECURE;
  if (szCall == "RegQueryValueExA")  // a record read
    return szEntry.compare(szCall.size() + 1, szBackup.size() + 2, szBackup + " [") == 0;
  if (szCall == "RegEnumValueA")  // the restore's walk over the records
    return nLevel == LEVEL_INSECURE && szEntry.compare(szCall.size() + 1, szBackup.size() + 2, szBackup + " #") == 0;
  return false;
}

// The start type the policy table gives szService at nLevel on XP, or
// 0xFFFFFFFF when the level does not step it.
std::map<std::string, DWORD> TargetsOnXp(int nLevel)
{
  std::map<std::string, DWORD> targets;
  for (int iGroup = 0; iGroup < g_cPolicyGroups; iGroup++) {
    const PolicyGroup &group = g_aPolicyTable[iGroup];
    if (!(group.fLevels & (1 << nLevel)) || (group.nEdition != EDITION_ANY && group.nEdition != EDITION_WINXP))
      continue;
    for (const char *const *psz = group.pszServices; *psz; psz++)
      targets[*psz] = (DWORD)group.nStartType;
  }
  return targets;
}

Records CurrentRecords()
{
  Records records;
  for (const std::string &szName : FakeRegValueNames(BACKUP_KEY)) {
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    if (FakeRegGetValue(BACKUP_KEY, szName, &dwType, &data) && dwType == REG_DWORD && data.size() == 4) {
      DWORD dwValue;
      memcpy(&dwValue, data.data(), 4);
      records[szName] = dwValue;
    }
  }
  return records;
}

// A registry subtree as keys and values, to set the machine up as a run of
// the cycle found it without making the runs before it again.
struct RegEntry {
  std::string szKey;
  bool bValue;
  std::string szName;  // of a value; a key's descriptor in SDDL
  DWORD dwType;
  std::vector<BYTE> data;
};

void CaptureTree(const std::string &szKey, std::vector<RegEntry> *pEntries)
{
  // With its descriptor: its owner decides which calls the store's check makes.
  pEntries->push_back({szKey, false, FakeRegKeySecurity(szKey), REG_NONE, {}});
  for (const std::string &szName : FakeRegValueNames(szKey)) {
    RegEntry entry = {szKey, true, szName, REG_NONE, {}};
    FakeRegGetValue(szKey, szName, &entry.dwType, &entry.data);
    pEntries->push_back(entry);
  }
  for (const std::string &szSubkey : FakeRegSubkeys(szKey))
    CaptureTree(szKey + "\\" + szSubkey, pEntries);
}

// What the cycle changes: start types and everything under Software\Wirp.
struct MachineState {
  ServiceSet startTypes;
  std::vector<RegEntry> store;
  std::string szDump;  // of HKLM and HKCR, to prove the state was set up exactly
};

const char kStoreRoot[] = "HKLM\\Software\\Wirp";

std::string WholeDump()
{
  return FakeRegDump("HKLM") + FakeRegDump("HKCR");
}

struct SweepFigures {
  unsigned long cFaults = 0;      // faults that struck
  unsigned long cViolations = 0;  // invariant violations
  unsigned long cExtraRestores = 0;
  unsigned long cCautiousRestores = 0;  // put everything back and removed the backup, yet not reported complete
  std::vector<std::string> firstViolations;  // the first few, for the failure message
};

class FaultSweepTest : public VelmoraTest {
 protected:
  // The XP workstation of the cycle: every service of the policy table
  // installed with start types 2, 3 and 4 in turn, the five snapshot sources
  // present, nothing stored yet.
  static ServiceSet PrepareMachine()
  {
    static const DWORD s_aStartTypes[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
    FakeReset();
    LoadProgramStrings();
    ComposeValues(EDITION_WINXP, LEVEL_SINGLE);
    ServiceSet services = InstallAllPolicyServices(SERVICE_DEMAND_START);
    size_t i = 0;
    for (auto &entry : services) {
      entry.second = s_aStartTypes[i++ % 3];
      FakeAddService(entry.first, entry.second);
    }
    static const BYTE s_abLaunch[20] = {1, 0, 4, 0x80, 0x30, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0};
    static const char s_szProtocols[] = "ncacn_ip_tcp\0ncacn_np\0";
    FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");
    FakeRegSetDword("HKLM\\SOFTWARE\\Microsoft\\Ole", "LegacyAuthenticationLevel", 2);
    FakeRegSetValue("HKLM\\SOFTWARE\\Microsoft\\Ole", "MachineLaunchRestriction", REG_BINARY, s_abLaunch,
                    sizeof(s_abLaunch));
    FakeRegSetValue("HKLM\\SOFTWARE\\Microsoft\\Rpc", "DCOM Protocols", REG_MULTI_SZ, s_szProtocols,
                    sizeof(s_szProtocols));
    FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Rpc\\ClientProtocols", "ncacn_np", "rpcrt4.dll");
    FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Rpc\\ClientProtocols", "ncacn_ip_tcp", "rpcrt4.dll");
    for (const char *szProtocol : {"AIM", "gopher", "telnet"}) {
      std::string szKey = std::string("HKCR\\") + szProtocol;
      FakeRegSetString(szKey, "", std::string("URL:") + szProtocol + " Protocol");
      FakeRegSetString(szKey, "URL Protocol", "");
      FakeRegSetDword(szKey, "EditFlags", 2);
      FakeRegSetString(szKey + "\\shell\\open\\command", "", std::string("C:\\") + szProtocol + ".exe \"%1\"");
    }
    return services;
  }

  static std::string SourcesDump()
  {
    std::string szDump;
    for (const char *szSource : kSnapshotSources)
      szDump += std::string(szSource) + "\n" + FakeRegDump(szSource);
    return szDump;
  }

  // One run as the main sequence makes it after the level dialog: the level
  // run, then what the user is told and "Status".
  static int RunLevel(int nLevel)
  {
    g_nLevel = nLevel;
    int nOutcome = ApplyLevel();
    FinishRun(nOutcome);
    return nOutcome;
  }

  static MachineState CaptureState(const ServiceSet &services)
  {
    MachineState state;
    state.startTypes = CurrentStartTypes(services);
    if (FakeRegKeyExists(kStoreRoot))
      CaptureTree(kStoreRoot, &state.store);
    state.szDump = WholeDump();
    return state;
  }

  // The machine as PrepareMachine leaves it, then brought to a captured state.
  static void SetUpState(const MachineState &state)
  {
    PrepareMachine();
    for (const auto &service : state.startTypes)
      FakeAddService(service.first, service.second);
    for (const RegEntry &entry : state.store) {
      if (entry.bValue) {
        FakeRegSetValue(entry.szKey, entry.szName, entry.dwType, entry.data.data(), (DWORD)entry.data.size());
      } else {
        FakeRegCreateKey(entry.szKey);
        FakeRegSetKeySecurity(entry.szKey, entry.szName);
      }
    }
  }

  // The undisturbed cycle: the machine before each run and the calls of each run.
  static void UndisturbedCycle(std::vector<MachineState> *pStates, std::vector<std::vector<std::string>> *pCalls)
  {
    const ServiceSet services = PrepareMachine();
    for (int iRun = 0; iRun < kRunsInCycle; iRun++) {
      pStates->push_back(CaptureState(services));
      FakeClearLog();
      EXPECT_EQ(RUN_COMPLETE, RunLevel(kCycle[iRun])) << "undisturbed run " << iRun + 1;
      pCalls->push_back(FakeCallLog());
    }
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY)) << "the undisturbed cycle left its backup";
  }

  // The cycle from run iDisturbed on, from the machine as the undisturbed
  // cycle found it there, with call nCall of that run failing with dwError
  // (nCall 0: no fault); each broken invariant is counted in *pFigures.
  static void RunCycle(const ServiceSet &before, const MachineState &state, int iDisturbed, unsigned long nCall,
                       const std::string &szCall, DWORD dwError, SweepFigures *pFigures)
  {
    char szCase[96];
    snprintf(szCase, sizeof(szCase), "run %d (level %d), call %lu ", iDisturbed + 1, kCycle[iDisturbed], nCall);
    std::string szWhere = szCase + szCall + " failing with " + std::to_string(dwError) + ": ";
    auto Violation = [&](const std::string &szWhat) {
      pFigures->cViolations++;
      if (pFigures->firstViolations.size() < 25)
        pFigures->firstViolations.push_back(szWhere + szWhat);
    };

    SetUpState(state);
    const std::string szSources = SourcesDump();
    Records seen = CurrentRecords();
    int nLastRestore = RUN_COMPLETE;

    for (int iRun = iDisturbed; iRun <= kRunsInCycle; iRun++) {
      if (iRun == kRunsInCycle && nLastRestore == RUN_COMPLETE)
        break;
      const int nLevel = iRun < kRunsInCycle ? kCycle[iRun] : LEVEL_INSECURE;
      const bool bDisturbed = iRun == iDisturbed && nCall != 0;
      const std::string szRun = "after run " + std::to_string(iRun + 1) + ": ";
      const ServiceSet startTypesBefore = CurrentStartTypes(before);
      const DWORD dwStatusBefore = FakeRegGetDword(BASE_KEY, "Status", kNoStatus);
      const size_t cBoxesBefore = FakeMessageBoxes().size();
      const unsigned long cStruckBefore = FakeFaultsStruck();

      FakeClearLog();
      if (bDisturbed)
        FakeFailNthCall(nCall, dwError);
      const int nOutcome = RunLevel(nLevel);
      FakeClearFaults();
      if (bDisturbed) {
        if (FakeFaultsStruck() != cStruckBefore + 1)
          Violation("the fault did not strike exactly once");
        pFigures->cFaults += FakeFaultsStruck() - cStruckBefore;
      }
      if (iRun == kRunsInCycle)
        pFigures->cExtraRestores++;
      if (nLevel == LEVEL_INSECURE)
        nLastRestore = nOutcome;

      const ServiceSet now = CurrentStartTypes(before);
      const Records records = CurrentRecords();
      const bool bBackupGone = !FakeRegKeyExists(BACKUP_KEY);

      if (FakeOpenKeyHandles() != 0 || FakeOpenServiceHandles() != 0 || FakeHeldLocks() != 0)
        Violation(szRun + "a key handle, service handle or lock was not released");

      // Records: written once, never changed, never lost before a complete restore.
      bool bAllBack = true;
      for (const auto &record : seen)
        if (now.at(record.first) != record.second)
          bAllBack = false;
      for (const auto &record : seen) {
        auto it = records.find(record.first);
        if (it == records.end()) {
          // Gone only with the whole backup, once every record was put back.
          if (!(nLevel == LEVEL_INSECURE && bBackupGone && bAllBack))
            Violation(szRun + "the record of " + record.first + " was lost");
        } else if (it->second != record.second) {
          Violation(szRun + "the record of " + record.first + " changed from " + std::to_string(record.second) +
                    " to " + std::to_string(it->second));
        }
      }
      if (nLevel == LEVEL_INSECURE && bBackupGone && !seen.empty() && nOutcome != RUN_COMPLETE)
        pFigures->cCautiousRestores++;
      if (bBackupGone)
        seen.clear();
      for (const auto &record : records) {
        if (!before.count(record.first))
          Violation(szRun + "a record for " + record.first + ", which is no service of the table");
        else if (record.second != before.at(record.first))
          Violation(szRun + "the record of " + record.first + " holds " + std::to_string(record.second) +
                    ", not its start type " + std::to_string(before.at(record.first)));
        seen.insert(record);
      }

      // Never a change without a record.
      if (nLevel != LEVEL_INSECURE)
        for (const auto &service : now)
          if (service.second != before.at(service.first) &&
              !(records.count(service.first) && records.at(service.first) == before.at(service.first)))
            Violation(szRun + service.first + " was changed from " + std::to_string(before.at(service.first)) +
                      " to " + std::to_string(service.second) + " without a record of it");

      // An honest outcome.
      if (nOutcome == RUN_COMPLETE) {
        if (bDisturbed && FailsAStep(szCall, nLevel))
          Violation(szRun + "complete although a step failed");
        if (nLevel == LEVEL_INSECURE) {
          if (!bBackupGone)
            Violation(szRun + "a restore is complete but the backup is still there");
          for (const auto &service : now)
            if (service.second != before.at(service.first))
              Violation(szRun + "a restore is complete but " + service.first + " is not back");
        } else {
          for (const auto &target : TargetsOnXp(nLevel))
            if (now.at(target.first) != target.second)
              Violation(szRun + "complete but " + target.first + " is not at " + std::to_string(target.second));
        }
      }
      if (nOutcome == RUN_NONE && now != startTypesBefore)
        Violation(szRun + "'nothing changed' although a service was changed");

      // What the user is told, and "Status".
      const DWORD dwStatus = FakeRegGetDword(BASE_KEY, "Status", kNoStatus);
      const std::vector<FakeMessageBox> &boxes = FakeMessageBoxes();
      // A complete run whose level could not be recorded is not complete.
      const bool bStatusLost = nOutcome == RUN_COMPLETE && dwStatus != (DWORD)nLevel;
      if (nOutcome == RUN_REFUSED) {
        // A store that cannot be judged is not trusted: nothing is done, and
        // the one box is an error naming the key.
        if (boxes.size() != cBoxesBefore + 1 || (boxes.back().uType & 0xF0) != MB_ICONERROR)
          Violation(szRun + "a refused run did not say so once");
        if (now != startTypesBefore || dwStatus != dwStatusBefore)
          Violation(szRun + "a refused run changed something");
      } else if (nOutcome == RUN_COMPLETE && !bStatusLost) {
        if (boxes.size() != cBoxesBefore)
          Violation(szRun + "a complete run showed a warning");
      } else if (boxes.size() != cBoxesBefore + 1 || boxes.back().szText.compare(0, strlen(kIncomplete),
                                                                                kIncomplete) != 0 ||
                 !(boxes.back().uType & MB_ICONWARNING)) {
        Violation(szRun + "an incomplete run did not warn once");
      }
      if ((nOutcome == RUN_NONE || (nOutcome == RUN_PARTIAL && nLevel == LEVEL_INSECURE)) &&
          dwStatus != dwStatusBefore)
        Violation(szRun + "\"Status\" changed although the level was not reached");
      if (!bDisturbed && nOutcome != RUN_NONE && !(nOutcome == RUN_PARTIAL && nLevel == LEVEL_INSECURE) &&
          dwStatus != (DWORD)nLevel)
        Violation(szRun + "\"Status\" does not hold the level reached");
      if (!FakeExitWindowsCalls().empty())
        Violation(szRun + "Windows was restarted without being asked to");
    }

    // Back where the cycle started.
    for (const auto &service : CurrentStartTypes(before))
      if (service.second != before.at(service.first))
        Violation("at the end " + service.first + " is at " + std::to_string(service.second) + ", not " +
                  std::to_string(before.at(service.first)));
    if (FakeRegKeyExists(BACKUP_KEY))
      Violation("at the end the backup is still there");
    if (SourcesDump() != szSources)
      Violation("a snapshot source was changed");
  }

  // Every position of run iRun of the cycle, with every realistic error
  // of one group: access denied, or the others.
  static void Sweep(int iRun, bool bAccessDenied)
  {
    std::vector<MachineState> states;
    std::vector<std::vector<std::string>> calls;
    UndisturbedCycle(&states, &calls);
    ASSERT_FALSE(HasFailure()) << "the undisturbed cycle must succeed first";
    const ServiceSet before = states[0].startTypes;

    SetUpState(states[iRun]);
    ASSERT_EQ(states[iRun].szDump, WholeDump()) << "the machine before run " << iRun + 1 << " was not set up exactly";
    ASSERT_EQ(states[iRun].startTypes, CurrentStartTypes(before));
    SweepFigures undisturbed;
    RunCycle(before, states[iRun], iRun, 0, "nothing", 0, &undisturbed);
    ASSERT_EQ(0u, undisturbed.cViolations) << undisturbed.firstViolations[0];

    SweepFigures figures;
    unsigned long cExpected = 0;
    const std::vector<std::string> &run = calls[iRun];
    for (size_t k = 0; k < run.size(); k++)
      for (DWORD dwError : RealisticErrors(CallName(run[k]))) {
        if ((dwError == ERROR_ACCESS_DENIED) != bAccessDenied)
          continue;
        cExpected++;
        RunCycle(before, states[iRun], iRun, (unsigned long)(k + 1), run[k], dwError, &figures);
      }

    printf("fault sweep, run %d of the cycle (level %d, %s): %zu calls, %lu faults injected, %lu invariant "
           "violations, %lu further restores needed, %lu complete restores reported incomplete\n",
           iRun + 1, kCycle[iRun], bAccessDenied ? "access denied" : "other errors", run.size(), figures.cFaults,
           figures.cViolations, figures.cExtraRestores, figures.cCautiousRestores);
    EXPECT_GT(cExpected, 0u);
    EXPECT_EQ(cExpected, figures.cFaults);
    std::string szList;
    for (const std::string &sz : figures.firstViolations)
      szList += "\n  " + sz;
    EXPECT_EQ(0u, figures.cViolations) << szList;
  }
};

TEST_F(FaultSweepTest, AnyDeniedCallInTheFirstHardeningLosesNothingAndIsReportedHonestly)
{
  Sweep(0, true);
}

TEST_F(FaultSweepTest, AnyOtherFailingCallInTheFirstHardeningLosesNothingAndIsReportedHonestly)
{
  Sweep(0, false);
}

TEST_F(FaultSweepTest, AnyDeniedCallInTheChangeToTheNetworkLevelLosesNothingAndIsReportedHonestly)
{
  Sweep(1, true);
}

TEST_F(FaultSweepTest, AnyOtherFailingCallInTheChangeToTheNetworkLevelLosesNothingAndIsReportedHonestly)
{
  Sweep(1, false);
}

TEST_F(FaultSweepTest, AnyDeniedCallInTheRestoreLosesNothingAndAFurtherRestoreFinishesIt)
{
  Sweep(2, true);
}

TEST_F(FaultSweepTest, AnyOtherFailingCallInTheRestoreLosesNothingAndAFurtherRestoreFinishesIt)
{
  Sweep(2, false);
}

}  // namespace
