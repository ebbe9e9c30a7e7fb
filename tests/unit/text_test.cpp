// The one ASCII case-insensitive comparison of names (text.h), which the
// policy table, /with's index and the command line's switches share.
#include <string.h>

#include <string>

#include "fixture.h"
#include "text.h"

namespace {

struct NoCaseCase {
  const char *szA;
  const char *szB;
  int nOrder;  // -1, 0 or 1: szA before, with or after szB
};

const NoCaseCase kNoCaseCases[] = {
    {"RemoteRegistry", "remoteregistry", 0},
    {"ALERTER", "Alerter", 0},
    {"", "", 0},
    {"Alerter", "Alerte", 1},  // a prefix is another name
    {"Alerte", "Alerter", -1},
    {"a", "B", -1},            // folded before it is compared: 'a' is after 'B' unfolded
    {"Z", "a", 1},
    {"W32Time", "W32time", 0},
    {"Name_", "Name^", 1},     // '_' (0x5F) and '^' (0x5E) are no letters: never folded
    {"\xE9", "\xC9", 1},       // a letter above ASCII is not folded (Latin-1 e and E acute)
};

TEST(AsciiNoCase, ComparesWholeNamesFoldingOnlyAsciiLetters)
{
  for (const NoCaseCase &c : kNoCaseCases) {
    SCOPED_TRACE(std::string(c.szA) + " / " + c.szB);
    EXPECT_EQ(c.nOrder, CompareAsciiNoCase(c.szA, c.szB));
    EXPECT_EQ(-c.nOrder, CompareAsciiNoCase(c.szB, c.szA));
    EXPECT_EQ(c.nOrder == 0, EqualAsciiNoCase(c.szA, c.szB));
  }
}

TEST(AsciiNoCase, AWideNameMeetsItsAsciiSpellingOnlyWhole)
{
  const WCHAR awName[] = {'b', 'R', 'o', 'W', 's', 'E', 'r', 'X'};
  const WCHAR awFullwidth[] = {0xFF22, 'r', 'o', 'w', 's', 'e', 'r'};  // fullwidth B
  const WCHAR awHighA[] = {0x141, 'l', 'e', 'r', 't', 'e', 'r'};      // 'A' + 0x100: no look-alike by truncation

  EXPECT_EQ(1, EqualWideAsciiNoCase(awName, 7, "Browser"));
  EXPECT_EQ(0, EqualWideAsciiNoCase(awName, 8, "Browser")) << "a longer name";
  EXPECT_EQ(0, EqualWideAsciiNoCase(awName, 6, "Browser")) << "a prefix";
  EXPECT_EQ(1, EqualWideAsciiNoCase(awName, 0, ""));
  EXPECT_EQ(0, EqualWideAsciiNoCase(awFullwidth, 7, "Browser"));
  EXPECT_EQ(0, EqualWideAsciiNoCase(awHighA, 7, "Alerter"));
}

}  // namespace
