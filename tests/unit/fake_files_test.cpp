// The host layer's files, standard output and computer name against the
// behaviour of Windows the report channel relies on: an append-only handle
// cannot overwrite, OPEN_ALWAYS says whether the file was there, a closed
// handle writes no more, and a short buffer learns the size it needs.
#include <string.h>

#include <gtest/gtest.h>

#include "fake.h"

// Each test starts from a reset host layer and must close whatever it opens, because TearDown
// counts the handles left. Open, Write and Contents drive the file calls, so the tests state only
// results.
class FakeFiles : public ::testing::Test {
 protected:
  void SetUp() override { FakeReset(); }
  void TearDown() override { EXPECT_EQ(0, FakeOpenFileHandles()) << "file handles left open"; }

  static HANDLE Open(const char *szPath, DWORD dwAccess)
  {
    // Both share flags are set so that a second Open of the same path succeeds while the first
    // handle is still open.
    return CreateFileA(szPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
  }

  static BOOL Write(HANDLE hFile, const char *szText)
  {
    // The odd start value shows that WriteFile stores the count itself: the full length on
    // success, 0 on failure.
    DWORD cbWritten = 0xdeadbeef;
    BOOL bWritten = WriteFile(hFile, szText, (DWORD)strlen(szText), &cbWritten, NULL);
    EXPECT_EQ(bWritten ? (DWORD)strlen(szText) : 0u, cbWritten);
    return bWritten;
  }

  static std::string Contents(const char *szPath)
  {
    std::string szText;
    // A missing file fails the test here, so an expected "" means a file that exists and is empty.
    EXPECT_TRUE(FakeGetFile(szPath, &szText));
    return szText;
  }
};

TEST_F(FakeFiles, AnAppendOnlyHandleWritesAtTheEndAWriteHandleFromTheStart)
{
  const struct {
    DWORD dwAccess;
    const char *szAfter;
  } cases[] = {
      {FILE_APPEND_DATA, "0123456789ab"},
      {GENERIC_WRITE, "ab23456789"},  // from position 0, over what was there, nothing cut off
      {FILE_WRITE_DATA, "ab23456789"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dwAccess);
    // Every pass needs the ten digits back, since the pass before wrote into them.
    FakeSetFile("C:\\x.log", "0123456789");
    HANDLE hFile = Open("c:\\X.LOG", c.dwAccess);  // paths ignore case
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    EXPECT_TRUE(Write(hFile, "a"));
    EXPECT_TRUE(Write(hFile, "b"));
    EXPECT_TRUE(CloseHandle(hFile));
    // Appending puts a and b behind the ten digits. A write handle puts a at position 0 and b at
    // position 1, and the digits from 2 on stay.
    EXPECT_EQ(c.szAfter, Contents("C:\\x.log"));
  }
}

TEST_F(FakeFiles, OpenAlwaysSaysWhetherTheFileWasThere)
{
  // A successful open must reset the last error, and a leftover 0xdeadbeef would show that it did
  // not.
  SetLastError(0xdeadbeef);
  HANDLE hNew = Open("C:\\neu.log", FILE_APPEND_DATA);
  ASSERT_NE(INVALID_HANDLE_VALUE, hNew);
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
  EXPECT_EQ("", Contents("C:\\neu.log"));

  HANDLE hAgain = Open("C:\\neu.log", FILE_APPEND_DATA);
  ASSERT_NE(INVALID_HANDLE_VALUE, hAgain);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(2, FakeOpenFileHandles());

  EXPECT_TRUE(CloseHandle(hNew));
  EXPECT_TRUE(CloseHandle(hAgain));
  EXPECT_EQ(0, FakeOpenFileHandles());
}

TEST_F(FakeFiles, AClosedHandleWritesNoMore)
{
  HANDLE hFile = Open("C:\\x.log", FILE_APPEND_DATA);
  ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
  EXPECT_TRUE(CloseHandle(hFile));

  // Write also checks that the failed call reports 0 bytes.
  EXPECT_FALSE(Write(hFile, "late"));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(CloseHandle(hFile));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ("", Contents("C:\\x.log"));
}

TEST_F(FakeFiles, StandardOutputHasTheKindItWasGiven)
{
  // After a reset there is no handle (NULL), while FakeSetNoStdOutput makes the query itself fail
  // (INVALID_HANDLE_VALUE).
  EXPECT_EQ((HANDLE)NULL, GetStdHandle(STD_OUTPUT_HANDLE));
  FakeSetNoStdOutput(true);
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(STD_OUTPUT_HANDLE));

  FakeSetStdOutput(FILE_TYPE_PIPE);
  HANDLE hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  EXPECT_EQ((DWORD)FILE_TYPE_PIPE, GetFileType(hOutput));
  EXPECT_TRUE(Write(hOutput, "eins\r\n"));
  EXPECT_TRUE(Write(hOutput, "zwei\r\n"));
  EXPECT_EQ("eins\r\nzwei\r\n", FakeStdOutText());

  // A handle that is no file takes nothing.
  FakeSetStdOutput(FILE_TYPE_UNKNOWN);
  hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  // FILE_TYPE_UNKNOWN is also what GetFileType returns on failure, so only a cleared last error
  // tells the two apart.
  SetLastError(0xdeadbeef);
  EXPECT_EQ((DWORD)FILE_TYPE_UNKNOWN, GetFileType(hOutput));
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError()) << "an unknown type is no failure";
  EXPECT_FALSE(Write(hOutput, "drei"));
  EXPECT_EQ("eins\r\nzwei\r\n", FakeStdOutText());
}

TEST_F(FakeFiles, AShortBufferLearnsTheComputerNameSizeWithItsTerminator)
{
  WCHAR awName[16];
  FakeSetComputerName("PC-M\xC3\x9CLLER");  // UTF-8 steering, UTF-16 answer

  memset(awName, 0xbd, sizeof(awName));
  // The name has 9 UTF-16 units, so 9 leaves no room for the terminator. The failure reports 10
  // with it, the success 9 without it.
  DWORD cch = 9;
  EXPECT_FALSE(GetComputerNameW(awName, &cch));
  EXPECT_EQ((DWORD)ERROR_BUFFER_OVERFLOW, GetLastError());
  EXPECT_EQ(10u, cch);
  EXPECT_EQ((WCHAR)0xbdbd, awName[0]) << "a failed call wrote the buffer";

  cch = 10;
  EXPECT_TRUE(GetComputerNameW(awName, &cch));
  EXPECT_EQ(9u, cch);
  EXPECT_TRUE(std::u16string(u"PC-M\u00DCLLER") == std::u16string((const char16_t *)awName));
}
