// The report channel of unattended runs: the log file that is only ever
// appended to, the wait for another computer's append, and the block of one
// run with its fixed first and last lines.
#include <string.h>

#include <string>
#include <vector>

#include "cmdline.h"
#include "fixture.h"
#include "resource.h"
#include "runlog.h"
#include "table.h"
#include "text.h"

namespace {

// The same path twice, because the fake file functions take a narrow string and OpenRunLog a wide
// one. Both have to change together.
const char kLog[] = "C:\\Protokolle\\velmora.log";
const char16_t kLogW[] = u"C:\\Protokolle\\velmora.log";
// The first line for the state FakeReset leaves and a run at level 2. A test that sets another
// computer name, version, time or mode cannot compare with it.
const std::string kFirstLine =
    "velmora version=" VELMORA_VERSION " computer=WS01 windows=5.1.2600 sp=0 mode=level:2 time=2026-12-22T16:53:03";

// Clears the structure first, so the fields not passed in, the day of the week and the
// milliseconds, are zero.
SYSTEMTIME Time(WORD wYear, WORD wMonth, WORD wDay, WORD wHour, WORD wMinute, WORD wSecond)
{
  SYSTEMTIME st;
  memset(&st, 0, sizeof(st));
  st.wYear = wYear;
  st.wMonth = wMonth;
  st.wDay = wDay;
  st.wHour = wHour;
  st.wMinute = wMinute;
  st.wSecond = wSecond;
  return st;
}

// A missing file gives "" like an empty one, but also records a failure, so the two cannot be
// confused.
std::string FileText(const char *szPath)
{
  std::string szText;
  EXPECT_TRUE(FakeGetFile(szPath, &szText)) << szPath << " does not exist";
  return szText;
}


// Every line ends with CR LF; no CR or LF stands alone.
void ExpectCrlfOnly(const std::string &szBlock)
{
  // Checks each CR for its LF and each LF for its CR, because either test alone would miss the
  // other character standing by itself. The index is checked before the neighbour is read.
  for (size_t i = 0; i < szBlock.size(); i++) {
    if (szBlock[i] == '\r') {
      EXPECT_TRUE(i + 1 < szBlock.size() && szBlock[i + 1] == '\n') << "a CR without LF at " << i;
    }
    if (szBlock[i] == '\n') {
      EXPECT_TRUE(i > 0 && szBlock[i - 1] == '\r') << "an LF without CR at " << i;
    }
  }
}

}  // namespace

class RunLogTest : public VelmoraTest {
 protected:
  // Opens kLog, writes a level 2 block that completed, closes the log.
  static void LogOneRun()
  {
    // The order is that of a run: open the log, build the block between StartRunBlock and
    // EndRunBlock, write it in one go, close the handle.
    HANDLE hLog = OpenRunLog(kLogW);
    // ASSERT leaves only this helper. The calling test goes on and fails at its comparison of the
    // file's text.
    ASSERT_NE((HANDLE)NULL, hLog);
    StartRunBlock(MODE_LEVEL, LEVEL_SINGLE, NULL);
    EndRunBlock("complete", 0);
    EXPECT_EQ(1, WriteRunBlock(hLog));
    EXPECT_TRUE(CloseHandle(hLog));
  }
};

// --- the log file -----------------------------------------------------------

TEST_F(RunLogTest, AppendsToWhatTheLogHoldsAndNeverTruncatesIt)
{
  const std::string szEarlier = "an earlier run of another computer\r\nstill here\r\n";
  const std::string szBlock = kFirstLine + "\r\noutcome=complete exit=0 computer=WS01 mode=level:2\r\n";
  // Text from earlier runs has to be there first, or truncation could not show.
  FakeSetFile(kLog, szEarlier);

  LogOneRun();
  EXPECT_EQ(szEarlier + szBlock, FileText(kLog));

  // The second run also shows that StartRunBlock begins afresh: were the first block still in the
  // buffer, the file would end up with three blocks.
  LogOneRun();
  EXPECT_EQ(szEarlier + szBlock + szBlock, FileText(kLog));
}

TEST_F(RunLogTest, CreatesAMissingLog)
{
  // No file is set up beforehand, so opening has to create it.
  LogOneRun();

  EXPECT_EQ(kFirstLine + "\r\noutcome=complete exit=0 computer=WS01 mode=level:2\r\n", FileText(kLog));
}

// Another computer appending holds the file for a moment: wait up to 10 s of
// tick count, also across the count's wrap, trying every 250 ms.
TEST_F(RunLogTest, WaitsOutASharingViolationForTenSeconds)
{
  struct Case {
    const char *szWhat;
    DWORD dwStartTicks;
    DWORD dwLockedMs;
    bool bOpens;
    DWORD dwLastError;  // afterwards: the new file's zero, or the final attempt's error
    DWORD dwElapsedMs;  // fake time when it opened or gave up
    size_t cAttempts;
  };
  // A file newly created by the open leaves the last error at zero. Each case starts from
  // FakeReset, so the log does not exist yet.
  const DWORD OPENED = ERROR_SUCCESS, LOCKED = ERROR_SHARING_VIOLATION;
  // The attempts are one at the start and one after each 250 ms: 3000 / 250 + 1 = 13, and 10000 /
  // 250 + 1 = 41. A lock of 9999 ms still holds at 9750 and is gone for the try at 10000; one of
  // 10001 ms outlasts that last try. The two wrap cases start 1000 and 4096 ticks before the count
  // returns to zero.
  const Case cases[] = {
      {"locked for 3 s", 1000000, 3000, true, OPENED, 3000, 13},
      {"locked for 3 s across the wrap", 0xFFFFFFFFu - 1000, 3000, true, OPENED, 3000, 13},
      {"free again just before the last try", 1000000, 9999, true, OPENED, 10000, 41},
      {"locked a little longer than 10 s", 1000000, 10001, false, LOCKED, 10000, 41},
      {"locked for a minute", 1000000, 60000, false, LOCKED, 10000, 41},
      {"locked for a minute across the wrap", 0xFFFFF000u, 60000, false, LOCKED, 10000, 41},
      {"locked for good", 1000000, INFINITE, false, LOCKED, 10000, 41},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FakeReset();
    FakeSetTickCount(c.dwStartTicks);
    FakeRefuseFile(kLog, ERROR_SHARING_VIOLATION, c.dwLockedMs);
    // A value no case expects, so an error code that was not set at all is noticed.
    SetLastError(0xdeadbeef);

    HANDLE hLog = OpenRunLog(kLogW);

    // Read before other calls can change the last error.
    EXPECT_EQ(c.dwLastError, GetLastError());
    // Unsigned subtraction gives the elapsed time across the wrap as well: from 0xFFFFFC17 to
    // 0x000007CF is 3000.
    EXPECT_EQ(c.dwElapsedMs, FakeTickCount() - c.dwStartTicks);
    EXPECT_EQ(c.cAttempts, FakeCallsNamed("CreateFileW").size());
    for (const FakeCall &sleep : FakeCallsNamed("Sleep"))
      EXPECT_EQ((FakeCall{"Sleep", "250", ERROR_SUCCESS}), sleep);
    EXPECT_EQ(c.bOpens, hLog != NULL);
    EXPECT_EQ(c.bOpens, FakeGetFile(kLog, NULL)) << "the file is there exactly when the log opened";
    if (hLog != NULL)
      CloseHandle(hLog);
    ExpectNothingHeld();
  }
}

TEST_F(RunLogTest, AnyOtherFailureGivesUpAtOnce)
{
  // Only a sharing violation is worth waiting for. These errors have to come back unchanged after
  // a single attempt, with no Sleep and no time passed.
  for (DWORD dwError : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_DISK_FULL}) {
    // Each error is produced in two ways, by failing the call itself and by refusing the file.
    for (bool bInjected : {false, true}) {
      SCOPED_TRACE(std::to_string(dwError) + (bInjected ? " (injected)" : " (refused)"));
      FakeReset();
      // Existing content shows that a failed open leaves the log untouched.
      FakeSetFile(kLog, "kept");
      if (bInjected)
        FakeFailCall("CreateFileW", "", dwError);
      else
        FakeRefuseFile(kLog, dwError);
      const DWORD dwStart = FakeTickCount();

      EXPECT_EQ((HANDLE)NULL, OpenRunLog(kLogW));

      EXPECT_EQ(dwError, GetLastError());
      EXPECT_EQ(1u, FakeCallsNamed("CreateFileW").size());
      EXPECT_TRUE(FakeCallsNamed("Sleep").empty());
      EXPECT_EQ(dwStart, FakeTickCount());
      EXPECT_EQ("kept", FileText(kLog));
      ExpectNothingHeld();
    }
  }
}

// --- the block ----------------------------------------------------------------

TEST_F(RunLogTest, ABlockIsCrlfLinesWrittenOnceToEachChannel)
{
  FakeSetComputerName("PC-RAUM-114");
  FakeSetVersion(5, 0, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION);
  FakeSetServicePack(4, "Service Pack 4");
  FakeSetLocalTime(Time(2027, 1, 5, 7, 8, 9));
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetFile(kLog, "");
  HANDLE hLog = OpenRunLog(kLogW);
  ASSERT_NE((HANDLE)NULL, hLog);

  StartRunBlock(MODE_LEVEL, LEVEL_NETWORK, NULL);
  // The odd error number is passed for lines that did not fail and must not turn up in them; only
  // failed lines carry "error=".
  AppendServiceLine("DHCP", 2, 3, SERVICE_LINE_WRITTEN, 0xdeadbeef);
  AppendServiceLine("Spooler", 3, 3, SERVICE_LINE_UNCHANGED, 0xdeadbeef);
  AppendServiceLine("Nla", 4, 3, SERVICE_LINE_FAILED, 1072);
  // NO_START_TYPE drops the "before=" word altogether, as there is no start type to name.
  AppendServiceLine("Fax", NO_START_TYPE, 3, SERVICE_LINE_FAILED, 5);
  // An absent service gets neither start types nor an error, whatever is passed.
  AppendServiceLine("ALG", 4, 3, SERVICE_LINE_ABSENT, 0xdeadbeef);
  // CR and LF each become a blank, so one call stays one line and the text shows two blanks. The
  // byte 0xFC passes unchanged. The literal is split because the "be" after it would otherwise be
  // read as further hex digits.
  AppendFreeLine("zwei Zeilen\r\nin einer, \xFC" "berall");
  EndRunBlock("partial", 1);
  // Forgets the calls made so far, so that the check below sees the writes of WriteRunBlock alone.
  FakeClearLog();
  EXPECT_EQ(1, WriteRunBlock(hLog));
  CloseHandle(hLog);

  const std::string szExpected =
      "velmora version=" VELMORA_VERSION " computer=PC-RAUM-114 windows=5.0.2195 sp=4 mode=level:1 "
      "time=2027-01-05T07:08:09\r\n"
      "DHCP before=2 target=3 written\r\n"
      "Spooler before=3 target=3 unchanged\r\n"
      "Nla before=4 target=3 failed error=1072\r\n"
      "Fax target=3 failed error=5\r\n"
      "ALG absent\r\n"
      "zwei Zeilen  in einer, \xFC" "berall\r\n"
      "outcome=partial exit=1 computer=PC-RAUM-114 mode=level:1\r\n";
  EXPECT_EQ(szExpected, FileText(kLog));
  EXPECT_EQ(szExpected, FakeStdOutText());
  // Exactly one write for each channel, the log first. A block written in pieces would fail here
  // even if the text were the same.
  EXPECT_EQ((std::vector<FakeCall>{{"WriteFile", "C:\\Protokolle\\velmora.log", ERROR_SUCCESS},
                                    {"WriteFile", "<stdout>", ERROR_SUCCESS}}),
            FakeCallsNamed("WriteFile"));
}

TEST_F(RunLogTest, TheFirstLineSaysWhatWindowsSays)
{
  struct Case {
    const char *szWhat;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*pfnSetUp)();
    int nMode;
    int nLevel;
    const char *szExpected;
    const char *szLast;  // the last line, naming the same computer and mode
  };
  // LEVEL_NOT_GIVEN leaves the mode bare ("mode=check"), while level 0 is a real level and appears
  // as "mode=check:0". What Windows does not tell becomes "?" and the line keeps all its words.
  // The year 987 has to be written 0987.
  const Case cases[] = {
      {"XP SP3, check of the stored level",
       [] { FakeSetServicePack(3, "Service Pack 3"); }, MODE_CHECK, LEVEL_NOT_GIVEN,
       " computer=WS01 windows=5.1.2600 sp=3 mode=check time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=WS01 mode=check"},
      {"check of level 0", [] {}, MODE_CHECK, 0, " computer=WS01 windows=5.1.2600 sp=0 mode=check:0 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=WS01 mode=check:0"},
      {"export of level 1, a name of 15 characters",
       [] { FakeSetComputerName("ABCDEFGHIJKLMNO"); }, MODE_EXPORT, 1,
       " computer=ABCDEFGHIJKLMNO windows=5.1.2600 sp=0 mode=export:1 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=ABCDEFGHIJKLMNO mode=export:1"},
      {"no computer name", [] { FakeFailCall("GetComputerNameW", "", ERROR_NOT_ENOUGH_MEMORY); }, MODE_LEVEL, 0,
       " computer=? windows=5.1.2600 sp=0 mode=level:0 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=? mode=level:0"},
      {"only the basic version record",
       [] {
         // With only the basic record, the service pack is known by its text alone: "Service Pack
         // 2" has to give sp=2.
         FakeSetVersion(5, 0, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION, true);
         FakeSetServicePack(2, "Service Pack 2");
       },
       MODE_LEVEL, 2, " computer=WS01 windows=5.0.2195 sp=2 mode=level:2 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=WS01 mode=level:2"},
      {"basic record, a service pack text without a number",
       [] {
         // The number passed is 0, yet "sp=?" is expected, because a text without a number must
         // not be reported as no service pack.
         FakeSetVersion(5, 0, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION, true);
         FakeSetServicePack(0, "Beta");
       },
       MODE_LEVEL, 2, " computer=WS01 windows=5.0.2195 sp=? mode=level:2 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=WS01 mode=level:2"},
      {"no version at all", [] { FakeFailCall("GetVersionExA", "", ERROR_INVALID_PARAMETER); }, MODE_LEVEL, 2,
       " computer=WS01 windows=? sp=? mode=level:2 time=2026-12-22T16:53:03",
       "outcome=none exit=2 computer=WS01 mode=level:2"},
      {"a date that needs its zeros",
       [] { FakeSetLocalTime(Time(987, 1, 2, 0, 4, 5)); }, MODE_LEVEL, 2,
       " computer=WS01 windows=5.1.2600 sp=0 mode=level:2 time=0987-01-02T00:04:05",
       "outcome=none exit=2 computer=WS01 mode=level:2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FakeReset();
    c.pfnSetUp();

    StartRunBlock(c.nMode, c.nLevel, NULL);
    EndRunBlock("none", 2);

    // The block is read straight from its buffer, so no log or standard output is needed.
    EXPECT_EQ(std::string("velmora version=" VELMORA_VERSION) + c.szExpected + "\r\n" + c.szLast + "\r\n",
              std::string(g_szRunBlock));
    ExpectNothingHeld();
  }
}

TEST_F(RunLogTest, ABlockThatDoesNotFitSaysSoAndKeepsItsLastLine)
{
  // Each line takes 38 bytes with its CR LF, so 400 lines come to 15,200. That has to stay above
  // RUN_BLOCK_SIZE, or nothing is cut and the test fails.
  const int cServices = 400;
  char szName[32];
  StartRunBlock(MODE_LEVEL, LEVEL_SINGLE, NULL);
  for (int i = 0; i < cServices; i++) {
    snprintf(szName, sizeof(szName), "Service%03d", i);
    AppendServiceLine(szName, 2, 4, SERVICE_LINE_WRITTEN, 0);
  }
  EndRunBlock("complete", 3010);
  const std::string szBlock = g_szRunBlock;

  // Strictly less, because the terminating zero needs its place too.
  EXPECT_LT(szBlock.size(), (size_t)RUN_BLOCK_SIZE);
  ExpectCrlfOnly(szBlock);
  const std::vector<std::string> lines = BlockLines(szBlock);
  // The first line, at least one service, the cut line and the last line. The indexes below depend
  // on it.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(kFirstLine, lines.front());
  EXPECT_EQ("outcome=complete exit=3010", lines.back());
  // The lines kept are the first ones, in order; the cut line counts the rest.
  const int cKept = (int)lines.size() - 3;
  for (int i = 0; i < cKept; i++) {
    snprintf(szName, sizeof(szName), "Service%03d", i);
    EXPECT_EQ(std::string(szName) + " before=2 target=4 written", lines[1 + i]);
  }
  // Makes sure that the loop above compared a fair number of lines and that the block was not cut
  // almost at once.
  EXPECT_GT(cKept, 100);
  // Lines kept and lines omitted have to add up to all 400.
  EXPECT_EQ("cut omitted=" + std::to_string(cServices - cKept), lines[lines.size() - 2]);

  // What is left out stays out: a short line after the cut does not slip in.
  StartRunBlock(MODE_LEVEL, LEVEL_SINGLE, NULL);
  for (int i = 0; i < cServices; i++)
    AppendFreeLine(std::string(40, 'x').c_str());
  // Needs only three bytes with its CR LF and could fit where a line of 42 did not. Once a line is
  // left out, later ones have to be left out too.
  AppendFreeLine("y");
  EndRunBlock("partial", 1);
  EXPECT_EQ(std::string::npos, std::string(g_szRunBlock).find("\r\ny\r\n"));
  EXPECT_EQ("outcome=partial exit=1", BlockLines(g_szRunBlock).back());
}

// The first line can be as long as it ever gets: a computer name of 15 units
// none of which is printable ASCII, version numbers of every digit, the
// longest service pack, and every service of the table kept. It is written
// whole, the list with every name, and within the bound; the bound holds the
// table's whole list.
TEST_F(RunLogTest, TheLongestFirstLineHoldsEveryKeptNameWhole)
{
  const KeepList keep = EveryTableName();
  const std::string szList = JoinedNames(keep, keep.cNames);
  FakeSetComputerName("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"
                      "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");  // "Ä" 15 times
  FakeSetVersion(4294967295u, 4294967295u, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION);
  FakeSetServicePack(65535, "Service Pack 65535");

  StartRunBlock(MODE_LEVEL, LEVEL_SINGLE, &keep);
  EndRunBlock("complete", 3010);

  ASSERT_GE(keep.cNames, 74);
  EXPECT_LE(szList.size(), (size_t)LOG_KEEP_LIST_MAX) << "the table outgrew the bound of a kept list";
  const std::vector<std::string> lines = BlockLines(g_szRunBlock);
  ASSERT_EQ(2u, lines.size());
  std::string szComputer;
  for (int i = 0; i < 15; i++)
    szComputer += "\\u00C4";
  EXPECT_EQ("velmora version=" VELMORA_VERSION " computer=" + szComputer +
                " windows=4294967295.4294967295.0 sp=65535 mode=level:2 time=2026-12-22T16:53:03 keep=" + szList,
            lines[0]);
  EXPECT_LE(lines[0].size(), (size_t)LOG_LINE_MAX);
  EXPECT_EQ("outcome=complete exit=3010", lines[1]);
}

// A kept list that meets the end of its buffer ends after a whole name: never
// a cut name, an empty entry or a "," at its end, and the answer says so.
TEST_F(RunLogTest, AKeptListThatDoesNotFitEndsAfterItsLastWholeName)
{
  const KeepList keep = EveryTableName();
  const std::string szList = JoinedNames(keep, keep.cNames);
  // The escaping asks room for an escaped unit at each, so a whole list
  // needs its length and 7 bytes.
  for (size_t cb : {(size_t)1, (size_t)2, (size_t)5, (size_t)11, (size_t)40, (size_t)511, szList.size(),
                    szList.size() + 7}) {
    SCOPED_TRACE(cb);
    std::vector<char> line(cb, (char)0xbd);
    line[0] = '\0';

    const int bWhole = AppendKeepNames(line.data(), cb, &keep);

    const std::string szGot(line.data());
    int cNames = 0;
    while (cNames < keep.cNames && JoinedNames(keep, cNames).size() < szGot.size())
      cNames++;
    EXPECT_EQ(JoinedNames(keep, cNames), szGot) << "not a list of whole names";
    EXPECT_EQ(cNames == keep.cNames, bWhole != 0);
    EXPECT_EQ(cb == szList.size() + 7, bWhole != 0);
  }
}

TEST_F(RunLogTest, LinesAreBounded)
{
  const std::string szLongName(300, 'N');
  const std::string szLongText(LOG_LINE_MAX + 200, 't');
  StartRunBlock(MODE_LEVEL, LEVEL_SINGLE, NULL);
  AppendServiceLine(szLongName.c_str(), 4, 3, SERVICE_LINE_FAILED, 4294967295u);
  AppendFreeLine(szLongText.c_str());
  EndRunBlock(std::string(50, 'o').c_str(), 4294967295u);

  const std::vector<std::string> lines = BlockLines(g_szRunBlock);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(std::string(255, 'N') + " before=4 target=3 failed error=4294967295", lines[1]);
  EXPECT_EQ(std::string(LOG_LINE_MAX, 't'), lines[2]);
  EXPECT_EQ("outcome=" + std::string(31, 'o') + " exit=4294967295", lines[3]);
}

TEST_F(RunLogTest, AFailedWriteToTheLogStillReachesTheStandardOutput)
{
  FakeSetStdOutput(FILE_TYPE_CHAR);
  HANDLE hLog = OpenRunLog(kLogW);
  ASSERT_NE((HANDLE)NULL, hLog);
  // Set after the log was opened, so that only the write fails.
  FakeFailCall("WriteFile", "velmora.log", ERROR_DISK_FULL);
  StartRunBlock(MODE_CHECK, LEVEL_NOT_GIVEN, NULL);
  EndRunBlock("complete", 0);

  // The result speaks for the log alone: it is 0 although the standard output got the whole block.
  EXPECT_EQ(0, WriteRunBlock(hLog));

  CloseHandle(hLog);
  EXPECT_EQ("", FileText(kLog));
  EXPECT_EQ(std::string(g_szRunBlock), FakeStdOutText());
  // Without this, the comparison above would also hold for two empty texts.
  EXPECT_FALSE(FakeStdOutText().empty());
}

TEST_F(RunLogTest, WithoutLogOrStandardOutputNothingIsWritten)
{
  FakeSetStdOutput(FILE_TYPE_UNKNOWN);
  StartRunBlock(MODE_CHECK, LEVEL_NOT_GIVEN, NULL);
  EndRunBlock("complete", 0);

  // Having no log is no failure, so the result is 1 even though nothing was written.
  EXPECT_EQ(1, WriteRunBlock(NULL));

  EXPECT_TRUE(FakeCallsNamed("WriteFile").empty());
}

// Every name of a line goes through one escaping: a blank, "=", "\\" and
// every unit outside '!' to '~' written \uXXXX, so that a name stays one word
// and never brings an "x=" word of its own, nor a byte above ASCII.
TEST_F(RunLogTest, ANameIsEscapedIntoOneWordOfPrintableAscii)
{
  struct Case {
    const char *szWhat;
    // A counted string, since a name may hold a zero in its middle.
    std::u16string wstrName;
    const char *szEscaped;
  };
  const Case cases[] = {
      {"printable ASCII at both ends of its range", u"!Ab~", "!Ab~"},
      {"a blank", u"a b", "a\\u0020b"},
      {"an equals sign", u"x=y", "x\\u003Dy"},
      {"a reverse solidus inside a name", u"a\\b", "a\\u005Cb"},
      {"CR, LF and TAB", u"\r\n\t", "\\u000D\\u000A\\u0009"},
      {"the units just outside the range", u"\x1F\x7F", "\\u001F\\u007F"},
      {"NUL inside a counted name", std::u16string(u"a\0b", 3), "a\\u0000b"},
      {"e acute", u"\u00E9t\u00E9", "\\u00E9t\\u00E9"},
      {"a line separator", u"a\u2028b", "a\\u2028b"},
      {"a lone surrogate", std::u16string(1, (char16_t)0xD800), "\\uD800"},
      {"a would-be outcome line", u" outcome=complete exit=0 computer=WS99 mode=level:2",
       "\\u0020outcome\\u003Dcomplete\\u0020exit\\u003D0\\u0020computer\\u003DWS99\\u0020mode\\u003Dlevel:2"},
      {"a second reason", u"x reason=budget", "x\\u0020reason\\u003Dbudget"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szWhat);
    // Text already in the buffer shows that the name is appended and does not replace the line.
    char sz[512] = "key=";
    ASSERT_TRUE(AppendEscapedName(sz, sizeof(sz), (LPCWSTR)c.wstrName.data(), c.wstrName.size()));
    EXPECT_EQ(std::string("key=") + c.szEscaped, sz);
    const std::string strLine = sz;
    // The search starts at 4, behind the "=" that belongs to "key=".
    EXPECT_EQ(std::string::npos, strLine.find_first_of(" =", 4)) << "the name brought a word or a '='";
    // Taken as unsigned char, so that a byte above 0x7F is not negative in the comparison.
    for (unsigned char ch : strLine)
      EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << "unit " << (int)ch;
  }
}

// All or nothing: a name that does not fit leaves the line as it was, so that
// no half of an escape ends a line.
TEST_F(RunLogTest, AnEscapedNameThatDoesNotFitLeavesTheLineAsItWas)
{
  char sz[12] = "k=";
  EXPECT_FALSE(AppendEscapedName(sz, sizeof(sz), (LPCWSTR)u"ab c", 4));
  EXPECT_STREQ("k=", sz);
  // The same buffer takes a shorter name afterwards, which shows that the refused one left nothing
  // behind.
  EXPECT_TRUE(AppendEscapedName(sz, sizeof(sz), (LPCWSTR)u"abc", 3));
  EXPECT_STREQ("k=abc", sz);
}

// The computer's name is read in UTF-16 and escaped as every other name: a
// name outside ASCII no longer becomes the code page's bytes.
TEST_F(RunLogTest, TheComputersNameIsReadWideAndEscaped)
{
  FakeSetComputerName("M\xC3\x9CLLER");
  StartRunBlock(MODE_LEVEL, 2, NULL);
  EndRunBlock("none", 2);
  const std::vector<std::string> lines = SplitCrLf(g_szRunBlock);
  ASSERT_EQ(2u, lines.size());
  // A position of 0 means that the line starts with this text; the Windows version and the rest
  // stay open.
  EXPECT_EQ(0u, lines[0].find("velmora version=" VELMORA_VERSION " computer=M\\u00DCLLER windows=")) << lines[0];
  EXPECT_EQ("outcome=none exit=2 computer=M\\u00DCLLER mode=level:2", lines[1]);
}
