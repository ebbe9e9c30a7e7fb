// What /summary adds for a fleet (the list of its computers, /since, the
// sheet, the bounds on its steps) and the event every run reports, on the
// host platform through WinMain.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "skim.h"
#include "sumindex.h"
#include "unattended.h"

namespace {

typedef std::vector<std::string> Lines;

const char kFleetLog[] = "C:\\fleet.log";

std::string Block(const std::string &szComputer, const std::string &szMode, int nExit,
                  const std::string &szTime = "2026-12-22T07:01:00", const std::string &szKeep = "",
                  const std::string &szWith = "")
{
  return "velmora version=1.0.0.1 computer=" + szComputer + " mode=" + szMode + " time=" + szTime +
         (szKeep.empty() ? "" : " keep=" + szKeep) + (szWith.empty() ? "" : " with=" + szWith + " with-lines=7") +
         "\r\nDHCP before=2 target=3 written\r\noutcome=x exit=" +
         std::to_string(nExit) + " computer=" + szComputer + "\r\n";
}

std::string Utf16(const std::u16string &wstr)
{
  std::string sz("\xFF\xFE", 2);
  for (char16_t wch : wstr) {
    sz.push_back((char)(wch & 0xFF));
    sz.push_back((char)(wch >> 8));
  }
  return sz;
}

}  // namespace

class FleetTest : public VelmoraTest {
 protected:
  static int Summarize(const std::string &szLog, const std::vector<std::string> &more)
  {
    std::vector<std::string> args = {std::string("/summary:") + kFleetLog};
    args.insert(args.end(), more.begin(), more.end());
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
    FakeSetFile(kFleetLog, szLog);
    return RunProgram();
  }
};

// A directory export's list in each of its encodings: the names made bare
// meet the log's spelling, a name without a block is missing, a computer of
// the log the list lacks is counted unlisted.
TEST_F(FleetTest, TheListOfComputersNamesTheMissingOnesAndCountsTheUnlisted)
{
  const std::string szLog = Block("WS01", "level:2", 0) + Block("ws02", "check:2", 3) + Block("M\\u00DCLLER", "level:2", 0) +
                            Block("EXTRA", "level:2", 0);
  struct Case {
    const char *szWhat;
    std::string szList;
  };
  const Case kCases[] = {
      {"ANSI with quotes, \\\\, $, blanks and comments",
       "# the fleet\r\n\"WS01\"\r\n  \\\\WS02$  # the file server\r\n\r\nM\xDCLLER\r\nWS03\r\n"},
      {"UTF-8 with its mark", "\xEF\xBB\xBFWS01\nWS02\nM\xC3\x9CLLER\nWS03\n"},
      {"UTF-16 with its mark", Utf16(u"WS01\r\nws02\r\nM\u00DCLLER\r\n# none\r\nWS03")},
  };
  for (const Case &row : kCases) {
    SCOPED_TRACE(row.szWhat);
    FreshMachine();
    FakeSetFile("C:\\fleet.txt", row.szList);
    std::vector<std::string> args = {std::string("/summary:") + kFleetLog, "/computers:C:\\fleet.txt"};
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
    FakeSetFile(kFleetLog, szLog);
    EXPECT_EQ(1, RunProgram());
    const Lines expected = {
        "computer=EXTRA time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
        "computer=M\\u00DCLLER time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
        "computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
        "computer=ws02 time=2026-12-22T07:01:00 mode=check:2 outcome=differs exit=3",
        "computer=WS03 outcome=missing",
        "total computers=5 good=3 restart=0 not-holding=0 differs=1 partial=0 none=0 refused=0 unsupported=0 "
        "with-error=0 usage=0 unfinished=0 other=0 missing=1 unlisted=1 busy=0 skipped=0 lost=0"};
    EXPECT_EQ(expected, SplitCrLf(FakeStdOutText()));
    ExpectNothingHeld();
  }
}

// /since leaves older blocks out of the standing: a listed computer whose
// blocks are all older is missing, one with a newer block stands by it.
TEST_F(FleetTest, BlocksOlderThanTheDayOfSinceAreLeftOut)
{
  FakeSetFile("C:\\fleet.txt", "OLD\r\nNEW\r\n");
  const std::string szLog = Block("OLD", "level:2", 0, "2026-12-01T07:00:00") +
                            Block("NEW", "level:2", 1, "2026-12-01T07:00:00") +
                            Block("NEW", "level:2", 0, "2026-12-20T00:00:00");
  std::vector<std::string> args = {std::string("/summary:") + kFleetLog, "/computers:C:\\fleet.txt",
                                   "/since:2026-12-20"};
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetArguments(args);
  FakeSetFile(kFleetLog, szLog);
  EXPECT_EQ(1, RunProgram());
  Lines lines = SplitCrLf(FakeStdOutText());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("computer=NEW time=2026-12-20T00:00:00 mode=level:2 outcome=good exit=0", lines[0]);
  EXPECT_EQ("computer=OLD outcome=missing", lines[1]);
}

// The worst cases are bounded by steps counted, not time: 65,536 names that
// agree in every low bit of any hash take at most 2 log2(N) + 1 comparisons a
// block, and a block of lines full of the words not at a line's start has
// only its line starts looked at.
TEST_F(FleetTest, NamesChosenToCollideAndWordsInsideLinesCostABoundedNumberOfSteps)
{
  std::string szLog;
  const int cNames = 65536;
  for (int i = 0; i < cNames; i++)
    szLog += "velmora version=1 computer=C" + std::to_string((long long)i * 131072) + " mode=level:2 time=t\r\noutcome=x exit=0\r\n";
  unsigned long long cBefore = g_cNameCompares;
  Summarize(szLog, {});
  EXPECT_LE(g_cNameCompares - cBefore, (unsigned long long)cNames * 35);

  std::string szBlock = "velmora version=1 computer=A mode=level:2 time=t\r\n";
  const int cLines = 20000;
  for (int i = 0; i < cLines; i++)
    szBlock += "over outcome=complete exit=0 velmora version=1 computer=B outcome=x\r\n";
  szBlock += "outcome=x exit=0 computer=A\r\n";
  cBefore = g_cLineStartsChecked;
  Summarize(szBlock, {});
  EXPECT_LE(g_cLineStartsChecked - cBefore, (unsigned long long)cLines + 8);
  EXPECT_EQ("computer=A time=t mode=level:2 outcome=good exit=0", SplitCrLf(FakeStdOutText())[0]);
}

// The sheet: a header, a row a computer, RFC 4180 quoting by the writing
// computer's list separator, a leading "'" before what Excel would take for a
// formula ('=' the log's escaping writes \u003D already), CRLF, and the file
// replaced whole.
TEST_F(FleetTest, TheSheetQuotesByTheListSeparatorAndDisarmsFormulas)
{
  const std::string szLog = Block("+CMD", "level:2", 0, "2026-12-22T07:01:00", "Fax,HidServ", "web;1,inf") +
                            Block("A\"B", "check:2", 3, "2026-12-22T07:01:00", "", "domain-member.inf") +
                            Block("-WS", "level:2", 3010);
  struct Case {
    std::string szSeparator;
    Lines rows;
  };
  const Case kCases[] = {
      {",",
       {"computer,time,mode,outcome,exit,keep,with,last",
        "'+CMD,2026-12-22T07:01:00,level:2,good,0,\"Fax,HidServ\",\"web;1,inf\",",
        "'-WS,2026-12-22T07:01:00,level:2,restart,3010,,,",
        "\"A\"\"B\",2026-12-22T07:01:00,check:2,differs,3,,domain-member.inf,"}},
      {";",
       {"computer;time;mode;outcome;exit;keep;with;last",
        "'+CMD;2026-12-22T07:01:00;level:2;good;0;Fax,HidServ;\"web;1,inf\";",
        "'-WS;2026-12-22T07:01:00;level:2;restart;3010;;;",
        "\"A\"\"B\";2026-12-22T07:01:00;check:2;differs;3;;domain-member.inf;"}},
  };
  for (const Case &row : kCases) {
    SCOPED_TRACE(row.szSeparator);
    FreshMachine();
    FakeSetListSeparator(row.szSeparator);
    FakeSetFile("C:\\fleet.csv", "an older sheet");
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments({std::string("/summary:") + kFleetLog, "/csv:C:\\fleet.csv"});
    FakeSetFile(kFleetLog, szLog);
    EXPECT_EQ(1, RunProgram());
    std::string szSheet;
    ASSERT_TRUE(FakeGetFile("C:\\fleet.csv", &szSheet));
    EXPECT_EQ(row.rows, SplitCrLf(szSheet));
    EXPECT_EQ(2u, FakeFiles().size()) << "no temporary file left";
    ExpectNothingHeld();
  }
  FreshMachine();
  FakeSetFile("C:\\fleet.csv", "kept");
  FakeSetReadOnly("C:\\fleet.csv");
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetArguments({std::string("/summary:") + kFleetLog, "/csv:C:\\fleet.csv"});
  FakeSetFile(kFleetLog, szLog);
  EXPECT_EQ(4, RunProgram());
  EXPECT_EQ(Lines{"csv=refused: read-only"}, SplitCrLf(FakeStdOutText()));
}

// The event of each kind of run: type by the outcome's category, the ID the
// exit code, the strings the block's first and last lines, the data the block.
TEST_F(FleetTest, EachRunReportsOneEventOfItsTypeAndExitCode)
{
  struct Case {
    const char *szWhat;
    std::vector<std::string> args;
    std::function<void()> prepare;
    WORD wType;
    DWORD dwId;
  };
  const Case kCases[] = {
      {"a hardening that needs a restart", {"/level:2"}, [] { FakeAddService("DHCP", SERVICE_AUTO_START); },
       EVENTLOG_WARNING_TYPE, 3010},
      {"a check that matches", {"/check:0"}, [] {}, EVENTLOG_INFORMATION_TYPE, 0},
      {"a check that differs", {"/check:2"}, [] { FakeAddService("DHCP", SERVICE_AUTO_START); },
       EVENTLOG_WARNING_TYPE, 3},
      {"a rejected line", {"/level:9"}, [] {}, EVENTLOG_ERROR_TYPE, 87},
      {"another copy running", {"/check:2"}, [] { FakeHoldNamedMutex("Global\\Velmora.Run", true); },
       EVENTLOG_WARNING_TYPE, 170},
      {"a hardening on a server", {"/level:2"}, [] { FakeSetVersion(5, 2, VER_PLATFORM_WIN32_NT, 3); },
       EVENTLOG_ERROR_TYPE, 5},
      {"a log that cannot be opened", {"/check:0", "/log:C:\\v.log"},
       [] { FakeRefuseFile("C:\\v.log", ERROR_ACCESS_DENIED); }, EVENTLOG_ERROR_TYPE, 1},
  };
  for (const Case &row : kCases) {
    SCOPED_TRACE(row.szWhat);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(row.args);
    row.prepare();
    RunProgram();
    ASSERT_EQ(1u, FakeEvents().size());
    const FakeEvent &event = FakeEvents()[0];
    EXPECT_EQ("Velmora", event.strSource);
    EXPECT_EQ(row.wType, event.wType);
    EXPECT_EQ(row.dwId, event.dwEventId);
    Lines lines = SplitCrLf(event.data);
    ASSERT_EQ(2u, event.strings.size());
    EXPECT_EQ(lines.front(), event.strings[0]);
    EXPECT_EQ(lines.back(), event.strings[1]);
    EXPECT_EQ(0u, lines.back().find("outcome=")) << lines.back();
    EXPECT_EQ(0, FakeOpenEventSources());
    ExpectNothingHeld();
  }
}

// Only /level registers the source, once, and mends it when it names another
// exe; /check reports nothing where it is not registered; /noevent leaves
// both out; a link on the way is left alone and named.
TEST_F(FleetTest, OnlyAHardeningRegistersTheSourceOnceAndMendsIt)
{
  const std::string szSource = kEventSourceKey;
  FakeRegDeleteTree(szSource);
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetArguments({"/check:0"});
  RunProgram();
  EXPECT_TRUE(FakeEvents().empty()) << "an unregistered source reports nothing from /check";
  EXPECT_FALSE(FakeRegKeyExists(szSource));

  FakeSetArguments({"/level:0", "/noevent"});
  RunProgram();
  EXPECT_TRUE(FakeEvents().empty());
  EXPECT_FALSE(FakeRegKeyExists(szSource));

  FakeSetModulePath("\\\\server\\share\\velmora.exe");
  FakeClearStdOutText();
  FakeSetArguments({"/level:0"});
  RunProgram();
  EXPECT_EQ("\\\\server\\share\\velmora.exe|", ValueText(szSource, "EventMessageFile", REG_EXPAND_SZ));
  EXPECT_EQ(7u, FakeRegGetDword(szSource, "TypesSupported", 0));
  EXPECT_EQ("event-source=registered", SplitCrLf(FakeStdOutText())[1]);
  EXPECT_EQ(1u, FakeEvents().size());

  FakeClearLog();
  RunProgram();
  for (const FakeCall &call : FakeCallsNamed("RegSetValueExW"))
    EXPECT_EQ(std::string::npos, call.strSubject.find("Eventlog")) << "written once: " << call;

  FakeSetModulePath("C:\\Other\\velmora.exe");
  FakeClearStdOutText();
  RunProgram();
  EXPECT_EQ("C:\\Other\\velmora.exe|", ValueText(szSource, "EventMessageFile", REG_EXPAND_SZ));

  FakeRegDeleteTree(szSource);
  FakeRegCreateLink(szSource, "\\Registry\\Machine\\Software\\Victim");
  FakeClearStdOutText();
  RunProgram();
  EXPECT_FALSE(FakeRegValueExists("HKLM\\Software\\Victim", "EventMessageFile"));
  EXPECT_EQ("event-source=link-left key=HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Velmora",
            SplitCrLf(FakeStdOutText())[1]);
  ExpectNothingHeld();
}

// An event that cannot be reported is named on the standard output's last
// line only, and changes no exit code.
TEST_F(FleetTest, AnEventThatCannotBeReportedIsNamedAndChangesNoExitCode)
{
  for (const char *szCall : {"RegisterEventSourceW", "ReportEventW"}) {
    SCOPED_TRACE(szCall);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments({"/check:0", "/log:C:\\v.log"});
    FakeFailCall(szCall, "", ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, RunProgram());
    EXPECT_EQ("outcome=matches exit=0 computer=WS01 mode=check:0 event=unavailable error=5",
              SplitCrLf(FakeStdOutText()).back());
    std::string szLog;
    ASSERT_TRUE(FakeGetFile("C:\\v.log", &szLog));
    EXPECT_EQ("outcome=matches exit=0 computer=WS01 mode=check:0", SplitCrLf(szLog).back());
    EXPECT_EQ(0, FakeOpenEventSources());
    ExpectNothingHeld();
  }
}
