// One service step: record once, change only what is recorded, say what
// happened, release everything.
#include <string.h>

#include <set>

#include "fixture.h"
#include "services.h"
#include "notes.h"
#include "store.h"

namespace {

// Drives SetServiceStartType and RestoreAllStartTypes against a faked service manager and
// registry. A test plants services and backup values, runs the step, then reads back the start
// type, the value under BACKUP_KEY and, where order or silence matters, the call log. OpenManager
// keeps its handle in m_hManager for TearDown to close, while the two table tests open a handle
// for each case and close it themselves. StoreScope supplies the backup key and must outlive the
// steps that use it. Start types appear as Windows numbers them: 2 automatic, 3 on demand, 4
// disabled.
class ServiceStepTest : public VelmoraTest {
 protected:
  // Only the latest handle is remembered, so a test calls this once and reuses the result; a
  // second call would overwrite the first handle and TearDown could no longer close it.
  SC_HANDLE OpenManager()
  {
    m_hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    return m_hManager;
  }
  void TearDown() override
  {
    // A test that opened no manager still has NULL here. The handle goes before the base class
    // tears down, so it is no longer held by then.
    if (m_hManager)
      CloseServiceHandle(m_hManager);
    VelmoraTest::TearDown();
  }
  SC_HANDLE m_hManager = NULL;
};

TEST_F(ServiceStepTest, RecordsThePriorStartTypeThenChangesInOrder)
{
  FakeAddService("Messenger", SERVICE_AUTO_START);
  SC_HANDLE hManager = OpenManager();
  StoreScope store;
  // Opening the manager and the store makes calls too; clearing the log after them leaves only the
  // step's own calls to be judged below.
  FakeClearLog();

  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, store.Backup(), "messenger", SERVICE_DISABLED, 1, NULL));
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("Messenger"));
  // The record is named exactly as the step was asked, not as installed.
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", kNoStartType));
  EXPECT_EQ((std::vector<std::string>{"messenger"}), FakeRegValueNames(BACKUP_KEY));

  // Lock, open, query, record, change, close, unlock.
  static const std::set<std::string> s_stepCalls = {"LockServiceDatabase",  "OpenServiceA",
                                                     "QueryServiceConfigA",  "RegSetValueExW",
                                                     "ChangeServiceConfigA", "CloseServiceHandle",
                                                     "UnlockServiceDatabase"};
  // Calls outside the set may come in between without harm, but a listed call made twice adds an
  // entry and breaks the comparison. Recording has to come before the change: were the change
  // first, a failed record would leave a service altered with nothing to restore it from.
  std::vector<std::string> order;
  for (const FakeCall &call : FakeCallLog())
    if (s_stepCalls.count(call.strCall))
      order.push_back(call.strCall);
  EXPECT_EQ((std::vector<std::string>{"LockServiceDatabase", "OpenServiceA", "QueryServiceConfigA", "RegSetValueExW",
                                      "ChangeServiceConfigA", "CloseServiceHandle", "UnlockServiceDatabase"}),
            order);
  EXPECT_EQ(1u, FakeCallsNamed("QueryServiceConfigA").size()) << "one query must serve";
  EXPECT_EQ(0, FakeChangesOfOtherFields());
}

TEST_F(ServiceStepTest, AServiceAlreadyAtItsTargetGetsNoRecord)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  StoreScope store;
  // The start type found, 3, equals the target, so there is nothing to undo and no record is due.
  // The answer is STEP_CHANGED all the same: it also stands for "already at the target".
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(OpenManager(), store.Backup(), "DHCP", SERVICE_DEMAND_START, 1, NULL));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "DHCP"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("DHCP"));
}

// The service goes 2, 3, 4, 2. The second step finds 3 and the third finds 4, but neither may
// replace the recorded 2, or a restore would bring back a state halfway through the steps.
TEST_F(ServiceStepTest, TheFirstRecordStaysAcrossLaterSteps)
{
  FakeAddService("RemoteRegistry", SERVICE_AUTO_START);
  SC_HANDLE hManager = OpenManager();
  StoreScope store;
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, store.Backup(), "RemoteRegistry", SERVICE_DEMAND_START, 1, NULL));
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, store.Backup(), "RemoteRegistry", SERVICE_DISABLED, 1, NULL));
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, store.Backup(), "RemoteRegistry", SERVICE_AUTO_START, 1, NULL));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", kNoStartType));
}

TEST_F(ServiceStepTest, WithoutTheSaveFlagNothingIsRecordedAndAFailedQueryDoesNotStopTheStep)
{
  FakeAddService("messenger", SERVICE_DISABLED);
  // This record must come through the step unchanged: without the save flag it is neither
  // rewritten nor removed, even when the service returns to the recorded 2.
  FakeRegSetDword(BACKUP_KEY, "messenger", 2);
  SC_HANDLE hManager = OpenManager();
  StoreScope store;
  // The prior start type is needed only for a record. With the save flag set the same fault ends
  // in STEP_FAILED, as the case "query fails" further down shows.
  FakeFailCall("QueryServiceConfigA", "", ERROR_ACCESS_DENIED);
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, store.Backup(), "messenger", SERVICE_AUTO_START, 0, NULL));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("messenger"));
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExW").empty());
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", kNoStartType));
}

// What a step answers, and what it leaves, when the service or the backup
// misbehaves. A service the step may not record is never changed.
struct StepCase {
  const char *szCase;
  // Runs once "Alerter" is installed but before the manager and the store are opened, so a fault
  // planted here can also hit the opening of the store, as in the case without a backup key.
  void (*pfnSetup)();
  int bSave;
  int nStartType;
  int nExpected;
  DWORD dwStartTypeAfter;  // of "Alerter", installed at 2 unless the case removes it
  DWORD dwRecordAfter;     // kNoStartType: none
};

// The last two columns show how far a step got. A failure before the record leaves 2 and no
// record; a change that Windows refuses leaves 2 and a record of 2, because the record was already
// written. With the save flag off, a refused change leaves no record either.
TEST_F(ServiceStepTest, EachFailureIsReportedAndLeavesTheServiceUnrecordedAndUnchanged)
{
  const StepCase cases[] = {
      {"plain change", [] {}, 1, 4, STEP_CHANGED, 4, 2},
      {"absent service", [] { FakeRemoveService("Alerter"); }, 1, 4, STEP_ABSENT, kNoStartType, kNoStartType},
      {"open denied", [] { FakeDenyService("Alerter", true); }, 1, 4, STEP_FAILED, 2, kNoStartType},
      {"open out of memory", [] { FakeFailCall("OpenServiceA", "Alerter", ERROR_NOT_ENOUGH_MEMORY); }, 1, 4,
       STEP_FAILED, 2, kNoStartType},
      {"query fails", [] { FakeFailCall("QueryServiceConfigA", "", ERROR_ACCESS_DENIED); }, 1, 4, STEP_FAILED, 2,
       kNoStartType},
      {"start type is the marker", [] { FakeAddService("Alerter", kNoStartType); }, 1, 4, STEP_FAILED, kNoStartType,
       kNoStartType},
      {"record unreadable", [] { FakeFailCall("RegQueryValueExW", "[Alerter]", ERROR_ACCESS_DENIED); }, 1, 4,
       STEP_FAILED, 2, kNoStartType},
      {"record a REG_DWORD of 2 bytes",
       [] {
         // The type is right but two bytes do not make a DWORD. The step must fail and leave the
         // value alone, unlike a value of another type, which a later test expects to be replaced;
         // an overwritten value would read back as 2 here.
         const BYTE abShort[] = {3, 0};
         FakeRegSetValue(BACKUP_KEY, "Alerter", REG_DWORD, abShort, 2);
       },
       1, 4, STEP_FAILED, 2, kNoStartType},
      {"a REG_DWORD of 7 Velmora did not write", [] { FakeRegSetDword(BACKUP_KEY, "Alerter", 7); }, 1, 4,
       STEP_FAILED, 2, 7},
      {"prior start type system start: its record would never be applied",
       [] { FakeAddService("Alerter", SERVICE_SYSTEM_START); }, 1, 4, STEP_FAILED, 1, kNoStartType},
      {"record write fails", [] { FakeFailCall("RegSetValueExW", "[Alerter]", ERROR_ACCESS_DENIED); }, 1, 4,
       STEP_FAILED, 2, kNoStartType},
      {"no backup key to record in", [] { FakeFailCall("RegCreateKeyExW", "Backup", ERROR_ACCESS_DENIED); }, 1, 4,
       STEP_FAILED, 2, kNoStartType},
      {"change refused: marked for delete", [] { FakeMarkServiceForDelete("Alerter", true); }, 1, 4, STEP_FAILED, 2,
       2},
      {"start type the service cannot take", [] {}, 1, 1, STEP_FAILED, 2, 2},
      {"record of 7 put back", [] {}, 0, 7, STEP_FAILED, 2, kNoStartType},
      {"lock fails: the step still runs",
       [] { FakeFailCall("LockServiceDatabase", "", ERROR_SERVICE_DATABASE_LOCKED); }, 1, 4, STEP_CHANGED, 4, 2},
  };
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    // Records, services and faults of the case before must be gone: the plain change leaves a
    // record of 2, which would spoil the next case's expectation of none.
    FakeReset();
    FakeAddService("Alerter", SERVICE_AUTO_START);
    c.pfnSetup();
    SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, hManager);
    {
      // The inner block closes the store before ExpectNothingHeld looks for handles still open.
      StoreScope store;
      EXPECT_EQ(c.nExpected, SetServiceStartType(hManager, store.Backup(), "Alerter", c.nStartType, c.bSave, NULL));
    }
    // Faults come off first so that one planted for the step cannot disturb the closing and
    // reading back.
    FakeClearFaults();
    CloseServiceHandle(hManager);
    EXPECT_EQ(c.dwStartTypeAfter, FakeGetStartType("Alerter"));
    EXPECT_EQ(c.dwRecordAfter, FakeRegGetDword(BACKUP_KEY, "Alerter", kNoStartType));
    ExpectNothingHeld();
  }
}

// What a step tells its report: the start type it found, the target, what it
// did and the error Windows gave.
struct RecordedStepCase {
  const char *szCase;
  void (*pfnSetup)();
  int nStartType;
  int bSave;
  int nStep;
  // kNoStartType where the step never learned the start type, because the service could not be
  // opened or the query failed.
  DWORD dwBefore;
  // 0 whenever the step answers STEP_CHANGED, even if a query failed on the way: the restore case
  // injects error 8, still changes the service and reports 0.
  DWORD dwError;
};

TEST_F(ServiceStepTest, EveryStepTellsWhatItFoundAndWhatWindowsAnswered)
{
  const RecordedStepCase cases[] = {
      {"written", [] {}, 4, 1, STEP_CHANGED, 2, 0},
      {"already so", [] {}, 2, 1, STEP_CHANGED, 2, 0},
      {"absent", [] { FakeRemoveService("Alerter"); }, 4, 1, STEP_ABSENT, kNoStartType, 1060},
      {"marked for delete", [] { FakeMarkServiceForDelete("Alerter", true); }, 4, 1, STEP_FAILED, 2, 1072},
      {"open denied", [] { FakeDenyService("Alerter", true); }, 4, 1, STEP_FAILED, kNoStartType, 5},
      {"query denied", [] { FakeFailCall("QueryServiceConfigA", "", ERROR_ACCESS_DENIED); }, 4, 1, STEP_FAILED,
       kNoStartType, 5},
      {"a restore whose query fails still changes", [] { FakeFailCall("QueryServiceConfigA", "", 8); }, 3, 0,
       STEP_CHANGED, kNoStartType, 0},
      {"refused start type", [] {}, 1, 0, STEP_FAILED, 2, 87},
  };
  for (const RecordedStepCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    FakeAddService("Alerter", SERVICE_AUTO_START);
    c.pfnSetup();
    SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    StepRecord step;
    // A field the step forgets to fill keeps 0xBDBDBDBD and fails its check; zeroed memory would
    // pass for the expected dwError of 0.
    memset(&step, 0xBD, sizeof(step));
    {
      StoreScope store;
      EXPECT_EQ(c.nStep, SetServiceStartType(hManager, store.Backup(), "Alerter", c.nStartType, c.bSave, &step));
    }
    CloseServiceHandle(hManager);
    FakeClearFaults();
    // The name and the target are filled in for every outcome, also when the service is absent or
    // could not be opened.
    EXPECT_STREQ("Alerter", step.szService);
    EXPECT_EQ(c.nStep, step.nStep);
    EXPECT_EQ(c.dwBefore, step.dwBefore);
    EXPECT_EQ((DWORD)c.nStartType, step.dwTarget);
    EXPECT_EQ(c.dwError, step.dwError);
    ExpectNothingHeld();
  }
}

TEST_F(ServiceStepTest, AnOverlongNameCountsAsAbsent)
{
  StoreScope store;
  // Windows allows service names of at most 256 characters, so no service can be installed under
  // this one: absent, not failed.
  std::string szLong(300, 'x');
  EXPECT_EQ(STEP_ABSENT, SetServiceStartType(OpenManager(), store.Backup(), szLong.c_str(), 4, 1, NULL));
}

TEST_F(ServiceStepTest, WithANullManagerEveryStepDoesNothing)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  StoreScope store;
  EXPECT_EQ(STEP_FAILED, SetServiceStartType(NULL, store.Backup(), "DHCP", SERVICE_DEMAND_START, 1, NULL));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  // The refusal comes before the record. A record left here would claim a change that never took
  // place.
  EXPECT_TRUE(FakeRegValueNames(BACKUP_KEY).empty());
}

TEST_F(ServiceStepTest, AWrongTypedValueUnderTheServicesNameIsReplacedByTheRecord)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  // A string is no record of a start type, so it does not count as the first record that must be
  // kept; the step writes its own 2 over it.
  FakeRegSetString(BACKUP_KEY, "DHCP", "junk");
  StoreScope store;
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(OpenManager(), store.Backup(), "DHCP", SERVICE_DEMAND_START, 1, NULL));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "DHCP", kNoStartType));
}

TEST_F(ServiceStepTest, RestoreAllPutsEveryRecordBackOnceKeepsItAndNamesWhatIsNoRecord)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeAddService("spooler", SERVICE_AUTO_START);
  FakeAddService("messenger", SERVICE_DISABLED);
  FakeAddService("Schedule", SERVICE_DEMAND_START);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeRegSetString(BACKUP_KEY, "spooler", "3");  // another type: ignored
  FakeRegSetDword(BACKUP_KEY, "Schedule", 2);     // no service of the policy table
  FakeRegSetDword(BACKUP_KEY, "TlntSvr", 4);      // a record of a service not installed
  FakeRegSetDword(BACKUP_KEY, "messenger", 3);
  FakeRegSetDword(BACKUP_KEY "\\Ole", "messenger", 4);  // snapshot contents are no records
  SC_HANDLE hManager = OpenManager();
  StoreScope store;
  ClearNotes();
  FakeClearLog();

  RunTally tally;
  StartTally(&tally);
  EXPECT_EQ(RESTORE_WALKED, RestoreAllStartTypes(hManager, store.Backup(), NULL, &tally));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("spooler"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("messenger"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("Schedule"));
  EXPECT_EQ((std::vector<std::string>{"DHCP 2", "messenger 3"}), ChangedServices());
  EXPECT_EQ(2, tally.cChanged);
  EXPECT_EQ(1, tally.cFailed) << "the value that is no record keeps the backup";
  EXPECT_STREQ("Schedule", BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str());
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExW").empty()) << "a restore records nothing";
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "DHCP", kNoStartType)) << "the record stays until the backup goes";
}

TEST_F(ServiceStepTest, RestoreAllTellsAnAbsentBackupFromAnUnreadableOne)
{
  SC_HANDLE hManager = OpenManager();
  RunTally tally;
  StartTally(&tally);
  EXPECT_EQ(RESTORE_ABSENT, RestoreAllStartTypes(hManager, NULL, NULL, &tally));

  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  StoreScope store;
  FakeFailCall("RegEnumValueW", "Backup #0", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(RESTORE_FAILED, RestoreAllStartTypes(hManager, store.Backup(), NULL, &tally));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("DHCP"));

  // A name too long for the buffer is no record: named, and the walk goes on.
  FakeRegDeleteTree(BACKUP_KEY);
  StoreScope again;
  FakeRegSetDword(BACKUP_KEY, std::string(16384, 'n'), 2);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  ClearNotes();
  StartTally(&tally);
  EXPECT_EQ(RESTORE_WALKED, RestoreAllStartTypes(hManager, again.Backup(), NULL, &tally));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_EQ(1, tally.cFailed);
  EXPECT_STREQ("(Name nicht darstellbar) (Name zu lang)", BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str());
}

}  // namespace
