// One service step: record once, change only what is recorded, say what
// happened, release everything.
#include <string.h>

#include "fixture.h"
#include "services.h"
#include "store.h"

namespace {

class ServiceStepTest : public VelmoraTest {
 protected:
  SC_HANDLE OpenManager()
  {
    m_hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    return m_hManager;
  }
  void TearDown() override
  {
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
  FakeClearLog();

  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, "messenger", SERVICE_DISABLED, 1));
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("Messenger"));
  // The record is named exactly as the step was asked, not as installed.
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", 0xFFFFFFFF));
  EXPECT_EQ((std::vector<std::string>{"messenger"}), FakeRegValueNames(BACKUP_KEY));

  // Lock, open, query, record, change, close, unlock.
  std::vector<std::string> order;
  for (const std::string &line : FakeCallLog()) {
    std::string szCall = line.substr(0, line.find(' '));
    if (szCall == "LockServiceDatabase" || szCall == "OpenServiceA" || szCall == "QueryServiceConfigA" ||
        szCall == "RegSetValueExA" || szCall == "ChangeServiceConfigA" || szCall == "CloseServiceHandle" ||
        szCall == "UnlockServiceDatabase")
      order.push_back(szCall);
  }
  EXPECT_EQ((std::vector<std::string>{"LockServiceDatabase", "OpenServiceA", "QueryServiceConfigA", "RegSetValueExA",
                                      "ChangeServiceConfigA", "CloseServiceHandle", "UnlockServiceDatabase"}),
            order);
  EXPECT_EQ(1u, FakeCallsNamed("QueryServiceConfigA").size()) << "one query must serve";
  EXPECT_EQ(0, FakeChangesOfOtherFields());
}

TEST_F(ServiceStepTest, AServiceAlreadyAtItsTargetGetsNoRecord)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(OpenManager(), "DHCP", SERVICE_DEMAND_START, 1));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "DHCP"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("DHCP"));
}

TEST_F(ServiceStepTest, TheFirstRecordStaysAcrossLaterSteps)
{
  FakeAddService("RemoteRegistry", SERVICE_AUTO_START);
  SC_HANDLE hManager = OpenManager();
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, "RemoteRegistry", SERVICE_DEMAND_START, 1));
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, "RemoteRegistry", SERVICE_DISABLED, 1));
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, "RemoteRegistry", SERVICE_AUTO_START, 1));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", 0xFFFFFFFF));
}

TEST_F(ServiceStepTest, WithoutTheSaveFlagNothingIsRecordedOrQueried)
{
  FakeAddService("messenger", SERVICE_DISABLED);
  FakeRegSetDword(BACKUP_KEY, "messenger", 2);
  SC_HANDLE hManager = OpenManager();
  FakeFailCall("QueryServiceConfigA", "", ERROR_ACCESS_DENIED);
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(hManager, "messenger", SERVICE_AUTO_START, 0));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("messenger"));
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExA").empty());
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", 0xFFFFFFFF));
}

// What a step answers, and what it leaves, when the service or the backup
// misbehaves. A service the step may not record is never changed.
struct StepCase {
  const char *szCase;
  void (*pfnSetup)();
  int bSave;
  int nStartType;
  int nExpected;
  DWORD dwStartTypeAfter;  // of "Alerter", installed at 2 unless the case removes it
  DWORD dwRecordAfter;     // 0xFFFFFFFF: none
};

TEST_F(ServiceStepTest, EachFailureIsReportedAndLeavesTheServiceUnrecordedAndUnchanged)
{
  const StepCase cases[] = {
      {"plain change", [] {}, 1, 4, STEP_CHANGED, 4, 2},
      {"absent service", [] { FakeRemoveService("Alerter"); }, 1, 4, STEP_ABSENT, 0xFFFFFFFF, 0xFFFFFFFF},
      {"open denied", [] { FakeDenyService("Alerter", true); }, 1, 4, STEP_FAILED, 2, 0xFFFFFFFF},
      {"open out of memory", [] { FakeFailCall("OpenServiceA", "Alerter", ERROR_NOT_ENOUGH_MEMORY); }, 1, 4,
       STEP_FAILED, 2, 0xFFFFFFFF},
      {"query fails", [] { FakeFailCall("QueryServiceConfigA", "", ERROR_ACCESS_DENIED); }, 1, 4, STEP_FAILED, 2,
       0xFFFFFFFF},
      {"start type is the marker", [] { FakeAddService("Alerter", 0xFFFFFFFF); }, 1, 4, STEP_FAILED, 0xFFFFFFFF,
       0xFFFFFFFF},
      {"record unreadable",
       [] {
         FakeRegSetDword(BACKUP_KEY, "Other", 3);
         FakeFailCall("RegOpenKeyExA", "Backup", ERROR_ACCESS_DENIED);
       },
       1, 4, STEP_FAILED, 2, 0xFFFFFFFF},
      {"record write fails", [] { FakeFailCall("RegSetValueExA", "[Alerter]", ERROR_ACCESS_DENIED); }, 1, 4,
       STEP_FAILED, 2, 0xFFFFFFFF},
      {"backup key cannot be created", [] { FakeFailCall("RegCreateKeyExA", "Backup", ERROR_ACCESS_DENIED); }, 1, 4,
       STEP_FAILED, 2, 0xFFFFFFFF},
      {"change refused: marked for delete", [] { FakeMarkServiceForDelete("Alerter", true); }, 1, 4, STEP_FAILED, 2,
       2},
      {"start type the service cannot take", [] {}, 1, 1, STEP_FAILED, 2, 2},
      {"record of 7 put back", [] {}, 0, 7, STEP_FAILED, 2, 0xFFFFFFFF},
      {"lock fails: the step still runs",
       [] { FakeFailCall("LockServiceDatabase", "", ERROR_SERVICE_DATABASE_LOCKED); }, 1, 4, STEP_CHANGED, 4, 2},
  };
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    FakeAddService("Alerter", SERVICE_AUTO_START);
    c.pfnSetup();
    SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, hManager);
    EXPECT_EQ(c.nExpected, SetServiceStartType(hManager, "Alerter", c.nStartType, c.bSave));
    FakeClearFaults();
    CloseServiceHandle(hManager);
    EXPECT_EQ(c.dwStartTypeAfter, FakeGetStartType("Alerter"));
    EXPECT_EQ(c.dwRecordAfter, FakeRegGetDword(BACKUP_KEY, "Alerter", 0xFFFFFFFF));
    EXPECT_EQ(0, FakeOpenKeyHandles());
    EXPECT_EQ(0, FakeOpenServiceHandles());
    EXPECT_EQ(0, FakeHeldLocks());
  }
}

TEST_F(ServiceStepTest, AnOverlongNameCountsAsAbsent)
{
  std::string szLong(300, 'x');
  EXPECT_EQ(STEP_ABSENT, SetServiceStartType(OpenManager(), szLong.c_str(), 4, 1));
}

TEST_F(ServiceStepTest, WithANullManagerEveryStepDoesNothing)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  EXPECT_EQ(STEP_FAILED, SetServiceStartType(NULL, "DHCP", SERVICE_DEMAND_START, 1));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

TEST_F(ServiceStepTest, AWrongTypedValueUnderTheServicesNameIsReplacedByTheRecord)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeRegSetString(BACKUP_KEY, "DHCP", "junk");
  EXPECT_EQ(STEP_CHANGED, SetServiceStartType(OpenManager(), "DHCP", SERVICE_DEMAND_START, 1));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "DHCP", 0xFFFFFFFF));
}

TEST_F(ServiceStepTest, RestoreOfOneRecordPutsItBackAndKeepsIt)
{
  FakeAddService("messenger", SERVICE_DISABLED);
  FakeAddService("Other", SERVICE_DISABLED);
  FakeRegSetDword(BACKUP_KEY, "messenger", 2);
  FakeRegSetDword(BACKUP_KEY, "Marker", 0xFFFFFFFF);
  FakeRegSetDword(BACKUP_KEY, "Gone", 3);
  SC_HANDLE hManager = OpenManager();

  EXPECT_EQ(STEP_CHANGED, RestoreServiceStartType(hManager, "messenger"));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("messenger"));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", 0xFFFFFFFF));
  EXPECT_EQ(STEP_NOTHING, RestoreServiceStartType(hManager, "Other"));
  EXPECT_EQ(STEP_NOTHING, RestoreServiceStartType(hManager, "Marker"));
  EXPECT_EQ(STEP_ABSENT, RestoreServiceStartType(hManager, "Gone"));
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("Other"));

  FakeFailCall("RegQueryValueExA", "[messenger]", ERROR_ACCESS_DENIED);
  EXPECT_EQ(STEP_FAILED, RestoreServiceStartType(hManager, "messenger"));
}

TEST_F(ServiceStepTest, RestoreAllVisitsEveryDwordRecordOnceAndSkipsTheRest)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeAddService("spooler", SERVICE_AUTO_START);
  FakeAddService("messenger", SERVICE_DISABLED);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeRegSetString(BACKUP_KEY, "spooler", "3");  // not a record
  FakeRegSetDword(BACKUP_KEY, "NoSuchService", 3);
  FakeRegSetDword(BACKUP_KEY, "messenger", 3);
  FakeRegSetDword(BACKUP_KEY "\\Ole", "messenger", 4);  // snapshot contents are no records
  SC_HANDLE hManager = OpenManager();
  FakeClearLog();

  RunTally tally;
  StartTally(&tally);
  EXPECT_EQ(RESTORE_WALKED, RestoreAllStartTypes(hManager, &tally));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("spooler"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("messenger"));
  EXPECT_EQ((std::vector<std::string>{"DHCP 2", "messenger 3"}), ChangedServices());
  EXPECT_EQ(2, tally.cChanged);
  EXPECT_EQ(0, tally.cFailed);
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExA").empty()) << "a restore records nothing";
}

TEST_F(ServiceStepTest, RestoreAllTellsAnAbsentBackupFromAnUnreadableOne)
{
  SC_HANDLE hManager = OpenManager();
  RunTally tally;
  StartTally(&tally);
  EXPECT_EQ(RESTORE_ABSENT, RestoreAllStartTypes(hManager, &tally));

  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeFailCall("RegOpenKeyExA", "Backup", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(RESTORE_FAILED, RestoreAllStartTypes(hManager, &tally));

  // A name too long for the buffer ends the walk early: that is a failure.
  FakeRegSetDword(BACKUP_KEY, std::string(1024, 'n'), 2);
  EXPECT_EQ(RESTORE_FAILED, RestoreAllStartTypes(hManager, &tally));
}

}  // namespace
