// The language of the dialogs and strings: chosen by the user interface
// language alone, loaded in it, and German where it lacks something.
#include <string.h>

#include <string>

#include "dialogs.h"
#include "fixture.h"
#include "language.h"
#include "resource.h"

namespace {

const WORD kDialogType = 5;
const WORD kStringType = 6;

WORD BlockOf(UINT uID) { return (WORD)(uID / 16 + 1); }

// The string as the program loads it, through a buffer poisoned first.
std::string Loaded(UINT uID, int cchBuffer = 512)
{
  char szBuffer[512];
  memset(szBuffer, 0xBD, sizeof(szBuffer));
  int cb = LoadProgramString(uID, szBuffer, cchBuffer);
  EXPECT_EQ((size_t)cb, strlen(szBuffer)) << "string " << uID << ": the count and the text disagree";
  return szBuffer;
}

}  // namespace

class LanguageTest : public VelmoraTest {};

TEST_F(LanguageTest, GermanForEveryGermanUserInterfaceEnglishForAnyOther)
{
  const struct {
    LANGID wUiLanguage;
    LANGID wExpected;
  } cases[] = {
      {0x0407, LANGUAGE_GERMAN},   // Germany
      {0x0807, LANGUAGE_GERMAN},   // Switzerland
      {0x0C07, LANGUAGE_GERMAN},   // Austria
      {0x1007, LANGUAGE_GERMAN},   // Luxembourg
      {0x0409, LANGUAGE_ENGLISH},  // United States
      {0x0809, LANGUAGE_ENGLISH},  // United Kingdom
      {0x040C, LANGUAGE_ENGLISH},  // French
      {0x0413, LANGUAGE_ENGLISH},  // Dutch
      {0x0411, LANGUAGE_ENGLISH},  // Japanese
  };
  for (const auto &c : cases) {
    FakeSetUiLanguage(c.wUiLanguage);
    FakeSetThreadLocale(c.wExpected == LANGUAGE_GERMAN ? 0x0409 : 0x0407);  // never the deciding one
    EXPECT_EQ(c.wExpected, ChooseLanguage()) << std::hex << "UI language 0x" << c.wUiLanguage;
  }
}

// Under Wine the thread locale and the UI language always agree; on Windows
// 2000 and XP the thread locale is the regional setting. A German regional
// setting on an English Windows must not make the program German, nor the
// reverse English.
TEST_F(LanguageTest, TheUserInterfaceLanguageDecidesNotTheThreadLocale)
{
  const struct {
    const char *szName;
    LCID lcidThread;
    LANGID wUiLanguage;
    LANGID wDialogs;
    const char *szNoAdmin;
  } cases[] = {
      {"German regional setting, English Windows", 0x0407, 0x0409, 0x0409,
       "No administrator rights\n\nThis program needs administrator rights to work.\n\n"
       "Run this program with administrator rights."},
      {"English regional setting, German Windows", 0x0409, 0x0407, 0x0407, "Keine Administrator-Rechte"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeSetThreadLocale(c.lcidThread);
    FakeSetUiLanguage(c.wUiLanguage);
    FakeSetToken(false, false, false);  // no administrator: the first box
    FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram());

    ASSERT_EQ(1u, FakeMessageBoxes().size());
    EXPECT_EQ(c.szNoAdmin, FakeMessageBoxes()[0].strText);
    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel) << "the level dialog did not open";
    EXPECT_EQ(c.wDialogs, pLevel->wLanguage);
    ExpectNothingHeld();
  }
}

TEST_F(LanguageTest, WhatEnglishLacksComesInGerman)
{
  FakeSetUiLanguage(0x0409);
  FakeSetString(IDS_RUN_INCOMPLETE, "", 0x0409);  // a string the English table holds empty
  FakeRemoveResource(kStringType, BlockOf(IDS_TRUST_LINK), 0x0409);  // a whole block of sixteen missing
  FakeRemoveResource(kDialogType, IDD_REBOOT, 0x0409);

  EXPECT_EQ("Nicht alle \xC4nderungen konnten vorgenommen werden.", Loaded(IDS_RUN_INCOMPLETE));
  EXPECT_EQ("Dieser Schl\xFCssel ist eine Verkn\xFCpfung auf einen anderen Schl\xFCssel.", Loaded(IDS_TRUST_LINK));
  // The neighbours of the emptied string stay English.
  EXPECT_EQ("The following services were not changed:", Loaded(IDS_RUN_FAILED_SERVICES));

  FakeScriptDialog(IDD_REBOOT, {Press(IDCANCEL)});
  FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});
  EXPECT_EQ(IDCANCEL, ProgramDialogBox(IDD_REBOOT, NULL, RebootDlgProc, 0));
  EXPECT_EQ(IDCANCEL, ProgramDialogBox(IDD_LEVEL, NULL, RebootDlgProc, 0));
  ASSERT_EQ(2u, FakeDialogs().size());
  EXPECT_EQ(0x0407, FakeDialogs()[0].wLanguage) << "the reboot dialog, which English lacks";
  EXPECT_EQ(0x0409, FakeDialogs()[1].wLanguage) << "the level dialog, which English has";
}

TEST_F(LanguageTest, WhatNeitherLanguageHasIsEmptyOrDoesNotOpen)
{
  char szBuffer[16];

  FakeSetUiLanguage(0x0409);
  FakeSetString(IDS_TRUST_OWNER, "", 0x0409);
  FakeSetString(IDS_TRUST_OWNER, "", 0x0407);
  FakeRemoveResource(kDialogType, IDD_REBOOT, 0x0409);
  FakeRemoveResource(kDialogType, IDD_REBOOT, 0x0407);

  EXPECT_EQ("", Loaded(IDS_TRUST_OWNER));
  EXPECT_EQ("", Loaded(999));  // a block neither language has
  memset(szBuffer, 0xBD, sizeof(szBuffer));
  EXPECT_EQ(0, LoadProgramString(IDS_CAPTION, szBuffer, 0));
  EXPECT_EQ((char)0xBD, szBuffer[0]) << "a buffer of no room is left alone";
  FakeScriptDialog(IDD_REBOOT, {Press(IDOK)});
  EXPECT_EQ(-1, ProgramDialogBox(IDD_REBOOT, NULL, RebootDlgProc, 0));
  EXPECT_TRUE(FakeDialogs().empty());
}

// velmora.rc's own German texts, in code page 1252, cut to the buffer as
// LoadStringA cuts them.
TEST_F(LanguageTest, StringsComeInTheAnsiCodePageCutToTheBuffer)
{
  FakeReset();  // the strings as velmora.rc holds them, without the fixture's
  EXPECT_EQ("Nicht alle \xC4nderungen konnten vorgenommen werden.", Loaded(IDS_RUN_INCOMPLETE));
  EXPECT_EQ(" (zu gro\xDF: h\xF6" "chstens 10.000 Schl\xFCssel und 16 MiB Daten werden gesichert)",
            Loaded(IDS_NOTE_BUDGET_REACHED));
  EXPECT_EQ("Nicht all", Loaded(IDS_RUN_INCOMPLETE, 10));
  EXPECT_EQ("V", Loaded(IDS_CAPTION, 2));
  EXPECT_EQ("", Loaded(IDS_CAPTION, 1));
  FakeSetUiLanguage(0x0409);
  EXPECT_EQ(" (too large: at most 10,000 keys and 16 MiB of data are backed up)", Loaded(IDS_NOTE_BUDGET_REACHED));
}
