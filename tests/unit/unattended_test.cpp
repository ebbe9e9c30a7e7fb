// The unattended modes through WinMain on the host platform: the exit code
// every outcome of /level and /check gives, in the order the codes are
// decided, the restart and its guard against a reboot loop, the lines a run
// reports, and the proof that no window opens and that /check writes nothing.
#include <string.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "resource.h"
#include "trust.h"
#include "unattended.h"

namespace {

typedef std::vector<std::string> Args;

const char kLog[] = "C:\\v.log";
const char kMutex[] = "Global\\Velmora.Run";
const char kVictim[] = "HKLM\\Software\\Victim";

// Three services of level 2 on XP, written out with their targets there (and
// at level 1): DHCP on demand (3), messenger disabled (4), spooler automatic
// (2). Every other service of the level is absent, which changes no exit code.
const StartTypes kUnhardened = {{"DHCP", SERVICE_AUTO_START}, {"messenger", SERVICE_DEMAND_START},
                                {"spooler", SERVICE_AUTO_START}};
const StartTypes kHardened = {{"DHCP", SERVICE_DEMAND_START}, {"messenger", SERVICE_DISABLED},
                              {"spooler", SERVICE_AUTO_START}};

// What a run that ends before it starts may call: the splitter, the mutex,
// the log, the standard output and what the block's first line names. No
// registry, no service manager, no token.
const std::set<std::string> kCallsBeforeTheStart = {
    "GetCommandLineW", "CreateMutexA", "CreateFileW",      "Sleep",        "GetTickCount", "GetStdHandle",
    "GetFileType",   "WriteFile",    "GetComputerNameW", "GetLocalTime", "GetVersionExA", "CloseHandle",
    "GetConsoleMode",
    "GetFullPathNameW", "GetFileAttributesW",
    // whether the event source is registered, read through the no-link walk
    "RegOpenKeyExW", "RegQueryInfoKeyW", "RegQueryValueExW", "RegCloseKey",
    // and the event of the block
    "RegisterEventSourceW", "ReportEventW", "DeregisterEventSource"};

// "RestartPending" as its REG_SZ text (ValueText of the fixture).
std::string RestartMarkText()
{
  return ValueText(BASE_KEY, "RestartPending", REG_SZ);
}

bool HasLine(const std::vector<std::string> &lines, const std::string &szLine)
{
  for (const std::string &szHave : lines)
    if (szHave == szLine)
      return true;
  return false;
}

// The report's lines that are not "NAME absent": the services that are there,
// and the lines about the run.
std::vector<std::string> LinesAboutPresentThings(const std::vector<std::string> &lines)
{
  std::vector<std::string> present;
  for (const std::string &szLine : lines) {
    const std::string szAbsent = " absent";
    if (szLine.size() < szAbsent.size() || szLine.compare(szLine.size() - szAbsent.size(), szAbsent.size(), szAbsent))
      present.push_back(szLine);
  }
  return present;
}

Args With(Args args, const std::string &szArg)
{
  args.push_back(szArg);
  return args;
}

}  // namespace

class UnattendedTest : public VelmoraTest {
 protected:
  // An XP workstation run by an administrator, the program started with args
  // and a standard output (a pipe, as a script that reads it gives one).
  static void Machine(const Args &args)
  {
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
  }

  static void ExpectNoWindow()
  {
    EXPECT_TRUE(FakeMessageBoxes().empty()) << "a message box was shown: " << FakeMessageBoxes()[0].strText;
    EXPECT_TRUE(FakeDialogs().empty()) << "a dialog was opened";
  }


  static void ExpectNothingRead()
  {
    for (const FakeCall &call : FakeCallLog())
      EXPECT_TRUE(kCallsBeforeTheStart.count(call.strCall)) << "read before the run started: " << call;
  }

  // The report on the standard output, one block; with /log the log holds the
  // same block and nothing else.
  static std::vector<std::string> Report(bool bLogged)
  {
    std::string szLog;
    EXPECT_EQ(bLogged, FakeGetFile(kLog, &szLog)) << (bLogged ? "no log was written" : "a log was written");
    if (bLogged) {
      EXPECT_EQ(FakeStdOutText(), szLog) << "the log and the standard output differ";
    }
    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    EXPECT_GE(lines.size(), 2u) << "no block on the standard output";
    if (!lines.empty()) {
      EXPECT_EQ(0u, lines[0].find("velmora version=")) << "first line: " << lines[0];
    }
    return lines;
  }

  static void ExpectLines(const std::vector<std::string> &lines, const std::vector<std::string> &expected)
  {
    for (const std::string &szLine : expected)
      EXPECT_TRUE(HasLine(lines, szLine)) << "the report lacks the line \"" << szLine << "\"";
  }

  // cRestarts restarts of Windows, each a reboot for a reconfiguration.
  static void ExpectRestarts(size_t cRestarts)
  {
    EXPECT_EQ(cRestarts, FakeExitWindowsCalls().size()) << "restarts of Windows";
    for (const FakeExitWindows &restart : FakeExitWindowsCalls()) {
      EXPECT_EQ((UINT)EWX_REBOOT, restart.uFlags);
      EXPECT_EQ(0x00020004u, restart.dwReason) << "operating system: reconfiguration";
    }
  }
};

// --- /level -----------------------------------------------------------------

namespace {

struct LevelCase {
  const char *szWhat;
  Args args;                     // /log:C:\v.log is added to each
  StartTypes services;           // installed before the run
  std::function<void()> setUp;   // what else the computer holds (may be empty)
  int nExit;
  size_t cRestarts;              // restarts of Windows: 0 or 1
  DWORD dwRestartPending;        // the level the mark "level:N" names after the run, kAbsent for none
  DWORD dwStatus;                // likewise
  StartTypes after;              // start types after the run
  std::vector<std::string> lines;  // lines the report must hold, its last one among them
};

void Records(const std::map<std::string, DWORD> &records)
{
  FakeRegCreateKey(BACKUP_KEY);
  for (const auto &record : records)
    FakeRegSetDword(BACKUP_KEY, record.first, record.second);
}

void MarkForDelete(const std::string &szService)
{
  FakeMarkServiceForDelete(szService, true);
}

const LevelCase kLevelCases[] = {
    {"complete, start types written", {"/level:2"}, kUnhardened, nullptr, EXIT_RESTART_NEEDED, 0, kAbsent, 2,
     kHardened,
     {"DHCP before=2 target=3 written", "messenger before=3 target=4 written", "spooler before=2 target=2 unchanged",
      "restart=needed", "outcome=complete exit=3010"}},
    {"complete, every service at its target", {"/level:2"}, kHardened, nullptr, EXIT_COMPLETE, 0, kAbsent, 2,
     kHardened,
     {"DHCP before=3 target=3 unchanged", "messenger before=4 target=4 unchanged", "outcome=complete exit=0"}},
    // The level runs also when it is the stored one: this finishes a partial run.
    {"the stored level again, one service switched back since",
     {"/level:1"},
     {{"DHCP", SERVICE_AUTO_START}, {"messenger", SERVICE_DISABLED}, {"spooler", SERVICE_AUTO_START}},
     [] { FakeRegSetDword(BASE_KEY, "Status", 1); },
     EXIT_RESTART_NEEDED, 0, kAbsent, 1, kHardened,
     {"DHCP before=2 target=3 written", "outcome=complete exit=3010"}},
    {"partial: a service marked for delete refuses", {"/level:2"}, kUnhardened, [] { MarkForDelete("messenger"); },
     EXIT_PARTIAL, 0, kAbsent, 2,
     {{"DHCP", SERVICE_DEMAND_START}, {"messenger", SERVICE_DEMAND_START}, {"spooler", SERVICE_AUTO_START}},
     {"messenger before=3 target=4 failed error=1072", "outcome=partial exit=1"}},
    // The next start would offer the old level: the run is not complete.
    {"partial: the level cannot be recorded", {"/level:2"}, kUnhardened,
     [] { FakeFailCall("RegSetValueExW", "[Status]", ERROR_ACCESS_DENIED); }, EXIT_PARTIAL, 0, kAbsent, kAbsent,
     kHardened, {"status=not-recorded", "outcome=partial exit=1"}},
    {"none: no service manager", {"/level:2"}, kUnhardened, [] { FakeDenyServiceManager(true); }, EXIT_NONE, 0,
     kAbsent, kAbsent, kUnhardened, {"outcome=none exit=2"}},
    {"none: every step failed", {"/level:2"}, kUnhardened,
     [] {
       for (const auto &entry : kUnhardened)
         MarkForDelete(entry.first);
     },
     EXIT_NONE, 0, kAbsent, kAbsent, kUnhardened,
     {"DHCP before=2 target=3 failed error=1072", "spooler before=2 target=2 failed error=1072",
      "outcome=none exit=2"}},
    // Told in the report instead of a box, and the run goes on.
    {"none: no administrator rights", {"/level:2"}, kUnhardened,
     [] {
       FakeSetToken(false, false, false);  // a user's token: neither privilege
       FakeDenyServiceManager(true);        // as Windows answers a user
     },
     EXIT_NONE, 0, kAbsent, kAbsent, kUnhardened,
     {"privileges=missing: run as an administrator", "outcome=none exit=2"}},
    {"/restart after writing", {"/level:2", "/restart"}, kUnhardened, nullptr, EXIT_RESTART_STARTED, 1, 2, 2,
     kHardened, {"restart=started", "outcome=complete exit=1641"}},
    // Partial comes before the restart in the order of the codes.
    {"/restart after a partial run", {"/level:2", "/restart"}, kUnhardened, [] { MarkForDelete("messenger"); },
     EXIT_PARTIAL, 1, 2, 2,
     {{"DHCP", SERVICE_DEMAND_START}, {"messenger", SERVICE_DEMAND_START}, {"spooler", SERVICE_AUTO_START}},
     {"restart=started", "outcome=partial exit=1"}},
    {"/restart with nothing to write", {"/level:2", "/restart"}, kHardened, nullptr, EXIT_COMPLETE, 0, kAbsent,
     2, kHardened, {"outcome=complete exit=0"}},
    {"store not trusted", {"/level:2", "/restart"}, kUnhardened,
     [] {
       FakeRegSetDword(BASE_KEY, "Status", 1);
       FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
     },
     EXIT_UNTRUSTED, 0, kAbsent, 1, kUnhardened,
     {"store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions", "outcome=refused exit=5"}},
    {"store not trusted and no service manager", {"/level:0"}, kUnhardened,
     [] {
       FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
       FakeDenyServiceManager(true);
     },
     EXIT_UNTRUSTED, 0, kAbsent, kAbsent, kUnhardened, {"outcome=refused exit=5"}},
};

// The runs that end before they start: their block goes to the log as every
// run's does.
const LevelCase kEarlyEnds[] = {
    {"another copy running", {"/level:2", "/restart"}, kUnhardened, [] { FakeHoldNamedMutex(kMutex, true); },
     EXIT_ALREADY_RUNNING, 0, kAbsent, kAbsent, kUnhardened,
     {"another-copy=running error=183", "outcome=busy exit=170"}},
    // Nothing is read then either; the report does not claim another copy.
    {"whether another copy runs cannot be told", {"/level:2"}, kUnhardened,
     [] { FakeFailCall("CreateMutexA", "", ERROR_NOT_ENOUGH_MEMORY); }, EXIT_ALREADY_RUNNING, 0, kAbsent,
     kAbsent, kUnhardened, {"another-copy=unknown error=8", "outcome=busy exit=170"}},
};

}  // namespace

class UnattendedLevelTest : public UnattendedTest {
 protected:
  // Runs case c with /log:C:\v.log and checks what it must leave; bLogged:
  // the log holds the report (a run that ends before it starts writes none).
  static void CheckRun(const LevelCase &c, bool bLogged)
  {
    Machine(With(c.args, std::string("/log:") + kLog));
    InstallServices(c.services);
    if (c.setUp)
      c.setUp();

    EXPECT_EQ(c.nExit, RunProgram());

    ExpectNoWindow();
    ExpectRestarts(c.cRestarts);
    EXPECT_EQ(c.dwRestartPending == kAbsent ? "absent" : "level:" + std::to_string(c.dwRestartPending) + "|",
              RestartMarkText());
    EXPECT_EQ(c.dwStatus, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
    EXPECT_EQ(c.after, CurrentStartTypes(c.after));
    std::vector<std::string> lines = Report(bLogged);
    ExpectLines(lines, c.lines);
    EXPECT_EQ(c.lines.back(), lines.back()) << "the last line";
    ExpectNothingHeld();
  }
};

TEST_F(UnattendedLevelTest, EachOutcomeEndsWithItsExitCodeAndShowsNoWindow)
{
  for (const LevelCase &c : kLevelCases) {
    SCOPED_TRACE(c.szWhat);
    CheckRun(c, true);
  }
}

TEST_F(UnattendedLevelTest, ARunThatEndsBeforeItStartsReadsNothingAndLogsItsBlock)
{
  for (const LevelCase &c : kEarlyEnds) {
    SCOPED_TRACE(c.szWhat);
    CheckRun(c, true);
    ExpectNothingRead();
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
  }
}

// --- editions ---------------------------------------------------------------------

namespace {

void Server2003()
{
  FakeSetVersion(5, 2, VER_PLATFORM_WIN32_NT, VER_NT_SERVER);
}

struct EditionCase {
  const char *szWhat;
  Args args;                    // /log:C:\v.log is added to each
  std::function<void()> setUp;  // the version, and what else the computer holds
  int nExit;
  StartTypes after;             // of kUnhardened, installed before the run
  const char *szWindows;        // the line after the first; "": no line says windows=
  const char *szOutcome;
};

const EditionCase kEditionCases[] = {
    // Every Windows but 2000 Professional and XP refuses a hardening ...
    {"Server 2003", {"/level:2"}, Server2003, EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.2 product-type=3 (server): nothing changed; /anyedition sets the services every "
     "edition shares", "outcome=unsupported exit=5"},
    {"a domain controller of 2000", {"/level:1"},
     [] { FakeSetVersion(5, 0, VER_PLATFORM_WIN32_NT, VER_NT_DOMAIN_CONTROLLER); }, EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.0 product-type=2 (domain controller): nothing changed; /anyedition sets the "
     "services every edition shares", "outcome=unsupported exit=5"},
    {"a server of 2000", {"/level:2"}, [] { FakeSetVersion(5, 0, VER_PLATFORM_WIN32_NT, VER_NT_SERVER); },
     EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.0 product-type=3 (server): nothing changed; /anyedition sets the services every "
     "edition shares", "outcome=unsupported exit=5"},
    // ... a workstation of 5.2 (XP x64) or later too, ...
    {"a workstation of 5.2", {"/level:2"}, [] { FakeSetVersion(5, 2, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION); },
     EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.2 product-type=1 (workstation): nothing changed; /anyedition sets the services "
     "every edition shares", "outcome=unsupported exit=5"},
    {"Vista", {"/level:1"}, [] { FakeSetVersion(6, 0, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION); },
     EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=6.0 product-type=1 (workstation): nothing changed; /anyedition sets the services "
     "every edition shares", "outcome=unsupported exit=5"},
    // ... and one that tells no product type.
    {"5.2 without the extended record", {"/level:2"},
     [] { FakeSetVersion(5, 2, VER_PLATFORM_WIN32_NT, VER_NT_SERVER, true); }, EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.2 product-type=? (unknown): nothing changed; /anyedition sets the services "
     "every edition shares", "outcome=unsupported exit=5"},
    // The refusal comes before the store's trust check, and changes nothing
    // in a store it cannot trust either.
    {"Server 2003 with a store not trusted", {"/level:2", "/restart"},
     [] {
       Server2003();
       FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
     },
     EXIT_UNSUPPORTED, kUnhardened,
     "windows=unsupported version=5.2 product-type=3 (server): nothing changed; /anyedition sets the services every "
     "edition shares", "outcome=unsupported exit=5"},
    // /anyedition goes on with the services every edition shares, as the
    // dialogs do after their warning; on XP it changes nothing of the run.
    {"Server 2003 with /anyedition", {"/level:2", "/anyedition"}, Server2003, EXIT_RESTART_NEEDED, kHardened,
     "windows=unsupported version=5.2 product-type=3 (server): only the services every edition shares",
     "outcome=complete exit=3010"},
    {"XP with /anyedition", {"/anyedition", "/level:2"}, nullptr, EXIT_RESTART_NEEDED, kHardened, "",
     "outcome=complete exit=3010"},
    // The undo puts back records only, on any edition.
    {"Server 2003, undone", {"/level:0"},
     [] {
       Server2003();
       Records({{"DHCP", SERVICE_DEMAND_START}, {"messenger", SERVICE_DISABLED}});
     },
     EXIT_RESTART_NEEDED, {{"DHCP", SERVICE_DEMAND_START}, {"messenger", SERVICE_DISABLED}, {"spooler", 2}},
     "windows=unsupported version=5.2 product-type=3 (server): only the recorded start types",
     "outcome=complete exit=3010"},
    // A check changes nothing anywhere, and says where it runs.
    {"Server 2003, checked", {"/check:2"}, Server2003, EXIT_DIFFERS, kUnhardened,
     "windows=unsupported version=5.2 product-type=3 (server): only the services every edition shares",
     "outcome=differs exit=3"},
    {"Server 2003, checked with /anyedition", {"/check:1", "/anyedition"}, Server2003, EXIT_DIFFERS, kUnhardened,
     "windows=unsupported version=5.2 product-type=3 (server): only the services every edition shares",
     "outcome=differs exit=3"},
    // Another copy (170) comes first, as a bad path (4) does.
    {"Server 2003 beside another copy", {"/level:2"},
     [] {
       Server2003();
       FakeHoldNamedMutex(kMutex, true);
     },
     EXIT_ALREADY_RUNNING, kUnhardened, "another-copy=running error=183", "outcome=busy exit=170"},
};

}  // namespace

TEST_F(UnattendedLevelTest, AHardeningRefusesEveryEditionButTheTwoItWasMadeForUnlessAnyEditionIsGiven)
{
  for (const EditionCase &c : kEditionCases) {
    SCOPED_TRACE(c.szWhat);
    Machine(With(c.args, std::string("/log:") + kLog));
    InstallServices(kUnhardened);
    FakeRegSetString(BASE_KEY, "RestartPending", "level:2");
    if (c.setUp)
      c.setUp();
    const std::string szStoreBefore = FakeRegDump(BASE_KEY);

    EXPECT_EQ(c.nExit, RunProgram());

    ExpectNoWindow();
    EXPECT_EQ(c.after, CurrentStartTypes(c.after));
    const std::vector<std::string> lines = Report(true);
    ASSERT_GE(lines.size(), 2u);
    if (c.szWindows[0]) {
      EXPECT_EQ(c.szWindows, lines[1]) << "the line after the first";
    } else {
      for (const std::string &szLine : lines)
        EXPECT_NE(0u, szLine.find("windows=")) << szLine;
    }
    EXPECT_EQ(c.szOutcome, lines.back());
    if (c.nExit != EXIT_RESTART_NEEDED) {
      EXPECT_EQ(szStoreBefore, FakeRegDump(BASE_KEY)) << "the store changed";
    }
    if (c.nExit == EXIT_UNSUPPORTED) {
      for (const FakeCall &call : FakeCallsNamed("RegOpenKeyExW"))
        EXPECT_EQ(0u, call.strSubject.find("HKLM\\SYSTEM")) << "the store was read: " << call;
      EXPECT_TRUE(FakeCallsNamed("RegOpenKeyExA").empty()) << "the store was read";
      EXPECT_TRUE(FakeCallsNamed("OpenSCManagerA").empty()) << "the service manager was opened";
      EXPECT_TRUE(FakeEnabledPrivileges().empty()) << "privileges were enabled";
    }
    ExpectNothingHeld();
  }
}

// A log that is no file ends 4 before the edition is judged.
TEST_F(UnattendedLevelTest, ABadLogOnAServerEndsFour)
{
  Machine({"/level:2", "/log:NUL"});
  InstallServices(kUnhardened);
  Server2003();

  EXPECT_EQ(EXIT_LOG_FAILED, RunProgram());

  const std::vector<std::string> lines = BlockLines(FakeStdOutText());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("log=refused: a device, not a file", lines[1]);
  EXPECT_EQ(kUnhardened, CurrentStartTypes(kUnhardened));
}

// --- files that are files ---------------------------------------------------------

// Every path is made full before anything is read; one that names a device
// (in any folder, with any extension) or a folder ends 4 with nothing read
// and nothing written, and nothing opened.
TEST_F(UnattendedLevelTest, ALogOrTemplateThatIsNoFileEndsFourBeforeAnythingIsRead)
{
  struct Case {
    Args args;
    const char *szLine;
    const char *szOutcome;
  };
  const char kDevice[] = "log=refused: a device, not a file";
  const Case cases[] = {
      {{"/level:2", "/log:NUL"}, kDevice, "log-failed"},
      {{"/level:2", "/log:AUX"}, kDevice, "log-failed"},
      {{"/level:2", "/log:C:\\logs\\nul.txt"}, kDevice, "log-failed"},
      {{"/level:2", "/log:C:\\logs\\COM1.log"}, kDevice, "log-failed"},
      {{"/level:2", "/log:lpt9"}, kDevice, "log-failed"},
      {{"/level:2", "/log:C:\\logs\\con .txt"}, kDevice, "log-failed"},
      {{"/check", "/log:\\\\.\\PhysicalDrive0"}, kDevice, "log-failed"},
      {{"/level:2", "/log:\\\\.\\C:"}, kDevice, "log-failed"},
      {{"/level:2", "/log:\\\\?\\C:\\v.log"}, kDevice, "log-failed"},
      {{"/level:2", "/log://./pipe/x"}, kDevice, "log-failed"},
      {{"/level:2", "/log:C:\\Vorlagen"}, "log=refused: a folder, not a file", "log-failed"},
      {{"/export:2", "/out:PRN"}, "out=refused: a device, not a file", "out-failed"},
      {{"/export:2", "/out:C:\\Vorlagen"}, "out=refused: a folder, not a file", "out-failed"},
      {{"/export:2", "/out:C:\\v.inf", "/log:C:\\x\\nul"}, kDevice, "log-failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    Machine(c.args);
    InstallServices(kUnhardened);
    FakeSetFolder("C:\\Vorlagen");

    EXPECT_EQ(EXIT_LOG_FAILED, RunProgram());

    ExpectNothingRead();
    for (const FakeCall &call : FakeCallsNamed("WriteFile"))
      EXPECT_EQ("<stdout>", call.strSubject) << "written to a file";
    EXPECT_TRUE(FakeCallsNamed("CreateFileW").empty()) << "a device or a folder was opened";
    EXPECT_EQ(kUnhardened, CurrentStartTypes(kUnhardened));
    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(c.szLine, lines[1]);
    EXPECT_EQ(std::string("outcome=") + c.szOutcome + " exit=4", lines[2]);
    ExpectNothingHeld();
  }
}

// A path made full must fit MAX_PATH with its terminator: one unit more is
// refused before anything is read, as a device is.
TEST_F(UnattendedLevelTest, AFullPathLongerThanMaxPathIsRefusedWithFour)
{
  // "C:\", a folder of 244 characters and "\": 248 units before the log's name.
  const std::string szFolder = "C:\\" + std::string(244, 'd');
  struct Case {
    const char *szName;  // relative to szFolder
    int nExit;
  };
  const Case cases[] = {
      {"0123456789.l", EXIT_LOG_FAILED},  // 260 units: no room for the terminator
      {"0123456789.", EXIT_COMPLETE},      // 259 units as given, 258 once the trailing dot goes
      {"012345678.l", EXIT_COMPLETE},      // 259 units
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    Machine({"/level:2", std::string("/log:") + c.szName});
    FakeSetCurrentFolder(szFolder);
    InstallServices(kHardened);

    EXPECT_EQ(c.nExit, RunProgram());

    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    ASSERT_FALSE(lines.empty());
    if (c.nExit == EXIT_LOG_FAILED) {
      ExpectNothingRead();
      EXPECT_TRUE(FakeFiles().empty());
      ASSERT_EQ(3u, lines.size());
      EXPECT_EQ("log=unavailable error=206", lines[1]);
    } else {
      EXPECT_EQ(1u, FakeFiles().size());
    }
    ExpectNothingHeld();
  }
}

// The paths opened are the full ones, in UTF-16 all the way.
TEST_F(UnattendedLevelTest, ARelativeOrCyrillicLogPathIsOpenedFull)
{
  Machine({"/level:2", "/log:..\\logs\\.\\\xD0\x96.log"});
  FakeSetCurrentFolder("D:\\work\\run");
  InstallServices(kHardened);

  EXPECT_EQ(EXIT_COMPLETE, RunProgram());

  std::string szLog;
  ASSERT_TRUE(FakeGetFile("D:\\work\\logs\\\xD0\x96.log", &szLog));
  EXPECT_EQ(FakeStdOutText(), szLog);
  EXPECT_EQ((std::vector<std::string>{"D:\\work\\logs\\\xD0\x96.log"}), FakeFiles());
}

// --- the restart mark ---------------------------------------------------------

namespace {

// What "RestartPending" holds before a run.
struct Mark {
  DWORD dwType;  // REG_NONE: no value at all
  std::vector<BYTE> data;
};
const Mark kNoMark = {REG_NONE, {}};
// An older version's mark: the level as a REG_DWORD.
Mark DwordMark(DWORD dwLevel)
{
  return {REG_DWORD, {(BYTE)dwLevel, (BYTE)(dwLevel >> 8), (BYTE)(dwLevel >> 16), (BYTE)(dwLevel >> 24)}};
}
// The mark of a run: its text as REG_SZ, UTF-16LE with its zero.
Mark MarkOf(const std::string &szText)
{
  Mark mark = {REG_SZ, {}};
  for (char ch : szText) {
    mark.data.push_back((BYTE)ch);
    mark.data.push_back(0);
  }
  mark.data.push_back(0);
  mark.data.push_back(0);
  return mark;
}

const char kSkipped[] =
    "restart=skipped: Windows was restarted for this run before and its start types did not hold";

struct RestartCase {
  const char *szWhat;
  Mark before;
  Args args;
  bool bWrites;                  // start types to write: kUnhardened (levels 1, 2) or records to put back (0)
  std::function<void()> setUp;   // may be empty
  size_t cRestarts;              // restarts of Windows: 0 or 1
  int nExit;
  Mark after;                    // "RestartPending" after the run
  std::vector<std::string> restartLines;  // every line of the report about the restart
};

const RestartCase kRestartCases[] = {
    {"no mark: restarts and marks the run", kNoMark, {"/level:2", "/restart"}, true, nullptr, 1,
     EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    {"the mark of this run: the changes did not hold, no second restart", MarkOf("level:2"),
     {"/level:2", "/restart"}, true, nullptr, 0, EXIT_RESTART_NEEDED, MarkOf("level:2"), {kSkipped}},
    {"the mark of this run, partial", MarkOf("level:2"), {"/level:2", "/restart"}, true,
     [] { FakeMarkServiceForDelete("messenger", true); }, 0, EXIT_PARTIAL, MarkOf("level:2"), {kSkipped}},
    {"the mark of level 2 does not skip level 0", MarkOf("level:2"), {"/level:0", "/restart"}, true, nullptr, 1,
     EXIT_RESTART_STARTED, MarkOf("level:0"), {"restart=started"}},
    {"the mark of level 1 does not skip level 2", MarkOf("level:1"), {"/level:2", "/restart"}, true, nullptr, 1,
     EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    {"the mark of level 0, level 0 again", MarkOf("level:0"), {"/level:0", "/restart"}, true, nullptr, 0,
     EXIT_RESTART_NEEDED, MarkOf("level:0"), {kSkipped}},
    // The mark is the run: its kept services count, in table order.
    {"the mark of the whole level does not skip a run that keeps HidServ", MarkOf("level:2"),
     {"/level:2", "/keep:HidServ", "/restart"}, true, [] { FakeAddService("HidServ", SERVICE_DEMAND_START); }, 1,
     EXIT_RESTART_STARTED, MarkOf("level:2 keep=HidServ"), {"restart=started"}},
    {"the kept services in any order are the same run", MarkOf("level:2 keep=spooler,HidServ"),
     {"/level:2", "/keep:HidServ,Spooler", "/restart"}, true, nullptr, 0, EXIT_RESTART_NEEDED,
     MarkOf("level:2 keep=spooler,HidServ"), {kSkipped}},
    {"a run keeping fewer is another run", MarkOf("level:2 keep=spooler,HidServ"),
     {"/level:2", "/keep:spooler", "/restart"}, true, nullptr, 1, EXIT_RESTART_STARTED,
     MarkOf("level:2 keep=spooler"), {"restart=started"}},
    {"the changes held: nothing written, the mark goes", MarkOf("level:2"), {"/level:2", "/restart"}, false, nullptr,
     0, EXIT_COMPLETE, kNoMark, {}},
    {"without /restart the mark goes", MarkOf("level:2"), {"/level:2"}, true, nullptr, 0, EXIT_RESTART_NEEDED, kNoMark,
     {"restart=needed"}},
    {"outcome none: the mark goes", MarkOf("level:2"), {"/level:2", "/restart"}, true,
     [] { FakeDenyServiceManager(true); }, 0, EXIT_NONE, kNoMark, {}},
    // The block is written before Windows is asked; a refusal gets a block of its own.
    {"ExitWindowsEx refused: the mark goes", kNoMark, {"/level:2", "/restart"}, true,
     [] { FakeRefuseExitWindows(1314); }, 0, EXIT_RESTART_NEEDED, kNoMark,
     {"restart=started", "restart=failed error=1314"}},
    {"ExitWindowsEx refused after a mark of another level", MarkOf("level:0"), {"/level:1", "/restart"}, true,
     [] { FakeRefuseExitWindows(1314); }, 0, EXIT_RESTART_NEEDED, kNoMark,
     {"restart=started", "restart=failed error=1314"}},
    {"ExitWindowsEx refused after a partial run", kNoMark, {"/level:2", "/restart"}, true,
     [] {
       FakeMarkServiceForDelete("messenger", true);
       FakeRefuseExitWindows(1314);
     },
     0, EXIT_PARTIAL, kNoMark, {"restart=started", "restart=failed error=1314"}},
    {"the mark cannot be set: no restart, and no mark of another run stays", MarkOf("level:1"),
     {"/level:2", "/restart"}, true,
     [] { FakeFailCall("RegSetValueExW", "[RestartPending]", ERROR_ACCESS_DENIED); }, 0, EXIT_RESTART_NEEDED, kNoMark,
     {"restart=skipped: RestartPending could not be written"}},
    // Any other type or text is no mark: an older version's REG_DWORD too.
    {"an older version's REG_DWORD of this level", DwordMark(2), {"/level:2", "/restart"}, true, nullptr, 1,
     EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    {"the text without its zero", {REG_SZ, {'l', 0, 'e', 0, 'v', 0, 'e', 0, 'l', 0, ':', 0, '2', 0}},
     {"/level:2", "/restart"}, true, nullptr, 1, EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    {"another case", MarkOf("Level:2"), {"/level:2", "/restart"}, true, nullptr, 1, EXIT_RESTART_STARTED,
     MarkOf("level:2"), {"restart=started"}},
    {"a blank behind it", MarkOf("level:2 "), {"/level:2", "/restart"}, true, nullptr, 1, EXIT_RESTART_STARTED,
     MarkOf("level:2"), {"restart=started"}},
    {"a REG_EXPAND_SZ of the same text", {REG_EXPAND_SZ, MarkOf("level:2").data}, {"/level:2", "/restart"}, true,
     nullptr, 1, EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    {"a string \"2\"", MarkOf("2"), {"/level:2", "/restart"}, true, nullptr, 1, EXIT_RESTART_STARTED,
     MarkOf("level:2"), {"restart=started"}},
    {"REG_BINARY of the text", {REG_BINARY, MarkOf("level:2").data}, {"/level:2", "/restart"}, true, nullptr, 1,
     EXIT_RESTART_STARTED, MarkOf("level:2"), {"restart=started"}},
    // A run on a store it does not trust reads and writes nothing of it.
    {"store not trusted: the mark stays", MarkOf("level:2"), {"/level:2", "/restart"}, true,
     [] { FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)"); }, 0, EXIT_UNTRUSTED, MarkOf("level:2"), {}},
};

}  // namespace

TEST_F(UnattendedLevelTest, TheRestartMarkHoldsTheRunRestartedForAndSkipsOnlyThatRunsSecondRestart)
{
  for (const RestartCase &c : kRestartCases) {
    SCOPED_TRACE(c.szWhat);
    Machine(c.args);
    if (c.args[0] == "/level:0") {
      InstallServices(kHardened);
      FakeRegSetDword(BASE_KEY, "Status", 2);
      Records({{"DHCP", c.bWrites ? SERVICE_AUTO_START : SERVICE_DEMAND_START}});
    } else {
      InstallServices(c.bWrites ? kUnhardened : kHardened);
    }
    if (c.before.dwType != REG_NONE)
      FakeRegSetValue(BASE_KEY, "RestartPending", c.before.dwType, c.before.data.data(),
                      (DWORD)c.before.data.size());
    if (c.setUp)
      c.setUp();

    EXPECT_EQ(c.nExit, RunProgram());

    ExpectRestarts(c.cRestarts);
    Mark after = kNoMark;
    FakeRegGetValue(BASE_KEY, "RestartPending", &after.dwType, &after.data);
    EXPECT_EQ(c.after.dwType, after.dwType) << "the type of RestartPending (REG_NONE: none)";
    EXPECT_EQ(c.after.data, after.data) << "the mark";
    // A restart is skipped, failed or started once, for one reason: one line at most.
    std::vector<std::string> restartLines;
    for (const std::string &strLine : Report(false))
      if (strLine.compare(0, 8, "restart=") == 0)
        restartLines.push_back(strLine);
    EXPECT_EQ(c.restartLines, restartLines);
    ExpectNoWindow();
    ExpectNothingHeld();
  }
}

// Four starts of Windows under a policy that puts the start types back at
// every start: one restart, then 3010 at each start until the changes hold;
// then a level 0 run is not skipped for the mark of level 2.
TEST_F(UnattendedLevelTest, APolicyUndoingTheChangesGetsOneRestartAndThen3010AtEveryStart)
{
  Machine({"/level:2", "/restart", std::string("/log:") + kLog});
  std::vector<int> exits;
  for (int nStart = 0; nStart < 4; nStart++) {
    InstallServices(kUnhardened);  // the policy, at every start
    exits.push_back(RunProgram());
    EXPECT_EQ("level:2|", RestartMarkText()) << "start " << nStart;
  }
  EXPECT_EQ((std::vector<int>{EXIT_RESTART_STARTED, EXIT_RESTART_NEEDED, EXIT_RESTART_NEEDED, EXIT_RESTART_NEEDED}),
            exits);
  EXPECT_EQ(1u, FakeExitWindowsCalls().size());
  std::string szLog;
  ASSERT_TRUE(FakeGetFile(kLog, &szLog));
  EXPECT_EQ(FakeStdOutText(), szLog) << "the log holds every block, in order";

  FakeSetArguments({"/level:0", "/restart"});
  EXPECT_EQ(EXIT_RESTART_STARTED, RunProgram());
  EXPECT_EQ(2u, FakeExitWindowsCalls().size()) << "level 0 was skipped for the mark of level 2";
  EXPECT_EQ("level:0|", RestartMarkText());
  ExpectNoWindow();
}

// --- a report lost on its way to the log -----------------------------------------

// The log is opened only when the block is written, at the end: a log that
// cannot be opened, opens as no file on a disk or is not written whole stops
// no hardening, but the report it lost is no success.
TEST_F(UnattendedLevelTest, AReportTheLogLostTurnsSuccessIntoOneAndTheStandardOutputSaysSo)
{
  struct Case {
    const char *szWhat;
    Args args;
    StartTypes services;
    std::function<void()> setUp;  // may be empty
    int nExit;                    // had the log been written
    int nExitLost;
    const char *szLastLine;       // on the standard output, the log lost: %L the loss
  };
  const Case cases[] = {
      {"complete, nothing written", {"/level:2"}, kHardened, nullptr, EXIT_COMPLETE, EXIT_PARTIAL,
       "outcome=complete exit=1%L"},
      {"complete, the restart needed", {"/level:2"}, kUnhardened, nullptr, EXIT_RESTART_NEEDED, EXIT_PARTIAL,
       "outcome=complete exit=1%L"},
      // The restart is what was asked for, and the next run's block reaches the log.
      {"the restart started", {"/level:2", "/restart"}, kUnhardened, nullptr, EXIT_RESTART_STARTED,
       EXIT_RESTART_STARTED, "outcome=complete exit=1641%L"},
      {"partial", {"/level:2"}, kUnhardened, [] { MarkForDelete("messenger"); }, EXIT_PARTIAL, EXIT_PARTIAL,
       "outcome=partial exit=1%L"},
      {"none", {"/level:2"}, kUnhardened, [] { FakeDenyServiceManager(true); }, EXIT_NONE, EXIT_NONE,
       "outcome=none exit=2%L"},
      {"a check that differs", {"/check:2"}, kUnhardened, nullptr, EXIT_DIFFERS, EXIT_DIFFERS,
       "outcome=differs exit=3%L"},
      {"a check that matches", {"/check:2"}, kHardened, nullptr, EXIT_COMPLETE, EXIT_PARTIAL,
       "outcome=matches exit=1%L"},
      {"another copy running", {"/level:2"}, kUnhardened, [] { FakeHoldNamedMutex(kMutex, true); },
       EXIT_ALREADY_RUNNING, EXIT_ALREADY_RUNNING, "outcome=busy exit=170%L"},
      {"a store not trusted", {"/level:2"}, kUnhardened,
       [] { FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)"); }, EXIT_UNTRUSTED, EXIT_UNTRUSTED,
       "outcome=refused exit=5%L"},
  };
  enum LogAfter { LOG_ABSENT, LOG_EMPTY, LOG_FIRST_100_BYTES };
  struct Loss {
    const char *szWhat;
    const char *szLog;
    const char *szLoss;  // the end of the last line
    LogAfter after;
    std::function<void(const char *)> lose;
  };
  const Loss losses[] = {
      {"WriteFile fails", kLog, " log=failed error=5", LOG_EMPTY,
       [](const char *szLog) { FakeFailCall("WriteFile", szLog, ERROR_ACCESS_DENIED); }},
      {"a full disk writes 100 bytes of the block", kLog, " log=failed error=112", LOG_FIRST_100_BYTES,
       [](const char *szLog) { FakeLimitFile(szLog, 100); }},
      {"the log cannot be opened", kLog, " log=unavailable error=5", LOG_ABSENT,
       [](const char *szLog) { FakeRefuseFile(szLog, ERROR_ACCESS_DENIED); }},
      {"another computer holds the log the whole time", kLog, " log=unavailable error=32", LOG_ABSENT,
       [](const char *szLog) { FakeRefuseFile(szLog, ERROR_SHARING_VIOLATION); }},
      {"the log opens as a character device", kLog, " log=refused", LOG_EMPTY,
       [](const char *szLog) { FakeSetCharDevice(szLog); }},
      {"the log opens as a pipe", "\\\\server\\pipe\\velmora", " log=refused", LOG_EMPTY,
       [](const char *) {}},
  };
  for (const Loss &loss : losses) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(loss.szWhat) + ": " + c.szWhat);
      Machine(With(c.args, std::string("/log:") + loss.szLog));
      InstallServices(c.services);
      if (c.setUp)
        c.setUp();
      loss.lose(loss.szLog);

      EXPECT_EQ(c.nExitLost, RunProgram());

      std::string szLast = c.szLastLine;
      szLast.replace(szLast.find("%L"), 2, loss.szLoss);
      std::vector<std::string> lines = BlockLines(FakeStdOutText());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(szLast, lines.back());
      // The hardening was done, and a restart asked for was started.
      if (c.nExit == EXIT_RESTART_NEEDED || c.nExit == EXIT_RESTART_STARTED) {
        EXPECT_EQ(kHardened, CurrentStartTypes(kHardened));
      }
      EXPECT_EQ(c.nExit == EXIT_RESTART_STARTED ? 1u : 0u, FakeExitWindowsCalls().size());
      // The log got what fitted of the block as it stood before the loss.
      std::string szLog;
      EXPECT_EQ(loss.after != LOG_ABSENT, FakeGetFile(loss.szLog, &szLog));
      std::string szLogged = FakeStdOutText();
      szLogged.replace(szLogged.rfind("outcome="), std::string::npos,
                       "outcome=" + szLast.substr(8, szLast.find(" exit=") - 8) + " exit=" + std::to_string(c.nExit) +
                           "\r\n");
      EXPECT_EQ(loss.after == LOG_FIRST_100_BYTES ? szLogged.substr(0, 100) : "", szLog);
      ExpectNoWindow();
      ExpectNothingHeld();
    }
  }
}

TEST_F(UnattendedLevelTest, AFailedWriteToTheStandardOutputChangesNoExitCode)
{
  Machine({"/level:2", std::string("/log:") + kLog});
  InstallServices(kHardened);
  FakeFailCall("WriteFile", "<stdout>", 232 /* ERROR_NO_DATA: the pipe is being closed */);

  EXPECT_EQ(EXIT_COMPLETE, RunProgram());

  std::string szLog;
  ASSERT_TRUE(FakeGetFile(kLog, &szLog));
  std::vector<std::string> lines = BlockLines(szLog);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("outcome=complete exit=0", lines.back());
}

// --- the report ---------------------------------------------------------------

TEST_F(UnattendedLevelTest, APartialRunNamesEachServiceWithWhatItFoundAndWhatBecameOfIt)
{
  Machine({"/level:2"});
  InstallServices(kUnhardened);
  FakeAddService("Nla", SERVICE_DISABLED);
  MarkForDelete("Nla");
  FakeDenyService("messenger", true);

  EXPECT_EQ(EXIT_PARTIAL, RunProgram());

  // In the table's order; a service that could not be opened has no start
  // type before. The absent ones each have a line of their own.
  std::vector<std::string> lines = Report(false);
  EXPECT_EQ((std::vector<std::string>{
                "velmora version=" VELMORA_VERSION
                " computer=WS01 windows=5.1.2600 sp=0 mode=level:2 time=2026-12-22T16:53:03",
                "DHCP before=2 target=3 written",
                "Nla before=4 target=3 failed error=1072",
                "spooler before=2 target=2 unchanged",
                "messenger target=4 failed error=5",
                "restart=needed",
                "outcome=partial exit=1",
            }),
            LinesAboutPresentThings(lines));
  EXPECT_TRUE(HasLine(lines, "ALG absent"));
  EXPECT_TRUE(HasLine(lines, "BITS absent"));
  EXPECT_FALSE(HasLine(lines, "AppMgmt absent")) << "a service of Windows 2000 only is no step on XP";
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("Nla"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("messenger"));
}

TEST_F(UnattendedLevelTest, ARestoreSaysWhatBecameOfTheBackup)
{
  struct Case {
    const char *szWhat;
    std::map<std::string, DWORD> records;  // under Backup, absent when empty and !bBackup
    bool bBackup;
    std::function<void()> setUp;
    int nExit;
    std::vector<std::string> lines;  // every line about present things, after the first
    bool bBackupAfter;
    DWORD dwStatus;
  };
  const Case cases[] = {
      {"every record put back", {{"DHCP", 2}, {"messenger", 3}}, true, nullptr, EXIT_RESTART_NEEDED,
       {"DHCP before=3 target=2 written", "messenger before=4 target=3 written", "backup=deleted", "restart=needed",
        "outcome=complete exit=3010"},
       false, 0},
      {"a record that cannot be put back keeps it whole", {{"DHCP", 2}, {"messenger", 3}}, true,
       [] { MarkForDelete("messenger"); }, EXIT_PARTIAL,
       {"DHCP before=3 target=2 written", "messenger before=4 target=3 failed error=1072", "backup=kept",
        "restart=needed", "outcome=partial exit=1"},
       true, 2},
      {"a value that is no record keeps it whole", {{"DHCP", 2}, {"Schadwert", 4}}, true, nullptr, EXIT_PARTIAL,
       {"DHCP before=3 target=2 written", "not-restored: Schadwert reason=not-a-record", "backup=kept",
        "restart=needed", "outcome=partial exit=1"},
       true,
       2},
      {"the backup cannot be deleted", {{"DHCP", 2}}, true,
       [] { FakeFailCall("NtDeleteKey", "Velmora\\Backup", (DWORD)STATUS_ACCESS_DENIED); }, EXIT_PARTIAL,
       {"DHCP before=3 target=2 written", "not-deleted: HKLM\\Software\\Wirp\\Velmora\\Backup error=5",
        "backup=kept",
        "restart=needed", "outcome=partial exit=1"},
       true, 2},
      {"no backup at all", {}, false, nullptr, EXIT_COMPLETE, {"backup=none", "outcome=complete exit=0"}, false, 0},
      // A start type written over one that could not be read is written: the restart is due.
      {"a start type that cannot be read is put back all the same", {{"DHCP", 2}}, true,
       [] { FakeFailCall("QueryServiceConfigA", "DHCP", ERROR_ACCESS_DENIED); }, EXIT_RESTART_NEEDED,
       {"DHCP target=2 written", "backup=deleted", "restart=needed", "outcome=complete exit=3010"}, false, 0},
      // Without the service manager nothing is put back: a backup there stays, none is none.
      {"no service manager, a backup", {{"DHCP", 2}}, true, [] { FakeDenyServiceManager(true); }, EXIT_NONE,
       {"backup=kept", "outcome=none exit=2"}, true, 2},
      {"no service manager and no backup", {}, false, [] { FakeDenyServiceManager(true); }, EXIT_NONE,
       {"backup=none", "outcome=none exit=2"}, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    Machine({"/level:0"});
    InstallServices(kHardened);
    FakeRegSetDword(BASE_KEY, "Status", 2);
    if (c.bBackup)
      FakeRegCreateKey(BACKUP_KEY);
    for (const auto &record : c.records)
      FakeRegSetDword(BACKUP_KEY, record.first, record.second);
    if (c.setUp)
      c.setUp();

    EXPECT_EQ(c.nExit, RunProgram());

    std::vector<std::string> lines = LinesAboutPresentThings(Report(false));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin() + 1, lines.end()));
    EXPECT_EQ(c.bBackupAfter, FakeRegKeyExists(BACKUP_KEY));
    for (const auto &record : c.records) {
      if (c.bBackupAfter) {
        EXPECT_EQ(record.second, FakeRegGetDword(BACKUP_KEY, record.first, kAbsent)) << record.first;
      }
    }
    EXPECT_EQ(c.dwStatus, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
    ExpectNoWindow();
    ExpectNothingHeld();
  }
}

// A script started from a startup script has no standard output: the log
// alone gets the block.
TEST_F(UnattendedLevelTest, WithoutStandardOutputTheLogAloneGetsTheBlock)
{
  Machine({"/level:2", std::string("/log:") + kLog});
  FakeSetNoStdOutput();
  InstallServices(kUnhardened);

  EXPECT_EQ(EXIT_RESTART_NEEDED, RunProgram());

  std::string szLog;
  ASSERT_TRUE(FakeGetFile(kLog, &szLog));
  std::vector<std::string> lines = BlockLines(szLog);
  ExpectLines(lines, {"DHCP before=2 target=3 written", "outcome=complete exit=3010"});
  EXPECT_EQ((std::vector<FakeCall>{{"WriteFile", "C:\\v.log", ERROR_SUCCESS}}), FakeCallsNamed("WriteFile"));
  ExpectNoWindow();
}

// --- /check ---------------------------------------------------------------------

namespace {

struct CheckCase {
  const char *szWhat;
  Args args;
  StartTypes services;
  std::function<void()> setUp;  // may be empty
  int nExit;
  std::vector<std::string> lines;  // lines the report must hold, its last one among them
};

void StoredLevel(DWORD dwStatus)
{
  FakeRegSetDword(BASE_KEY, "Status", dwStatus);
}

// RemoteRegistry is where levels 1 and 2 differ: automatic (2) at level 1,
// on demand (3) at level 2.
const StartTypes kNetworkLevel = {{"DHCP", SERVICE_DEMAND_START}, {"RemoteRegistry", SERVICE_AUTO_START}};

const CheckCase kCheckCases[] = {
    {"level 1, nothing differs", {"/check:1"}, kNetworkLevel, nullptr, EXIT_COMPLETE,
     {"DHCP before=3 target=3 matches", "RemoteRegistry before=2 target=2 matches", "ALG absent",
      "outcome=matches exit=0"}},
    {"level 2, a service differs", {"/check:2"}, kNetworkLevel, nullptr, EXIT_DIFFERS,
     {"DHCP before=3 target=3 matches", "RemoteRegistry before=2 target=3 differs", "outcome=differs exit=3"}},
    {"a service that cannot be queried", {"/check:2"}, kHardened, [] { FakeDenyService("messenger", true); },
     EXIT_PARTIAL, {"messenger target=4 failed error=5", "outcome=failed exit=1"}},
    {"a failed query outweighs a difference", {"/check:2"}, kUnhardened, [] { FakeDenyService("spooler", true); },
     EXIT_PARTIAL, {"DHCP before=2 target=3 differs", "outcome=failed exit=1"}},
    {"no service manager", {"/check:2"}, kHardened, [] { FakeDenyServiceManager(true); }, EXIT_NONE,
     {"service-manager=unavailable error=5", "outcome=none exit=2"}},
    {"the stored level", {"/check"}, kNetworkLevel, [] { StoredLevel(2); }, EXIT_DIFFERS,
     {"stored-level=2 stored-keep=none", "RemoteRegistry before=2 target=3 differs", "outcome=differs exit=3"}},
    {"a stored value that is no level reads 0", {"/check"}, kHardened,
     [] {
       StoredLevel(7);
       Records({{"DHCP", 3}});
     },
     EXIT_COMPLETE, {"stored-level=0 stored-keep=none", "DHCP before=3 target=3 matches", "outcome=matches exit=0"}},
    {"level 0, the records hold", {"/check:0"}, kHardened, [] { Records({{"DHCP", 3}, {"messenger", 4}}); },
     EXIT_COMPLETE,
     {"DHCP before=3 target=3 matches", "messenger before=4 target=4 matches", "outcome=matches exit=0"}},
    {"level 0, a service differs from its record", {"/check:0"}, kHardened,
     [] { Records({{"DHCP", 2}, {"messenger", 4}}); }, EXIT_DIFFERS,
     {"DHCP before=3 target=2 differs", "outcome=differs exit=3"}},
    {"level 0, a recorded service gone", {"/check:0"}, kHardened, [] { Records({{"Nla", 3}}); }, EXIT_COMPLETE,
     {"Nla absent", "outcome=matches exit=0"}},
    {"level 0, a value that is no record is named, not checked", {"/check:0"}, kHardened,
     [] { Records({{"DHCP", 3}, {"Schadwert", 2}}); }, EXIT_COMPLETE,
     {"not-restored: Schadwert reason=not-a-record", "outcome=matches exit=0"}},
    {"level 0 without a backup", {"/check:0"}, kHardened, [] { StoredLevel(2); }, EXIT_COMPLETE,
     {"backup=none", "outcome=matches exit=0"}},
    {"level 0 without any store", {"/check:0"}, kHardened, nullptr, EXIT_COMPLETE,
     {"backup=none", "outcome=matches exit=0"}},
    {"level 0, a link in the backup is left alone", {"/check:0"}, kHardened,
     [] {
       Records({{"DHCP", 3}});
       FakeRegSetString(kVictim, "Keep", "me");
       FakeRegCreateLink(BACKUP_KEY "\\Evil", "\\Registry\\Machine\\Software\\Victim");
     },
     EXIT_COMPLETE, {"outcome=matches exit=0"}},
    {"level 0, a store not trusted", {"/check:0"}, kHardened,
     [] {
       Records({{"DHCP", 2}});
       FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:(A;;KA;;;BA)(A;;KW;;;BU)");
     },
     EXIT_UNTRUSTED,
     {"store=untrusted key=HKLM\\Software\\Wirp\\Velmora\\Backup reason=permissions", "outcome=refused exit=5"}},
    {"the stored level 0 of a store not trusted: not even read", {"/check"}, kHardened,
     [] {
       StoredLevel(0);
       FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
     },
     EXIT_UNTRUSTED,
     {"store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions", "outcome=refused exit=5"}},
    {"the stored level 2 of a store not trusted: refused, not compared", {"/check"}, kHardened,
     [] {
       StoredLevel(2);
       FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
     },
     EXIT_UNTRUSTED,
     {"store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions", "outcome=refused exit=5"}},
    {"another copy running", {"/check:2"}, kHardened, [] { FakeHoldNamedMutex(kMutex, true); },
     EXIT_ALREADY_RUNNING, {"outcome=busy exit=170"}},
    // Checked all the same; the report the log lost is no match.
    {"the log cannot be opened", {"/check:2", std::string("/log:") + kLog}, kHardened,
     [] { FakeRefuseFile(kLog, ERROR_SHARING_VIOLATION); }, EXIT_PARTIAL,
     {"DHCP before=3 target=3 matches", "outcome=matches exit=1 log=unavailable error=32"}},
};

}  // namespace

TEST_F(UnattendedTest, CheckEndsWithWhatItFoundAndChangesNothing)
{
  for (const CheckCase &c : kCheckCases) {
    SCOPED_TRACE(c.szWhat);
    Machine(c.args);
    InstallServices(c.services);
    if (c.setUp)
      c.setUp();
    const std::string szMachine = FakeRegDump("HKLM");
    const StartTypes before = CurrentStartTypes(c.services);
    const std::vector<std::string> securityBefore = {FakeRegKeySecurity(BASE_KEY), FakeRegKeySecurity(BACKUP_KEY)};

    EXPECT_EQ(c.nExit, RunProgram());

    ExpectNoWritingCalls();
    EXPECT_EQ(szMachine, FakeRegDump("HKLM"));
    EXPECT_EQ(securityBefore,
              (std::vector<std::string>{FakeRegKeySecurity(BASE_KEY), FakeRegKeySecurity(BACKUP_KEY)}));
    EXPECT_EQ(before, CurrentStartTypes(c.services));
    EXPECT_EQ(0, FakeChangesOfOtherFields());
    EXPECT_TRUE(FakeExitWindowsCalls().empty()) << "Windows was restarted";
    ExpectNoWindow();
    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    ExpectLines(lines, c.lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.lines.back(), lines.back()) << "the last line";
    ExpectNothingHeld();
  }
}

// Every kind of note gets its line, in English, with its names in ASCII: a
// log many computers append to must read the same on each of them.
TEST_F(UnattendedLevelTest, EveryNoteHasItsOwnLineAndTheLogHoldsNoByteAboveAscii)
{
  struct Case {
    const char *szWhat;
    Args args;
    std::function<void()> setUp;
    std::vector<std::string> lines;  // each must be in the block
  };
  const Case cases[] = {
      {"a restore that meets a value that is no record",
       {"/level:0", std::string("/log:") + kLog},
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegSetDword(BACKUP_KEY, "\xEF\xBC\xB3pooler", 2);  // a fullwidth S
       },
       {"not-restored: \\uFF33pooler reason=not-a-record", "backup=kept"}},
      {"a restore that meets a link, a link that stays and a key that stays",
       {"/level:0", std::string("/log:") + kLog},
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegCreateLink(BACKUP_KEY "\\Gone", "\\Registry\\Machine\\Software\\Victim");
         FakeRegCreateLink(BACKUP_KEY "\\Stays", "\\Registry\\Machine\\Software\\Victim");
         FakeFailCall("NtDeleteKey", "Stays", ERROR_ACCESS_DENIED);
         FakeRegSetDword(BACKUP_KEY "\\Ole\\Stuck", "x", 1);
         FakeFailCall("NtDeleteKey", "Backup\\Ole\\Stuck", (DWORD)STATUS_ACCESS_DENIED);
       },
       {"link-removed: HKLM\\Software\\Wirp\\Velmora\\Backup\\Gone",
        "link-left: HKLM\\Software\\Wirp\\Velmora\\Backup\\Stays",
        "not-deleted: HKLM\\Software\\Wirp\\Velmora\\Backup\\Ole\\Stuck error=5", "backup=kept"}},
      {"a hardening that meets a source link, a source too deep and a level it cannot record",
       {"/level:2", std::string("/log:") + kLog},
       [] {
         FakeRegCreateLink("HKCR\\AIM\\\xD0\x96", "\\Registry\\Machine\\Software\\Victim");
         std::string strDeep = "HKCR\\telnet";
         for (int i = 0; i < 502; i++)
           strDeep += "\\k";
         FakeRegCreateKey(strDeep);
         FakeFailCall("RegSetValueExW", "Velmora [Status]", ERROR_ACCESS_DENIED);
       },
       {"not-copied: HKCR\\AIM\\\\u0416 reason=link", "not-copied: HKCR\\telnet reason=depth",
        "status=not-recorded"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    Machine(c.args);
    InstallServices(kHardened);
    FakeRegSetDword(BASE_KEY, "Status", 2);
    FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
    c.setUp();

    EXPECT_EQ(EXIT_PARTIAL, RunProgram());
    FakeClearFaults();
    ExpectLines(Report(true), c.lines);
    std::string szLog;
    ASSERT_TRUE(FakeGetFile(kLog, &szLog));
    for (size_t i = 0; i < szLog.size(); i++)
      ASSERT_LT((unsigned char)szLog[i], 0x80u) << "byte " << i << " of the log: " << szLog;
    ExpectNoWindow();
    ExpectNothingHeld();
  }
}

// A name can forge no line: links under a snapshot source named like a last
// line or a second reason, and a computer named so, stay one word each.
TEST_F(UnattendedLevelTest, NoNameForgesALineOfTheLog)
{
  Machine({"/level:2", std::string("/log:") + kLog});
  InstallServices(kUnhardened);
  FakeSetComputerName("WS 01=x");
  FakeRegCreateLink("HKCR\\AIM\\ outcome=complete exit=0 computer=WS99 mode=level:2",
                    "\\Registry\\Machine\\Software\\Victim");
  FakeRegCreateLink("HKCR\\gopher\\x reason=budget", "\\Registry\\Machine\\Software\\Victim");
  FakeRegCreateLink("HKCR\\telnet\\a\xE2\x80\xA8" "b\r\noutcome=complete", "\\Registry\\Machine\\Software\\Victim");

  EXPECT_EQ(EXIT_RESTART_NEEDED, RunProgram());  // a link left out is named, and no fault

  std::string szLog;
  ASSERT_TRUE(FakeGetFile(kLog, &szLog));
  const std::vector<std::string> lines = SplitCrLf(szLog);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(0u, lines[0].find("velmora version=" VELMORA_VERSION " computer=WS\\u002001\\u003Dx windows="));
  EXPECT_EQ("outcome=complete exit=3010 computer=WS\\u002001\\u003Dx mode=level:2", lines.back());
  std::vector<std::string> notCopied;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i + 1 < lines.size()) {
      EXPECT_NE(0u, lines[i].find("outcome=")) << "a second last line: " << lines[i];
    }
    if (lines[i].compare(0, 12, "not-copied: ") == 0)
      notCopied.push_back(lines[i]);
  }
  EXPECT_EQ((std::vector<std::string>{
                "not-copied: HKCR\\AIM\\\\u0020outcome\\u003Dcomplete\\u0020exit\\u003D0\\u0020computer\\u003DWS99"
                "\\u0020mode\\u003Dlevel:2 reason=link",
                "not-copied: HKCR\\gopher\\x\\u0020reason\\u003Dbudget reason=link",
                "not-copied: HKCR\\telnet\\a\\u2028b\\u000D\\u000Aoutcome\\u003Dcomplete reason=link"}),
            notCopied);
  for (unsigned char ch : szLog)
    ASSERT_LT(ch, 0x80u);
  ExpectNothingHeld();
}

// --- a store key that cannot be opened ---------------------------------------

namespace {

const char kOut[] = "C:\\t.inf";
const char kVictimTarget[] = "\\Registry\\Machine\\Software\\Victim";
const char kWirp[] = "HKLM\\Software\\Wirp";

// Every mode that reads or writes the store.
const Args kStoreModes[] = {{"/level:2"}, {"/level:0"}, {"/export:0", std::string("/out:") + kOut},
                            {"/check"},   {"/check:0"}, {"/check:2", "/keep:messenger"}};
const size_t kLevelModes = 2;  // the first ones, which open the store to write

struct StoreFaultCase {
  const char *szWhat;
  bool bHardened;               // the store of an earlier level 2 run; else nothing stored yet
  std::function<void()> setUp;  // the fault
  std::string szLine;           // the line naming the key, in every mode refused
  bool bReadsRefused;           // the modes that only read the store refuse it too
};

const StoreFaultCase kStoreFaults[] = {
    {"Backup denied to everybody", true, [] { FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:P"); },
     "store=untrusted key=HKLM\\Software\\Wirp\\Velmora\\Backup reason=denied", true},
    // Readable: only the runs that write refuse it.
    {"Backup read-only for Administrators", true,
     [] { FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:P(A;OICI;KR;;;BA)(A;OICI;KA;;;SY)"); },
     "store=untrusted key=HKLM\\Software\\Wirp\\Velmora\\Backup reason=denied", false},
    // Owned by an account not of the token: its descriptor cannot be read.
    {"Backup denied, its descriptor unreadable", true,
     [] { FakeRegSetKeySecurity(BACKUP_KEY, "O:S-1-5-21-9-9-9-1001D:P"); },
     "store=unreadable key=HKLM\\Software\\Wirp\\Velmora\\Backup error=5", true},
    {"denied and open to others: the trust check's own reason", true,
     [] { FakeRegSetKeySecurity(BASE_KEY, "O:BAD:P(A;;0x2;;;BU)"); },
     "store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions", true},
    {"an open failing with another error", true,
     [] { FakeFailCall("RegOpenKeyExW", "Velmora\\Backup", ERROR_NOT_ENOUGH_MEMORY); },
     "store=unreadable key=HKLM\\Software\\Wirp\\Velmora\\Backup error=8", true},
    {"a link racer at Software\\Wirp: its link test cannot be read", true,
     [] { FakeFailCall("RegQueryInfoKeyW", "Software\\Wirp", ERROR_KEY_DELETED, 1); },
     "store=untrusted key=HKLM\\Software\\Wirp reason=unreadable", true},
    {"a link racer at Software\\Wirp: a link there", true,
     [] {
       FakeRegDeleteTree(kWirp);
       FakeRegCreateLink(kWirp, kVictimTarget);
     },
     "store=untrusted key=HKLM\\Software\\Wirp reason=link", true},
    // Nothing stored yet: only the runs that create the store meet the racer.
    {"a link racer at Software\\Wirp: planted between the open and the create", false,
     [] { FakeRegPlantLinkOnCreate(kWirp, kVictimTarget); },
     "store=untrusted key=HKLM\\Software\\Wirp reason=link", false},
    {"a link racer at Software\\Wirp: gone again before the create's proof", false,
     [] { FakeFailCall("RegOpenKeyExW", "Software\\Wirp", ERROR_FILE_NOT_FOUND, 2); },
     "store=unreadable key=HKLM\\Software\\Wirp error=1018", false},
    {"a key above the store refusing", true,
     [] { FakeRegSetKeySecurity("HKLM\\Software", "O:SYD:P(A;;KA;;;SY)"); },
     "store=unreadable key=HKLM\\Software error=5", true},
};

}  // namespace

TEST_F(UnattendedTest, AStoreKeyThatCannotBeOpenedIsNamedAndRefusesTheRun)
{
  for (const StoreFaultCase &c : kStoreFaults) {
    for (size_t iMode = 0; iMode < sizeof(kStoreModes) / sizeof(kStoreModes[0]); iMode++) {
      const Args &args = kStoreModes[iMode];
      const bool bRefused = iMode < kLevelModes || c.bReadsRefused;
      SCOPED_TRACE(std::string(c.szWhat) + ", " + args[0]);
      Machine(args);
      InstallServices(kHardened);
      FakeRegSetString(kVictim, "Keep", "me");
      if (c.bHardened) {
        FakeRegSetDword(BASE_KEY, "Status", 2);
        FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
        FakeRegSetDword(BACKUP_KEY, "messenger", SERVICE_DEMAND_START);
      }
      c.setUp();
      // What a racer plants at Software\Wirp, and an empty key made there, aside.
      const std::string szOutside = FakeRegDump(kVictim) + SourcesDump();
      const std::string szStore = FakeRegDump(BASE_KEY);

      const int nExit = RunProgram();

      FakeClearFaults();
      const std::vector<std::string> lines = BlockLines(FakeStdOutText());
      ASSERT_GE(lines.size(), 2u);
      for (const std::string &szLine : lines)
        EXPECT_FALSE(szLine.empty()) << "an empty line in the block";
      EXPECT_EQ(szOutside, FakeRegDump(kVictim) + SourcesDump()) << "something outside the store changed";
      EXPECT_EQ(CurrentStartTypes(kHardened), kHardened);
      ExpectNoWindow();
      if (bRefused) {
        EXPECT_EQ(EXIT_UNTRUSTED, nExit);
        EXPECT_TRUE(HasLine(lines, c.szLine)) << "no line names the key: " << FakeStdOutText();
        EXPECT_EQ("outcome=refused exit=5", lines.back());
        EXPECT_EQ(szStore, FakeRegDump(BASE_KEY)) << "nothing in the store may change";
        EXPECT_TRUE(FakeCallsNamed("ChangeServiceConfigA").empty());
        EXPECT_FALSE(FakeGetFile(kOut, nullptr)) << "a template was written";
      } else {
        EXPECT_NE(EXIT_UNTRUSTED, nExit) << FakeStdOutText();
        for (const std::string &szLine : lines)
          EXPECT_NE(0u, szLine.find("store=")) << szLine;
      }
      ExpectNothingHeld();
    }
  }
}
