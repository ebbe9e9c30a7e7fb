// The delete walk while another process changes the tree it deletes, and the
// snapshots it clears before each copy: the delete removes the key it
// emptied and nothing else, and each snapshot is the source of this run.
#include <functional>
#include <string>
#include <vector>

#include "exitcodes.h"
#include "fixture.h"
#include "keycopy.h"
#include "level.h"
#include "notes.h"

namespace {

#define OLE_COPY BACKUP_KEY "\\Ole"
#define VICTIM "HKLM\\Software\\Victim"
#define VICTIM_TARGET "\\Registry\\Machine\\Software\\Victim\\Sub\\Deeper"

class KeyDeleteTest : public VelmoraTest {
 protected:
  // A computer hardened before, its backup holding a record and a copy of
  // Ole with a small tree below Backup\Ole\X; outside the store a victim
  // whose deepest key has no subkeys, so that a delete by name through a
  // link to it would delete it.
  static void BackupWithATree()
  {
    HardenedMachine({{"messenger", SERVICE_DISABLED}}, VICTIM);
    FakeRegSetDword(VICTIM "\\Sub\\Deeper", "Stay", 1);
    FakeRegSetString(OLE_COPY, "EnableDCOM", "Y");
    FakeRegSetDword(OLE_COPY "\\X\\a", "v", 1);
    FakeRegSetDword(OLE_COPY "\\X\\b\\c", "v", 2);
    FakeRegSetDword(OLE_COPY "\\Y", "v", 3);
  }

  // The program run with args and a standard output; the lines of its block.
  static std::vector<std::string> Run(const std::vector<std::string> &args, int nExit)
  {
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeClearStdOutText();
    FakeSetArguments(args);
    EXPECT_EQ(nExit, RunProgram()) << FakeStdOutText();
    return BlockLines(FakeStdOutText());
  }

  static void ExpectLines(const std::vector<std::string> &lines, const std::vector<std::string> &expected)
  {
    for (const std::string &strWanted : expected) {
      bool bFound = false;
      for (const std::string &strLine : lines)
        bFound = bFound || strLine == strWanted;
      EXPECT_TRUE(bFound) << "no line \"" << strWanted << "\" in:\n" << FakeStdOutText();
    }
  }
};

// Another process at work between the emptying of Backup\Ole\X and its
// delete. Renamed away with a link planted at its name (NtRenameKey, XP), or
// deleted and replaced by such a link (the timed race that Windows 2000,
// without a rename, leaves): a delete by name would follow the link and
// delete the victim's deepest key. The delete through the handle removes the
// key it emptied; the link it finds planted in Backup\Ole keeps that key, and
// the backup, and says so; the next undo removes the link itself. A subkey
// added meanwhile keeps the key it was added to, named.
TEST_F(KeyDeleteTest, TheDeleteRemovesOnlyTheKeyItEmptiedWhateverIsPlantedAtItsName)
{
  struct RaceCase {
    const char *szCase;
    std::function<void()> race;
    const char *szStayed;  // the key named as not deleted
    bool bLinkPlanted;     // else X stays as the key it is
  };
  const RaceCase cases[] = {
      {"renamed away, a link planted at its name",
       [] {
         FakeRegRenameKey(OLE_COPY "\\X", "X-away");
         FakeRegCreateLink(OLE_COPY "\\X", VICTIM_TARGET);
       },
       OLE_COPY, true},
      {"deleted by another process, a link planted at its name",
       [] {
         FakeRegDeleteTree(OLE_COPY "\\X");
         FakeRegCreateLink(OLE_COPY "\\X", VICTIM_TARGET);
       },
       OLE_COPY, true},
      {"a subkey added after it was emptied", [] { FakeRegCreateKey(OLE_COPY "\\X\\new"); }, OLE_COPY "\\X", false},
  };
  for (const RaceCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    BackupWithATree();
    const std::string strOutside = OutsideTheStore();
    FakeRegBeforeDelete(OLE_COPY "\\X", c.race);

    std::vector<std::string> lines = Run({"/level:0"}, EXIT_PARTIAL);

    EXPECT_EQ(strOutside, OutsideTheStore()) << "a key outside the store changed";
    ExpectLines(lines, {std::string("not-deleted: ") + c.szStayed, "backup=kept", "outcome=partial exit=1"});
    EXPECT_EQ(std::vector<std::string>{"X"}, FakeRegSubkeys(OLE_COPY)) << "the key emptied (X-away) is gone";
    EXPECT_EQ(c.bLinkPlanted, FakeRegIsLink(OLE_COPY "\\X"));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeRegGetDword(BACKUP_KEY, "messenger", kAbsent)) << "the record is kept";

    // The next undo finds what was planted as it finds a link there before the run.
    lines = Run({"/level:0"}, EXIT_COMPLETE);  // messenger was put back by the first
    EXPECT_EQ(strOutside, OutsideTheStore());
    if (c.bLinkPlanted) {
      ExpectLines(lines, {"link-removed: " OLE_COPY "\\X"});
    }
    ExpectLines(lines, {"backup=deleted"});
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
    ExpectNothingHeld();
  }
}

// Each key the delete deletes is opened for what the delete does with it and
// no more: the link test's query, the enumeration of its subkeys, the delete.
TEST_F(KeyDeleteTest, EveryKeyTheDeleteOpensAsksForQueryEnumerateAndDeleteAlone)
{
  BackupWithATree();
  HKEY hBase = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wirp\\Velmora", 0, KEY_READ, &hBase));
  const size_t cAskedBefore = FakeAccessAsked().size();

  EXPECT_EQ(1, DeleteBackup(hBase));
  RegCloseKey(hBase);

  std::vector<std::string> opened;
  for (size_t i = cAskedBefore; i < FakeAccessAsked().size(); i++) {
    const FakeAccess &access = FakeAccessAsked()[i];
    if (access.strCall != "RegOpenKeyExW")
      continue;
    opened.push_back(access.strSubject);
    EXPECT_EQ((DWORD)(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | DELETE), access.dwAsked) << access.strSubject;
  }
  EXPECT_EQ((std::vector<std::string>{BACKUP_KEY, OLE_COPY, OLE_COPY "\\Y", OLE_COPY "\\X", OLE_COPY "\\X\\b",
                                      OLE_COPY "\\X\\b\\c", OLE_COPY "\\X\\a"}),
            opened);
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

// A subkey whose name holds a zero unit cannot be named whole: under the
// shorter name the delete would open another key, or find none and take the
// subkey for gone. It stays, named for its name, with the keys above it.
TEST_F(KeyDeleteTest, ASubkeyNameHoldingAZeroUnitIsNamedAndKeepsTheKeysAboveIt)
{
  struct ZeroCase {
    const char *szCase;
    bool bShorterNameTaken;  // a key of the name before the zero is there too
  };
  const ZeroCase cases[] = {{"no key of the shorter name", false}, {"a key of the shorter name beside it", true}};
  for (const ZeroCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FreshMachine();
    FakeRegCreateKey(OLE_COPY "\\" + std::string("Z\0tail", 6));
    if (c.bShorterNameTaken)
      FakeRegSetDword(OLE_COPY "\\Z", "v", 1);
    HKEY hBase = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wirp\\Velmora", 0, KEY_READ, &hBase));
    ClearNotes();

    EXPECT_EQ(0, DeleteBackup(hBase));
    RegCloseKey(hBase);

    ASSERT_EQ(1, g_cNotes);
    EXPECT_EQ(NOTE_KEY_NOT_DELETED, g_aNotes[0].nKind);
    EXPECT_EQ(NOTE_REASON_BAD_NAME, g_aNotes[0].nReason) << "the key named is the one with the zero unit";
    EXPECT_EQ((std::vector<std::string>{std::string("Z\0tail", 6)}), FakeRegSubkeys(OLE_COPY));
    ExpectNothingHeld();
  }
}

// A second hardening after the source changed: a value and a subkey
// deleted, a value changed, one added. The snapshot is the source now, with
// nothing of the first run's copy beside it.
TEST_F(KeyDeleteTest, ASecondHardeningLeavesEachSnapshotEqualToItsSourceNow)
{
  FreshMachine();
  FakeRegSetString("HKCR\\telnet", "gone", "deleted before the second run");
  FakeRegSetString("HKCR\\telnet", "changed", "first");
  FakeRegSetDword("HKCR\\telnet\\shell\\old", "v", 1);
  FakeRegSetString("HKCR\\telnet\\shell\\open\\command", "", "telnet.exe");
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");
  FakeRegSetDword("HKLM\\SOFTWARE\\Microsoft\\Ole\\Gone", "v", 2);
  ASSERT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));
  ASSERT_EQ(FakeRegDump("HKCR\\telnet"), FakeRegDump(BACKUP_KEY "\\telnet"));

  FakeRegDeleteTree("HKCR\\telnet\\shell\\old");
  FakeRegDeleteTree("HKLM\\SOFTWARE\\Microsoft\\Ole\\Gone");
  HKEY hTelnet = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, "telnet", 0, KEY_SET_VALUE, &hTelnet));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(hTelnet, WIDE("gone")));
  RegCloseKey(hTelnet);
  FakeRegSetString("HKCR\\telnet", "changed", "second");
  FakeRegSetString("HKCR\\telnet", "added", "new in the second run");
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "N");

  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));

  EXPECT_EQ(FakeRegDump("HKCR\\telnet"), FakeRegDump(BACKUP_KEY "\\telnet"));
  EXPECT_EQ(FakeRegDump("HKLM\\SOFTWARE\\Microsoft\\Ole"), FakeRegDump(BACKUP_KEY "\\Ole"));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\telnet\\shell\\old"));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY "\\telnet", "gone"));
}

// An old copy that cannot be deleted whole is not copied over: what is left
// of it stays as it was, nothing of this run is mixed into it, the source
// is named and the run is partial. The other snapshots are still taken, and
// a link planted at an old copy's name is removed itself and the copy made.
TEST_F(KeyDeleteTest, AnOldCopyThatStaysIsNotCopiedOver)
{
  struct OldCopyCase {
    const char *szCase;
    std::function<void()> fault;
    std::vector<std::string> lines;
  };
  const OldCopyCase cases[] = {
      {"a key of it refuses its delete",
       [] { FakeFailCall("NtDeleteKey", "Backup\\telnet\\Stuck", (DWORD)STATUS_ACCESS_DENIED); },
       {"not-deleted: " BACKUP_KEY "\\telnet\\Stuck error=5", "not-copied: HKCR\\telnet reason=old-copy-kept",
        "outcome=partial exit=1"}},
      {"it cannot be opened",
       [] { FakeFailCall("RegOpenKeyExW", "Backup\\telnet", ERROR_ACCESS_DENIED, 1); },
       {"not-deleted: " BACKUP_KEY "\\telnet", "not-copied: HKCR\\telnet reason=old-copy-kept",
        "outcome=partial exit=1"}},
  };
  for (const OldCopyCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    HardenedMachine({{"messenger", SERVICE_DISABLED}}, VICTIM);
    FakeRegSetString("HKCR\\telnet", "URL Protocol", "");
    FakeRegSetString("HKCR\\gopher", "URL Protocol", "");
    FakeRegSetString(BACKUP_KEY "\\telnet", "older", "first run");
    FakeRegSetDword(BACKUP_KEY "\\telnet\\Stuck", "old", 1);
    FakeRegSetString(BACKUP_KEY "\\gopher", "older", "first run");
    const std::string strOldCopy = FakeRegDump(BACKUP_KEY "\\telnet");
    c.fault();

    std::vector<std::string> lines = Run({"/level:2"}, EXIT_PARTIAL);

    FakeClearFaults();
    ExpectLines(lines, c.lines);
    EXPECT_EQ(strOldCopy, FakeRegDump(BACKUP_KEY "\\telnet")) << "the old copy, as it was";
    EXPECT_EQ(FakeRegDump("HKCR\\gopher"), FakeRegDump(BACKUP_KEY "\\gopher"));
    ExpectNothingHeld();
  }

  HardenedMachine({{"messenger", SERVICE_DISABLED}}, VICTIM);
  FakeRegSetString("HKCR\\telnet", "URL Protocol", "");
  FakeRegCreateLink(BACKUP_KEY "\\telnet", "\\Registry\\Machine\\Software\\Victim");
  const std::string strOutside = OutsideTheStore();
  std::vector<std::string> lines = Run({"/level:2"}, EXIT_COMPLETE);
  ExpectLines(lines, {"link-removed: " BACKUP_KEY "\\telnet"});
  EXPECT_EQ(FakeRegDump("HKCR\\telnet"), FakeRegDump(BACKUP_KEY "\\telnet"));
  EXPECT_EQ(strOutside, OutsideTheStore());
}

}  // namespace
