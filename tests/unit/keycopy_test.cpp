// Key copy, tree delete and the snapshots of the five keys.
#include <string.h>

#include "fixture.h"
#include "keycopy.h"

namespace {

class KeyCopyTest : public VelmoraTest {};

static std::string Deep(const std::string &szRoot, int nLevels)
{
  std::string sz = szRoot;
  for (int i = 1; i <= nLevels; i++)
    sz += "\\L" + std::to_string(i);
  return sz;
}

// Builds a chain nLevels deep below szRoot without going through the logic.
static void PlantDeepTree(const std::string &szRoot, int nLevels)
{
  FakeRegCreateKey(Deep(szRoot, nLevels));
  FakeRegSetDword(Deep(szRoot, nLevels), "Bottom", 1);
}

TEST_F(KeyCopyTest, CopiesValuesAndSubkeysLastIndexFirst)
{
  FakeRegSetString("HKLM\\Src", "Name", "top");
  FakeRegSetDword("HKLM\\Src\\A", "a", 1);
  FakeRegSetDword("HKLM\\Src\\B", "b", 2);
  FakeRegSetDword("HKLM\\Src\\C", "c", 3);
  FakeRegSetDword("HKLM\\Src\\C\\Inner", "i", 4);
  FakeClearLog();

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);

  EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));
  std::vector<std::string> created;
  for (const FakeCall &call : FakeCallsNamed("RegCreateKeyExW"))
    created.push_back(call.strSubject.substr(call.strSubject.rfind('\\') + 1));
  // Each subkey is copied whole, its own subkeys included, before the next.
  EXPECT_EQ((std::vector<std::string>{"Dest", "C", "Inner", "B", "A"}), created);
}

TEST_F(KeyCopyTest, WithoutRecursionOnlyValuesAreCopied)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  FakeRegSetDword("HKLM\\Src\\Sub", "s", 1);
  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 0);
  EXPECT_TRUE(FakeRegValueExists("HKLM\\Dest", "v"));
  EXPECT_TRUE(FakeRegSubkeys("HKLM\\Dest").empty());
}

TEST_F(KeyCopyTest, AnOversizedValueIsLeftOutAndTheRestCopied)
{
  std::vector<BYTE> big(DATA_SIZE + 1, 0x5A);
  std::vector<BYTE> full(DATA_SIZE, 0x33);
  FakeRegSetDword("HKLM\\Src", "before", 1);
  FakeRegSetValue("HKLM\\Src", "big", REG_BINARY, big.data(), (DWORD)big.size());
  FakeRegSetValue("HKLM\\Src", "full", REG_BINARY, full.data(), (DWORD)full.size());
  FakeRegSetDword("HKLM\\Src", "after", 2);
  // What an earlier copy left of the value stays as it was.
  FakeRegSetDword("HKLM\\Dest", "big", 7);

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);

  EXPECT_EQ(7u, FakeRegGetDword("HKLM\\Dest", "big", 0));
  EXPECT_TRUE(FakeRegValueExists("HKLM\\Dest", "before"));
  EXPECT_TRUE(FakeRegValueExists("HKLM\\Dest", "after"));
  DWORD dwType = 0;
  std::vector<BYTE> copied;
  ASSERT_TRUE(FakeRegGetValue("HKLM\\Dest", "full", &dwType, &copied));
  EXPECT_EQ(full, copied) << "a value of exactly 32768 bytes fits";
}

TEST_F(KeyCopyTest, AnOverlongValueNameEndsTheValuesButNotTheSubkeys)
{
  FakeRegSetDword("HKLM\\Src", "first", 1);
  FakeRegSetDword("HKLM\\Src", std::string(NAME_SIZE, 'x'), 2);
  FakeRegSetDword("HKLM\\Src", "last", 3);
  FakeRegSetDword("HKLM\\Src", std::string(NAME_SIZE - 1, 'y'), 4);
  FakeRegSetDword("HKLM\\Src\\Sub", "s", 5);

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);

  EXPECT_EQ((std::vector<std::string>{"first"}), FakeRegValueNames("HKLM\\Dest"));
  EXPECT_EQ(5u, FakeRegGetDword("HKLM\\Dest\\Sub", "s", 0));
}

TEST_F(KeyCopyTest, ASecondCopyRefreshesValuesAndRemovesNothing)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);
  FakeRegSetDword("HKLM\\Src", "v", 2);
  FakeRegSetDword("HKLM\\Dest", "onlyHere", 9);
  FakeRegCreateKey("HKLM\\Dest\\OnlyHereToo");

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);

  EXPECT_EQ(2u, FakeRegGetDword("HKLM\\Dest", "v", 0));
  EXPECT_TRUE(FakeRegValueExists("HKLM\\Dest", "onlyHere"));
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Dest\\OnlyHereToo"));
}

TEST_F(KeyCopyTest, AMissingSourceCreatesNothing)
{
  CopyRegKey(HKEY_CLASSES_ROOT, "AIM", HKEY_LOCAL_MACHINE, "Dest", 1);
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Dest"));
}

TEST_F(KeyCopyTest, FailuresLeaveOutOnlyWhatFailed)
{
  FakeRegSetDword("HKLM\\Src", "ok", 1);
  FakeRegSetDword("HKLM\\Src", "denied", 2);
  FakeRegSetDword("HKLM\\Src\\Locked\\Below", "x", 3);
  FakeRegSetDword("HKLM\\Src\\Open", "y", 4);
  FakeFailCall("RegQueryValueExW", "[denied]", ERROR_ACCESS_DENIED);
  FakeFailCall("RegOpenKeyExW", "Src\\Locked", ERROR_ACCESS_DENIED);
  // A subkey index that cannot be enumerated is skipped, not the end.
  FakeFailCall("RegEnumKeyExW", "HKLM\\Src #2", ERROR_NOT_ENOUGH_MEMORY);
  FakeRegCreateKey("HKLM\\Src\\Skipped");

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);

  EXPECT_EQ((std::vector<std::string>{"ok"}), FakeRegValueNames("HKLM\\Dest"));
  EXPECT_EQ((std::vector<std::string>{"Open"}), FakeRegSubkeys("HKLM\\Dest"));
  EXPECT_EQ(4u, FakeRegGetDword("HKLM\\Dest\\Open", "y", 0));
}

// The copy goes into its destination or nowhere: a destination key that
// cannot be made is never stood in for by the key above it.
TEST_F(KeyCopyTest, ADestinationThatCannotBeMadeGetsNothingAndNeitherDoesItsParent)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  FakeRegCreateKey("HKLM\\Parent");
  FakeFailCall("RegCreateKeyExW", "Parent\\Dest", ERROR_ACCESS_DENIED);

  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Parent\\Dest", 1);

  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Parent\\Dest"));
  EXPECT_TRUE(FakeRegValueNames("HKLM\\Parent").empty()) << "the values went into the parent";
  ExpectNothingHeld();
}

TEST_F(KeyCopyTest, AnUnreadableSubkeyCountCopiesNoSubkeys)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  FakeRegCreateKey("HKLM\\Src\\Sub");
  FakeFailCall("RegQueryInfoKeyW", "", ERROR_ACCESS_DENIED);
  CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1);
  EXPECT_TRUE(FakeRegValueExists("HKLM\\Dest", "v"));
  EXPECT_TRUE(FakeRegSubkeys("HKLM\\Dest").empty());
}

TEST_F(KeyCopyTest, APlantedDeepTreeIsCopiedFiveHundredLevelsAndDeletedWhole)
{
  PlantDeepTree("HKCR\\telnet", 600);
  CopyRegKey(HKEY_CLASSES_ROOT, "telnet", HKEY_LOCAL_MACHINE, "Software\\Copy", 1);

  EXPECT_TRUE(FakeRegKeyExists(Deep("HKLM\\Software\\Copy", 500)));
  EXPECT_FALSE(FakeRegKeyExists(Deep("HKLM\\Software\\Copy", 501)));

  HKEY hSoftware = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &hSoftware));
  DeleteRegKeyTree(hSoftware, "Copy");
  RegCloseKey(hSoftware);
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Copy"));

  // Deeper than the delete reaches, a tree stays whole rather than half gone.
  PlantDeepTree("HKLM\\Software\\Planted", 513);
  hSoftware = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &hSoftware));
  DeleteRegKeyTree(hSoftware, "Planted");
  RegCloseKey(hSoftware);
  EXPECT_TRUE(FakeRegKeyExists(Deep("HKLM\\Software\\Planted", 513)));
}

TEST_F(KeyCopyTest, DeleteRemovesATreeFourLevelsDeep)
{
  FakeRegSetDword("HKLM\\Root\\Gone\\A\\B\\C\\D", "v", 1);
  FakeRegSetDword("HKLM\\Root\\Gone\\A2", "w", 1);
  FakeRegSetDword("HKLM\\Root\\Gone", "top", 1);
  FakeRegCreateKey("HKLM\\Root\\Sibling");
  HKEY hRoot = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Root", 0, KEY_READ, &hRoot));
  EXPECT_EQ(1, DeleteRegKeyTree(hRoot, "Gone"));
  EXPECT_EQ(1, DeleteRegKeyTree(hRoot, "Gone")) << "a key that is not there is gone";
  RegCloseKey(hRoot);
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Root\\Gone"));
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Root\\Sibling"));
}

TEST_F(KeyCopyTest, AKeyThatCannotBeOpenedStaysWithEveryKeyAboveIt)
{
  FakeRegCreateKey("HKLM\\Root\\Gone\\A\\Locked\\Below");
  FakeRegCreateKey("HKLM\\Root\\Gone\\A\\Free");
  FakeRegCreateKey("HKLM\\Root\\Gone\\B");
  FakeFailCall("RegOpenKeyExW", "\\Locked", ERROR_ACCESS_DENIED);
  HKEY hRoot = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Root", 0, KEY_READ, &hRoot));
  EXPECT_EQ(0, DeleteRegKeyTree(hRoot, "Gone"));
  RegCloseKey(hRoot);
  FakeClearFaults();
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Root\\Gone\\A\\Locked\\Below"));
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Root\\Gone\\A\\Free"));
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Root\\Gone\\B"));
}

TEST_F(KeyCopyTest, SnapshotsCopyTheFiveKeysUnderTheBackupKey)
{
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");
  FakeRegSetDword("HKLM\\SOFTWARE\\Microsoft\\Rpc\\Internet", "Ports", 1);
  FakeRegSetString("HKCR\\gopher\\shell\\open\\command", "", "gopher.exe");
  FakeRegSetString("HKCR\\telnet", "URL Protocol", "");
  // No AIM key on this computer.

  StoreScope store;
  EXPECT_EQ(1, SnapshotOleRpcKeys(store.Backup()));
  EXPECT_EQ(1, SnapshotProtocolKeys(store.Backup()));

  EXPECT_EQ((std::vector<std::string>{"gopher", "Ole", "Rpc", "telnet"}), FakeRegSubkeys(BACKUP_KEY));
  EXPECT_EQ(FakeRegDump("HKLM\\SOFTWARE\\Microsoft\\Ole"), FakeRegDump(BACKUP_KEY "\\Ole"));
  EXPECT_EQ(FakeRegDump("HKLM\\SOFTWARE\\Microsoft\\Rpc"), FakeRegDump(BACKUP_KEY "\\Rpc"));
  EXPECT_EQ(FakeRegDump("HKCR\\gopher"), FakeRegDump(BACKUP_KEY "\\gopher"));
  EXPECT_EQ(FakeRegDump("HKCR\\telnet"), FakeRegDump(BACKUP_KEY "\\telnet"));
}

TEST_F(KeyCopyTest, DeleteBackupRemovesRecordsAndSnapshotsButKeepsStatus)
{
  FakeRegSetDword(BASE_KEY, "Status", 2);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeRegSetDword(BACKUP_KEY "\\Ole\\Sub", "v", 1);
  HKEY hBase = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szBaseKey, 0, KEY_READ, &hBase));
  EXPECT_EQ(1, DeleteBackup(hBase));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
  EXPECT_EQ(2u, FakeRegGetDword(BASE_KEY, "Status", 0));

  FakeClearLog();
  EXPECT_EQ(1, DeleteBackup(hBase));  // nothing left: nothing to do
  EXPECT_TRUE(FakeCallsNamed("RegDeleteKeyW").empty());

  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeFailCall("RegOpenKeyExW", "Backup", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(0, DeleteBackup(hBase)) << "an unreadable backup key is not gone";
  EXPECT_TRUE(FakeRegKeyExists(BACKUP_KEY));
  RegCloseKey(hBase);
}

}  // namespace
