// The level run: which services are stepped in which order, and what the run
// reports and keeps when services or the backup misbehave.
#include <string.h>

#include <algorithm>

#include "fixture.h"
#include "level.h"
#include "services.h"

namespace {

class LevelTest : public VelmoraTest {
 protected:
  int Run(int nLevel, int nEdition)
  {
    g_nLevel = nLevel;
    g_nEdition = nEdition;
    FakeClearLog();
    return ApplyLevel();
  }
};

static int Position(const std::vector<std::string> &steps, const std::string &szStep)
{
  for (size_t i = 0; i < steps.size(); i++)
    if (steps[i] == szStep)
      return (int)i;
  return -1;
}

struct StepsCase {
  int nLevel;
  int nEdition;
  size_t cSteps;
  const char *szFirst;
  const char *szLast;
  std::vector<const char *> present;  // "NAME START" steps that must be made
  std::vector<const char *> absent;   // services that must not be touched
};

TEST_F(LevelTest, EachLevelAndEditionStepsItsServicesInTableOrder)
{
  const StepsCase cases[] = {
      {2, EDITION_WINXP, 64, "DHCP 3", "BITS 4", {"ALG 3", "WebClient 2", "SSDPSRV 4", "RemoteRegistry 3"},
       {"AppMgmt", "lanmanServer", "alerter"}},
      {1, EDITION_WINXP, 64, "DHCP 3", "BITS 3", {"RemoteRegistry 2", "Winmgmt 2", "HidServ 4"},
       {"lanmanServer", "netlogon"}},
      {2, EDITION_WIN2000, 52, "DHCP 3", "BITS 4", {"lanmanServer 3", "RPCSs 3", "seclogon 3", "alerter 2"},
       {"ALG", "WebClient", "ERSvc"}},
      {1, EDITION_WIN2000, 52, "DHCP 3", "BITS 3", {"lanmanServer 2", "RPCSs 2", "lanmanworkstation 2"},
       {"ALG", "WebClient"}},
      {2, EDITION_UNSUPPORTED, 39, "DHCP 3", "BITS 4", {"messenger 4", "spooler 2", "LmHosts 3"},
       {"ALG", "AppMgmt", "lanmanServer", "RPCSs"}},
      {1, EDITION_UNSUPPORTED, 39, "DHCP 3", "BITS 3", {"SamSs 2"}, {"seclogon", "WebClient"}},
  };
  for (const StepsCase &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.nLevel) + ", edition " + std::to_string(c.nEdition));
    FakeReset();
    InstallAllPolicyServices(SERVICE_AUTO_START);
    EXPECT_EQ(RUN_COMPLETE, Run(c.nLevel, c.nEdition));
    std::vector<std::string> steps = ChangedServices();
    ASSERT_EQ(c.cSteps, steps.size());
    EXPECT_EQ(c.szFirst, steps.front());
    EXPECT_EQ(c.szLast, steps.back());
    EXPECT_EQ(steps.size(), OpenedServices().size()) << "one open per step";
    for (const char *sz : c.present)
      EXPECT_NE(-1, Position(steps, sz)) << sz;
    for (const char *sz : c.absent)
      for (const std::string &step : steps)
        EXPECT_NE(0u, step.find(std::string(sz) + " ")) << sz << " was stepped";
    // No service is stepped twice in one run.
    std::vector<std::string> opened = OpenedServices();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened.end(), std::adjacent_find(opened.begin(), opened.end()));
  }
}

TEST_F(LevelTest, GroupsRunInTableOrder)
{
  InstallAllPolicyServices(SERVICE_AUTO_START);
  Run(LEVEL_SINGLE, EDITION_WIN2000);
  std::vector<std::string> steps = ChangedServices();
  // A, B, D, E, G, I, J, K on Windows 2000.
  EXPECT_LT(Position(steps, "WMI 3"), Position(steps, "AppMgmt 3"));
  EXPECT_LT(Position(steps, "Utilman 3"), Position(steps, "dmserver 2"));
  EXPECT_LT(Position(steps, "spooler 2"), Position(steps, "lanmanworkstation 2"));
  EXPECT_LT(Position(steps, "alerter 2"), Position(steps, "cisvc 4"));
  EXPECT_LT(Position(steps, "messenger 4"), Position(steps, "RemoteRegistry 3"));
  EXPECT_LT(Position(steps, "Winmgmt 3"), Position(steps, "seclogon 3"));
  EXPECT_LT(Position(steps, "lanmanServer 3"), Position(steps, "BITS 4"));
}

TEST_F(LevelTest, ApplyTakesSnapshotsFirstAndRecordsOnlyWhatDiffered)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);       // target 3: recorded
  FakeAddService("spooler", SERVICE_AUTO_START);    // target 2: already there
  FakeAddService("messenger", SERVICE_DEMAND_START);  // target 4: recorded
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");

  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_SINGLE, EDITION_WINXP));

  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "DHCP", 0xFFFFFFFF));
  EXPECT_EQ(3u, FakeRegGetDword(BACKUP_KEY, "messenger", 0xFFFFFFFF));
  EXPECT_EQ((std::vector<std::string>{"DHCP", "messenger"}), FakeRegValueNames(BACKUP_KEY));
  EXPECT_TRUE(FakeRegKeyExists(BACKUP_KEY "\\Ole"));
  const std::vector<std::string> &log = FakeCallLog();
  size_t iSnapshot = 0, iFirstStep = 0;
  for (size_t i = 0; i < log.size(); i++) {
    if (!iSnapshot && log[i].find("Backup\\Ole") != std::string::npos)
      iSnapshot = i + 1;
    if (!iFirstStep && log[i].rfind("OpenServiceA", 0) == 0)
      iFirstStep = i + 1;
  }
  EXPECT_LT(iSnapshot, iFirstStep);
  // The wait cursor showed during the run and the previous one is back.
  EXPECT_EQ(FakeArrowCursor(), FakeCurrentCursor());
  EXPECT_EQ(1u, FakeCallsNamed("OpenSCManagerA").size());
}

TEST_F(LevelTest, ChangingBetweenHardenedLevelsKeepsTheFirstRecords)
{
  ServiceSet before = InstallAllPolicyServices(SERVICE_AUTO_START);
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_SINGLE, EDITION_WINXP));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("RemoteRegistry"));
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_NETWORK, EDITION_WINXP));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", 0xFFFFFFFF));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "BITS", 0xFFFFFFFF));

  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(before, CurrentStartTypes(before));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

TEST_F(LevelTest, ARestoreTakesNoSnapshotAndRecordsNothing)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExA").empty());
  EXPECT_TRUE(FakeCallsNamed("QueryServiceConfigA").empty());
  for (const std::string &line : FakeCallLog())
    EXPECT_EQ(std::string::npos, line.find("Microsoft\\Ole")) << line;
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

// A run under a fault, and what it reports and keeps.
struct OutcomeCase {
  const char *szCase;
  int nLevel;
  void (*pfnSetup)();
  int nOutcome;
  const char *szFailed;  // g_szFailedServices afterwards
  bool bBackupAfter;
};

TEST_F(LevelTest, EachRunReportsWhatItAchievedAndKeepsWhatItCouldNotRestore)
{
  const OutcomeCase cases[] = {
      {"no policy service installed", 2, [] {}, RUN_COMPLETE, "", false},
      {"one service refuses the change", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeMarkServiceForDelete("Netman", true);
       },
       RUN_PARTIAL, "Netman", true},
      {"every service refuses the change", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeFailCall("ChangeServiceConfigA", "", ERROR_ACCESS_DENIED);
       },
       RUN_NONE, "DHCP, dmadmin, DNSCache", true},
      {"no service manager", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeDenyServiceManager(true);
       },
       RUN_NONE, "", false},
      {"restore without a backup", 0, [] { FakeAddService("DHCP", 3); }, RUN_COMPLETE, "", false},
      {"restore of every record", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegSetDword(BACKUP_KEY "\\Ole", "x", 1);
       },
       RUN_COMPLETE, "", false},
      {"restore with an unreadable backup", 0,
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("RegOpenKeyExA", "Backup", ERROR_ACCESS_DENIED);
       },
       RUN_NONE, "", true},
      {"restore without a service manager", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeDenyServiceManager(true);
       },
       RUN_NONE, "", true},
      {"a record of 1 the service rejects", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeAddService("Netman", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 1);
         FakeRegSetDword(BACKUP_KEY, "Netman", 2);
       },
       RUN_PARTIAL, "DHCP", true},
      {"only a rejected record", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 7);
       },
       RUN_NONE, "DHCP", true},
      {"a record of a service no longer installed", 0, [] { FakeRegSetDword(BACKUP_KEY, "Gone", 2); },
       RUN_COMPLETE, "", false},
      {"a value name too long to enumerate", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegSetDword(BACKUP_KEY, std::string(1100, 'n'), 2);
       },
       RUN_PARTIAL, "", true},
      {"a delete that leaves the backup", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("RegDeleteKeyA", "Backup", ERROR_ACCESS_DENIED);
       },
       RUN_PARTIAL, "", true},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    c.pfnSetup();
    strcpy(g_szFailedServices, "poison");
    EXPECT_EQ(c.nOutcome, Run(c.nLevel, EDITION_WINXP));
    if (strlen(c.szFailed) > 0 && std::string(c.szFailed).find(',') != std::string::npos)
      EXPECT_EQ(0, strncmp(g_szFailedServices, c.szFailed, strlen(c.szFailed))) << g_szFailedServices;
    else
      EXPECT_STREQ(c.szFailed, g_szFailedServices);
    FakeClearFaults();
    FakeDenyServiceManager(false);
    EXPECT_EQ(c.bBackupAfter, FakeRegKeyExists(BACKUP_KEY));
    EXPECT_EQ(0, FakeOpenKeyHandles());
    EXPECT_EQ(0, FakeOpenServiceHandles());
    EXPECT_EQ(0, FakeHeldLocks());
    EXPECT_EQ(FakeArrowCursor(), FakeCurrentCursor());
  }
}

TEST_F(LevelTest, AKeptBackupStillHoldsEveryRecordAndSnapshot)
{
  FakeAddService("DHCP", 3);
  FakeAddService("Netman", 4);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 1);
  FakeRegSetDword(BACKUP_KEY, "Netman", 2);
  FakeRegSetDword(BACKUP_KEY "\\Ole", "x", 1);
  std::string szBefore = FakeRegDump(BACKUP_KEY);

  EXPECT_EQ(RUN_PARTIAL, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(szBefore, FakeRegDump(BACKUP_KEY));
  EXPECT_EQ(2u, FakeGetStartType("Netman"));
  // The next attempt names the record again.
  EXPECT_EQ(RUN_PARTIAL, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_STREQ("DHCP", g_szFailedServices);
}

TEST_F(LevelTest, TheFailedListEndsInAnEllipsisWhenItWouldNotFit)
{
  RunTally tally;
  StartTally(&tally);
  std::string szName(100, 'a');
  std::string szExpected;
  for (int i = 0; i < 20; i++) {
    szName[0] = (char)('A' + i);
    TallyStep(&tally, szName.c_str(), STEP_FAILED);
    // Room is kept for ", ..." and the zero behind every name listed.
    if (szExpected.size() + (szExpected.empty() ? 0 : 2) + szName.size() + 6 <= FAILED_LIST_SIZE)
      szExpected += (szExpected.empty() ? "" : ", ") + szName;
  }
  szExpected += ", ...";
  EXPECT_EQ(szExpected, g_szFailedServices);
  EXPECT_LT(strlen(g_szFailedServices), (size_t)FAILED_LIST_SIZE);
  EXPECT_EQ(20, tally.cFailed);

  // Absent and changed services are not listed.
  StartTally(&tally);
  TallyStep(&tally, "Absent", STEP_ABSENT);
  TallyStep(&tally, "Changed", STEP_CHANGED);
  TallyStep(&tally, "Nothing", STEP_NOTHING);
  EXPECT_STREQ("", g_szFailedServices);
  EXPECT_EQ(RUN_COMPLETE, TallyOutcome(&tally));
}

}  // namespace
