// Where the usage and a run's lines go: a standard output of any kind as it
// is, else the console of the prompt that started velmora.exe (attached with
// AttachConsole where kernel32 has it, written in UTF-16 through CONOUT$),
// else for /? a message box. Through WinMain, as a prompt or Explorer starts it.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "exitcodes.h"
#include "fixture.h"

namespace {

// The fixture's IDS_USAGE in code page 1252 as a redirection gets it ...
const std::string kUsageBytes =
    "velmora.exe /level:S [/restart] [/log:Datei]\r\n    setzt die Stufe S.\r\n\r\nS ist 0, 1 oder 2; "
    "Gro\xDF- und Kleinschreibung z\xE4hlt nicht.\r\n";
// ... and as a console shows it, whatever its code page (UTF-8 here).
const std::string kUsageShown =
    "velmora.exe /level:S [/restart] [/log:Datei]\r\n    setzt die Stufe S.\r\n\r\nS ist 0, 1 oder 2; "
    "Gro\xC3\x9F- und Kleinschreibung z\xC3\xA4hlt nicht.\r\n";

// Where the text went.
enum Where { STANDARD_OUTPUT, CONSOLE, BOX, NOWHERE };

struct ChoiceCase {
  const char *szWhat;
  std::function<void()> setUp;
  Where where;
};

const ChoiceCase kChoices[] = {
    // A redirection is used as it is, byte for byte, and no console is looked for.
    {"a file (> usage.txt)", [] { FakeSetStdOutput(FILE_TYPE_DISK); }, STANDARD_OUTPUT},
    {"a pipe (| more)", [] { FakeSetStdOutput(FILE_TYPE_PIPE); }, STANDARD_OUTPUT},
    {"a character device (> nul)", [] { FakeSetStdOutput(FILE_TYPE_CHAR); }, STANDARD_OUTPUT},
    {"a file, typed at a prompt", [] {
       FakeSetStdOutput(FILE_TYPE_DISK);
       FakeSetParentConsole(true);
     }, STANDARD_OUTPUT},
    // Typed at a prompt of XP: the prompt's console.
    {"nothing, from a prompt of XP", [] { FakeSetParentConsole(true); }, CONSOLE},
    {"nothing, from a prompt whose attach leaves the standard output alone",
     [] { FakeSetParentConsole(true, true, false); }, CONSOLE},
    {"INVALID_HANDLE_VALUE, from a prompt", [] {
       FakeSetNoStdOutput(true);
       FakeSetParentConsole(true);
     }, CONSOLE},
    {"a handle that is no file, from a prompt", [] {
       FakeSetStdOutput(FILE_TYPE_UNKNOWN);
       FakeSetParentConsole(true);
     }, CONSOLE},
    // No console to reach: the box.
    {"nothing, from Explorer", [] {}, BOX},
    {"nothing, from a prompt of Windows 2000 (no AttachConsole)", [] { FakeSetParentConsole(true, false); }, BOX},
    {"nothing, the attach refused", [] {
       FakeSetParentConsole(true);
       FakeFailCall("AttachConsole", "", ERROR_ACCESS_DENIED);
     }, BOX},
    {"nothing, CONOUT$ refused", [] {
       FakeSetParentConsole(true);
       FakeFailCall("CreateFileW", "CONOUT$", ERROR_ACCESS_DENIED);
     }, BOX},
    // A console that refuses the text is still a console: no box then.
    {"a console that refuses the write", [] {
       FakeSetParentConsole(true);
       FakeFailCall("WriteConsoleW", "", ERROR_NOT_ENOUGH_MEMORY);
     }, NOWHERE},
};

}  // namespace

class ConsoleTest : public VelmoraTest {
 protected:
  static void Machine(const std::vector<std::string> &args)
  {
    FreshMachine();
    FakeSetArguments(args);
  }

  // Every console handle opened was CONOUT$, for reading and writing with
  // both of them shared, as the console needs it.
  static void ExpectConsoleOpenedShared()
  {
    for (const FakeAccess &access : FakeAccessAsked()) {
      if (access.strSubject == "CONOUT$") {
        EXPECT_EQ((DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE), access.dwAsked) << "the share mode of CONOUT$";
      }
    }
  }
};

TEST_F(ConsoleTest, TheUsageGoesToTheRedirectionElseThePromptsConsoleElseABox)
{
  for (const ChoiceCase &c : kChoices) {
    SCOPED_TRACE(c.szWhat);
    Machine({"/?"});
    c.setUp();

    EXPECT_EQ(0, RunProgram());

    EXPECT_EQ(c.where == STANDARD_OUTPUT ? kUsageBytes : "", FakeStdOutText());
    EXPECT_EQ(c.where == CONSOLE ? kUsageShown : "", FakeConsoleText());
    EXPECT_EQ("", FakeConsoleBytes()) << "bytes in the code page reached a console";
    EXPECT_EQ(c.where == BOX ? 1u : 0u, FakeMessageBoxes().size()) << "message boxes";
    if (c.where == STANDARD_OUTPUT) {
      EXPECT_TRUE(FakeCallsNamed("AttachConsole").empty()) << "a console was looked for beside a redirection";
      EXPECT_FALSE(FakeAttachedToConsole());
    }
    ExpectConsoleOpenedShared();
    ExpectNothingHeld();
  }
}

// Without AttachConsole in kernel32 nothing calls it: it is looked up by
// name, never imported (Windows 2000 would not load the program).
TEST_F(ConsoleTest, Windows2000NeverCallsAttachConsole)
{
  Machine({"/?"});
  FakeSetParentConsole(true, false);

  EXPECT_EQ(0, RunProgram());

  ASSERT_EQ(1u, FakeCallsNamed("GetProcAddress").size());
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, FakeCallsNamed("GetProcAddress")[0].dwResult);
  EXPECT_TRUE(FakeCallsNamed("AttachConsole").empty());
}

// A rejected line writes twice, the block and then the usage: both reach the
// console in UTF-16, the second one too, when the attach made the console
// the standard output (as Wine does) and when it did not.
TEST_F(ConsoleTest, EveryWriteOfARunReachesTheConsoleInUtf16)
{
  for (bool bStdOutputFollows : {true, false}) {
    SCOPED_TRACE(bStdOutputFollows ? "the console becomes the standard output" : "the standard output stays none");
    Machine({"/level:7"});
    FakeSetParentConsole(true, true, bStdOutputFollows);

    EXPECT_EQ(EXIT_BAD_COMMAND_LINE, RunProgram());

    const std::string szShown = FakeConsoleText();
    ASSERT_GE(szShown.size(), kUsageShown.size());
    EXPECT_EQ(kUsageShown, szShown.substr(szShown.size() - kUsageShown.size())) << "the usage after the block";
    const std::vector<std::string> lines = BlockLines(szShown.substr(0, szShown.size() - kUsageShown.size()));
    ASSERT_EQ(3u, lines.size()) << szShown;
    EXPECT_EQ("usage-error: /level:7 reason=bad-value", lines[1]);
    EXPECT_EQ("outcome=usage-error exit=87", lines[2]);
    EXPECT_EQ("", FakeConsoleBytes()) << "a write went to the console in the code page";
    ASSERT_FALSE(FakeCallsNamed("AttachConsole").empty());
    EXPECT_EQ((DWORD)ERROR_SUCCESS, FakeCallsNamed("AttachConsole")[0].dwResult) << "the first write attaches";
    EXPECT_TRUE(FakeMessageBoxes().empty());
    ExpectNothingHeld();
  }
}

// A run's block of any length arrives whole, in pieces that end at a line's end.
TEST_F(ConsoleTest, ALongTextArrivesWhole)
{
  std::string szText;
  for (int i = 0; szText.size() < 3 * 2048; i++)
    szText += "line " + std::to_string(i) + " \xE4\r\n";
  std::string szShown;
  for (char ch : szText)
    szShown += ch == '\xE4' ? std::string("\xC3\xA4") : std::string(1, ch);
  FakeSetParentConsole(true);

  EXPECT_EQ(OUTPUT_WRITTEN, WriteToOutput(szText.data(), (DWORD)szText.size()));

  EXPECT_EQ(szShown, FakeConsoleText());
  EXPECT_GE(FakeCallsNamed("WriteConsoleW").size(), 4u) << "pieces of at most 2048 units";
  ExpectNothingHeld();
}
