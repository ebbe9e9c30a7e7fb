// The command line: a table of accepted lines and one of rejected lines, the
// usage on the standard output or in a box, and the proof that a rejected
// line, /? and a failing splitter read and change nothing.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "cmdline.h"
#include "fixture.h"
#include "resource.h"

namespace {

typedef std::vector<std::string> Args;

// The fixture's IDS_USAGE as the standard output must get it: CRLF line ends
// and one at the end.
const std::string kUsageOutput =
    "velmora.exe /level:S [/restart] [/log:Datei]\r\n    setzt die Stufe S.\r\n\r\nS ist 0, 1 oder 2; "
    "Gro\xDF- und Kleinschreibung z\xE4hlt nicht.\r\n";
// And as a message box shows it.
const std::string kUsageBox =
    "velmora.exe /level:S [/restart] [/log:Datei]\n    setzt die Stufe S.\n\nS ist 0, 1 oder 2; "
    "Gro\xDF- und Kleinschreibung z\xE4hlt nicht.";

const std::string kLongPath = "C:\\" + std::string(MAX_PATH - 4, 'p');  // MAX_PATH - 1 characters

// An accepted line and what the parser makes of it.
struct ParseCase {
  Args args;
  int nMode;  // MODE_*
  int nLevel;
  int bRestart;
  const char *szLog;
  const char *szOut;
};

ParseCase Accept(const Args &args, int nMode, int nLevel = LEVEL_NOT_GIVEN, int bRestart = 0, const char *szLog = "",
                 const char *szOut = "")
{
  return {args, nMode, nLevel, bRestart, szLog, szOut};
}

const ParseCase kAccepted[] = {
    Accept({}, MODE_DIALOGS),
    Accept({"/?"}, MODE_USAGE),
    Accept({"-?"}, MODE_USAGE),
    Accept({"/level:0"}, MODE_LEVEL, 0),
    Accept({"/level:1"}, MODE_LEVEL, 1),
    Accept({"/LEVEL:2"}, MODE_LEVEL, 2),
    Accept({"-Level:2", "/ReStArT"}, MODE_LEVEL, 2, 1),
    Accept({"/restart", "/level:1"}, MODE_LEVEL, 1, 1),
    Accept({"/level:2", "/log:C:\\v.log"}, MODE_LEVEL, 2, 0, "C:\\v.log"),
    Accept({"/log:C:\\Dokumente und Einstellungen\\v.log", "/level:0", "-restart"}, MODE_LEVEL, 0, 1,
           "C:\\Dokumente und Einstellungen\\v.log"),
    Accept({"/level:1", "/log:\\\\server\\logs$\\v:1.log"}, MODE_LEVEL, 1, 0, "\\\\server\\logs$\\v:1.log"),
    Accept({"/level:1", "/LOG:" + kLongPath}, MODE_LEVEL, 1, 0, kLongPath.c_str()),
    Accept({"/check"}, MODE_CHECK),
    Accept({"/check:0"}, MODE_CHECK, 0),
    Accept({"-CHECK:2", "-log:x"}, MODE_CHECK, 2, 0, "x"),
    Accept({"/export:1", "/out:C:\\stufe1.txt"}, MODE_EXPORT, 1, 0, "", "C:\\stufe1.txt"),
    Accept({"/Out:a", "/log:b", "/EXPORT:0"}, MODE_EXPORT, 0, 0, "b", "a"),
};

const Args kRejected[] = {
    // Levels are one character, 0 to 2.
    {"/level:02"}, {"/level:3"}, {"/level:-1"}, {"/level:a"}, {"/level:"},
    {"/level"}, {"/level: 1"}, {"/level:1 "}, {"/check:"}, {"/check:00"},
    {"/check:3"}, {"/export:", "/out:x"}, {"/export", "/out:x"},
    // Switches without a value take none.
    {"/restart:1", "/level:1"}, {"/restart:", "/level:1"}, {"/?:"}, {"/?:x"},
    // /? stands alone.
    {"/?", "/log:x"}, {"/log:x", "/?"}, {"/?", "/?"}, {"/?", "/level:1"},
    // /restart only with /level; /out and /export only together.
    {"/restart"}, {"/restart", "/check"}, {"/export:1", "/out:x", "/restart"},
    {"/export:1"}, {"/out:x"}, {"/level:1", "/out:x"}, {"/check", "/out:x"},
    {"/export:1", "/out:"}, {"/export:1", "/out"},
    // One mode at a time.
    {"/level:1", "/check"}, {"/check:1", "/level:1"}, {"/level:1", "/export:1", "/out:x"},
    {"/check", "/export:1", "/out:x"}, {"/log:x"},
    // Each switch once.
    {"/level:1", "/level:1"}, {"/level:1", "/LEVEL:2"}, {"/check", "/check:1"},
    {"/level:1", "/restart", "-restart"}, {"/level:1", "/log:a", "/log:b"},
    {"/export:1", "/out:a", "/out:b"},
    // Paths are not empty and fit MAX_PATH with their terminator.
    {"/level:1", "/log:"}, {"/level:1", "/log"}, {"/level:1", "/log:" + kLongPath + "x"},
    // Unknown switches and bare words.
    {"/levels:1"}, {"/lev:1"}, {"/x"}, {"/"}, {"-"}, {"--level:1"},
    {"//level:1"}, {"\\level:1"}, {"level:1"}, {"/level:1", "extra"}, {""},
    {"/level:1", ""}, {"/l\xE9vel:1"},
};

std::string Describe(const Args &args)
{
  std::string szText = "velmora.exe";
  for (const std::string &szArg : args)
    szText += " [" + szArg + "]";
  return szText;
}

// A call and its subject.
typedef std::pair<std::string, std::string> CallOn;

// The calls a rejected line may make: the splitter and the look at the
// standard output, nothing of the registry, the services, the token or files.
const std::set<CallOn> kAllowedWithStdOut = {{"__getmainargs", ""},
                                             {"GetStdHandle", "STD_OUTPUT_HANDLE"},
                                             {"GetFileType", "<stdout>"},
                                             {"WriteFile", "<stdout>"}};

void ExpectOnlyCalls(const std::set<CallOn> &allowed)
{
  for (const FakeCall &call : FakeCallLog())
    EXPECT_TRUE(allowed.count({call.strCall, call.strSubject})) << "unexpected call: " << call;
}

}  // namespace

class CommandLineTest : public VelmoraTest {
 protected:
  // An XP workstation run by an administrator, with a level stored and a
  // service that a run would change.
  static void FreshMachine(const Args &args)
  {
    VelmoraTest::FreshMachine();
    FakeRegSetDword(BASE_KEY, "Status", LEVEL_NETWORK);
    FakeAddService("DHCP", SERVICE_AUTO_START);
    FakeSetArguments(args);
  }

  static void ExpectMachineUntouched()
  {
    EXPECT_EQ((DWORD)LEVEL_NETWORK, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeGetStartType("DHCP"));
    EXPECT_TRUE(FakeDialogs().empty()) << "a dialog opened";
    EXPECT_TRUE(FakeExitWindowsCalls().empty()) << "Windows was restarted";
  }

  // ParseCommandLine's answer for the arguments after "velmora.exe", with
  // every field of *pParsed poisoned first: an accepted line must write them all.
  static int Parse(const Args &args, CommandLine *pParsed)
  {
    Args line = args;
    std::vector<char *> argv;
    line.insert(line.begin(), "velmora.exe");
    for (std::string &strArg : line)
      argv.push_back(&strArg[0]);
    argv.push_back(NULL);
    memset(pParsed, 0xbd, sizeof(*pParsed));
    return ParseCommandLine((int)line.size(), argv.data(), pParsed);
  }

  static void CheckAccepted(const ParseCase &row)
  {
    CommandLine parsed;
    ASSERT_EQ(1, Parse(row.args, &parsed)) << "rejected";
    EXPECT_EQ(row.nMode, parsed.nMode);
    EXPECT_EQ(row.nLevel, parsed.nLevel);
    EXPECT_EQ(row.bRestart, parsed.bRestart);
    EXPECT_EQ(std::string(row.szLog), std::string(parsed.szLog, strnlen(parsed.szLog, MAX_PATH)));
    EXPECT_EQ(std::string(row.szOut), std::string(parsed.szOut, strnlen(parsed.szOut, MAX_PATH)));
  }

  static void CheckRejected(const Args &args)
  {
    CommandLine parsed;
    EXPECT_EQ(0, Parse(args, &parsed)) << "accepted";

    // Through WinMain: with a standard output the usage goes there, ...
    FreshMachine(args);
    FakeSetStdOutput(FILE_TYPE_PIPE);
    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());
    ExpectOnlyCalls(kAllowedWithStdOut);
    EXPECT_EQ(1u, FakeCallsNamed("WriteFile").size());
    EXPECT_EQ(kUsageOutput, FakeStdOutText());
    EXPECT_TRUE(FakeMessageBoxes().empty()) << "a box was shown";
    ExpectMachineUntouched();
    ExpectNothingHeld();

    // ... and without one nothing is shown at all.
    FreshMachine(args);
    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());
    ExpectOnlyCalls({{"__getmainargs", ""}, {"GetStdHandle", "STD_OUTPUT_HANDLE"}});
    EXPECT_TRUE(FakeMessageBoxes().empty()) << "a box was shown";
    ExpectMachineUntouched();
    ExpectNothingHeld();
  }
};

TEST_F(CommandLineTest, EveryLineParsesAsItsRowSaysAndARejectedOneTouchesNothing)
{
  for (const ParseCase &row : kAccepted) {
    SCOPED_TRACE(Describe(row.args));
    CheckAccepted(row);
    ExpectNothingHeld();
  }
  for (const Args &args : kRejected) {
    SCOPED_TRACE(Describe(args));
    CheckRejected(args);
  }
}

TEST_F(CommandLineTest, UsageGoesToEveryKindOfStandardOutputInOneWrite)
{
  for (DWORD dwType : {FILE_TYPE_DISK, FILE_TYPE_PIPE, FILE_TYPE_CHAR}) {
    SCOPED_TRACE("file type " + std::to_string(dwType));
    FreshMachine({"/?"});
    FakeSetStdOutput(dwType);

    EXPECT_EQ(0, RunProgram());

    EXPECT_EQ(kUsageOutput, FakeStdOutText());
    EXPECT_EQ(1u, FakeCallsNamed("WriteFile").size());
    EXPECT_TRUE(FakeMessageBoxes().empty()) << "a box was shown as well";
    ExpectOnlyCalls(kAllowedWithStdOut);
    ExpectMachineUntouched();
    ExpectNothingHeld();
  }
}

TEST_F(CommandLineTest, UsageShowsAnInformationBoxWithoutStandardOutput)
{
  struct NoOutput {
    const char *szWhat;
    void (*pfnSetUp)();
  };
  const NoOutput cases[] = {
      {"no handle (started from Explorer)", [] { FakeSetNoStdOutput(); }},
      {"INVALID_HANDLE_VALUE", [] { FakeSetNoStdOutput(true); }},
      {"a handle that is no file", [] { FakeSetStdOutput(FILE_TYPE_UNKNOWN); }},
      {"GetStdHandle failing",
       [] {
         FakeSetStdOutput(FILE_TYPE_PIPE);
         FakeFailCall("GetStdHandle", "", ERROR_INVALID_HANDLE);
       }},
      {"GetFileType failing",
       [] {
         FakeSetStdOutput(FILE_TYPE_PIPE);
         FakeFailCall("GetFileType", "", ERROR_INVALID_HANDLE);
       }},
  };
  for (const NoOutput &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine({"-?"});
    c.pfnSetUp();

    EXPECT_EQ(0, RunProgram());

    ASSERT_EQ(1u, FakeMessageBoxes().size());
    const FakeMessageBox &box = FakeMessageBoxes()[0];
    EXPECT_EQ(kUsageBox, box.strText);
    EXPECT_EQ("Velmora", box.strCaption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONINFORMATION), box.uType);
    EXPECT_EQ(NULL, box.hOwner);
    EXPECT_TRUE(FakeCallsNamed("WriteFile").empty());
    EXPECT_EQ("", FakeStdOutText());
    ExpectOnlyCalls({{"__getmainargs", ""}, {"GetStdHandle", "STD_OUTPUT_HANDLE"}, {"GetFileType", "<stdout>"}});
    ExpectMachineUntouched();
    ExpectNothingHeld();
  }
}

TEST_F(CommandLineTest, AFailingSplitterEndsTheRunWithoutDoingAnything)
{
  FreshMachine({"/?"});
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeFailCall("__getmainargs", "", ERROR_NOT_ENOUGH_MEMORY);

  EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());

  EXPECT_EQ((std::vector<FakeCall>{{"__getmainargs", "", ERROR_NOT_ENOUGH_MEMORY}}), FakeCallLog());
  EXPECT_TRUE(FakeMessageBoxes().empty());
  EXPECT_EQ("", FakeStdOutText());
  ExpectMachineUntouched();
}

TEST_F(CommandLineTest, WithoutArgumentsTheDialogsFollowAsBefore)
{
  FreshMachine({});
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});

  EXPECT_EQ(0, RunProgram());

  ASSERT_EQ(1u, FakeDialogs().size());
  EXPECT_EQ(IDD_LEVEL, FakeDialogs()[0].nTemplate);
  EXPECT_EQ("__getmainargs", FakeCallLog().at(0).strCall);
  EXPECT_TRUE(FakeCallsNamed("GetStdHandle").empty()) << "the dialogs have no business with the standard output";
  EXPECT_EQ("", FakeStdOutText());
}
