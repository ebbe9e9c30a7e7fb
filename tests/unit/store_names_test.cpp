// Names as the registry holds them, links told from ordinary keys, and the
// trust check before anything of the store is read. The fake keeps names in
// UTF-16 as the registry does; that the ANSI calls would rewrite them (a
// fullwidth reverse solidus into "\") only Wine shows, so these cases prove
// that every name is handed on unchanged and judged whole.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "keycopy.h"
#include "level.h"
#include "notes.h"
#include "resource.h"
#include "store.h"
#include "trust.h"

namespace {

const char kVictim[] = "HKLM\\Software\\Victim";
const char kVictimTarget[] = "\\Registry\\Machine\\Software\\Victim";
const char kNowhere[] = "HKLM\\Software\\Nowhere";
const char kNowhereTarget[] = "\\Registry\\Machine\\Software\\Nowhere";
// U+FF3C FULLWIDTH REVERSE SOLIDUS, U+0416 and U+FF33.. as UTF-8, the fake's
// spelling of a UTF-16 name.
#define FULLWIDTH_BACKSLASH "\xEF\xBC\xBC"
#define FULLWIDTH_SPOOLER "\xEF\xBC\xB3\xEF\xBD\x90\xEF\xBD\x8F\xEF\xBD\x8F\xEF\xBD\x8C\xEF\xBD\x85\xEF\xBD\x92"

// Hardened at level 2 before: messenger changed from 2 to 4 and recorded,
// spooler disabled.
const StartTypes kHardened = {{"messenger", SERVICE_DISABLED}, {"spooler", SERVICE_DISABLED}};

class StoreNamesTest : public VelmoraTest {};

struct NameCase {
  const char *szName;
  std::function<void()> plant;
  int nLevel;
  int nOutcome;
  bool bBackupKept;
  int nNoteKind;
  const char *szNoted;           // the box's list of that kind
  std::function<void()> expect;  // what else must hold afterwards
};

TEST_F(StoreNamesTest, NamesAreHandedOnAsTheRegistryHoldsThemAndJudgedWhole)
{
  const NameCase cases[] = {
      {"a link Backup\\L beside a key named L\xEF\xBC\xBCSub: the undo removes both, the victim stays",
       [] {
         FakeRegCreateLink(BACKUP_KEY "\\L", kVictimTarget);
         FakeRegSetDword(BACKUP_KEY "\\L" FULLWIDTH_BACKSLASH "Sub", "x", 1);
       },
       LEVEL_INSECURE, RUN_COMPLETE, false, NOTE_LINK_REMOVED, "HKLM\\Software\\Wirp\\Velmora\\Backup\\L",
       [] { EXPECT_TRUE(FakeRegKeyExists(std::string(kVictim) + "\\Sub")); }},
      {"a link Backup\\AIM\\w and a source key w\xEF\xBC\xBCRun: the copy goes into neither target",
       [] {
         FakeRegCreateLink(BACKUP_KEY "\\AIM\\w", kVictimTarget);
         FakeRegSetString("HKCR\\AIM\\w\\Run", "evil", "C:\\evil.exe");
         FakeRegSetString("HKCR\\AIM\\w" FULLWIDTH_BACKSLASH "Run", "evil", "C:\\evil.exe");
       },
       LEVEL_SINGLE, RUN_COMPLETE, true, NOTE_LINK_REMOVED, "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM\\w",
       [] {
         EXPECT_FALSE(FakeRegValueExists(std::string(kVictim) + "\\Run", "evil"));
         EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY "\\AIM\\w" FULLWIDTH_BACKSLASH "Run", "evil"));
         EXPECT_FALSE(FakeRegIsLink(BACKUP_KEY "\\AIM\\w"));
       }},
      {"a source link x beside a key x\xEF\xBC\xBCSub: the link is left out, the key copied under its own name",
       [] {
         FakeRegCreateLink("HKCR\\AIM\\x", kVictimTarget);
         FakeRegSetDword("HKCR\\AIM\\x" FULLWIDTH_BACKSLASH "Sub", "mine", 7);
       },
       LEVEL_SINGLE, RUN_COMPLETE, true, NOTE_KEY_NOT_COPIED, "HKCR\\AIM\\x (Verkn\xFCpfung, nicht verfolgt)",
       [] {
         EXPECT_EQ(7u, FakeRegGetDword(BACKUP_KEY "\\AIM\\x" FULLWIDTH_BACKSLASH "Sub", "mine", kAbsent));
         EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\AIM\\x\\Sub"));
         EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY "\\AIM\\x", "Keep"));
       }},
      {"a REG_DWORD named in fullwidth letters beside the record: no record, named, the backup kept",
       [] { FakeRegSetDword(BACKUP_KEY, FULLWIDTH_SPOOLER, 2); }, LEVEL_INSECURE, RUN_PARTIAL, true,
       NOTE_VALUE_NOT_RESTORED, "(Name nicht darstellbar)",
       [] { EXPECT_EQ(2u, FakeGetStartType("messenger")) << "the true record is still applied"; }},
      {"values named like the start of a table name, or longer: no records",
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCPX", 2);
         FakeRegSetDword(BACKUP_KEY, "DHC", 2);
       },
       LEVEL_INSECURE, RUN_PARTIAL, true, NOTE_VALUE_NOT_RESTORED, "DHCPX, DHC", [] {}},
      {"an ordinary key holding a REG_LINK SymbolicLinkValue and a subkey: deleted as any other",
       [] {
         const char16_t awTarget[] = u"\\Registry\\Machine\\Software\\Victim";
         FakeRegSetValue(BACKUP_KEY "\\Plain", "SymbolicLinkValue", REG_LINK, awTarget, sizeof(awTarget) - 2);
         FakeRegSetDword(BACKUP_KEY "\\Plain\\Child", "x", 1);
       },
       LEVEL_INSECURE, RUN_COMPLETE, false, NOTE_LINK_REMOVED, "", [] {}},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    c.plant();
    const std::string szOutside = OutsideTheStore();

    EXPECT_EQ(c.nOutcome, RunLevel(c.nLevel));
    EXPECT_EQ(szOutside, OutsideTheStore()) << "something outside the store was touched";
    EXPECT_EQ(c.bBackupKept, FakeRegKeyExists(BACKUP_KEY));
    EXPECT_EQ(std::string(c.szNoted), BoxNotes(c.nNoteKind));
    c.expect();
    ExpectNothingHeld();
  }
}

TEST_F(StoreNamesTest, TheLogWritesEveryNameInAsciiAndKeepsSeparatorsApart)
{
  struct LogCase {
    const char16_t *pwszName;
    const char *szLogged;
  };
  const LogCase cases[] = {
      {u"Plain", "HKCR\\AIM\\Plain"},
      {u"L\uFF3CSub", "HKCR\\AIM\\L\\uFF3CSub"},
      {u"A\\B", "HKCR\\AIM\\A\\u005CB"},
      {u"x\u0416y", "HKCR\\AIM\\x\\u0416y"},
      {u"tab\there", "HKCR\\AIM\\tab\\u0009here"},
      {u"\U0001F600", "HKCR\\AIM\\\\uD83D\\uDE00"},
      {u"caf\u00E9", "HKCR\\AIM\\caf\\u00E9"},
  };
  for (const LogCase &c : cases) {
    SCOPED_TRACE(c.szLogged);
    NamePath path;
    char szLog[256];
    StartNamePath(&path, "HKCR", "AIM");
    PushName(&path, (LPCWSTR)c.pwszName);
    ClearNotes();
    AddNote(NOTE_KEY_NOT_COPIED, &path, NOTE_REASON_LINK);
    memset(szLog, 0xBD, sizeof(szLog));
    FormatNoteForLog(&g_aNotes[0], szLog, sizeof(szLog));
    EXPECT_STREQ(c.szLogged, szLog);
  }
  // Too long for the line: cut, and the cut says so.
  NamePath path;
  char szShort[24];
  StartNamePath(&path, "HKCR", "AIM");
  PushName(&path, u"\u0416\u0416\u0416\u0416\u0416");
  ClearNotes();
  AddNote(NOTE_KEY_NOT_COPIED, &path, NOTE_REASON_NONE);
  FormatNoteForLog(&g_aNotes[0], szShort, sizeof(szShort));
  EXPECT_STREQ("HKCR\\AIM\\...", szShort);
}

TEST_F(StoreNamesTest, TheBoxShowsANameTheCodePageCannotCarryAsSuch)
{
  NamePath path;
  StartNamePath(&path, "HKCR", "AIM");
  PushName(&path, u"caf\u00E9");
  ClearNotes();
  AddNote(NOTE_KEY_NOT_COPIED, &path, NOTE_REASON_NONE);
  StartNamePath(&path, "HKCR", "AIM");
  PushName(&path, u"x\u0416y");
  AddNote(NOTE_KEY_NOT_COPIED, &path, NOTE_REASON_LINK);
  EXPECT_EQ("HKCR\\AIM\\caf\xE9, HKCR\\AIM\\(Name nicht darstellbar) (Verkn\xFCpfung, nicht verfolgt)",
            BoxNotes(NOTE_KEY_NOT_COPIED));
}

TEST_F(StoreNamesTest, LinksToKeysThatDoNotExistCreateNothingAtTheirTargets)
{
  const char *const aszLinks[] = {"HKLM\\Software\\Wirp", BASE_KEY, BACKUP_KEY, BACKUP_KEY "\\AIM"};
  for (const char *szLink : aszLinks) {
    SCOPED_TRACE(szLink);
    FreshMachine();
    FakeAddService("messenger", SERVICE_AUTO_START);
    FakeRegSetString("HKCR\\AIM", "URL Protocol", "");
    if (strcmp(szLink, "HKLM\\Software\\Wirp") != 0)
      FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
    FakeRegCreateLink(szLink, kNowhereTarget);

    RunLevel(LEVEL_SINGLE);
    EXPECT_FALSE(FakeRegKeyExists(kNowhere)) << "a link was followed to make its target";
    ExpectNothingHeld();
  }
}

// A key may be a link when it has no subkeys and a value name as long as
// the link value's: then its link value must be read. Counts or a link value
// that cannot be read leave it untold.
TEST_F(StoreNamesTest, AKeyThatCannotBeToldFromALinkIsTakenForOne)
{
  struct Fault {
    const char *szCall;
    const char *szSubject;
  };
  const Fault storeFaults[] = {
      {"RegQueryInfoKeyW", "Velmora\\Backup"},
      {"RegQueryValueExW", "Backup [SymbolicLinkValue]"},
  };
  for (const Fault &f : storeFaults) {
    SCOPED_TRACE(f.szCall);
    HardenedMachine(kHardened, kVictim);
    FakeRegSetDword(BACKUP_KEY, "SymbolicLinkValue", 1);  // an ordinary value of that name
    FakeFailCall(f.szCall, f.szSubject, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RUN_REFUSED, RunLevel(LEVEL_INSECURE));
    EXPECT_EQ(TRUST_UNREADABLE, g_nStoreTrust);
    EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "messenger", kAbsent)) << "nothing was read or deleted";
    EXPECT_EQ((DWORD)SERVICE_DISABLED, FakeGetStartType("messenger"));
    ExpectNothingHeld();
  }

  // In a source: not walked into, and the snapshot is not complete.
  const Fault sourceFaults[] = {
      {"RegQueryInfoKeyW", "HKCR\\AIM\\shell"},
      {"RegQueryValueExW", "HKCR\\AIM\\shell [SymbolicLinkValue]"},
  };
  for (const Fault &f : sourceFaults) {
    SCOPED_TRACE(f.szCall);
    HardenedMachine(kHardened, kVictim);
    FakeRegSetDword("HKCR\\AIM\\shell", "SymbolicLinkValue", 1);
    FakeFailCall(f.szCall, f.szSubject, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RUN_PARTIAL, RunLevel(LEVEL_SINGLE));
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\AIM\\shell"));
    ExpectNothingHeld();
  }
}

TEST_F(StoreNamesTest, ADestinationLinkThatCannotBeRemovedMakesTheRunPartial)
{
  HardenedMachine(kHardened, kVictim);
  FakeRegSetString("HKCR\\AIM", "URL Protocol", "");
  FakeRegCreateLink(BACKUP_KEY "\\AIM", kVictimTarget);
  FakeFailCall("NtDeleteKey", "AIM", ERROR_ACCESS_DENIED);
  const std::string szOutside = OutsideTheStore();

  EXPECT_EQ(RUN_PARTIAL, RunLevel(LEVEL_SINGLE));
  EXPECT_EQ(szOutside, OutsideTheStore());
  EXPECT_EQ("HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM", BoxNotes(NOTE_LINK_LEFT));
  ExpectNothingHeld();
}

TEST_F(StoreNamesTest, TheDeleteReachesFiveHundredAndTwelveLevelsBelowItsKeyAndNamesWhereItStopped)
{
  struct DepthCase {
    int cLevels;
    bool bGone;
    int cNotes;
    const char *szLogEnd;  // how the log's line of the note ends: the names left out, then the key
  };
  const DepthCase cases[] = {{512, true, 0, ""}, {513, false, 1, "\\...\\k"}};
  for (const DepthCase &c : cases) {
    SCOPED_TRACE(c.cLevels);
    FreshMachine();
    std::string strKey = "HKLM\\Software\\Planted";
    for (int i = 0; i < c.cLevels; i++)
      strKey += "\\k";
    FakeRegCreateKey(strKey);
    HKEY hSoftware = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &hSoftware));
    ClearNotes();
    EXPECT_EQ(c.bGone ? 1 : 0, DeleteRegKeyTree(hSoftware, "Planted"));
    RegCloseKey(hSoftware);
    EXPECT_EQ(c.bGone, !FakeRegKeyExists("HKLM\\Software\\Planted"));
    std::string strNoted = BoxNotes(NOTE_KEY_NOT_DELETED);
    EXPECT_EQ(c.bGone ? std::string() : std::string("\\k"), strNoted.substr(strNoted.size() < 2 ? 0 : strNoted.size() - 2))
        << "the note ends with the key where the delete stopped: " << strNoted;
    ASSERT_EQ(c.cNotes, g_cNotes);
    std::string strLogged;
    for (int i = 0; i < g_cNotes; i++) {
      static char s_szLine[4096];
      FormatNoteForLog(&g_aNotes[i], s_szLine, sizeof(s_szLine));
      strLogged = s_szLine;
    }
    const std::string strEnd = c.szLogEnd;
    EXPECT_EQ(strEnd, strLogged.substr(strLogged.size() < strEnd.size() ? 0 : strLogged.size() - strEnd.size()))
        << strLogged;
    ExpectNothingHeld();
  }
}

// --- the trust check ------------------------------------------------------------

TEST_F(StoreNamesTest, EveryWriteRightGrantedToAnotherAccountOrTheUserRefusesTheStore)
{
  const char *const aszRights[] = {"0x2",     "0x4",     "0x20",       "0x10000",   "0x40000",
                                   "0x80000", "0x40000000", "0x10000000", "0x2000000"};
  const char *const aszSids[] = {"S-1-5-32-545", "S-1-5-21-1004336348-1177238915-682003330-500"};
  const char *const aszFlags[] = {"", "CIIO"};
  for (const char *szRight : aszRights) {
    for (const char *szSid : aszSids) {
      for (const char *szFlags : aszFlags) {
        const std::string strSddl = std::string(STORE_SDDL "(A;") + szFlags + ";" +
                                    szRight + ";;;" + szSid + ")";
        SCOPED_TRACE(strSddl);
        HardenedMachine(kHardened, kVictim);
        FakeRegSetKeySecurity(BASE_KEY, strSddl);
        EXPECT_EQ(RUN_REFUSED, RunLevel(LEVEL_INSECURE));
        EXPECT_EQ(TRUST_PERMISSIONS, g_nStoreTrust);
        EXPECT_NE(std::string::npos, LastBoxText().find("Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als "
                                                        "Administratoren und SYSTEM \xE4" "ndern."))
            << LastBoxText();
        EXPECT_EQ((DWORD)SERVICE_DISABLED, FakeGetStartType("messenger"));
      }
    }
  }
}

TEST_F(StoreNamesTest, EachRefusalReasonShowsItsOwnText)
{
  struct ReasonCase {
    const char *szName;
    std::function<void()> plant;
    int nTrust;
    const char *szText;
  };
  const ReasonCase cases[] = {
      {"no DACL at all", [] { FakeRegSetKeySecurity(BASE_KEY, "O:BA"); }, TRUST_PERMISSIONS,
       "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern."},
      {"a NULL DACL", [] { FakeRegSetKeySecurity(BASE_KEY, "O:BAD:NO_ACCESS_CONTROL"); }, TRUST_PERMISSIONS,
       "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern."},
      {"an object entry, of reading only", [] {
         FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL "(OA;;KR;;;BU)");
       },
       TRUST_PERMISSIONS,
       "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern."},
      {"a callback entry, of reading only", [] {
         FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL "(XA;;KR;;;BU)");
       },
       TRUST_PERMISSIONS,
       "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern."},
      {"another owner", [] { FakeRegSetKeySecurity(BASE_KEY, "O:S-1-5-21-9-9-9-1001D:P(A;OICI;KA;;;BA)"); },
       TRUST_OWNER, "Dieser Schl\xFC" "ssel geh\xF6" "rt weder den Administratoren noch SYSTEM noch Ihrem Konto."},
      {"an unreadable descriptor", [] { FakeFailCall("RegGetKeySecurity", "Velmora", ERROR_ACCESS_DENIED); },
       TRUST_UNREADABLE, "Die Berechtigungen dieses Schl\xFC" "ssels k\xF6" "nnen nicht gelesen werden."},
      {"a link", [] {
         FakeRegDeleteTree(BASE_KEY);
         FakeRegCreateLink(BASE_KEY, kVictimTarget);
       },
       TRUST_LINK, "Dieser Schl\xFC" "ssel ist eine Verkn\xFC" "pfung auf einen anderen Schl\xFC" "ssel."},
  };
  const char *const aszTexts[] = {
      "Diesen Schl\xFC" "ssel d\xFC" "rfen", "Dieser Schl\xFC" "ssel geh\xF6" "rt",
      "Die Berechtigungen dieses", "Dieser Schl\xFC" "ssel ist eine Verkn\xFC" "pfung"};
  for (const ReasonCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    c.plant();
    EXPECT_EQ(RUN_REFUSED, RunLevel(LEVEL_INSECURE));
    FakeClearFaults();
    EXPECT_EQ(c.nTrust, g_nStoreTrust);
    const std::string strBox = LastBoxText();
    EXPECT_NE(std::string::npos, strBox.find(c.szText)) << strBox;
    int cReasons = 0;
    for (const char *szText : aszTexts)
      cReasons += strBox.find(szText) != std::string::npos;
    EXPECT_EQ(1, cReasons) << "one reason, its own: " << strBox;
  }
}

TEST_F(StoreNamesTest, TheDialogRunOnAStoreOthersMayChangeShowsTheBoxAndNoLevelDialog)
{
  HardenedMachine(kHardened, kVictim);
  FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
  const std::string szStore = FakeRegDump(BASE_KEY);
  FakeScriptDialog(IDD_LEVEL, {Press(IDOK)});

  EXPECT_EQ(0, RunProgram());
  EXPECT_EQ(nullptr, FindDialog(IDD_LEVEL)) << "the level dialog was shown";
  ASSERT_EQ(1u, FakeMessageBoxes().size());
  EXPECT_EQ((UINT)(MB_ICONERROR | MB_OK), FakeMessageBoxes()[0].uType);
  EXPECT_NE(std::string::npos, LastBoxText().find("HKEY_LOCAL_MACHINE\\Software\\Wirp\\Velmora\n"));
  EXPECT_EQ(szStore, FakeRegDump(BASE_KEY));
  EXPECT_EQ((DWORD)SERVICE_DISABLED, FakeGetStartType("messenger"));
  ExpectNothingHeld();
}

}  // namespace
