// The command line: a table of accepted lines and one of rejected lines, the
// usage on the standard output or in a box, and the proof that a rejected
// line, /? and a failing splitter read and change nothing.
#include <string.h>

#include <functional>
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
  int bAnyEdition;
};

ParseCase Accept(const Args &args, int nMode, int nLevel = LEVEL_NOT_GIVEN, int bRestart = 0,
                 const std::u16string &strLog = u"", const std::u16string &strOut = u"",
                 const std::vector<std::string> &keep = {}, int bNoAcl = 0)
{
  return {args, nMode, nLevel, bRestart, strLog, strOut, keep, bNoAcl, u"", 0};
}

ParseCase AcceptSummary(const Args &args, const std::u16string &strSummary, const std::u16string &strLog = u"")
{
  return {args, MODE_SUMMARY, LEVEL_NOT_GIVEN, 0, strLog, u"", {}, 0, strSummary, 0};
}

// /anyedition with a mode that takes it.
ParseCase AcceptAnyEdition(const Args &args, int nMode, int nLevel = LEVEL_NOT_GIVEN)
{
  return {args, nMode, nLevel, 0, u"", u"", {}, 0, u"", 1};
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
    // Any edition: with /level and /check, any level.
    AcceptAnyEdition({"/level:2", "/anyedition"}, MODE_LEVEL, 2),
    AcceptAnyEdition({"-ANYEDITION", "/level:0"}, MODE_LEVEL, 0),
    AcceptAnyEdition({"/check", "/AnyEdition"}, MODE_CHECK),
};

// A rejected line and the usage-error line its block holds: the first rule
// that fails, in the parser's order, names the word it refused.
struct Rejected {
  Args args;
  std::string szError;
};

const Rejected kRejected[] = {
    // Levels are one character, 0 to 2.
    {{"/level:02"}, "usage-error: /level:02 reason=bad-value"},
    {{"/level:3"}, "usage-error: /level:3 reason=bad-value"},
    {{"/level:-1"}, "usage-error: /level:-1 reason=bad-value"},
    {{"/level:a"}, "usage-error: /level:a reason=bad-value"},
    {{"/level:"}, "usage-error: /level: reason=missing-value"},
    {{"/level"}, "usage-error: /level reason=missing-value"},
    {{"/level: 1"}, "usage-error: /level:\\u00201 reason=bad-value"},
    {{"/level:1 "}, "usage-error: /level:1\\u0020 reason=bad-value"},
    {{"/check:"}, "usage-error: /check: reason=missing-value"},
    {{"/check:00"}, "usage-error: /check:00 reason=bad-value"},
    {{"/check:3"}, "usage-error: /check:3 reason=bad-value"},
    {{"/export:", "/out:x"}, "usage-error: /export: reason=missing-value"},
    {{"/export", "/out:x"}, "usage-error: /export reason=missing-value"},
    // Switches without a value take none.
    {{"/restart:1", "/level:1"}, "usage-error: /restart:1 reason=bad-value"},
    {{"/restart:", "/level:1"}, "usage-error: /restart: reason=bad-value"},
    {{"/?:"}, "usage-error: /?: reason=bad-value"},
    {{"/?:x"}, "usage-error: /?:x reason=bad-value"},
    // /? stands alone.
    {{"/?", "/log:x"}, "usage-error: /log:x reason=not-with-mode"},
    {{"/log:x", "/?"}, "usage-error: /log:x reason=not-with-mode"},
    {{"/?", "/?"}, "usage-error: /? reason=twice"},
    {{"/?", "/level:1"}, "usage-error: /level:1 reason=not-with-mode"},
    // /restart only with /level; /out and /export only together.
    {{"/restart"}, "usage-error: /restart reason=missing-mode"},
    {{"/restart", "/check"}, "usage-error: /restart reason=not-with-mode"},
    {{"/export:1", "/out:x", "/restart"}, "usage-error: /restart reason=not-with-mode"},
    {{"/export:1"}, "usage-error: /export:1 reason=missing-out"},
    {{"/out:x"}, "usage-error: /out:x reason=missing-mode"},
    {{"/level:1", "/out:x"}, "usage-error: /out:x reason=missing-out"},
    {{"/check", "/out:x"}, "usage-error: /out:x reason=missing-out"},
    {{"/export:1", "/out:"}, "usage-error: /out: reason=missing-value"},
    // /anyedition goes with /level and /check; a template changes nothing here.
    {{"/export:2", "/out:x", "/anyedition"}, "usage-error: /anyedition reason=not-with-mode"},
    {{"/summary:a", "/anyedition"}, "usage-error: /anyedition reason=not-with-mode"},
    {{"/anyedition"}, "usage-error: /anyedition reason=missing-mode"},
    {{"/level:1", "/anyedition", "-anyedition"}, "usage-error: -anyedition reason=twice"},
    {{"/level:1", "/anyedition:1"}, "usage-error: /anyedition:1 reason=bad-value"},
    {{"/export:1", "/out"}, "usage-error: /out reason=missing-value"},
    // One mode at a time: the second is named.
    {{"/level:1", "/check"}, "usage-error: /check reason=two-modes"},
    {{"/check:1", "/level:1"}, "usage-error: /level:1 reason=two-modes"},
    {{"/level:1", "/export:1", "/out:x"}, "usage-error: /export:1 reason=two-modes"},
    {{"/check", "/export:1", "/out:x"}, "usage-error: /export:1 reason=two-modes"},
    {{"/log:x"}, "usage-error: /log:x reason=missing-mode"},
    // Each switch once.
    {{"/level:1", "/level:1"}, "usage-error: /level:1 reason=twice"},
    {{"/level:1", "/LEVEL:2"}, "usage-error: /LEVEL:2 reason=twice"},
    {{"/check", "/check:1"}, "usage-error: /check:1 reason=twice"},
    {{"/level:1", "/restart", "-restart"}, "usage-error: -restart reason=twice"},
    {{"/level:1", "/log:a", "/log:b"}, "usage-error: /log:b reason=twice"},
    {{"/export:1", "/out:a", "/out:b"}, "usage-error: /out:b reason=twice"},
    // Paths are not empty and fit MAX_PATH with their terminator.
    {{"/level:1", "/log:"}, "usage-error: /log: reason=missing-value"},
    {{"/level:1", "/log"}, "usage-error: /log reason=missing-value"},
    {{"/level:1", "/log:" + kLongPath + "x"},
     "usage-error: /log:C:\\" + std::string(56, 'p') + "... reason=too-long"},
    // A path of /log, /out or /summary keeps its '\\' between names, as a key
    // path does; the rest of it, and every other word, is escaped as in the log.
    {{"/out:C:\\Logs\\a b=c.log"}, "usage-error: /out:C:\\Logs\\a\\u0020b\\u003Dc.log reason=missing-mode"},
    {{"/check", "/summary:\\\\srv\\logs\\v.log"}, "usage-error: /summary:\\\\srv\\logs\\v.log reason=two-modes"},
    {{"/level:1", "/log:a", "/log:D:\\x\\\xD0\x96.log"}, "usage-error: /log:D:\\x\\\\u0416.log reason=twice"},
    {{"/level:2", "/keep:/log:C:\\x"}, "usage-error: /log:C:\\u005Cx reason=unknown-service"},
    // Unknown switches and bare words.
    {{"/levels:1"}, "usage-error: /levels:1 reason=unknown-switch"},
    {{"/lev:1"}, "usage-error: /lev:1 reason=unknown-switch"},
    {{"/x"}, "usage-error: /x reason=unknown-switch"},
    {{"/"}, "usage-error: / reason=unknown-switch"},
    {{"-"}, "usage-error: - reason=unknown-switch"},
    {{"--level:1"}, "usage-error: --level:1 reason=unknown-switch"},
    {{"//level:1"}, "usage-error: //level:1 reason=unknown-switch"},
    {{"\\level:1"}, "usage-error: \\u005Clevel:1 reason=unknown-switch"},
    {{"level:1"}, "usage-error: level:1 reason=unknown-switch"},
    {{"/level:1", "extra"}, "usage-error: extra reason=unknown-switch"},
    {{""}, "usage-error: \"\" reason=unknown-switch"},
    {{"/level:1", ""}, "usage-error: \"\" reason=unknown-switch"},
    {{"/l\xE9vel:1"}, "usage-error: /l\\u00E9vel:1 reason=unknown-switch"},
    // Switch names and levels are ASCII: a fullwidth solidus (U+FF0F) is no
    // '/', a fullwidth digit (U+FF12) no level, a Cyrillic "е" no "e",
    // fullwidth letters no name.
    {{"\xEF\xBC\x8Flevel:0"}, "usage-error: \\uFF0Flevel:0 reason=unknown-switch"},
    {{"/level:\xEF\xBC\x92"}, "usage-error: /level:\\uFF12 reason=bad-value"},
    {{"/l\xD0\xB5vel:1"}, "usage-error: /l\\u0435vel:1 reason=unknown-switch"},
    {{"/\xEF\xBD\x8C\xEF\xBD\x85\xEF\xBD\x96\xEF\xBD\x85\xEF\xBD\x8C:2"},
     "usage-error: /\\uFF4C\\uFF45\\uFF56\\uFF45\\uFF4C:2 reason=unknown-switch"},
    {{"/level:0", "/log:" + kLongCyrillic + "\xD0\x96"},
     "usage-error: /log:C:\\" + [] {
       std::string s;
       for (int i = 0; i < 56; i++)
         s += "\\u0416";
       return s;
     }() + "... reason=too-long"},
    // /keep with a hardened level only: names of the table, once each, at
    // least one, commas and no blanks; /noacl with /export only, once.
    {{"/level:0", "/keep:spooler"}, "usage-error: /keep:spooler reason=not-with-mode"},
    {{"/check", "/keep:spooler"}, "usage-error: /keep:spooler reason=not-with-mode"},
    {{"/check:0", "/keep:spooler"}, "usage-error: /keep:spooler reason=not-with-mode"},
    {{"/export:0", "/out:x", "/keep:spooler"}, "usage-error: /keep:spooler reason=not-with-mode"},
    {{"/keep:spooler"}, "usage-error: /keep:spooler reason=missing-mode"},
    {{"/level:2", "/keep:"}, "usage-error: /keep: reason=missing-value"},
    {{"/level:2", "/keep"}, "usage-error: /keep reason=missing-value"},
    {{"/level:2", "/keep:Nothing"}, "usage-error: Nothing reason=unknown-service"},
    {{"/level:2", "/keep:spooler,spooler"}, "usage-error: spooler reason=twice"},
    {{"/level:2", "/keep:spooler,Spooler"}, "usage-error: Spooler reason=twice"},
    {{"/level:2", "/keep:DHCP,spooler,W32Time,dhcp"}, "usage-error: dhcp reason=twice"},
    {{"/level:2", "/keep:spooler,"}, "usage-error: /keep:spooler, reason=unknown-service"},
    {{"/level:2", "/keep:,spooler"}, "usage-error: /keep:,spooler reason=unknown-service"},
    {{"/level:2", "/keep:spooler, DHCP"}, "usage-error: \\u0020DHCP reason=unknown-service"},
    {{"/level:2", "/keep:spooler", "/keep:DHCP"}, "usage-error: /keep:DHCP reason=twice"},
    {{"/level:2", "/keep:Sp\xEF\xBD\x8Fooler"}, "usage-error: Sp\\uFF4Fooler reason=unknown-service"},
    // A name of the table is matched whole: no prefix of a longer one.
    {{"/level:2", "/keep:NetDD"}, "usage-error: NetDD reason=unknown-service"},
    // A name longer than any service's (255) is refused as unknown, named by
    // its beginning, and takes no room it has not.
    {{"/level:2", "/keep:spooler," + std::string(300, 'x')},
     "usage-error: " + std::string(64, 'x') + "... reason=unknown-service"},
    {{"/level:2", "/keep:" + std::string(256, 'x') + ",spooler"},
     "usage-error: " + std::string(64, 'x') + "... reason=unknown-service"},
    {{"/level:2", "/keep:NetDDEd"}, "usage-error: NetDDEd reason=unknown-service"},
    {{"/level:2", "/noacl"}, "usage-error: /noacl reason=not-with-mode"},
    {{"/check:2", "/noacl"}, "usage-error: /noacl reason=not-with-mode"},
    {{"/export:2", "/out:x", "/noacl", "/noacl"}, "usage-error: /noacl reason=twice"},
    {{"/export:2", "/out:x", "/noacl:1"}, "usage-error: /noacl:1 reason=bad-value"},
    // /summary takes a path and goes with /log alone; a mode beside it is a second one.
    {{"/summary"}, "usage-error: /summary reason=missing-value"},
    {{"/summary:"}, "usage-error: /summary: reason=missing-value"},
    {{"/summary:a", "/summary:b"}, "usage-error: /summary:b reason=twice"},
    {{"/summary:a", "/level:2"}, "usage-error: /level:2 reason=two-modes"},
    {{"/check", "/summary:a"}, "usage-error: /summary:a reason=two-modes"},
    {{"/summary:a", "/export:1", "/out:b"}, "usage-error: /export:1 reason=two-modes"},
    {{"/summary:a", "/out:b"}, "usage-error: /out:b reason=not-with-mode"},
    {{"/summary:a", "/keep:spooler"}, "usage-error: /keep:spooler reason=not-with-mode"},
    {{"/summary:a", "/restart"}, "usage-error: /restart reason=not-with-mode"},
    {{"/summary:a", "/noacl"}, "usage-error: /noacl reason=not-with-mode"},
    {{"/summary:a", "/?"}, "usage-error: /summary:a reason=not-with-mode"},
    // More arguments than the splitter takes: those it took say why.
    {Args(20, "/restart"), "usage-error: /restart reason=twice"},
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
                                             {"GetConsoleMode", "<not a console>"},
                                             {"WriteFile", "<stdout>"}};
// Without one: the search for the console of the prompt, which a program
// started from Explorer has not.
const std::set<CallOn> kAllowedWithoutStdOut = {{"GetCommandLineW", ""},
                                                {"GetStdHandle", "STD_OUTPUT_HANDLE"},
                                                {"GetFileType", "<stdout>"},
                                                {"GetModuleHandleA", "kernel32.dll"},
                                                {"GetProcAddress", "AttachConsole"},
                                                {"AttachConsole", "ATTACH_PARENT_PROCESS"},
                                                {"CreateFileW", "CONOUT$"}};

// The calls the block of a rejected line adds: what its first line names, and
// the log of the line, made full, opened, written and closed.
const std::set<std::string> kBlockCalls = {"GetComputerNameW", "GetLocalTime",    "GetVersionExA",
                                           "GetFullPathNameW", "GetFileAttributesW", "CreateFileW",
                                           "GetFileType",      "WriteFile",        "CloseHandle",
                                           "Sleep",            "GetTickCount",
    // whether the event source is registered, read through the no-link walk
    "RegOpenKeyExW", "RegQueryInfoKeyW", "RegQueryValueExW", "RegCloseKey",
    // and the event of the block
    "RegisterEventSourceW", "ReportEventW", "DeregisterEventSource"};

void ExpectOnlyCalls(const std::set<CallOn> &allowed, bool bBlock = false)
{
  for (const FakeCall &call : FakeCallLog())
    EXPECT_TRUE(allowed.count({call.strCall, call.strSubject}) || (bBlock && kBlockCalls.count(call.strCall)))
        << "unexpected call: " << call;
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
    EXPECT_EQ(row.bAnyEdition, parsed.bAnyEdition);
  }

  static void CheckRejected(const Rejected &row)
  {
    CommandLine parsed;
    EXPECT_EQ(0, Parse(row.args, &parsed)) << "accepted";

    // Through WinMain: with a standard output the block and the usage go
    // there, the block to a well-formed first /log:F too, ...
    FreshMachine(row.args);
    FakeSetStdOutput(FILE_TYPE_PIPE);
    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());
    ExpectOnlyCalls(kAllowedWithStdOut, true);
    const std::string szText = FakeStdOutText();
    ASSERT_GE(szText.size(), kUsageOutput.size());
    EXPECT_EQ(kUsageOutput, szText.substr(szText.size() - kUsageOutput.size())) << "the usage after the block";
    const std::string szBlock = szText.substr(0, szText.size() - kUsageOutput.size());
    const std::vector<std::string> lines = BlockLines(szBlock);
    ASSERT_EQ(3u, lines.size()) << szBlock;
    EXPECT_EQ("velmora version=" VELMORA_VERSION " computer=WS01 windows=5.1.2600 sp=0 mode=usage time=2026-12-22T16:53:03",
              lines[0]);
    EXPECT_EQ(row.szError, lines[1]);
    EXPECT_EQ("outcome=usage-error exit=87", lines[2]);
    for (const std::string &szFile : FakeFiles()) {
      std::string szLog;
      ASSERT_TRUE(FakeGetFile(szFile, &szLog));
      EXPECT_EQ(szBlock, szLog) << szFile;
    }
    EXPECT_TRUE(FakeMessageBoxes().empty()) << "a box was shown";
    ExpectMachineUntouched();
    ExpectNothingHeld();

    // ... and without one nothing is shown at all.
    FreshMachine(row.args);
    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());
    ExpectOnlyCalls(kAllowedWithoutStdOut, true);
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
  for (const Rejected &row : kRejected) {
    SCOPED_TRACE(Describe(row.args));
    CheckRejected(row);
  }
}

// A bad command line appends its block to the first /log:F of the line when
// that switch is well formed and F may be a file's; whatever became of that
// log, the exit code is 87.
TEST_F(CommandLineTest, ABadLineLogsItsBlockToTheFirstWellFormedLog)
{
  struct Case {
    Args args;
    const char *szLog;  // the file that gets the block, "" for none
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {{"/level:1", "/keep:nosuchsvc", "/log:C:\\v.log"}, "C:\\v.log", nullptr},
      {{"/log:C:\\a.log", "/level:1", "/log:C:\\b.log"}, "C:\\a.log", nullptr},
      {{"/log:", "/log:C:\\b.log"}, "", nullptr},
      {{"/level:9", "/log:NUL"}, "", nullptr},
      {{"/level:9", "/log:C:\\Protokolle"}, "", [] { FakeSetFolder("C:\\Protokolle"); }},
      {{"/level:9", "-LOG:rel.log"}, "C:\\rel.log", nullptr},
      {{"/level:9", "/log:C:\\v.log"}, "", [] { FakeRefuseFile("C:\\v.log", ERROR_ACCESS_DENIED); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Describe(c.args));
    FreshMachine(c.args);
    if (c.setUp)
      c.setUp();
    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());
    std::vector<std::string> files;
    if (c.szLog[0])
      files.push_back(c.szLog);
    EXPECT_EQ(files, FakeFiles());
    for (const std::string &szFile : files) {
      std::string szLog;
      ASSERT_TRUE(FakeGetFile(szFile, &szLog));
      const std::vector<std::string> lines = BlockLines(szLog);
      ASSERT_EQ(3u, lines.size());
      EXPECT_EQ("outcome=usage-error exit=87", lines[2]);
    }
    EXPECT_TRUE(FakeMessageBoxes().empty());
    ExpectNothingHeld();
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
    ExpectOnlyCalls(kAllowedWithoutStdOut);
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

// --- no two file switches name one file -----------------------------------------

namespace {

struct SameFileCase {
  const char *szWhat;
  const char *szA;
  const char *szB;
  std::function<void()> setUp;  // the files there are (may be empty)
  bool bSame;
};

const char kFleetLog[] = "C:\\Protokolle\\velmora.log";

// UTF-8 of one- and two-byte characters as UTF-16, as the tables spell paths.
std::u16string Utf16(const std::string &sz)
{
  std::u16string wstr;
  for (size_t i = 0; i < sz.size(); i++) {
    unsigned char ch = (unsigned char)sz[i];
    if (ch >= 0xC0 && i + 1 < sz.size())
      wstr.push_back((char16_t)(((ch & 0x1F) << 6) | ((unsigned char)sz[++i] & 0x3F)));
    else
      wstr.push_back(ch);
  }
  return wstr;
}

const SameFileCase kSameFileCases[] = {
    {"one path, another case, the file there", "C:\\Protokolle\\velmora.log", "c:\\PROTOKOLLE\\VELMORA.LOG",
     [] { FakeSetFile(kFleetLog, "x"); }, true},
    {"one path, another case, no file yet", "C:\\Protokolle\\velmora.log", "c:\\PROTOKOLLE\\VELMORA.LOG", nullptr,
     true},
    {"a relative path and a full one", "velmora.log", "C:\\velmora.log", nullptr, true},
    {"dots and a trailing dot", "C:\\a\\..\\Protokolle\\.\\velmora.log.", kFleetLog, nullptr, true},
    {"a short folder name, no file yet", "C:\\PROTOK~1\\velmora.log", kFleetLog,
     [] { FakeSetShortName("C:\\PROTOK~1", "Protokolle"); }, true},
    {"a short folder and file name, the file there", "C:\\PROTOK~1\\VELMOR~1.LOG", kFleetLog,
     [] {
       FakeSetFile(kFleetLog, "x");
       FakeSetShortName("C:\\PROTOK~1", "Protokolle");
       FakeSetShortName("C:\\Protokolle\\VELMOR~1.LOG", "velmora.log");
     },
     true},
    // Only the file's index tells these apart from two files.
    {"a share's path of the local file", "\\\\server\\freigabe\\velmora.log", "C:\\Freigabe\\velmora.log",
     [] { FakeSetSecondName("\\\\server\\freigabe\\velmora.log", "C:\\Freigabe\\velmora.log"); }, true},
    {"a hard link", "C:\\Protokolle\\link.log", kFleetLog, [] { FakeSetSecondName("C:\\Protokolle\\link.log", kFleetLog); },
     true},
    {"a name outside ASCII in another case", "C:\\\xC3\x84mter\\v.log", "C:\\\xC3\xA4mter\\V.LOG", nullptr, true},
    {"two files of one folder", kFleetLog, "C:\\Protokolle\\velmora.inf",
     [] {
       FakeSetFile(kFleetLog, "x");
       FakeSetFile("C:\\Protokolle\\velmora.inf", "y");
     },
     false},
    // Without an index the names decide: two files are two however they answer.
    {"two files without an index", kFleetLog, "C:\\Protokolle\\velmora.inf",
     [] {
       FakeSetFile(kFleetLog, "x");
       FakeSetFile("C:\\Protokolle\\velmora.inf", "y");
       FakeSetNoFileIndex(kFleetLog);
       FakeSetNoFileIndex("C:\\Protokolle\\velmora.inf");
     },
     false},
    {"a file and a name that is none yet", kFleetLog, "C:\\Protokolle\\velmora.inf", [] { FakeSetFile(kFleetLog, "x"); },
     false},
    {"one name in two folders", "C:\\a\\velmora.log", "C:\\b\\velmora.log", nullptr, false},
    {"a name and a longer one", "C:\\velmora.log", "C:\\velmora.log2", nullptr, false},
};

}  // namespace

// The files two switches name compared: by volume and file index where both
// files are there and have one, else by their long names, case ignored.
TEST_F(CommandLineTest, TwoPathsNameOneFileExactlyWhenTheFileOrItsLongNameIsOne)
{
  for (const SameFileCase &c : kSameFileCases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine({});
    if (c.setUp)
      c.setUp();
    const std::u16string wstrA = Utf16(c.szA);
    const std::u16string wstrB = Utf16(c.szB);
    const FileSwitch aSwitches[] = {{"/out", u""}, {"/log", (LPCWSTR)wstrA.c_str()}, {"/summary", (LPCWSTR)wstrB.c_str()}};
    int iFirst = -1;
    int iSecond = -1;

    EXPECT_EQ(c.bSame ? 1 : 0, FindFileNamedTwice(aSwitches, 3, &iFirst, &iSecond));

    if (c.bSame) {
      EXPECT_EQ(1, iFirst);
      EXPECT_EQ(2, iSecond);
    }
    ExpectNothingHeld();
  }
}

// One file named by two switches ends 4 before anything is read: the fleet's
// log keeps every block it had and gets the refusal's block appended, and no
// template is written (over the log or anywhere).
TEST_F(CommandLineTest, OneFileNamedByTwoSwitchesIsRefusedWithFourAndTheLogOnlyAppendedTo)
{
  struct Case {
    Args args;
    std::function<void()> setUp;
    const char *szLine;
    const char *szOutcome;
  };
  const std::string szOtherBlock = "velmora version=1.0.0.1 computer=WS02 windows=5.1.2600 sp=3 mode=level:2 "
                                   "time=2026-12-21T07:00:00\r\noutcome=complete exit=0 computer=WS02 mode=level:2\r\n";
  const Case cases[] = {
      {{"/export:2", "/noacl", std::string("/out:") + kFleetLog, std::string("/log:") + kFleetLog}, nullptr,
       "files=refused: /out and /log name one file", "out-failed"},
      {{"/export:1", "/log:" + std::string(kFleetLog), "/out:C:\\PROTOK~1\\VELMOR~1.LOG"},
       [] {
         FakeSetShortName("C:\\PROTOK~1", "Protokolle");
         FakeSetShortName("C:\\Protokolle\\VELMOR~1.LOG", "velmora.log");
       },
       "files=refused: /out and /log name one file", "out-failed"},
      {{"/export:2", "/out:\\\\server\\protokolle\\velmora.log", std::string("/log:") + kFleetLog},
       [] { FakeSetSecondName("\\\\server\\protokolle\\velmora.log", kFleetLog); },
       "files=refused: /out and /log name one file", "out-failed"},
      {{std::string("/summary:") + kFleetLog, "/log:c:\\protokolle\\VELMORA.LOG"}, nullptr,
       "files=refused: /log and /summary name one file", "log-failed"},
      // A template is read before the run mutex: the pair is refused before it.
      {{"/level:2", std::string("/with:") + kFleetLog, std::string("/log:") + kFleetLog}, nullptr,
       "files=refused: /log and /with name one file", "log-failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Describe(c.args));
    FreshMachine(c.args);
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetFile(kFleetLog, szOtherBlock);
    if (c.setUp)
      c.setUp();

    EXPECT_EQ(EXIT_OUT_FAILED, RunProgram());

    const std::vector<std::string> lines = BlockLines(FakeStdOutText());
    ASSERT_EQ(3u, lines.size()) << FakeStdOutText();
    EXPECT_EQ(c.szLine, lines[1]);
    EXPECT_EQ(std::string("outcome=") + c.szOutcome + " exit=4", lines[2]);
    std::string szLog;
    ASSERT_TRUE(FakeGetFile(kFleetLog, &szLog));
    EXPECT_EQ(szOtherBlock + FakeStdOutText(), szLog) << "the log is not the old one with the block after it";
    EXPECT_EQ(std::vector<std::string>{kFleetLog}, FakeFiles()) << "a template was begun";
    EXPECT_TRUE(FakeCallsNamed("ReadFile").empty()) << "a file was read";
    EXPECT_TRUE(FakeCallsNamed("SetupOpenInfFileW").empty()) << "a template was read";
    EXPECT_TRUE(FakeCallsNamed("OpenSCManagerA").empty()) << "the service manager was opened";
    ExpectMachineUntouched();
    ExpectNothingHeld();
  }
}
