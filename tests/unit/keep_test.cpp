// Services kept per run (/keep) and templates of start modes alone (/noacl),
// through WinMain on the host platform: a kept service is treated as
// "Unsicher" treats every service, within a run of another level, and the
// undo after such a run is as exact as after any other.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "table.h"
#include "support/template_reader.h"
#include "trust.h"
#include "unattended.h"

namespace {

typedef std::vector<std::string> Args;

const char kLog[] = "C:\\v.log";
const char kOut[] = "C:\\t.inf";

// Five services of level 2 on XP with their targets there: DHCP 3,
// messenger 4, spooler 2, HidServ 4 (XP only), RemoteRegistry 3 (2 at level 1).
const StartTypes kBefore = {{"DHCP", SERVICE_AUTO_START},     {"messenger", SERVICE_DEMAND_START},
                            {"spooler", SERVICE_DEMAND_START}, {"HidServ", SERVICE_DEMAND_START},
                            {"RemoteRegistry", SERVICE_AUTO_START}};

class KeepTest : public VelmoraTest {
 protected:
  static int Run(const Args &args)
  {
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
    return RunProgram();
  }

  // The block's lines after the first one.
  static std::vector<std::string> Body()
  {
    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    EXPECT_GE(lines.size(), 2u) << FakeStdOutText();
    return lines.size() < 2 ? lines : std::vector<std::string>(lines.begin() + 1, lines.end());
  }

  static std::string FirstLine()
  {
    std::vector<std::string> lines = SplitCrLf(FakeStdOutText());
    return lines.empty() ? std::string() : lines.front();
  }

  // The lines that name one of the given services, in order.
  static std::vector<std::string> LinesNaming(const std::vector<std::string> &names)
  {
    std::vector<std::string> found;
    for (const std::string &szLine : Body())
      for (const std::string &szName : names)
        if (szLine.compare(0, szName.size() + 1, szName + " ") == 0)
          found.push_back(szLine);
    return found;
  }

  // A machine hardened at level 2 by an earlier run: every service at its
  // target, the prior start types of kBefore recorded.
  static void HardenedBefore()
  {
    InstallServices(kBefore);
    FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
    FakeRegSetDword(BASE_KEY, "Status", 2);
    for (const auto &service : kBefore)
      if (service.second != ExpectedTargets(LEVEL_SINGLE, EDITION_WINXP).at(service.first))
        FakeRegSetDword(BACKUP_KEY, service.first, service.second);
    InstallServices(ExpectedTargets(LEVEL_SINGLE, EDITION_WINXP));
  }
};

// The grammar of /keep and /noacl is in the command line's tables; here each
// accepted form runs through WinMain to its exit code.
TEST_F(KeepTest, EachAcceptedFormRunsToItsExitCode)
{
  struct Case {
    Args args;
    int nExit;
  };
  const Case cases[] = {
      {{"/level:2", "/keep:RemoteRegistry,HidServ"}, EXIT_RESTART_NEEDED},
      {{"/level:1", "/keep:remoteregistry"}, EXIT_RESTART_NEEDED},
      {{"/check:2", "/keep:SPOOLER"}, EXIT_DIFFERS},
      {{"/export:2", "/out:C:\\t.inf", "/keep:Fax", "/noacl"}, EXIT_COMPLETE},
      {{"/export:1", "/noacl", "/out:C:\\t.inf"}, EXIT_COMPLETE},
  };
  for (const Case &c : cases) {
    std::string strLine;
    for (const std::string &szArg : c.args)
      strLine += szArg + " ";
    SCOPED_TRACE(strLine);
    FreshMachine();
    InstallServices(kBefore);
    EXPECT_EQ(c.nExit, Run(c.args));
    ExpectNothingHeld();
  }
}

TEST_F(KeepTest, ALevelRunLeavesAKeptServiceOrPutsItBackToItsRecord)
{
  struct Case {
    const char *szWhat;
    std::function<void()> setUp;
    Args args;
    int nExit;
    std::vector<std::string> lines;  // those naming HidServ, RemoteRegistry or Fax
    StartTypes after;                // of those services
    DWORD dwHidServRecord;           // kAbsent: none
    DWORD dwRemoteRegistryRecord;
  };
  const Case cases[] = {
      {"kept without a record: left as it is, no record", [] { InstallServices(kBefore); },
       {"/level:2", "/keep:HidServ,RemoteRegistry"}, EXIT_RESTART_NEEDED,
       {"HidServ kept before=3 unchanged", "RemoteRegistry kept before=2 unchanged"},
       {{"HidServ", 3}, {"RemoteRegistry", 2}}, kAbsent, kAbsent},
      {"kept with a record: put back to it, the record stays", [] { HardenedBefore(); },
       {"/level:2", "/keep:HidServ"}, EXIT_RESTART_NEEDED,
       {"HidServ kept before=4 target=3 written", "RemoteRegistry before=3 target=3 unchanged"},
       {{"HidServ", 3}, {"RemoteRegistry", 3}}, 3, 2},
      {"kept at its record already: nothing to write", [] {
         HardenedBefore();
         InstallServices({{"HidServ", SERVICE_DEMAND_START}});
       },
       {"/level:2", "/keep:HidServ"}, EXIT_COMPLETE,
       {"HidServ kept before=3 unchanged", "RemoteRegistry before=3 target=3 unchanged"},
       {{"HidServ", 3}, {"RemoteRegistry", 3}}, 3, 2},
      {"a put-back that fails makes the run partial", [] {
         HardenedBefore();
         FakeFailCall("ChangeServiceConfigA", "HidServ", ERROR_ACCESS_DENIED);
       },
       {"/level:2", "/keep:HidServ"}, EXIT_PARTIAL,
       {"HidServ kept before=4 target=3 failed error=5", "RemoteRegistry before=3 target=3 unchanged"},
       {{"HidServ", 4}, {"RemoteRegistry", 3}}, 3, 2},
      {"kept but not set by this level and edition", [] { InstallServices(kBefore); },
       {"/level:2", "/keep:Fax"}, EXIT_RESTART_NEEDED,
       {"HidServ before=3 target=4 written", "RemoteRegistry before=2 target=3 written", "Fax kept not-in-level"},
       {{"HidServ", 4}, {"RemoteRegistry", 3}}, 3, 2},
      {"kept and not installed", [] { InstallServices({{"DHCP", 2}}); }, {"/level:2", "/keep:HidServ"},
       EXIT_RESTART_NEEDED, {"HidServ absent", "RemoteRegistry absent"}, {}, kAbsent, kAbsent},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    c.setUp();
    EXPECT_EQ(c.nExit, Run(c.args));
    FakeClearFaults();
    EXPECT_EQ(c.lines, LinesNaming({"HidServ", "RemoteRegistry", "Fax"}));
    EXPECT_EQ(c.after, CurrentStartTypes(c.after));
    EXPECT_EQ(c.dwHidServRecord, FakeRegGetDword(BACKUP_KEY, "HidServ", kAbsent));
    EXPECT_EQ(c.dwRemoteRegistryRecord, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", kAbsent));
    ExpectNothingHeld();
  }
}

TEST_F(KeepTest, TheFirstLineNamesTheKeptServicesAsTheTableSpellsThem)
{
  InstallServices(kBefore);
  Run({"/level:2", "/keep:hidserv,REMOTEREGISTRY"});
  const std::string szFirst = FirstLine();
  EXPECT_EQ(szFirst.size() - strlen(" keep=HidServ,RemoteRegistry"), szFirst.rfind(" keep=HidServ,RemoteRegistry"))
      << szFirst;
}

TEST_F(KeepTest, TheUndoAfterARunThatKeptServicesIsExact)
{
  InstallServices(kBefore);
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", "/keep:HidServ,spooler"}));
  EXPECT_EQ(3u, FakeGetStartType("HidServ"));
  EXPECT_EQ(3u, FakeGetStartType("spooler"));
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:1", "/keep:DHCP"}));
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:0"}));
  EXPECT_EQ(kBefore, CurrentStartTypes(kBefore));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
  ExpectNothingHeld();
}

TEST_F(KeepTest, ACheckComparesAKeptServiceWithItsRecordOnly)
{
  struct Case {
    const char *szWhat;
    std::function<void()> setUp;
    int nExit;
    std::vector<std::string> lines;  // naming HidServ
  };
  const Case cases[] = {
      {"no record, away from the level: not compared", [] {
         InstallServices(ExpectedTargets(LEVEL_SINGLE, EDITION_WINXP));
         InstallServices({{"HidServ", SERVICE_DEMAND_START}});
       },
       EXIT_COMPLETE, {"HidServ kept before=3 unchanged"}},
      {"at its record", [] {
         HardenedBefore();
         InstallServices({{"HidServ", SERVICE_DEMAND_START}});
       },
       EXIT_COMPLETE, {"HidServ kept before=3 target=3 matches"}},
      {"away from its record", [] { HardenedBefore(); }, EXIT_DIFFERS, {"HidServ kept before=4 target=3 differs"}},
      // Neither matches nor is no record: the check could not tell.
      {"a record Velmora could not have written", [] {
         HardenedBefore();
         FakeRegSetDword(BACKUP_KEY, "HidServ", 7);
       },
       EXIT_PARTIAL, {"HidServ kept before=4 failed error=13"}},
      {"a record that cannot be read", [] {
         HardenedBefore();
         FakeFailCall("RegQueryValueExW", "Backup [HidServ]", ERROR_ACCESS_DENIED);
       },
       EXIT_PARTIAL, {"HidServ kept before=4 failed error=13"}},
      {"a store others may change: refused before anything is compared", [] {
         HardenedBefore();
         FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
       },
       EXIT_UNTRUSTED, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    c.setUp();
    const std::string szBefore = FakeRegDump("HKLM");
    EXPECT_EQ(c.nExit, Run({"/check:2", "/keep:HidServ"}));
    EXPECT_EQ(c.lines, LinesNaming({"HidServ"}));
    EXPECT_EQ(szBefore, FakeRegDump("HKLM")) << "a check changes nothing";
    ExpectNothingHeld();
  }
}

TEST_F(KeepTest, ATemplateOfStartModesAloneReadsNoDescriptorAndLeavesKeptServicesOut)
{
  InstallServices(kBefore);
  EXPECT_EQ(EXIT_COMPLETE, Run({"/export:2", "/noacl", "/keep:HidServ", std::string("/out:") + kOut}));
  std::string szBytes;
  ASSERT_TRUE(FakeGetFile(kOut, &szBytes));
  TemplateReading reading;
  ASSERT_TRUE(ReadSecurityTemplate((const unsigned char *)szBytes.data(), szBytes.size(), &reading))
      << reading.nLine << ": " << reading.szFault;
  std::vector<std::string> lines;
  for (int i = 0; i < reading.cServices; i++)
    lines.push_back(std::string(reading.aServices[i].szName) + "," + std::to_string(reading.aServices[i].nMode) +
                    ",\"" + reading.aServices[i].szSddl + "\"");
  EXPECT_EQ((std::vector<std::string>{"DHCP,3,\"\"", "spooler,2,\"\"", "messenger,4,\"\"",
                                      "RemoteRegistry,3,\"\""}),
            lines);
  EXPECT_EQ((std::vector<std::string>{"HidServ kept not-exported"}), LinesNaming({"HidServ"}));
  EXPECT_TRUE(FakeCallsNamed("QueryServiceObjectSecurity").empty()) << "a descriptor was read";
}

TEST_F(KeepTest, AnExportAsksForTheAccessItNeedsAndTheLogIsSharedWithOtherComputers)
{
  struct Case {
    Args args;
    DWORD dwServiceAccess;
  };
  const Case cases[] = {
      {{"/export:2", "/noacl", std::string("/out:") + kOut, std::string("/log:") + kLog}, SERVICE_QUERY_CONFIG},
      {{"/export:2", std::string("/out:") + kOut, std::string("/log:") + kLog}, SERVICE_QUERY_CONFIG | READ_CONTROL},
      // A check reads: no right to change a service, nor to lock the database.
      {{"/check:2", "/keep:HidServ", std::string("/log:") + kLog}, GENERIC_READ},
      {{"/check", std::string("/log:") + kLog}, GENERIC_READ},
      {{"/check:0", std::string("/log:") + kLog}, GENERIC_READ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    FreshMachine();
    HardenedBefore();
    Run(c.args);
    int cServices = 0;
    int cLogs = 0;
    for (const FakeAccess &access : FakeAccessAsked()) {
      if (access.strCall == "OpenSCManagerA") {
        EXPECT_EQ((DWORD)GENERIC_READ, access.dwAsked) << "the service manager, read only";
      }
      if (access.strCall == "OpenServiceA") {
        cServices++;
        EXPECT_EQ(c.dwServiceAccess, access.dwAsked) << access.strSubject;
      }
      if (access.strCall == "CreateFileW" && access.strSubject == kLog) {
        cLogs++;
        EXPECT_EQ((DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE), access.dwAsked) << "the log is shared";
      }
    }
    EXPECT_GT(cServices, 0) << "no service was opened";
    EXPECT_EQ(1, cLogs) << "the log was not opened once";
  }
}

TEST_F(KeepTest, TheLastLineOfEveryBlockNamesTheComputerAndTheMode)
{
  InstallServices(kBefore);
  Run({"/check:2", "/keep:HidServ"});
  const std::vector<std::string> lines = SplitCrLf(FakeStdOutText());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("outcome=differs exit=3 computer=WS01 mode=check:2", lines.back());
}

}  // namespace

// --- the kept list stored beside "Status" ----------------------------------------

namespace {

// A REG_MULTI_SZ's data in UTF-16LE: each name with its zero, then bEnded's
// empty string.
std::vector<BYTE> MultiSz(const std::vector<std::string> &names, bool bEnded = true)
{
  std::vector<BYTE> data;
  for (const std::string &szName : names) {
    for (char ch : szName) {
      data.push_back((BYTE)ch);
      data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
  }
  if (bEnded) {
    data.push_back(0);
    data.push_back(0);
  }
  return data;
}

void StoreKeep(const std::vector<BYTE> &data, DWORD dwType = REG_MULTI_SZ)
{
  FakeRegSetValue(BASE_KEY, "Keep", dwType, data.data(), (DWORD)data.size());
}

// "Keep" as it stands (ValueText of the fixture).
std::string StoredKeep()
{
  return ValueText(BASE_KEY, "Keep", REG_MULTI_SZ);
}

}  // namespace

// A /level:1|2 run stores its kept list exactly when it records "Status",
// and /check without D compares with both: the startup script's /keep is
// the one place that names the list.
TEST_F(KeepTest, TheKeptListIsStoredWithTheLevelAndCheckedWithoutOne)
{
  struct Case {
    const char *szWhat;
    std::function<void()> before;  // after HardenedBefore; may be empty
    Args run;                      // empty: a dialog run of level 2
    std::string szKeepAfter;       // StoredKeep() after the run ("|" ends each name)
    std::string szStoredLine;      // what /check without D then says it compares with
    int nCheckExit;                // kept RemoteRegistry at the level's 3 differs from its record 2
  };
  const std::vector<BYTE> kRemoteRegistry = MultiSz({"RemoteRegistry"});
  // Every service of the table kept: the longest list, stored and named whole.
  std::string szEvery;
  std::string szEveryStored;
  KeepList every = EveryTableName();
  for (int i = 0; i < every.cNames; i++) {
    szEvery += (i ? "," : "") + std::string(every.apszNames[i]);
    szEveryStored += std::string(every.apszNames[i]) + "|";
  }
  const Case cases[] = {
      {"a run keeping every service of the table stores and names the whole list", nullptr,
       {"/level:2", "/keep:" + szEvery}, szEveryStored + "|", "stored-level=2 stored-keep=" + szEvery, EXIT_COMPLETE},
      {"a run with /keep stores the list in table order", nullptr,
       {"/level:2", "/keep:remoteregistry,SPOOLER,HidServ"}, "spooler|HidServ|RemoteRegistry||",
       "stored-level=2 stored-keep=spooler,HidServ,RemoteRegistry", EXIT_COMPLETE},
      {"a run without /keep deletes it", [&] { StoreKeep(kRemoteRegistry); }, {"/level:2"}, "absent",
       "stored-level=2 stored-keep=none", EXIT_COMPLETE},
      {"a /level:1 run with /keep stores its own list", [&] { StoreKeep(kRemoteRegistry); },
       {"/level:1", "/keep:HidServ"}, "HidServ||", "stored-level=1 stored-keep=HidServ", EXIT_COMPLETE},
      {"an undo deletes it", [&] { StoreKeep(kRemoteRegistry); }, {"/level:0"}, "absent",
       "stored-level=0 stored-keep=none", EXIT_COMPLETE},
      {"a dialog run applies the whole level and deletes it", [&] { StoreKeep(kRemoteRegistry); }, {}, "absent",
       "stored-level=2 stored-keep=none", EXIT_COMPLETE},
      {"a run that did nothing keeps it with Status",
       [&] {
         StoreKeep(kRemoteRegistry);
         FakeDenyServiceManager(true);
       },
       {"/level:2", "/keep:HidServ"}, "RemoteRegistry||", "stored-level=2 stored-keep=RemoteRegistry", EXIT_DIFFERS},
      // "Keep" tells of the run "Status" tells of: where the level could not
      // be recorded, the old list stays with the old level.
      {"a run whose Status cannot be written leaves the old list",
       [&] {
         StoreKeep(kRemoteRegistry);
         FakeFailCall("RegSetValueExW", "[Status]", ERROR_ACCESS_DENIED);
       },
       {"/level:2", "/keep:HidServ"}, "RemoteRegistry||", "stored-level=2 stored-keep=RemoteRegistry", EXIT_DIFFERS},
      {"a run of the whole level whose Status cannot be written does not delete it",
       [&] {
         StoreKeep(kRemoteRegistry);
         FakeFailCall("RegSetValueExW", "[Status]", ERROR_ACCESS_DENIED);
       },
       {"/level:2"}, "RemoteRegistry||", "stored-level=2 stored-keep=RemoteRegistry", EXIT_DIFFERS},
      {"a partial undo keeps it with Status",
       [&] {
         StoreKeep(kRemoteRegistry);
         FakeMarkServiceForDelete("DHCP", true);
       },
       {"/level:0"}, "RemoteRegistry||", "stored-level=2 stored-keep=RemoteRegistry", EXIT_DIFFERS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    HardenedBefore();
    if (c.before)
      c.before();
    if (c.run.empty()) {
      RunLevel(LEVEL_SINGLE);
    } else {
      FakeSetArguments(c.run);
      FakeSetStdOutput(FILE_TYPE_PIPE);
      RunProgram();
    }
    FakeClearFaults();
    FakeDenyServiceManager(false);
    FakeMarkServiceForDelete("DHCP", false);
    EXPECT_EQ(c.szKeepAfter, StoredKeep());
    FakeClearStdOutText();
    EXPECT_EQ(c.nCheckExit, Run({"/check"})) << FakeStdOutText();
    const std::vector<std::string> body = Body();
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(c.szStoredLine, body[0]);
    ExpectNothingHeld();
  }
}

// A kept service the level would change is compared with its record only:
// the drift check of a computer that keeps RemoteRegistry raises no alarm.
TEST_F(KeepTest, ACheckWithoutALevelUsesTheStoredListAndRaisesNoFalseAlarm)
{
  FreshMachine();
  InstallServices(kBefore);
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", "/keep:RemoteRegistry"}));
  FakeClearStdOutText();
  EXPECT_EQ(EXIT_COMPLETE, Run({"/check"})) << FakeStdOutText();
  EXPECT_EQ((std::vector<std::string>{"RemoteRegistry kept before=2 unchanged"}), LinesNaming({"RemoteRegistry"}));
  FakeClearStdOutText();
  EXPECT_EQ(EXIT_DIFFERS, Run({"/check:2"}));
  ExpectNothingHeld();
}

// A "Keep" Velmora could not have written is named, ignored (the whole level
// is checked) and leaves the check incomplete, whatever else differs.
TEST_F(KeepTest, AStoredListThatIsNoneOfVelmorasIsNamedIgnoredAndEndsOne)
{
  struct Case {
    const char *szWhat;
    std::vector<BYTE> data;
    DWORD dwType;
    std::string szStoredLine;
    int nExit;
  };
  std::vector<BYTE> odd = MultiSz({"HidServ"});
  odd.push_back(0);
  const Case cases[] = {
      {"the table's list", MultiSz({"HidServ"}), REG_MULTI_SZ, "stored-level=2 stored-keep=HidServ", EXIT_COMPLETE},
      {"a name in another case reads in the table's spelling", MultiSz({"hidserv"}), REG_MULTI_SZ,
       "stored-level=2 stored-keep=HidServ", EXIT_COMPLETE},
      {"another type", MultiSz({"HidServ"}), REG_BINARY, "stored-level=2 stored-keep=unreadable", EXIT_PARTIAL},
      {"a REG_SZ", MultiSz({"HidServ"}, false), REG_SZ, "stored-level=2 stored-keep=unreadable", EXIT_PARTIAL},
      {"a name the table lacks", MultiSz({"HidServ", "nosuchsvc"}), REG_MULTI_SZ,
       "stored-level=2 stored-keep=unreadable", EXIT_PARTIAL},
      {"a prefix of a table name", MultiSz({"HidSer"}), REG_MULTI_SZ, "stored-level=2 stored-keep=unreadable",
       EXIT_PARTIAL},
      {"a repeat", MultiSz({"HidServ", "hidserv"}), REG_MULTI_SZ, "stored-level=2 stored-keep=unreadable",
       EXIT_PARTIAL},
      {"no closing empty string", MultiSz({"HidServ"}, false), REG_MULTI_SZ, "stored-level=2 stored-keep=unreadable",
       EXIT_PARTIAL},
      {"an empty list", MultiSz({}), REG_MULTI_SZ, "stored-level=2 stored-keep=unreadable", EXIT_PARTIAL},
      {"an odd byte behind the list", odd, REG_MULTI_SZ, "stored-level=2 stored-keep=unreadable", EXIT_PARTIAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    HardenedBefore();
    FakeAddService("HidServ", SERVICE_DEMAND_START);  // kept, or else differing from the level's 4
    StoreKeep(c.data, c.dwType);
    EXPECT_EQ(c.nExit, Run({"/check"}));
    const std::vector<std::string> body = Body();
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(c.szStoredLine, body[0]);
    EXPECT_EQ(c.nExit == EXIT_PARTIAL ? "outcome=partial exit=1" : "outcome=matches exit=0", body.back());
    ExpectNothingHeld();
  }
}

// An untrusted store is refused before anything of it is read: no stored
// level or list is claimed.
TEST_F(KeepTest, ACheckWithoutALevelOnAnUntrustedStoreNamesNoStoredLevel)
{
  FreshMachine();
  HardenedBefore();
  StoreKeep(MultiSz({"HidServ"}));
  FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
  EXPECT_EQ(EXIT_UNTRUSTED, Run({"/check"}));
  EXPECT_EQ((std::vector<std::string>{"store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions",
                                      "outcome=refused exit=5"}),
            Body());
  ExpectNothingHeld();
}

// A kept name is matched whole: keeping NetDDE leaves NetDDEdsdm to the level.
TEST_F(KeepTest, AKeptNameKeepsNoServiceItIsAPrefixOf)
{
  FreshMachine();
  InstallServices({{"NetDDE", SERVICE_AUTO_START}, {"NetDDEdsdm", SERVICE_AUTO_START}});
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", "/keep:NetDDE"}));
  EXPECT_EQ((std::vector<std::string>{"NetDDE kept before=2 unchanged", "NetDDEdsdm before=2 target=3 written"}),
            LinesNaming({"NetDDE", "NetDDEdsdm"}));
  EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeGetStartType("NetDDE"));
  EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeGetStartType("NetDDEdsdm"));
  ExpectNothingHeld();
}

// A kept service whose record cannot be read is neither put back nor taken
// for none: the run is partial, and the record stays for the undo to name.
TEST_F(KeepTest, AKeptServiceWhoseRecordCannotBeReadMakesTheRunPartial)
{
  FreshMachine();
  HardenedBefore();
  FakeRegSetDword(BACKUP_KEY, "RemoteRegistry", 7);
  EXPECT_EQ(EXIT_PARTIAL, Run({"/level:2", "/keep:RemoteRegistry"}));
  EXPECT_EQ((std::vector<std::string>{"RemoteRegistry kept before=3 failed error=13"}), LinesNaming({"RemoteRegistry"}));
  EXPECT_EQ(7u, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", kAbsent));
  ExpectNothingHeld();
}
