// /summary:F through WinMain on the host platform: a table of shared logs,
// each with the lines and the exit code the summary gives for it; the block
// it appends with /log:G; a log that grows while it is read; the limit of
// computers; the logs it cannot read; and the proof that it reads nothing
// but F and changes nothing.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "resource.h"
#include "runlog.h"
#include "table.h"
#include "unattended.h"

namespace {

typedef std::vector<std::string> Args;
typedef std::vector<std::string> Lines;

// A literal with the NUL bytes inside it.
#define BYTES(s) std::string(s, sizeof(s) - 1)

const char kFleetLog[] = "C:\\fleet.log";
const char kLog[] = "C:\\v.log";
const char kTime1[] = "2026-12-22T07:01:00";
const char kTime2[] = "2026-12-23T07:02:00";

// A block's first line as velmora writes it, CRLF ended.
std::string First(const std::string &szComputer, const std::string &szMode, const std::string &szTime = kTime1,
                  const std::string &szKeep = "")
{
  return "velmora version=1.0.0.1 computer=" + szComputer + " windows=5.1.2600 sp=3 mode=" + szMode +
         " time=" + szTime + (szKeep.empty() ? "" : " keep=" + szKeep) + "\r\n";
}

std::string Last(const std::string &szOutcome, int nExit, const std::string &szComputer, const std::string &szMode)
{
  return "outcome=" + szOutcome + " exit=" + std::to_string(nExit) + " computer=" + szComputer + " mode=" + szMode +
         "\r\n";
}

// A whole block of a run with a service line and a free line.
std::string Block(const std::string &szComputer, const std::string &szMode, int nExit,
                  const std::string &szTime = kTime1, const std::string &szKeep = "")
{
  return First(szComputer, szMode, szTime, szKeep) + "DHCP before=2 target=3 written\r\nrestart=needed\r\n" +
         Last(nExit == 0 || nExit == 3010 ? "complete" : "partial", nExit, szComputer, szMode);
}

// The total line: the count of each category named in counts, 0 for the others.
std::string Total(int cComputers, const std::map<std::string, int> &counts, int cSkipped = 0, int cLost = 0)
{
  static const char *const kCounted[] = {"good",        "restart",    "not-holding", "differs", "partial",
                                         "none",        "refused",    "unsupported", "with-error", "usage",
                                         "unfinished",  "other",      "missing",     "unlisted", "busy"};
  std::string szLine = "total computers=" + std::to_string(cComputers);
  for (const char *szName : kCounted)
    szLine += std::string(" ") + szName + "=" + std::to_string(counts.count(szName) ? counts.at(szName) : 0);
  return szLine + " skipped=" + std::to_string(cSkipped) + " lost=" + std::to_string(cLost);
}

std::string WithLf(std::string szText)
{
  std::string szLf;
  for (char ch : szText)
    if (ch != '\r')
      szLf.push_back(ch);
  return szLf;
}

struct LogCase {
  const char *szWhat;
  std::string szLog;
  Lines expected;  // the standard output's lines
  int nExitCode;
};

const std::string kOldVersionBlock =
    "velmora version=0.9.0.0 computer=WS05 windows=5.0.2195 sp=4 mode=level:1 time=2026-12-20T07:00:00\r\n"
    "not-copied: HKCR\\telnet outcome=complete exit=0 computer=WS05 mode=level:1 reason=link\r\n"
    "outcome=partial exit=1 computer=WS05 mode=level:1\r\n";

const LogCase kLogs[] = {
    {"one computer", Block("WS01", "level:2", 0),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0", Total(1, {{"good", 1}})},
     0},
    {"many computers in the order of their names, ASCII case ignored, each exit code in its category",
     Block("ws10", "check:2", 3) + Block("WS02", "level:2", 1) + Block("Ws03", "level:1", 2) +
         Block("ALPHA", "check", 5) + First("beta", "usage") + Last("usage-error", 87, "beta", "usage") +
         Block("Z9", "level:2", 1641) + Block("WS04", "level:2", 42) + Block("ws01", "check:0", 0),
     {"computer=ALPHA time=2026-12-22T07:01:00 mode=check outcome=refused exit=5",
      "computer=beta time=2026-12-22T07:01:00 mode=usage outcome=usage exit=87",
      "computer=ws01 time=2026-12-22T07:01:00 mode=check:0 outcome=good exit=0",
      "computer=WS02 time=2026-12-22T07:01:00 mode=level:2 outcome=partial exit=1",
      "computer=Ws03 time=2026-12-22T07:01:00 mode=level:1 outcome=none exit=2",
      "computer=WS04 time=2026-12-22T07:01:00 mode=level:2 outcome=other exit=42",
      "computer=ws10 time=2026-12-22T07:01:00 mode=check:2 outcome=differs exit=3",
      "computer=Z9 time=2026-12-22T07:01:00 mode=level:2 outcome=restart exit=1641",
      Total(8, {{"good", 1}, {"restart", 1}, {"differs", 1}, {"partial", 1}, {"none", 1}, {"refused", 1}, {"usage", 1}, {"other", 1}})},
     1},
    {"a later block replaces an earlier one, whatever the case of the name",
     Block("WS01", "level:2", 1, kTime1, "Fax") + Block("ws01", "check:2", 0, kTime2, "RemoteRegistry,HidServ"),
     {"computer=ws01 time=2026-12-23T07:02:00 mode=check:2 outcome=good exit=0 keep=RemoteRegistry,HidServ",
      Total(1, {{"good", 1}})},
     0},
    {"the template a run was given is named after its kept list, escaped as the log escapes (an older code page's "
     "name too); a later block without one names none, one past the longest name a run writes is no first line",
     "velmora version=1.0.0.1 computer=WS01 windows=5.1.2600 sp=3 mode=level:1 time=" + std::string(kTime1) +
         " keep=Fax with=domain-member.inf with-lines=7\r\n" + Last("complete", 3010, "WS01", "level:1") +
         "velmora version=1.0.0.1 computer=WS02 mode=check:2 time=" + kTime1 + " with=M\xFCller.inf with-lines=1\r\n" +
         Last("matches", 0, "WS02", "check:2") + Block("WS03", "level:2", 0, kTime1, "") +
         "velmora version=1.0.0.1 computer=WS03 mode=level:2 time=" + kTime1 + " with=web.inf with-lines=2\r\n" +
         Last("complete", 0, "WS03", "level:2") + Block("WS03", "check:2", 0, kTime2) +
         "velmora version=1.0.0.1 computer=WS04 mode=level:2 time=" + kTime1 + " with=" +
         std::string(LOG_WITH_NAME_MAX + 1, 'w') + " with-lines=2\r\n" + Last("complete", 0, "WS04", "level:2"),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:1 outcome=restart exit=3010 keep=Fax with=domain-member.inf",
      "computer=WS02 time=2026-12-22T07:01:00 mode=check:2 outcome=good exit=0 with=M\\u00FCller.inf",
      "computer=WS03 time=2026-12-23T07:02:00 mode=check:2 outcome=good exit=0",
      Total(3, {{"good", 2}, {"restart", 1}}, 2)},
     1},
    {"a 170 after a /level block keeps its standing and says last=busy; an /export and a /summary block say nothing",
     Block("WS01", "level:2", 0) + First("WS01", "level:2", kTime2) + "another-copy=running error=183\r\n" +
         Last("busy", 170, "WS01", "level:2") + Block("WS01", "export:2", 1, kTime2) +
         First("WS01", "summary", kTime2) + Last("not-good", 1, "WS01", "summary"),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0 last=busy time=2026-12-23T07:02:00",
      Total(1, {{"good", 1}, {"busy", 1}})},
     0},
    {"a block cut in the middle is unfinished; one cut at the end may be being written",
     First("WS01", "level:2") + "DHCP before=2 target=3 written\r\n" + Block("WS02", "level:2", 0) +
         Block("WS03", "level:2", 0) + First("WS03", "level:2", kTime2) + "DHCP before=2 target=3 written\r\n" +
         First("WS04", "level:2") + "outcome=partial exit=1 computer=WS04 mode=level:2",
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=unfinished",
      "computer=WS02 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      "computer=WS03 time=2026-12-23T07:02:00 mode=level:2 outcome=unfinished",
      Total(3, {{"good", 1}, {"unfinished", 2}})},
     1},
    {"a block cut mid-write swallows the first line glued to its cut line; the last line naming another computer "
     "ends it unfinished and is skipped",
     First("WS01", "level:2", kTime1, "Fax") + "DHCP before=2 tar" + Block("WS02", "check:2", 0),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=unfinished keep=Fax",
      Total(1, {{"unfinished", 1}}, 1)},
     1},
    {"an outcome inside a line of an older version's block passes for nothing",
     kOldVersionBlock + First("WS06", "level:2") + "Name outcome=complete exit=0 computer=WS06 mode=level:2\r\n" +
         Block("WS07", "level:2", 0),
     {"computer=WS05 time=2026-12-20T07:00:00 mode=level:1 outcome=partial exit=1",
      "computer=WS06 time=2026-12-22T07:01:00 mode=level:2 outcome=unfinished",
      "computer=WS07 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      Total(3, {{"good", 1}, {"partial", 1}, {"unfinished", 1}})},
     1},
    {"hand-edited lines: notes between blocks, a stray outcome, a last line without a number, a bare first line",
     "gepr\xFC" "ft am 23.12.\r\n\r\n" + Block("WS01", "level:2", 0) + "outcome=complete exit=0\r\n" +
         First("WS02", "level:2") + "outcome=complete\r\n" + First("WS03", "check:2") + "outcome=differs exit=3x\r\n" +
         "velmora version=1.0.0.1 mode=level:2\r\noutcome=complete exit=0\r\n" + std::string(600, 'x') + "\r\n",
     {"computer=? time=? mode=level:2 outcome=good exit=0", "computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      "computer=WS02 time=2026-12-22T07:01:00 mode=level:2 outcome=other exit=?",
      "computer=WS03 time=2026-12-22T07:01:00 mode=check:2 outcome=other exit=?",
      Total(4, {{"good", 2}, {"other", 2}}, 4)},
     1},
    {"LF line ends read as CRLF ones, and both in one log", WithLf(Block("WS01", "level:2", 0)) + Block("WS02", "level:2", 1),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      "computer=WS02 time=2026-12-22T07:01:00 mode=level:2 outcome=partial exit=1",
      Total(2, {{"good", 1}, {"partial", 1}})},
     1},
    {"NUL bytes are skipped, inside a line and where a file was filled with them",
     std::string(5000, '\0') + "velm" + std::string(3, '\0') + "ora version=1.0.0.1 computer=WS01 mode=level:2 time=" +
         kTime1 + BYTES("\r\nDHCP before=2\0 target=3 written\r\noutcome=complete exit=\0" "0 computer=WS01\r\n"),
     {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      Total(1, {{"good", 1}})},
     0},
    {"each outcome in its category by the last line: the word first where it has one, then restart=skipped, "
     "then the exit code",
     Block("R1", "level:2", 3010) + Block("R2", "level:2", 1641) +
         First("NH", "level:2") + "restart=skipped: Windows was restarted for this run before\r\n" +
         "outcome=complete exit=3010 computer=NH mode=level:2 restart=skipped\r\n" +
         First("UN", "level:2") + Last("unsupported", 5, "UN", "level:2") + First("RF", "level:2") +
         Last("refused", 5, "RF", "level:2") + First("WE", "level:2") + Last("with-error", 1, "WE", "level:2") +
         First("NH2", "check:2") + "outcome=differs exit=3 computer=NH2 mode=check:2 restart=skippedx\r\n",
     {"computer=NH time=2026-12-22T07:01:00 mode=level:2 outcome=not-holding exit=3010",
      "computer=NH2 time=2026-12-22T07:01:00 mode=check:2 outcome=differs exit=3",
      "computer=R1 time=2026-12-22T07:01:00 mode=level:2 outcome=restart exit=3010",
      "computer=R2 time=2026-12-22T07:01:00 mode=level:2 outcome=restart exit=1641",
      "computer=RF time=2026-12-22T07:01:00 mode=level:2 outcome=refused exit=5",
      "computer=UN time=2026-12-22T07:01:00 mode=level:2 outcome=unsupported exit=5",
      "computer=WE time=2026-12-22T07:01:00 mode=level:2 outcome=with-error exit=1",
      Total(7, {{"restart", 2}, {"not-holding", 1}, {"differs", 1}, {"refused", 1}, {"unsupported", 1},
                {"with-error", 1}})},
     1},
    {"an older version's 87 without mode=usage counts; a busy computer without a standing is not shown",
     "velmora version=0.9.0.0 computer=OLD87 time=2026-12-20T07:00:00\r\noutcome=usage-error exit=87\r\n" +
         First("BUSY", "level:2") + Last("busy", 170, "BUSY", "level:2"),
     {"computer=OLD87 time=2026-12-20T07:00:00 mode=? outcome=usage exit=87", Total(1, {{"usage", 1}})},
     1},
    {"a 170 after a standing that a later block replaces leaves no busy mark",
     Block("WS01", "level:2", 0) + First("WS01", "level:2", kTime2) + Last("busy", 170, "WS01", "level:2") +
         Block("WS01", "check:2", 0, kTime2),
     {"computer=WS01 time=2026-12-23T07:02:00 mode=check:2 outcome=good exit=0", Total(1, {{"good", 1}})},
     0},
    {"every byte class of F's fields escaped; an older version's code-page name meets this one's escaped spelling",
     "velmora version=0.9.0.0 computer=M\xDCLLER mode=level:2 time=2026-12-20T07:00:00\r\n"
     "outcome=partial exit=1\r\n" +
         First("M\\u00DCLLER", "level:2") + Last("complete", 0, "M\\u00DCLLER", "level:2") +
         "velmora version=0.9.0.0 computer=E\x1B" "B\x07\rX mode=check:2 time=T\x7F\xE9 keep=a\\b,c\xFC\r\n"
         "outcome=differs exit=3\r\n",
     {"computer=E\\u001BB\\u0007\\u000DX time=T\\u007F\\u00E9 mode=check:2 outcome=differs exit=3 keep=a\\u005Cb,c\\u00FC",
      "computer=M\\u00DCLLER time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      Total(2, {{"good", 1}, {"differs", 1}})},
     1},
    {"a link name in an older version's line, written with its blanks, starts no block",
     "velmora version=0.9.0.0 computer=WS05 windows=5.0.2195 sp=4 mode=level:1 time=2026-12-20T07:00:00\r\n"
     "not-copied: HKCR\\x velmora version=0.9 computer=WS01 mode=level:2 time=2026-12-21T07:00:00 reason=link\r\n"
     "outcome=partial exit=1 computer=WS05 mode=level:1\r\n",
     {"computer=WS05 time=2026-12-20T07:00:00 mode=level:1 outcome=partial exit=1", Total(1, {{"partial", 1}})},
     1},
    {"a first and a last line of the log's line bound are taken, one byte longer are skipped",
     First("A", "level:2").substr(0, First("A", "level:2").size() - 2) +
         " x=" + std::string(LOG_LINE_MAX - First("A", "level:2").size() + 2 - 3, 'x') + "\r\n" +
         "outcome=complete exit=0 computer=A x=" + std::string(LOG_LINE_MAX - 38, 'x') + "\r\n" +
         First("B", "level:2").substr(0, First("B", "level:2").size() - 2) +
         " x=" + std::string(LOG_LINE_MAX - First("B", "level:2").size() + 2 - 2, 'x') + "\r\n" +
         Last("complete", 0, "B", "level:2") + First("C", "level:2") + "outcome=differs exit=3 computer=C x=" +
         std::string(LOG_LINE_MAX - 35, 'x') + "\r\n" + Last("complete", 0, "C", "level:2"),
     {"computer=A time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
      "computer=C time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0", Total(2, {{"good", 2}}, 3)},
     0},
    {"an empty file", "", {Total(0, {})}, 0},
};

// What /summary may call: the paths, the log, the standard output, and with
// /log:G what the block's first line names. No registry, service manager,
// mutex or token.
const std::set<std::string> kSummaryCalls = {
    "GetCommandLineW", "GetFullPathNameW", "GetFileAttributesW", "CreateFileW", "GetFileType",
    "GetFileSize",     "ReadFile",         "CloseHandle",        "GetStdHandle", "WriteFile",
    "GetComputerNameA", "GetLocalTime",    "GetVersionExA",      "Sleep",        "GetTickCount",
    "IsProcessorFeaturePresent", "GetConsoleMode", "MultiByteToWideChar"};

}  // namespace

class SummaryTest : public VelmoraTest {
 protected:
  // A machine whose fleet log holds szLog, the program started with
  // /summary of it and more.
  static void Machine(const std::string &szLog, const Args &more = {})
  {
    Args args = {std::string("/summary:") + kFleetLog};
    args.insert(args.end(), more.begin(), more.end());
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
    FakeSetFile(kFleetLog, szLog);
  }

  static int Summarize(const std::string &szLog, const Args &more = {})
  {
    Machine(szLog, more);
    return RunProgram();
  }

  // The row's log after a line that ends the first piece 0 to 399 bytes into
  // it: the row's lines, the long line counted as skipped.
  static void ExpectTheSameAtEveryCut(const LogCase &row, bool bSse2)
  {
    SCOPED_TRACE(std::string(row.szWhat) + (bSse2 ? ", SSE2" : ", no SSE2"));
    Lines expected = row.expected;
    const size_t iSkipped = expected.back().find(" skipped=") + 9;
    const int cSkipped = std::stoi(expected.back().substr(iSkipped));
    expected.back() = expected.back().substr(0, iSkipped) + std::to_string(cSkipped + 1) +
                      expected.back().substr(expected.back().find(' ', iSkipped));
    // One machine for every cut, the standard output read from where the run before ended.
    Machine("");
    FakeSetSse2(bSse2);
    for (size_t iCut = 0; iCut < std::min<size_t>(row.szLog.size(), 400); iCut++) {
      SCOPED_TRACE("the first piece ends " + std::to_string(iCut) + " bytes into the log");
      const size_t cchBefore = FakeStdOutText().size();
      FakeSetFile(kFleetLog, std::string(65536 - 2 - iCut, '-') + "\r\n" + row.szLog);
      ASSERT_EQ(row.nExitCode, RunProgram());
      ASSERT_EQ(expected, SplitCrLf(FakeStdOutText().substr(cchBefore)));
    }
    ExpectNothingHeld();
  }

  static void ExpectReadOnly()
  {
    for (const FakeCall &call : FakeCallLog())
      EXPECT_TRUE(kSummaryCalls.count(call.strCall)) << "a summary called " << call;
    ExpectNoWritingCalls();
    std::string szLog;
    ASSERT_TRUE(FakeGetFile(kFleetLog, &szLog));
  }
};

// With SSE2 and without it (a Pentium III, or Windows 2000, which never
// reports it): the same lines.
TEST_F(SummaryTest, EveryLogOfTheTableGivesItsLinesAndExitCode)
{
  for (bool bSse2 : {true, false}) {
    for (const LogCase &row : kLogs) {
      SCOPED_TRACE(std::string(row.szWhat) + (bSse2 ? ", SSE2" : ", no SSE2"));
      Machine(row.szLog);
      FakeSetSse2(bSse2);
      EXPECT_EQ(row.nExitCode, RunProgram());
      EXPECT_EQ(row.expected, SplitCrLf(FakeStdOutText()));
      ExpectReadOnly();
      ExpectNothingHeld();
    }
  }
}

// The longest first line a run can write (a computer of 15 units none of
// which is printable ASCII, version numbers of every digit, every service of
// the table kept) is read whole, its kept list given whole; lines up to the
// log's bound are read with every SSE2 and plain skim, one byte more is no
// line of the log, nor is a kept list longer than any the program writes.
TEST_F(SummaryTest, TheLongestFirstLineThatARunWritesIsReadWithItsWholeKeptList)
{
  KeepList keep = EveryTableName();
  std::string szKeep = JoinedNames(keep, keep.cNames);
  std::string szComputer;
  for (int i = 0; i < 15; i++)
    szComputer += "\\u00C4";
  const std::string szLongest = "velmora version=" VELMORA_VERSION " computer=" + szComputer +
                                " windows=4294967295.4294967295.65535 sp=999999 mode=check:2 time=" + kTime1 +
                                " keep=" + szKeep + "\r\n";
  // A first line padded by a word nobody reads to cch bytes, its CRLF not counted.
  auto padded = [](const std::string &szComputer, size_t cch) {
    const std::string szLine = First(szComputer, "level:2");
    return szLine.substr(0, szLine.size() - 2) + " x=" + std::string(cch - (szLine.size() - 2) - 3, 'x') + "\r\n";
  };
  const std::string szTooLongKeep = First("WS03", "level:1", kTime1, szKeep + "," + std::string(LOG_KEEP_LIST_MAX, 'k'));
  const std::string szLog = szLongest + Last("differs", 3, szComputer, "check:2") + padded("WS01", LOG_LINE_MAX) +
                            Last("complete", 0, "WS01", "level:2") + padded("WS02", LOG_LINE_MAX + 1) +
                            Last("complete", 0, "WS02", "level:2") + szTooLongKeep + Last("complete", 0, "WS03", "level:1");
  ASSERT_LE(szLongest.size() - 2, (size_t)LOG_LINE_MAX);
  const Lines expected = {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
                          "computer=" + szComputer + " time=2026-12-22T07:01:00 mode=check:2 outcome=differs exit=3 keep=" + szKeep,
                          Total(2, {{"good", 1}, {"differs", 1}}, 4)};
  for (bool bSse2 : {true, false}) {
    SCOPED_TRACE(bSse2 ? "SSE2" : "no SSE2");
    Machine(szLog);
    FakeSetSse2(bSse2);
    EXPECT_EQ(EXIT_PARTIAL, RunProgram());
    EXPECT_EQ(expected, SplitCrLf(FakeStdOutText()));
    ExpectNothingHeld();
  }
}

// The summary only reads F: a shared log an administrator made read-only
// (so that no computer can change what is there) is read as any other.
TEST_F(SummaryTest, AReadOnlyLogIsReadAsAnyOther)
{
  Machine(Block("WS01", "level:2", 0));
  FakeSetReadOnly(kFleetLog);
  EXPECT_EQ(0, RunProgram());
  const Lines expected = {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
                          Total(1, {{"good", 1}})};
  EXPECT_EQ(expected, SplitCrLf(FakeStdOutText()));
  ExpectReadOnly();
  ExpectNothingHeld();
}

TEST_F(SummaryTest, TheLogIsOpenedWithEverySharingModeAndReadInPiecesUpToItsSizeAtOpening)
{
  std::string szLog;
  for (int i = 0; i < 2000; i++)
    szLog += Block("WS" + std::to_string(i % 40), "level:2", 0);
  Machine(szLog);
  FakeGrowFileOnRead(kFleetLog, Block("WS99", "level:2", 1) + Block("WS00", "level:2", 2));
  EXPECT_EQ(0, RunProgram());
  Lines lines = SplitCrLf(FakeStdOutText());
  ASSERT_EQ(41u, lines.size());
  EXPECT_EQ("computer=WS0 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0", lines[0]);
  EXPECT_EQ(Total(40, {{"good", 40}}), lines[40]);

  bool bOpened = false;
  for (const FakeAccess &access : FakeAccessAsked()) {
    if (access.strCall != "CreateFileW" || access.strSubject != kFleetLog)
      continue;
    bOpened = true;
    EXPECT_EQ((DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), access.dwAsked);
  }
  EXPECT_TRUE(bOpened) << "the log was not opened by its full path";
  EXPECT_GT(FakeCallsNamed("ReadFile").size(), 1u) << "the log of " << szLog.size() << " bytes was read whole";
}

TEST_F(SummaryTest, WithALogTheLinesAreAppendedAsOneBlockInOneWrite)
{
  const std::string szEarlier = Block("WS01", "level:2", 0);
  Machine(Block("WS02", "level:2", 0) + Block("WS01", "check:2", 3), {std::string("/log:") + kLog});
  FakeSetFile(kLog, szEarlier);
  EXPECT_EQ(1, RunProgram());
  const Lines expected = {"computer=WS01 time=2026-12-22T07:01:00 mode=check:2 outcome=differs exit=3",
                          "computer=WS02 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
                          Total(2, {{"good", 1}, {"differs", 1}})};
  EXPECT_EQ(expected, SplitCrLf(FakeStdOutText()));

  std::string szLog;
  ASSERT_TRUE(FakeGetFile(kLog, &szLog));
  ASSERT_EQ(0u, szLog.find(szEarlier)) << "the log was not appended to";
  Lines block = SplitCrLf(szLog.substr(szEarlier.size()));
  ASSERT_EQ(5u, block.size());
  EXPECT_EQ("velmora version=1.0.0.1 computer=WS01 windows=5.1.2600 sp=0 mode=summary time=2026-12-22T16:53:03",
            block[0]);
  EXPECT_EQ(expected, Lines(block.begin() + 1, block.end() - 1));
  EXPECT_EQ("outcome=not-good exit=1 computer=WS01 mode=summary", block[4]);
  size_t cLogWrites = 0;
  for (const FakeCall &call : FakeCallsNamed("WriteFile"))
    cLogWrites += call.strSubject == kLog;
  EXPECT_EQ(1u, cLogWrites);
  ExpectNothingHeld();
}

// G is opened only when the block is written: a G that is held, refused or
// full loses the block, never the summary, which ends 1 and says why.
TEST_F(SummaryTest, ALogThatDoesNotTakeTheWholeBlockMakesTheSummaryPartial)
{
  struct Loss {
    const char *szWhat;
    const char *szLoss;  // the standard output's last line
    std::function<void()> lose;
  };
  const Loss losses[] = {
      {"a full disk takes 100 bytes", "log=failed error=112", [] { FakeLimitFile(kLog, 100); }},
      {"WriteFile fails", "log=failed error=5", [] { FakeFailCall("WriteFile", kLog, ERROR_ACCESS_DENIED); }},
      {"another computer holds it the whole time", "log=unavailable error=32",
       [] { FakeRefuseFile(kLog, ERROR_SHARING_VIOLATION); }},
      {"it cannot be opened", "log=unavailable error=5", [] { FakeRefuseFile(kLog, ERROR_ACCESS_DENIED); }},
      {"it opens as a character device", "log=refused", [] { FakeSetCharDevice(kLog); }},
  };
  for (const Loss &loss : losses) {
    SCOPED_TRACE(loss.szWhat);
    Machine(Block("WS01", "level:2", 0), {std::string("/log:") + kLog});
    loss.lose();
    EXPECT_EQ(1, RunProgram());
    const Lines expected = {"computer=WS01 time=2026-12-22T07:01:00 mode=level:2 outcome=good exit=0",
                            Total(1, {{"good", 1}}), loss.szLoss};
    EXPECT_EQ(expected, SplitCrLf(FakeStdOutText()));
    ExpectNothingHeld();
  }
}

TEST_F(SummaryTest, PastTheLimitOfComputersTheRestAreLostAndTheLogBlockIsCut)
{
  std::string szLog;
  for (int i = 0; i < 65537; i++)
    szLog += "velmora version=1.0.0.1 computer=C" + std::to_string(100000 + i) + " mode=level:2 time=t\r\n" +
             "outcome=complete exit=0\r\n";
  EXPECT_EQ(1, Summarize(szLog, {std::string("/log:") + kLog}));
  Lines lines = SplitCrLf(FakeStdOutText());
  ASSERT_EQ(65537u, lines.size());
  EXPECT_EQ("computer=C100000 time=t mode=level:2 outcome=good exit=0", lines[0]);
  EXPECT_EQ("computer=C165535 time=t mode=level:2 outcome=good exit=0", lines[65535]);
  EXPECT_EQ(Total(65536, {{"good", 65536}}, 0, 1), lines[65536]);

  std::string szBlock;
  ASSERT_TRUE(FakeGetFile(kLog, &szBlock));
  Lines block = SplitCrLf(szBlock);
  ASSERT_EQ(65536u, block.size());
  EXPECT_EQ("computer=C165531 time=t mode=level:2 outcome=good exit=0", block[65532]);
  EXPECT_EQ("cut omitted=4", block[65533]);
  EXPECT_EQ(lines[65536], block[65534]);
  EXPECT_EQ("outcome=not-good exit=1 computer=WS01 mode=summary", block[65535]);
  ExpectNothingHeld();
}

TEST_F(SummaryTest, ALogThatCannotBeOpenedOrReadEndsWithFourAndSaysWhy)
{
  struct Case {
    const char *szWhat;
    std::string szPath;
    std::function<void()> prepare;
    std::string szWhy;
  };
  const Case kCases[] = {
      {"no such file", "C:\\none.log", [] {}, "summary=unavailable error=2"},
      {"a folder", "C:\\logs", [] { FakeSetFolder("C:\\logs"); }, "summary=refused: a folder, not a file"},
      {"a device", "C:\\logs\\nul.txt", [] {}, "summary=refused: a device, not a file"},
      {"a pipe", "\\\\server\\pipe\\log", [] { FakeSetFile("\\\\server\\pipe\\log", ""); },
       "summary=refused: not a file on a disk"},
      {"a refused open", kFleetLog, [] { FakeRefuseFile(kFleetLog, ERROR_ACCESS_DENIED); },
       "summary=unavailable error=5"},
      {"a failed read", kFleetLog, [] { FakeFailCall("ReadFile", kFleetLog, ERROR_ACCESS_DENIED, 1); },
       "summary=unreadable error=5"},
  };
  for (const Case &row : kCases) {
    SCOPED_TRACE(row.szWhat);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments({"/summary:" + row.szPath, std::string("/log:") + kLog});
    FakeSetFile(kFleetLog, Block("WS01", "level:2", 0));
    row.prepare();
    EXPECT_EQ(EXIT_LOG_FAILED, RunProgram());
    EXPECT_EQ(Lines{row.szWhy}, SplitCrLf(FakeStdOutText()));
    std::string szBlock;
    ASSERT_TRUE(FakeGetFile(kLog, &szBlock));
    Lines block = BlockLines(szBlock);
    ASSERT_EQ(3u, block.size());
    EXPECT_EQ(0u, block[0].find("velmora version=1.0.0.1 computer=WS01 ")) << block[0];
    EXPECT_EQ(row.szWhy, block[1]);
    EXPECT_EQ("outcome=read-failed exit=4", block[2]);
    ExpectNoWritingCalls();
    ExpectNothingHeld();
  }
}

// The log is read in pieces of 64 KiB: wherever a piece ends, inside a
// first line, a last line, a cut line or a run of NULs, every log of the
// table gives the same lines, with SSE2 and without. A line too long for the
// log before it puts the end of the first piece at each of its first bytes in
// turn.
TEST_F(SummaryTest, WhereverAPieceOfTheLogEndsTheLinesAreTheSame)
{
  for (const LogCase &row : kLogs) {
    ExpectTheSameAtEveryCut(row, true);
    ExpectTheSameAtEveryCut(row, false);
  }
}
