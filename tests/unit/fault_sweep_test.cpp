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
#include "outcome.h"

namespace {

const int kCycle[] = {LEVEL_SINGLE, LEVEL_NETWORK, LEVEL_INSECURE};
const int kRunsInCycle = sizeof(kCycle) / sizeof(kCycle[0]);
const char kIncomplete[] = "Nicht alle \xC4nderungen konnten vorgenommen werden.";
const char kStoreRoot[] = "HKLM\\Software\\Wirp";

// NtDeleteKey's answer when the registry runs out of memory.
const NTSTATUS kStatusInsufficientResources = (NTSTATUS)0xC000009AL;

typedef std::map<std::string, DWORD> Records;
typedef std::vector<std::string> Violations;

// The errors a call gives on Windows for a key or service that exists and a
// buffer large enough; none for the calls that release what was taken, which
// do not fail that way.
std::vector<DWORD> RealisticErrors(const std::string &strCall)
{
  static const std::set<std::string> s_releases = {"RegCloseKey", "CloseServiceHandle", "UnlockServiceDatabase"};
  if (s_releases.count(strCall))
    return {};
  if (strCall == "ChangeServiceConfigA")
    return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_PARAMETER};
  // The delete of a key through its handle answers NTSTATUS codes.
  if (strCall == "NtDeleteKey")
    return {(DWORD)STATUS_ACCESS_DENIED, (DWORD)kStatusInsufficientResources};
  if (strCall.compare(0, 3, "Reg") == 0 || strCall == "OpenSCManagerA" || strCall == "OpenServiceA" ||
      strCall == "QueryServiceConfigA" || strCall == "LockServiceDatabase")
    return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY};
  return {};  // not a registry or service call: outside the sweep
}

bool StartsWith(const std::string &strText, const std::string &strStart)
{
  return strText.compare(0, strStart.size(), strStart) == 0;
}

// Calls whose failure makes a service step (or the restore's walk) fail
// whatever else happens, so the run cannot be complete.
bool FailsAStep(const FakeCall &call, int nLevel)
{
  if (call.strCall == "OpenSCManagerA" || call.strCall == "OpenServiceA" || call.strCall == "ChangeServiceConfigA")
    return true;
  if (call.strCall == "QueryServiceConfigA")
    return nLevel != LEVEL_INSECURE;
  if (call.strCall == "RegQueryValueExW")  // a record read
    return StartsWith(call.strSubject, BACKUP_KEY " [");
  if (call.strCall == "RegEnumValueW")  // the restore's walk over the records
    return nLevel == LEVEL_INSECURE && StartsWith(call.strSubject, BACKUP_KEY " #");
  return false;
}

Records CurrentRecords()
{
  Records records;
  for (const std::string &strName : FakeRegValueNames(BACKUP_KEY)) {
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    if (FakeRegGetValue(BACKUP_KEY, strName, &dwType, &data) && dwType == REG_DWORD && data.size() == 4) {
      DWORD dwValue;
      memcpy(&dwValue, data.data(), 4);
      records[strName] = dwValue;
    }
  }
  return records;
}

// A registry subtree as keys and values, to set the machine up as a run of
// the cycle found it without making the runs before it again.
struct RegEntry {
  std::string strKey;
  bool bValue;
  std::string strName;  // of a value; a key's descriptor in SDDL
  DWORD dwType;
  std::vector<BYTE> data;
};

void CaptureTree(const std::string &strKey, std::vector<RegEntry> *pEntries)
{
  // With its descriptor: its owner decides which calls the store's check makes.
  pEntries->push_back({strKey, false, FakeRegKeySecurity(strKey), REG_NONE, {}});
  for (const std::string &strName : FakeRegValueNames(strKey)) {
    RegEntry entry = {strKey, true, strName, REG_NONE, {}};
    FakeRegGetValue(strKey, strName, &entry.dwType, &entry.data);
    pEntries->push_back(entry);
  }
  for (const std::string &strSubkey : FakeRegSubkeys(strKey))
    CaptureTree(strKey + "\\" + strSubkey, pEntries);
}

// What the cycle changes: start types and everything under Software\Wirp.
struct MachineState {
  StartTypes startTypes;
  std::vector<RegEntry> store;
  std::string strDump;  // of HKLM and HKCR, to prove the state was set up exactly
};

std::string WholeDump()
{
  return FakeRegDump("HKLM") + FakeRegDump("HKCR");
}

// One run of the cycle as the checks below see it: what the machine held
// before and after it, and what the run answered and showed.
struct RunView {
  int nLevel;
  bool bDisturbed;   // a fault was aimed at one of its calls
  bool bStepFailed;  // ... at one whose failure fails a step
  int nOutcome;
  StartTypes startTypesBefore;
  StartTypes startTypes;  // afterwards
  Records records;        // afterwards
  bool bBackupGone;
  DWORD dwStatusBefore;
  DWORD dwStatus;
  std::vector<FakeMessageBox> boxes;  // the boxes this run showed
  std::string strHeld;                // what it left held
  bool bRestarted;
};

// --- the invariants, each adding what breaks it to *pFound ------------------

// Records are written once, never changed, never lost before a complete
// restore, and each holds the start type its service had before the cycle.
// *pSeen holds every record seen so far in the cycle.
void CheckRecordsKept(const RunView &run, const StartTypes &original, Records *pSeen, Violations *pFound)
{
  bool bAllBack = true;
  for (const auto &record : *pSeen)
    if (run.startTypes.at(record.first) != record.second)
      bAllBack = false;
  for (const auto &record : *pSeen) {
    auto it = run.records.find(record.first);
    if (it == run.records.end()) {
      // Gone only with the whole backup, once every record was put back.
      if (!(run.nLevel == LEVEL_INSECURE && run.bBackupGone && bAllBack))
        pFound->push_back("the record of " + record.first + " was lost");
    } else if (it->second != record.second) {
      pFound->push_back("the record of " + record.first + " changed from " + std::to_string(record.second) +
                        " to " + std::to_string(it->second));
    }
  }
  if (run.bBackupGone)
    pSeen->clear();
  for (const auto &record : run.records) {
    if (!original.count(record.first))
      pFound->push_back("a record for " + record.first + ", which is no service of the table");
    else if (record.second != original.at(record.first))
      pFound->push_back("the record of " + record.first + " holds " + std::to_string(record.second) +
                        ", not its start type " + std::to_string(original.at(record.first)));
    pSeen->insert(record);
  }
}

// A hardening changes no service without a record of its start type before.
void CheckNoChangeWithoutRecord(const RunView &run, const StartTypes &original, Violations *pFound)
{
  if (run.nLevel == LEVEL_INSECURE)
    return;
  for (const auto &service : run.startTypes) {
    const DWORD dwOriginal = original.at(service.first);
    auto itRecord = run.records.find(service.first);
    if (service.second != dwOriginal && !(itRecord != run.records.end() && itRecord->second == dwOriginal))
      pFound->push_back(service.first + " was changed from " + std::to_string(dwOriginal) + " to " +
                        std::to_string(service.second) + " without a record of it");
  }
}

// "Complete" only when no step failed and the level was reached (a restore:
// every service back and the backup gone); "nothing changed" only when so.
void CheckHonestOutcome(const RunView &run, const StartTypes &original, Violations *pFound)
{
  if (run.nOutcome == RUN_COMPLETE) {
    if (run.bStepFailed)
      pFound->push_back("complete although a step failed");
    if (run.nLevel == LEVEL_INSECURE) {
      if (!run.bBackupGone)
        pFound->push_back("a restore is complete but the backup is still there");
      for (const auto &service : run.startTypes)
        if (service.second != original.at(service.first))
          pFound->push_back("a restore is complete but " + service.first + " is not back");
    } else {
      for (const auto &target : ExpectedTargets(run.nLevel, EDITION_WINXP))
        if (run.startTypes.at(target.first) != target.second)
          pFound->push_back("complete but " + target.first + " is not at " + std::to_string(target.second));
    }
  }
  if (run.nOutcome == RUN_NONE && run.startTypes != run.startTypesBefore)
    pFound->push_back("'nothing changed' although a service was changed");
}

// "Status" moves to the level of a run that reached it, and only then: not
// for a run that changed nothing, nor for a restore that kept the backup.
void CheckStatusAsFarAsReached(const RunView &run, Violations *pFound)
{
  const bool bNotReached =
      run.nOutcome == RUN_NONE || (run.nOutcome == RUN_PARTIAL && run.nLevel == LEVEL_INSECURE);
  if (bNotReached && run.dwStatus != run.dwStatusBefore)
    pFound->push_back("\"Status\" changed although the level was not reached");
  // A fault may strike the write of "Status" itself (the user is told then);
  // an undisturbed run records every level it reached, and is never refused.
  if (!run.bDisturbed && !bNotReached && run.dwStatus != (DWORD)run.nLevel)
    pFound->push_back("\"Status\" does not hold the level reached");
}

// A run that did not do all it should shows one warning, which says so first.
void CheckOneWarning(const RunView &run, const char *szWhy, Violations *pFound)
{
  if (run.boxes.size() != 1 || run.boxes[0].strText.compare(0, strlen(kIncomplete), kIncomplete) != 0 ||
      !(run.boxes[0].uType & MB_ICONWARNING))
    pFound->push_back(std::string(szWhy) + " did not warn once");
}

// A store that cannot be judged is not trusted: nothing is done, and the one
// box is an error naming the key.
void CheckRefusedRunShowsItsErrorBox(const RunView &run, Violations *pFound)
{
  if (run.boxes.size() != 1 || (run.boxes[0].uType & 0xF0) != MB_ICONERROR)
    pFound->push_back("a refused run did not say so once");
  if (run.startTypes != run.startTypesBefore || run.dwStatus != run.dwStatusBefore)
    pFound->push_back("a refused run changed something");
}

// A complete run shows nothing, unless its level could not be recorded: then
// it is not complete for the user, and warns.
void CheckCompleteRunTellsOnlyALostLevel(const RunView &run, Violations *pFound)
{
  if (run.dwStatus != (DWORD)run.nLevel)
    CheckOneWarning(run, "a complete run whose level could not be recorded", pFound);
  else if (!run.boxes.empty())
    pFound->push_back("a complete run showed a warning");
}

void CheckWhatTheUserIsTold(const RunView &run, Violations *pFound)
{
  if (run.nOutcome == RUN_REFUSED)
    CheckRefusedRunShowsItsErrorBox(run, pFound);
  else if (run.nOutcome == RUN_COMPLETE)
    CheckCompleteRunTellsOnlyALostLevel(run, pFound);
  else
    CheckOneWarning(run, "an incomplete run", pFound);
  if (run.bRestarted)
    pFound->push_back("Windows was restarted without being asked to");
}

void CheckNothingHeld(const RunView &run, Violations *pFound)
{
  if (!run.strHeld.empty())
    pFound->push_back("the run left held: " + run.strHeld);
}

// The cycle finished: every service as before it, the backup gone, the
// snapshot sources as they were.
void CheckBackWhereItStarted(const StartTypes &original, const StartTypes &now, bool bBackupGone, bool bSourcesKept,
                             Violations *pFound)
{
  for (const auto &service : now)
    if (service.second != original.at(service.first))
      pFound->push_back("at the end " + service.first + " is at " + std::to_string(service.second) + ", not " +
                        std::to_string(original.at(service.first)));
  if (!bBackupGone)
    pFound->push_back("at the end the backup is still there");
  if (!bSourcesKept)
    pFound->push_back("a snapshot source was changed");
}

struct SweepFigures {
  unsigned long cFaults = 0;      // faults that struck
  unsigned long cViolations = 0;  // invariant violations
  unsigned long cExtraRestores = 0;
  unsigned long cCautiousRestores = 0;  // put everything back and removed the backup, yet not reported complete
  std::vector<std::string> firstViolations;  // the first few, for the failure message
};

void CountViolations(const std::string &strWhere, const Violations &found, SweepFigures *pFigures)
{
  for (const std::string &strWhat : found) {
    pFigures->cViolations++;
    if (pFigures->firstViolations.size() < 25)
      pFigures->firstViolations.push_back(strWhere + strWhat);
  }
}

class FaultSweepTest : public VelmoraTest {
 protected:
  // The XP workstation of the cycle: every service of the policy table
  // installed with start types 2, 3 and 4 in turn, the five snapshot sources
  // present, nothing stored yet.
  static StartTypes PrepareMachine()
  {
    static const DWORD s_aStartTypes[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
    FreshMachine();
    StartTypes services = InstallAllPolicyServices(SERVICE_DEMAND_START);
    size_t i = 0;
    for (auto &entry : services)
      entry.second = s_aStartTypes[i++ % 3];
    InstallServices(services);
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
      std::string strKey = std::string("HKCR\\") + szProtocol;
      FakeRegSetString(strKey, "", std::string("URL:") + szProtocol + " Protocol");
      FakeRegSetString(strKey, "URL Protocol", "");
      FakeRegSetDword(strKey, "EditFlags", 2);
      FakeRegSetString(strKey + "\\shell\\open\\command", "", std::string("C:\\") + szProtocol + ".exe \"%1\"");
    }
    return services;
  }

  static MachineState CaptureState(const StartTypes &services)
  {
    MachineState state;
    state.startTypes = CurrentStartTypes(services);
    if (FakeRegKeyExists(kStoreRoot))
      CaptureTree(kStoreRoot, &state.store);
    state.strDump = WholeDump();
    return state;
  }

  // The machine as PrepareMachine leaves it, then brought to a captured state.
  static void SetUpState(const MachineState &state)
  {
    PrepareMachine();
    InstallServices(state.startTypes);
    for (const RegEntry &entry : state.store) {
      if (entry.bValue) {
        FakeRegSetValue(entry.strKey, entry.strName, entry.dwType, entry.data.data(), (DWORD)entry.data.size());
      } else {
        FakeRegCreateKey(entry.strKey);
        FakeRegSetKeySecurity(entry.strKey, entry.strName);
      }
    }
  }

  // The undisturbed cycle: the machine before each run and the calls of each run.
  static void UndisturbedCycle(std::vector<MachineState> *pStates, std::vector<std::vector<FakeCall>> *pCalls)
  {
    const StartTypes services = PrepareMachine();
    for (int iRun = 0; iRun < kRunsInCycle; iRun++) {
      pStates->push_back(CaptureState(services));
      FakeClearLog();
      EXPECT_EQ(RUN_COMPLETE, RunLevel(kCycle[iRun])) << "undisturbed run " << iRun + 1;
      pCalls->push_back(FakeCallLog());
    }
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY)) << "the undisturbed cycle left its backup";
  }

  // Makes one run of nLevel, with call nCall, the undisturbed run's aimed,
  // failing with dwError (nCall 0: no fault), and tells what it saw. A fault
  // that did not strike exactly once, or not that call, goes to *pFound.
  static RunView ObserveRun(int nLevel, const StartTypes &original, unsigned long nCall, const FakeCall &aimed,
                            DWORD dwError, unsigned long *pcFaults, Violations *pFound)
  {
    RunView run;
    run.nLevel = nLevel;
    run.bDisturbed = nCall != 0;
    run.bStepFailed = run.bDisturbed && FailsAStep(aimed, nLevel);
    run.startTypesBefore = CurrentStartTypes(original);
    run.dwStatusBefore = FakeRegGetDword(BASE_KEY, "Status", kAbsent);
    const size_t cBoxesBefore = FakeMessageBoxes().size();
    const unsigned long cStruckBefore = FakeFaultsStruck();

    FakeClearLog();
    if (run.bDisturbed)
      FakeFailNthCall(nCall, dwError);
    run.nOutcome = RunLevel(nLevel);
    FakeClearFaults();
    if (run.bDisturbed && FakeFaultsStruck() != cStruckBefore + 1)
      pFound->push_back("the fault did not strike exactly once");
    const FakeCall struck = {aimed.strCall, aimed.strSubject, dwError};
    if (run.bDisturbed && !(nCall <= FakeCallLog().size() && FakeCallLog()[nCall - 1] == struck))
      pFound->push_back("the fault did not strike the call it was aimed at");
    *pcFaults += FakeFaultsStruck() - cStruckBefore;

    run.startTypes = CurrentStartTypes(original);
    run.records = CurrentRecords();
    run.bBackupGone = !FakeRegKeyExists(BACKUP_KEY);
    run.dwStatus = FakeRegGetDword(BASE_KEY, "Status", kAbsent);
    run.boxes.assign(FakeMessageBoxes().begin() + (long)cBoxesBefore, FakeMessageBoxes().end());
    run.strHeld = HeldResources();
    run.bRestarted = !FakeExitWindowsCalls().empty();
    return run;
  }

  // The cycle from run iDisturbed on, from the machine as the undisturbed
  // cycle found it there, with call nCall of that run failing with dwError
  // (nCall 0: no fault); each broken invariant is counted in *pFigures.
  static void RunCycle(const StartTypes &original, const MachineState &state, int iDisturbed, unsigned long nCall,
                       const FakeCall &aimed, DWORD dwError, SweepFigures *pFigures)
  {
    char szCase[96];
    snprintf(szCase, sizeof(szCase), "run %d (level %d), call %lu ", iDisturbed + 1, kCycle[iDisturbed], nCall);
    const std::string strWhere = szCase + FakeCallText(aimed) + " failing with " + std::to_string(dwError) + ": ";

    SetUpState(state);
    const std::string strSources = SourcesDump();
    Records seen = CurrentRecords();
    int nLastRestore = RUN_COMPLETE;

    for (int iRun = iDisturbed; iRun <= kRunsInCycle; iRun++) {
      if (iRun == kRunsInCycle && nLastRestore == RUN_COMPLETE)
        break;
      const int nLevel = iRun < kRunsInCycle ? kCycle[iRun] : LEVEL_INSECURE;
      const bool bDisturbed = iRun == iDisturbed && nCall != 0;
      Violations found;
      const RunView run =
          ObserveRun(nLevel, original, bDisturbed ? nCall : 0, aimed, dwError, &pFigures->cFaults, &found);
      if (iRun == kRunsInCycle)
        pFigures->cExtraRestores++;
      if (nLevel == LEVEL_INSECURE)
        nLastRestore = run.nOutcome;
      if (nLevel == LEVEL_INSECURE && run.bBackupGone && !seen.empty() && run.nOutcome != RUN_COMPLETE)
        pFigures->cCautiousRestores++;

      CheckNothingHeld(run, &found);
      CheckRecordsKept(run, original, &seen, &found);
      CheckNoChangeWithoutRecord(run, original, &found);
      CheckHonestOutcome(run, original, &found);
      CheckStatusAsFarAsReached(run, &found);
      CheckWhatTheUserIsTold(run, &found);
      CountViolations(strWhere + "after run " + std::to_string(iRun + 1) + ": ", found, pFigures);
    }

    Violations found;
    CheckBackWhereItStarted(original, CurrentStartTypes(original), !FakeRegKeyExists(BACKUP_KEY),
                            SourcesDump() == strSources, &found);
    CountViolations(strWhere, found, pFigures);
  }

  // Every position of run iRun of the cycle, with every realistic error
  // of one group: access denied, or the others.
  static void Sweep(int iRun, bool bAccessDenied)
  {
    std::vector<MachineState> states;
    std::vector<std::vector<FakeCall>> calls;
    UndisturbedCycle(&states, &calls);
    ASSERT_FALSE(HasFailure()) << "the undisturbed cycle must succeed first";
    const StartTypes original = states[0].startTypes;

    SetUpState(states[iRun]);
    ASSERT_EQ(states[iRun].strDump, WholeDump()) << "the machine before run " << iRun + 1 << " was not set up exactly";
    ASSERT_EQ(states[iRun].startTypes, CurrentStartTypes(original));
    SweepFigures undisturbed;
    RunCycle(original, states[iRun], iRun, 0, FakeCall{"nothing", "", ERROR_SUCCESS}, 0, &undisturbed);
    ASSERT_EQ(0u, undisturbed.cViolations) << undisturbed.firstViolations[0];

    SweepFigures figures;
    unsigned long cExpected = 0;
    const std::vector<FakeCall> &run = calls[iRun];
    for (size_t k = 0; k < run.size(); k++)
      for (DWORD dwError : RealisticErrors(run[k].strCall)) {
        if ((dwError == ERROR_ACCESS_DENIED || dwError == (DWORD)STATUS_ACCESS_DENIED) != bAccessDenied)
          continue;
        cExpected++;
        RunCycle(original, states[iRun], iRun, (unsigned long)(k + 1), run[k], dwError, &figures);
      }

    printf("fault sweep, run %d of the cycle (level %d, %s): %zu calls, %lu faults injected, %lu invariant "
           "violations, %lu further restores needed, %lu complete restores reported incomplete\n",
           iRun + 1, kCycle[iRun], bAccessDenied ? "access denied" : "other errors", run.size(), figures.cFaults,
           figures.cViolations, figures.cExtraRestores, figures.cCautiousRestores);
    EXPECT_GT(cExpected, 0u);
    EXPECT_EQ(cExpected, figures.cFaults);
    std::string strList;
    for (const std::string &strViolation : figures.firstViolations)
      strList += "\n  " + strViolation;
    EXPECT_EQ(0u, figures.cViolations) << strList;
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
