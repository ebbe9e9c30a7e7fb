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
const std::u16string kLongPathW = u"C:\\" + std::u16string(MAX_PATH - 4, u'p');
// As long in UTF-16 units, each "Ж" (two bytes of UTF-8) one unit.
const std::string kLongCyrillic = "C:\\" + [] {
  std::string s;
  for (int i = 0; i < MAX_PATH - 4; i++)
    s += "\xD0\x96";
  return s;
}();
const std::u16string kLongCyrillicW = u"C:\\" + std::u16string(MAX_PATH - 4, u'\u0416');

// An accepted line and what the parser makes of it.
struct ParseCase {
  Args args;
  int nMode;  // MODE_*
  int nLevel;
  int bRestart;
  std::u16string strLog;
  std::u16string strOut;
  std::vector<std::string> keep;  // /keep, as the policy table spells each
  int bNoAcl;
  std::u16string strSummary;
};

ParseCase Accept(const Args &args, int nMode, int nLevel = LEVEL_NOT_GIVEN, int bRestart = 0,
                 const std::u16string &strLog = u"", const std::u16string &strOut = u"",
                 const std::vector<std::string> &keep = {}, int bNoAcl = 0)
{
  return {args, nMode, nLevel, bRestart, strLog, strOut, keep, bNoAcl, u""};
}

ParseCase AcceptSummary(const Args &args, const std::u16string &strSummary, const std::u16string &strLog = u"")
{
  return {args, MODE_SUMMARY, LEVEL_NOT_GIVEN, 0, strLog, u"", {}, 0, strSummary};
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
    Accept({"/level:2", "/log:C:\\v.log"}, MODE_LEVEL, 2, 0, u"C:\\v.log"),
    Accept({"/log:C:\\Dokumente und Einstellungen\\v.log", "/level:0", "-restart"}, MODE_LEVEL, 0, 1,
           u"C:\\Dokumente und Einstellungen\\v.log"),
    Accept({"/level:1", "/log:\\\\server\\logs$\\v:1.log"}, MODE_LEVEL, 1, 0, u"\\\\server\\logs$\\v:1.log"),
    Accept({"/level:1", "/LOG:" + kLongPath}, MODE_LEVEL, 1, 0, kLongPathW),
    Accept({"/check"}, MODE_CHECK),
    Accept({"/check:0"}, MODE_CHECK, 0),
    Accept({"-CHECK:2", "-log:x"}, MODE_CHECK, 2, 0, u"x"),
    Accept({"/export:1", "/out:C:\\stufe1.txt"}, MODE_EXPORT, 1, 0, u"", u"C:\\stufe1.txt"),
    Accept({"/Out:a", "/log:b", "/EXPORT:0"}, MODE_EXPORT, 0, 0, u"b", u"a"),
    // Paths stay UTF-16: a Cyrillic name, a fullwidth reverse solidus that is
    // a character of the name and no separator, MAX_PATH - 1 units of two bytes each.
    Accept({"/level:0", "/log:C:\\logs\\\xD0\x96.log"}, MODE_LEVEL, 0, 0, u"C:\\logs\\\u0416.log"),
    Accept({"/level:0", "/log:C:\\logs\xEF\xBC\xBC" "fw.log"}, MODE_LEVEL, 0, 0, u"C:\\logs\uFF3C" "fw.log"),
    Accept({"/level:0", "/log:" + kLongCyrillic}, MODE_LEVEL, 0, 0, kLongCyrillicW),
    // Services kept, with a hardened level only; start modes alone, with /export only.
    Accept({"/level:2", "/keep:RemoteRegistry,HidServ"}, MODE_LEVEL, 2, 0, u"", u"", {"RemoteRegistry", "HidServ"}),
    Accept({"/level:1", "/keep:remoteregistry", "/restart"}, MODE_LEVEL, 1, 1, u"", u"", {"RemoteRegistry"}),
    Accept({"/check:2", "-KEEP:SPOOLER"}, MODE_CHECK, 2, 0, u"", u"", {"spooler"}),
    Accept({"/export:2", "/out:t.inf", "/keep:Fax", "/noacl"}, MODE_EXPORT, 2, 0, u"", u"t.inf", {"Fax"}, 1),
    Accept({"/export:1", "/NoAcl", "/out:t.inf"}, MODE_EXPORT, 1, 0, u"", u"t.inf", {}, 1),
    // A summary of a shared log, written to a log of its own or not.
    AcceptSummary({"/summary:\\\\server\\logs\\velmora.log"}, u"\\\\server\\logs\\velmora.log"),
    AcceptSummary({"-LOG:b.log", "/Summary:a.log"}, u"a.log", u"b.log"),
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
    // Switch names and levels are ASCII: a fullwidth solidus (U+FF0F) is no
    // '/', a fullwidth digit (U+FF12) no level, a Cyrillic "е" no "e".
    {"\xEF\xBC\x8Flevel:0"}, {"/level:\xEF\xBC\x92"}, {"/l\xD0\xB5vel:1"},
    {"/level:0", "/log:" + kLongCyrillic + "\xD0\x96"},
    // /keep with a hardened level only: names of the table, once each, at
    // least one, commas and no blanks; /noacl with /export only, once.
    {"/level:0", "/keep:spooler"}, {"/check", "/keep:spooler"}, {"/check:0", "/keep:spooler"},
    {"/export:0", "/out:x", "/keep:spooler"}, {"/keep:spooler"}, {"/level:2", "/keep:"}, {"/level:2", "/keep"},
    {"/level:2", "/keep:Nothing"}, {"/level:2", "/keep:spooler,spooler"}, {"/level:2", "/keep:spooler,Spooler"},
    {"/level:2", "/keep:spooler,"}, {"/level:2", "/keep:,spooler"}, {"/level:2", "/keep:spooler, DHCP"},
    {"/level:2", "/keep:spooler", "/keep:DHCP"}, {"/level:2", "/keep:Sp\xEF\xBD\x8Fooler"},
    {"/level:2", "/noacl"}, {"/check:2", "/noacl"}, {"/export:2", "/out:x", "/noacl", "/noacl"},
    {"/export:2", "/out:x", "/noacl:1"},
    // /summary takes a path and goes with /log alone.
    {"/summary"}, {"/summary:"}, {"/summary:a", "/summary:b"}, {"/summary:a", "/level:2"},
    {"/check", "/summary:a"}, {"/summary:a", "/export:1", "/out:b"}, {"/summary:a", "/out:b"},
    {"/summary:a", "/keep:spooler"}, {"/summary:a", "/restart"}, {"/summary:a", "/noacl"}, {"/summary:a", "/?"},
    // More arguments than the splitter takes.
    Args(20, "/restart"),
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
const std::set<CallOn> kAllowedWithStdOut = {{"GetCommandLineW", ""},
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
    const WCHAR *apwszArgv[ARGS_MAX + 1];
    FakeSetArguments(args);
    int argc = SplitCommandLine(GetCommandLineW(), apwszArgv, ARGS_MAX + 1);
    memset(pParsed, 0xbd, sizeof(*pParsed));
    return argc > 0 && ParseCommandLine(argc, apwszArgv, pParsed);
  }

  static std::u16string Text(const WCHAR *pwsz)
  {
    std::u16string str;
    for (size_t i = 0; i < MAX_PATH && pwsz[i]; i++)
      str.push_back(pwsz[i]);
    return str;
  }

  static void CheckAccepted(const ParseCase &row)
  {
    CommandLine parsed;
    ASSERT_EQ(1, Parse(row.args, &parsed)) << "rejected";
    EXPECT_EQ(row.nMode, parsed.nMode);
    EXPECT_EQ(row.nLevel, parsed.nLevel);
    EXPECT_EQ(row.bRestart, parsed.bRestart);
    EXPECT_TRUE(row.strLog == Text(parsed.wszLog)) << "the log's path";
    EXPECT_TRUE(row.strOut == Text(parsed.wszOut)) << "the template's path";
    ASSERT_EQ(row.keep.size(), (size_t)parsed.keep.cNames) << "the services kept";
    for (size_t i = 0; i < row.keep.size(); i++)
      EXPECT_STREQ(row.keep[i].c_str(), parsed.keep.apszNames[i]);
    EXPECT_EQ(row.bNoAcl, parsed.bNoAcl);
    EXPECT_TRUE(row.strSummary == Text(parsed.wszSummary)) << "the summarized log's path";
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
    ExpectOnlyCalls({{"GetCommandLineW", ""}, {"GetStdHandle", "STD_OUTPUT_HANDLE"}});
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
    ExpectOnlyCalls({{"GetCommandLineW", ""}, {"GetStdHandle", "STD_OUTPUT_HANDLE"}, {"GetFileType", "<stdout>"}});
    ExpectMachineUntouched();
    ExpectNothingHeld();
  }
}

// The command line split as msvcrt.dll splits it for main.
TEST_F(CommandLineTest, TheSplitterFollowsMsvcrtsRules)
{
  struct Case {
    const char *szLine;
    std::vector<std::u16string> argv;
  };
  const Case cases[] = {
      {"velmora.exe", {u"velmora.exe"}},
      {"\"C:\\Program Files\\velmora.exe\" /level:1", {u"C:\\Program Files\\velmora.exe", u"/level:1"}},
      // The name's quotes take no escapes: a backslash before its closing quote stays.
      {"\"C:\\a\\\" x", {u"C:\\a\\", u"x"}},
      {"v.exe  \t /a\t/b  ", {u"v.exe", u"/a", u"/b"}},
      {"v.exe \"/log:C:\\a b\\v.log\" /level:0", {u"v.exe", u"/log:C:\\a b\\v.log", u"/level:0"}},
      {"v.exe /log:\"C:\\a b\"\\v.log", {u"v.exe", u"/log:C:\\a b\\v.log"}},
      // Backslashes before anything but a quote stand for themselves ...
      {"v.exe \\\\server\\share\\ C:\\x\\", {u"v.exe", u"\\\\server\\share\\", u"C:\\x\\"}},
      // ... 2N before a quote give N and the quote opens or closes, 2N+1 give N and a quote.
      {"v.exe a\\\\\"b c\"", {u"v.exe", u"a\\b c"}},
      {"v.exe a\\\"b c", {u"v.exe", u"a\"b", u"c"}},
      {"v.exe a\\\\\\\"b", {u"v.exe", u"a\\\"b"}},
      {"v.exe \"\" x", {u"v.exe", u"", u"x"}},
      // "" inside quotes: a literal quote, and the quoted part ends there.
      {"v.exe \"a\"\"b c\"", {u"v.exe", u"a\"b", u"c"}},
      {"v.exe \"a b", {u"v.exe", u"a b"}},
      {"v.exe /log:C:\\\xD0\x96.log", {u"v.exe", u"/log:C:\\\u0416.log"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szLine);
    FakeSetCommandLine(c.szLine);
    const WCHAR *apwszArgv[ARGS_MAX + 1];
    memset(apwszArgv, 0xbd, sizeof(apwszArgv));
    int argc = SplitCommandLine(GetCommandLineW(), apwszArgv, ARGS_MAX + 1);
    ASSERT_EQ((int)c.argv.size(), argc);
    for (int i = 0; i < argc; i++)
      EXPECT_TRUE(c.argv[i] == std::u16string(apwszArgv[i])) << "argument " << i;
    EXPECT_EQ(NULL, apwszArgv[argc]);
  }
  // One more argument than there is room for is refused, not cut.
  FakeSetCommandLine("v.exe a b c");
  const WCHAR *apwszFew[4];
  EXPECT_EQ(3, SplitCommandLine(u"v.exe a b", apwszFew, 4));
  EXPECT_EQ(-1, SplitCommandLine(u"v.exe a b c", apwszFew, 4));
}

TEST_F(CommandLineTest, WithoutArgumentsTheDialogsFollowAsBefore)
{
  FreshMachine({});
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});

  EXPECT_EQ(0, RunProgram());

  ASSERT_EQ(1u, FakeDialogs().size());
  EXPECT_EQ(IDD_LEVEL, FakeDialogs()[0].nTemplate);
  EXPECT_EQ("GetCommandLineW", FakeCallLog().at(0).strCall);
  EXPECT_TRUE(FakeCallsNamed("GetStdHandle").empty()) << "the dialogs have no business with the standard output";
  EXPECT_EQ("", FakeStdOutText());
}
