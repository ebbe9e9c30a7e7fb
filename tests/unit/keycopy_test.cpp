// Key copy, tree delete and the snapshots of the five keys.
#include <string.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "keycopy.h"
#include "notes.h"

namespace {

class KeyCopyTest : public VelmoraTest {};

static std::vector<BYTE> Bytes(size_t cb, BYTE bFirst)
{
  std::vector<BYTE> data(cb);
  for (size_t i = 0; i < cb; i++)
    data[i] = (BYTE)(bFirst + i * 7);
  return data;
}

static void PlantBinary(const std::string &strKey, const std::string &strName, const std::vector<BYTE> &data)
{
  FakeRegSetValue(strKey, strName, REG_BINARY, data.data(), (DWORD)data.size());
}

// Every value the copy can read arrives whole and byte for byte; what it
// cannot is named (and the copy answers 0), and the values and keys after it
// are still copied. The source is never changed.
TEST_F(KeyCopyTest, EveryValueIsCopiedWholeOrNamed)
{
  const BYTE abAbc[] = {'a', 0, 'b', 0, 'c', 0};
  const BYTE abInnerZero[] = {'a', 0, 0, 0, 'b', 0};
  const BYTE abMulti[] = {'x', 0, 0, 0, 'y', 0};
  struct CopyCase {
    const char *szCase;
    std::function<void()> plant;
    int nResult;
    std::vector<std::string> notes;
    std::vector<std::string> copied;  // values of HKLM\\Dest that must equal the source's; empty: the whole dump
    std::vector<std::string> absent;  // values of HKLM\\Dest that must not be there
  };
  const std::vector<CopyCase> cases = {
      {"value names of 1,023, 1,024 and 16,383 units, each followed by another value",
       [] {
         FakeRegSetDword("HKLM\\Src", std::string(1023, 'a'), 1);
         FakeRegSetDword("HKLM\\Src", "after1023", 2);
         FakeRegSetDword("HKLM\\Src", std::string(1024, 'b'), 3);
         FakeRegSetDword("HKLM\\Src", "after1024", 4);
         FakeRegSetDword("HKLM\\Src", std::string(16383, 'c'), 5);
         FakeRegSetDword("HKLM\\Src", "after16383", 6);
         FakeRegSetDword("HKLM\\Src\\Sub", "s", 7);
       },
       1, {}, {}, {}},
      {"a name of 16,384 units (the registry refuses one): named, the values after it copied",
       [] {
         FakeRegSetDword("HKLM\\Src", "before", 1);
         FakeRegSetDword("HKLM\\Src", std::string(16384, 'x'), 2);
         FakeRegSetDword("HKLM\\Src", "after", 3);
       },
       0, {"HKLM\\Src value=? reason=name-too-long"}, {"before", "after"}, {std::string(16384, 'x')}},
      {"values of 32,768, 32,769 and 1,000,000 bytes",
       [] {
         PlantBinary("HKLM\\Src", "full", Bytes(32768, 1));
         PlantBinary("HKLM\\Src", "over", Bytes(32769, 2));
         PlantBinary("HKLM\\Src", "huge", Bytes(1000000, 3));
         FakeRegSetDword("HKLM\\Src", "after", 4);
       },
       1, {}, {}, {}},
      {"strings stored without their terminator",
       [&] {
         FakeRegSetValue("HKLM\\Src", "abc", REG_SZ, abAbc, sizeof(abAbc));
         FakeRegSetValue("HKLM\\Src", "inner zero", REG_SZ, abInnerZero, sizeof(abInnerZero));
         FakeRegSetValue("HKLM\\Src", "expand", REG_EXPAND_SZ, abAbc, sizeof(abAbc));
         FakeRegSetValue("HKLM\\Src", "multi", REG_MULTI_SZ, abMulti, sizeof(abMulti));
         FakeRegSetValue("HKLM\\Src", "odd", REG_SZ, abAbc, 5);
       },
       1, {}, {}, {}},
      {"a failing RegSetValueExW", [] {
         FakeRegSetDword("HKLM\\Src", "v", 1);
         FakeRegSetDword("HKLM\\Src", "w", 2);
         FakeFailCall("RegSetValueExW", "[v]", ERROR_ACCESS_DENIED);
       },
       0, {"HKLM\\Src value=v reason=unwritable error=5"}, {"w"}, {"v"}},
      {"a failing enumeration: the key's values end there, named; its subkeys are copied", [] {
         FakeRegSetDword("HKLM\\Src", "v0", 1);
         FakeRegSetDword("HKLM\\Src", "v1", 2);
         FakeRegSetDword("HKLM\\Src", "v2", 3);
         FakeRegSetDword("HKLM\\Src\\Sub", "s", 4);
         FakeFailCall("RegEnumValueW", "HKLM\\Src #1", ERROR_NOT_ENOUGH_MEMORY);
       },
       0, {"HKLM\\Src reason=unreadable error=8"}, {"v0"}, {"v1", "v2"}},
      {"a failed allocation for a large value: named, the rest copied", [] {
         PlantBinary("HKLM\\Src", "huge", Bytes(40000, 5));
         FakeRegSetDword("HKLM\\Src", "after", 2);
         FakeFailCall("LocalAlloc", "40002", ERROR_NOT_ENOUGH_MEMORY);
       },
       0, {"HKLM\\Src value=? reason=unreadable error=8"}, {"after"}, {"huge"}},
      {"a counted value name with a zero unit: named, the shorter name copied as itself", [] {
         FakeRegSetDword("HKLM\\Src", "HidServ", 1);
         FakeRegSetDword("HKLM\\Src", std::string("HidServ\0", 8), 2);
       },
       0, {"HKLM\\Src value=HidServ\\u0000 reason=bad-name"}, {"HidServ"}, {std::string("HidServ\0", 8)}},
  };
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    ClearNotes();
    c.plant();
    const std::string strSource = FakeRegDump("HKLM\\Src");

    EXPECT_EQ(c.nResult, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
    FakeClearFaults();
    EXPECT_EQ(c.notes, LoggedNotes());
    EXPECT_EQ(strSource, FakeRegDump("HKLM\\Src")) << "the source changed";
    if (c.copied.empty()) {
      EXPECT_EQ(strSource, FakeRegDump("HKLM\\Dest"));
    }
    for (const std::string &strName : c.copied) {
      DWORD dwSourceType = 0, dwCopyType = 0;
      std::vector<BYTE> source, copy;
      ASSERT_TRUE(FakeRegGetValue("HKLM\\Src", strName, &dwSourceType, &source));
      EXPECT_TRUE(FakeRegGetValue("HKLM\\Dest", strName, &dwCopyType, &copy)) << strName;
      EXPECT_EQ(dwSourceType, dwCopyType);
      EXPECT_EQ(source, copy) << strName.substr(0, 40);
    }
    for (const std::string &strName : c.absent)
      EXPECT_FALSE(FakeRegValueExists("HKLM\\Dest", strName)) << strName.substr(0, 40);
    ExpectNothingHeld();
  }
}

// Every key that cannot be read, told from a link or written is named with
// its reason, and the copy answers 0; its siblings are still copied.
TEST_F(KeyCopyTest, EveryKeyLeftOutIsNamed)
{
  struct KeyCase {
    const char *szCase;
    std::function<void()> plant;
    std::vector<std::string> notes;
    std::vector<std::string> destKeys;  // the subkeys of HKLM\\Dest afterwards
  };
  const std::vector<KeyCase> cases = {
      {"a source subkey denying read", [] { FakeFailCall("RegOpenKeyExW", "Src\\Locked", ERROR_ACCESS_DENIED); },
       {"HKLM\\Src\\Locked reason=denied error=5"}, {"Open"}},
      {"a link denying read",
       [] {
         FakeRegCreateLink("HKLM\\Src\\Locked\\L", "\\Registry\\Machine\\Victim");
         FakeFailCall("RegOpenKeyExW", "Locked\\L", ERROR_ACCESS_DENIED);
       },
       {"HKLM\\Src\\Locked\\L reason=denied error=5"}, {"Locked", "Open"}},
      {"a link whose subkey count cannot be read: a link, fail closed",
       [] {
         FakeRegCreateLink("HKLM\\Src\\Locked\\L", "\\Registry\\Machine\\Victim");
         FakeFailCall("RegQueryInfoKeyW", "Locked\\L", ERROR_ACCESS_DENIED);
       },
       {"HKLM\\Src\\Locked\\L reason=unreadable error=5"}, {"Locked", "Open"}},
      {"a subkey that may be a link and cannot be told from one", [] {
         FakeRegSetDword("HKLM\\Src\\Locked", "SymbolicLinkValue", 7);  // an ordinary value of that name
         FakeFailCall("RegQueryValueExW", "Src\\Locked [SymbolicLinkValue]", ERROR_ACCESS_DENIED);
       },
       {"HKLM\\Src\\Locked reason=unreadable error=5"}, {"Open"}},
      {"a source subkey whose counts cannot be read", [] { FakeFailCall("RegQueryInfoKeyW", "Src\\Open", ERROR_ACCESS_DENIED); },
       {"HKLM\\Src\\Open reason=unreadable error=5"}, {"Locked"}},
      {"a failing subkey enumeration: the key's subkeys end there", [] {
         FakeFailCall("RegEnumKeyExW", "HKLM\\Src #0", ERROR_NOT_ENOUGH_MEMORY);
       },
       {"HKLM\\Src reason=unreadable error=8"}, {"Open"}},
      {"a subkey enumeration failing at the first name taken: none after it is copied", [] {
         FakeFailCall("RegEnumKeyExW", "HKLM\\Src #1", ERROR_NOT_ENOUGH_MEMORY);
       },
       {"HKLM\\Src reason=unreadable error=8"}, {}},
      {"a subkey name of 256 units, longer than a key name can be: named, its siblings copied",
       [] { FakeRegSetDword("HKLM\\Src\\" + std::string(256, 'n'), "z", 9); },
       {"HKLM\\Src reason=name-too-long"}, {"Locked", "Open"}},
      {"a destination key denying write", [] {
         FakeRegCreateKey("HKLM\\Dest\\Locked");
         FakeFailCall("RegOpenKeyExW", "Dest\\Locked", ERROR_ACCESS_DENIED);
       },
       {"HKLM\\Src\\Locked reason=unwritable error=5"}, {"Locked", "Open"}},
      {"a destination key that cannot be made", [] {
         FakeFailCall("RegCreateKeyExW", "Dest\\Locked", ERROR_ACCESS_DENIED);
       },
       {"HKLM\\Src\\Locked reason=unwritable error=5"}, {"Open"}},
      {"a counted subkey name with a zero unit", [] { FakeRegSetDword(std::string("HKLM\\Src\\Open\0x", 15), "z", 9); },
       {"HKLM\\Src\\Open\\u0000x reason=bad-name"}, {"Locked", "Open"}},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    ClearNotes();
    FakeRegSetDword("HKLM\\Src", "v", 1);
    FakeRegSetDword("HKLM\\Src\\Locked", "secret", 2);
    FakeRegSetDword("HKLM\\Src\\Open", "y", 3);
    FakeRegSetDword("HKLM\\Victim", "target", 4);
    c.plant();
    const std::string strOutside = FakeRegDump("HKLM\\Src") + FakeRegDump("HKLM\\Victim");

    EXPECT_EQ(0, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
    FakeClearFaults();
    EXPECT_EQ(c.notes, LoggedNotes());
    EXPECT_EQ(c.destKeys, FakeRegSubkeys("HKLM\\Dest"));
    if (std::find(c.destKeys.begin(), c.destKeys.end(), "Locked") == c.destKeys.end()) {
      EXPECT_FALSE(FakeRegValueExists("HKLM\\Dest\\Locked", "secret"));
    }
    EXPECT_FALSE(FakeRegKeyExists("HKLM\\Dest\\Locked\\L")) << "the link's target was copied";
    EXPECT_EQ(1u, FakeRegGetDword("HKLM\\Dest", "v", 0));
    EXPECT_EQ(strOutside, FakeRegDump("HKLM\\Src") + FakeRegDump("HKLM\\Victim")) << "a source changed";
    ExpectNothingHeld();
  }
}

// A source key is opened with the two rights a copy reads with: a key that
// grants only those (and whose subkey grants only those) is copied whole.
TEST_F(KeyCopyTest, AKeyGrantingOnlyQueryAndEnumerateIsCopiedWhole)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  FakeRegSetDword("HKLM\\Src\\Narrow", "n", 2);
  FakeRegSetDword("HKLM\\Src\\Narrow\\Below", "b", 3);
  // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS and nothing else, not even for the owner.
  FakeRegSetKeySecurity("HKLM\\Src\\Narrow", "O:SYD:P(A;;0x9;;;BA)");
  FakeRegSetKeySecurity("HKLM\\Src\\Narrow\\Below", "O:SYD:P(A;;0x9;;;BA)");
  FakeRegSetKeySecurity("HKLM\\Src", "O:SYD:P(A;;0x9;;;BA)");
  ClearNotes();

  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_TRUE(LoggedNotes().empty());
  EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));
  ExpectNothingHeld();
}

// A value larger than what is left of the data budget ends the copy there:
// neither it nor any value or key after it is copied, and the budget is named.
TEST_F(KeyCopyTest, AValueLargerThanTheBudgetLeftEndsTheCopy)
{
  PlantBinary("HKLM\\Src", "first", Bytes(10u * 1024 * 1024, 1));
  PlantBinary("HKLM\\Src", "over", Bytes(7u * 1024 * 1024, 2));
  FakeRegSetDword("HKLM\\Src", "after", 3);
  FakeRegSetDword("HKLM\\Src\\Sub", "s", 4);
  ClearNotes();

  EXPECT_EQ(0, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_EQ((std::vector<std::string>{"HKLM\\Src reason=budget"}), LoggedNotes());
  EXPECT_EQ((std::vector<std::string>{"first"}), FakeRegValueNames("HKLM\\Dest"));
  EXPECT_TRUE(FakeRegSubkeys("HKLM\\Dest").empty());
  ExpectNothingHeld();
}

// A copy whose first data buffer cannot be allocated copies nothing, names
// its source and is no whole copy.
TEST_F(KeyCopyTest, AFirstBufferThatCannotBeAllocatedIsNamed)
{
  FakeRegSetDword("HKLM\\Src", "v", 1);
  FakeRegSetDword("HKLM\\Src\\Sub", "s", 2);
  FakeFailCall("LocalAlloc", "32770", ERROR_NOT_ENOUGH_MEMORY, 1);
  ClearNotes();

  EXPECT_EQ(0, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_EQ(1u, FakeFaultsStruck());
  EXPECT_EQ((std::vector<std::string>{"HKLM\\Src reason=unreadable error=8"}), LoggedNotes());
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Dest"));
  ExpectNothingHeld();
}

// A source root that exists but cannot be opened is named; an absent one is
// no snapshot and no note.
TEST_F(KeyCopyTest, ASourceRootThatCannotBeOpenedIsNamedAndAnAbsentOneIsNot)
{
  // Not opened, or its counts not read: nothing of it is copied.
  const std::pair<const char *, const char *> faults[] = {
      {"RegOpenKeyExW", "HKCR\\telnet reason=denied error=5"},
      {"RegQueryInfoKeyW", "HKCR\\telnet reason=unreadable error=5"},
  };
  FakeRegSetDword("HKCR\\telnet", "v", 1);
  for (const auto &fault : faults) {
    SCOPED_TRACE(fault.first);
    ClearNotes();
    FakeFailCall(fault.first, "HKCR\\telnet", ERROR_ACCESS_DENIED);
    EXPECT_EQ(0, CopyRegKey(HKEY_CLASSES_ROOT, "telnet", HKEY_LOCAL_MACHINE, "Dest", 1));
    EXPECT_EQ((std::vector<std::string>{fault.second}), LoggedNotes());
    EXPECT_FALSE(FakeRegKeyExists("HKLM\\Dest"));
    FakeClearFaults();
  }

  ClearNotes();
  EXPECT_EQ(1, CopyRegKey(HKEY_CLASSES_ROOT, "AIM", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_TRUE(LoggedNotes().empty());
  ExpectNothingHeld();
}

// A key holding a SymbolicLinkValue of another type is an ordinary key.
TEST_F(KeyCopyTest, ASymbolicLinkValueOfAnotherTypeIsNoLink)
{
  ClearNotes();
  FakeRegSetString("HKLM\\Src\\Plain", "SymbolicLinkValue", "\\Registry\\Machine\\Victim");
  FakeRegSetDword("HKLM\\Src\\Plain", "kept", 1);
  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));
  EXPECT_TRUE(LoggedNotes().empty());
}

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
  EXPECT_TRUE(FakeCallsNamed("NtDeleteKey").empty());

  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeFailCall("RegOpenKeyExW", "Backup", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(0, DeleteBackup(hBase)) << "an unreadable backup key is not gone";
  EXPECT_TRUE(FakeRegKeyExists(BACKUP_KEY));
  RegCloseKey(hBase);
}

}  // namespace
