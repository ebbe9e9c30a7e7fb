// Each key's copy is one moment of that key, while another process writes
// the source in the middle of the copy (an action at a named call, fake.h).
#include <functional>

#include "fixture.h"
#include "keycopy.h"
#include "notes.h"

namespace {

class KeyMomentTest : public VelmoraTest {};

static std::string Numbered(const char *szPrefix, int n)
{
  char sz[32];
  snprintf(sz, sizeof(sz), "%s%02d", szPrefix, n);
  return sz;
}

// A source of 40 values, 30 subkeys and one subkey below those: enough that
// an enumeration by index shifts past an entry when one comes or goes.
static void PlantWideSource()
{
  for (int i = 0; i < 40; i++)
    FakeRegSetDword("HKLM\\Src", Numbered("v", i), (DWORD)i);
  for (int i = 0; i < 30; i++)
    FakeRegSetDword("HKLM\\Src\\" + Numbered("k", i), "n", (DWORD)i);
  FakeRegSetDword("HKLM\\Src\\k10\\Inner", "i", 1);
}

// Whatever changes in the middle of the copy, the copy equals the source as
// it is afterwards: no untouched entry is dropped, no deleted one stays, and
// nothing is named.
TEST_F(KeyMomentTest, ASourceChangedMidCopyIsCopiedAsItsFinalState)
{
  struct RaceCase {
    const char *szCase;
    const char *szCall;
    const char *szSubject;  // the call the change comes at
    std::function<void()> change;
  };
  const std::vector<RaceCase> cases = {
      {"a subkey added while the subkey names are taken", "RegEnumKeyExW", "HKLM\\Src #15",
       [] { FakeRegCreateKey("HKLM\\Src\\k07a"); }},
      {"a subkey deleted while the subkey names are taken", "RegEnumKeyExW", "HKLM\\Src #20",
       [] { FakeRegDeleteTree("HKLM\\Src\\k25"); }},
      {"a value deleted while the values are read", "RegEnumValueW", "HKLM\\Src #20",
       [] { FakeRegDeleteValue("HKLM\\Src", "v05"); }},
      {"a value added and one changed while the values are read", "RegEnumValueW", "HKLM\\Src #30",
       [] {
         FakeRegSetDword("HKLM\\Src", "v03", 333);
         FakeRegSetDword("HKLM\\Src", "new", 7);
       }},
      // The first count is the open's; the next one is the time read again.
      {"a subkey added while the parent's time is read again", "RegQueryInfoKeyW", "HKLM\\Src",
       [] { FakeOnCall("RegQueryInfoKeyW", "HKLM\\Src", [] { FakeRegCreateKey("HKLM\\Src\\k00a"); }); }},
      // The parent's time stays: only the subkey's own check sees these.
      {"a value of a subkey changed after it was read", "RegEnumKeyExW", "HKLM\\Src\\k10 #0",
       [] { FakeRegSetDword("HKLM\\Src\\k10", "n", 1010); }},
      {"a subkey of a subkey added while its names are taken", "RegEnumKeyExW", "HKLM\\Src\\k10 #0",
       [] { FakeRegCreateKey("HKLM\\Src\\k10\\Another"); }},
  };
  for (const RaceCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    ClearNotes();
    PlantWideSource();
    FakeOnCall(c.szCall, c.szSubject, c.change);

    EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
    EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));
    EXPECT_TRUE(LoggedNotes().empty());
    ExpectNothingHeld();
  }
}

// A key that changes at every reading is copied as far as it was read last,
// named, and makes the copy partial; its siblings are copied whole.
TEST_F(KeyMomentTest, AKeyThatKeepsChangingIsNamedAfterThreeReadings)
{
  DWORD dwTick = 0;

  FakeRegSetDword("HKLM\\Src\\Busy", "tick", 0);
  FakeRegSetDword("HKLM\\Src\\Busy\\Below", "b", 1);
  FakeRegSetDword("HKLM\\Src\\Calm", "c", 2);
  FakeOnCall("RegEnumValueW", "HKLM\\Src\\Busy #0", [&] { FakeRegSetDword("HKLM\\Src\\Busy", "tick", ++dwTick); }, 0);
  ClearNotes();

  EXPECT_EQ(0, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_EQ((std::vector<std::string>{"HKLM\\Src\\Busy reason=changing"}), LoggedNotes());
  EXPECT_EQ(3u, dwTick) << "readings of the busy key";
  EXPECT_EQ(FakeRegDump("HKLM\\Src\\Calm"), FakeRegDump("HKLM\\Dest\\Calm"));
  EXPECT_EQ(FakeRegDump("HKLM\\Src\\Busy\\Below"), FakeRegDump("HKLM\\Dest\\Busy\\Below"));
  ExpectNothingHeld();
}

// In a level run the busy key makes the run partial, and the log names it.
TEST_F(KeyMomentTest, AKeyThatKeepsChangingMakesTheSnapshotPartial)
{
  DWORD dwTick = 0;

  FakeRegSetString("HKCR\\gopher\\shell\\open\\command", "", "gopher.exe");
  FakeRegSetDword("HKCR\\telnet", "EditFlags", 2);
  FakeOnCall("RegEnumValueW", "HKCR\\gopher\\shell\\open\\command #0",
             [&] { FakeRegSetDword("HKCR\\gopher\\shell\\open\\command", "tick", ++dwTick); }, 0);
  ClearNotes();
  {
    StoreScope store;
    EXPECT_EQ(0, SnapshotProtocolKeys(store.Backup()));
  }
  EXPECT_EQ((std::vector<std::string>{"HKCR\\gopher\\shell\\open\\command reason=changing"}), LoggedNotes());
  EXPECT_EQ(FakeRegDump("HKCR\\telnet"), FakeRegDump(BACKUP_KEY "\\telnet"));
  ExpectNothingHeld();
}

// The budget counts what the copy holds in the end: a key read twice does
// not count its values twice.
TEST_F(KeyMomentTest, AKeyReadAgainCountsItsDataOnceAgainstTheBudget)
{
  std::vector<BYTE> tenMiB(10u * 1024 * 1024, 0x5A);

  FakeRegSetValue("HKLM\\Src", "big", REG_BINARY, tenMiB.data(), (DWORD)tenMiB.size());
  FakeRegSetDword("HKLM\\Src\\Sub", "s", 1);
  FakeOnCall("RegEnumKeyExW", "HKLM\\Src #0", [] { FakeRegSetDword("HKLM\\Src", "small", 2); });
  ClearNotes();

  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_TRUE(LoggedNotes().empty());
  EXPECT_EQ(2u, FakeRegGetDword("HKLM\\Dest", "small", 0));
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Dest\\Sub"));
  ExpectNothingHeld();
}

static size_t CallsOn(const char *szCall, const std::string &strSubject)
{
  size_t c = 0;
  for (const FakeCall &call : FakeCallsNamed(szCall))
    c += call.strSubject == strSubject;
  return c;
}

// Two writes within one step of the clock share a time: a key last written
// in the step its reading begins in proves nothing by an unchanged time. The
// copy waits a step and reads the time again before it reads the key; a key
// written a step before is read at once.
TEST_F(KeyMomentTest, ATimeWithinTheCurrentStepIsReadAgainAfterTheStep)
{
  HKEY hSrc = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Src", 0, NULL, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, NULL, &hSrc, NULL));
  const DWORD dwOne = 1;
  // Written by a call: the clock has not moved on since.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(hSrc, "first", 0, REG_DWORD, (const BYTE *)&dwOne, 4));
  // A second write in the same step while the values are read: its time is
  // the first one's unless the reading began a step later.
  FakeOnCall("RegEnumValueW", "HKLM\\Src #0", [&] {
    const DWORD dwTwo = 2;
    RegSetValueExA(hSrc, "second", 0, REG_DWORD, (const BYTE *)&dwTwo, 4);
  });
  FakeClearLog();

  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));

  // Written in this step, unchanged since: a step's sleep, and its time read
  // at the open, after the sleep and after the reading.
  FakeRegDeleteTree("HKLM\\Dest");
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(hSrc, "third", 0, REG_DWORD, (const BYTE *)&dwOne, 4));
  RegCloseKey(hSrc);
  FakeClearLog();
  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  ASSERT_EQ(1u, FakeCallsNamed("Sleep").size());
  EXPECT_EQ("16", FakeCallsNamed("Sleep")[0].strSubject) << "a step of 15.6 ms, rounded up";
  EXPECT_EQ(3u, CallsOn("RegQueryInfoKeyW", "HKLM\\Src"));

  // Written a step before the copy: its time is read at the open and after.
  FakeRegDeleteTree("HKLM\\Dest");
  FakeAdvanceSystemTime(156000);
  FakeClearLog();
  EXPECT_EQ(1, CopyRegKey(HKEY_LOCAL_MACHINE, "Src", HKEY_LOCAL_MACHINE, "Dest", 1));
  EXPECT_TRUE(FakeCallsNamed("Sleep").empty());
  EXPECT_EQ(2u, CallsOn("RegQueryInfoKeyW", "HKLM\\Src"));
  EXPECT_EQ(FakeRegDump("HKLM\\Src"), FakeRegDump("HKLM\\Dest"));
  ExpectNothingHeld();
}

// The host registry's times, as the copy relies on them: a change of a key's
// values or of its own subkey list stamps that key, never its parent for a
// change below.
TEST_F(KeyMomentTest, TheHostRegistryStampsTheKeyThatChanged)
{
  FakeRegSetDword("HKLM\\Top\\Mid\\Low", "v", 1);
  const uint64_t ullTop = FakeRegLastWriteTime("HKLM\\Top");
  const uint64_t ullMid = FakeRegLastWriteTime("HKLM\\Top\\Mid");

  FakeRegSetDword("HKLM\\Top\\Mid\\Low", "v", 2);
  EXPECT_EQ(ullMid, FakeRegLastWriteTime("HKLM\\Top\\Mid")) << "a value below a subkey";
  FakeRegCreateKey("HKLM\\Top\\Mid\\Low2");
  EXPECT_LT(ullMid, FakeRegLastWriteTime("HKLM\\Top\\Mid")) << "a subkey added";
  EXPECT_EQ(ullTop, FakeRegLastWriteTime("HKLM\\Top")) << "a subkey added below a subkey";

  HKEY hTop = NULL;
  FILETIME ftQueried = {0, 0};
  FILETIME ftEnumerated = {0, 0};
  char szName[16];
  DWORD cchName = sizeof(szName);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Top", 0, KEY_READ, &hTop));
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(hTop, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                            &ftQueried));
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(hTop, 0, szName, &cchName, NULL, NULL, NULL, &ftEnumerated));
  RegCloseKey(hTop);
  EXPECT_EQ(ullTop, (uint64_t)ftQueried.dwHighDateTime << 32 | ftQueried.dwLowDateTime);
  EXPECT_EQ(FakeRegLastWriteTime("HKLM\\Top\\Mid"),
            (uint64_t)ftEnumerated.dwHighDateTime << 32 | ftEnumerated.dwLowDateTime);

  // The clock reads the same within a step and moves with Sleep.
  FILETIME ftBefore = {0, 0};
  FILETIME ftAfter = {0, 0};
  GetSystemTimeAsFileTime(&ftBefore);
  FakeAdvanceSystemTime(155999);
  GetSystemTimeAsFileTime(&ftAfter);
  EXPECT_EQ(ftBefore.dwLowDateTime, ftAfter.dwLowDateTime);
  Sleep(1);
  GetSystemTimeAsFileTime(&ftAfter);
  EXPECT_NE(ftBefore.dwLowDateTime, ftAfter.dwLowDateTime);
}

}  // namespace
