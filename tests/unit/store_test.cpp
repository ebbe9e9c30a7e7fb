// The DWORD accessors, the three answers of a record read, and the restart
// mark kept only on a trusted store.
#include <string.h>

#include "fixture.h"
#include "pathdword.h"
#include "store.h"

namespace {

class StoreTest : public VelmoraTest {};

TEST_F(StoreTest, ReadingFromAnAbsentKeyGivesTheDefaultAndCreatesNothing)
{
  EXPECT_EQ(0, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
  EXPECT_EQ(-7, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", -7));
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Wirp"));
}

// A REG_DWORD Velmora could not have written is unreadable, never "no
// record": the hardening may write where there is none.
TEST_F(StoreTest, ARecordOfAnotherSizeIsUnreadableAndAnotherTypeNone)
{
  const BYTE abEight[8] = {2, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char *szCase;
    DWORD dwType;
    DWORD cbData;
    int nRecord;
  } cases[] = {
      {"a REG_DWORD of 0 bytes", REG_DWORD, 0, RECORD_UNREADABLE},
      {"a REG_DWORD of 2 bytes", REG_DWORD, 2, RECORD_UNREADABLE},
      {"a REG_DWORD of 8 bytes", REG_DWORD, 8, RECORD_UNREADABLE},
      {"a REG_BINARY of 4 bytes", REG_BINARY, 4, RECORD_NONE},
      {"a REG_DWORD of 4 bytes", REG_DWORD, 4, RECORD_FOUND},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    FakeRegSetValue(BACKUP_KEY, "spooler", c.dwType, abEight, c.cbData);
    HKEY hBackup = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, BACKUP_KEY + 5, 0, KEY_READ, &hBackup));
    DWORD dwStartType = 0;
    EXPECT_EQ(c.nRecord, ClassifyRecord(hBackup, WIDE("spooler"), &dwStartType));
    RegCloseKey(hBackup);
  }
}

TEST_F(StoreTest, WritingCreatesEveryMissingKeyAndReadsBack)
{
  EXPECT_EQ(1, WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 2));
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Software\\Wirp"));
  EXPECT_EQ(2u, FakeRegGetDword(BASE_KEY, "Status", 99));
  EXPECT_EQ(2, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));

  // An existing key is opened with its other contents untouched.
  FakeRegSetString(BASE_KEY, "Other", "kept");
  EXPECT_EQ(1, WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", (DWORD)-1));
  EXPECT_EQ(-1, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
  EXPECT_TRUE(FakeRegValueExists(BASE_KEY, "Other"));
}

TEST_F(StoreTest, WriteReportsAFailedCreateOrSet)
{
  FakeFailCall("RegCreateKeyExW", "Velmora", ERROR_ACCESS_DENIED);
  EXPECT_EQ(0, WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 1));
  FakeClearFaults();
  FakeFailCall("RegSetValueExW", "Status", ERROR_ACCESS_DENIED);
  EXPECT_EQ(0, WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 1));
  EXPECT_FALSE(FakeRegValueExists(BASE_KEY, "Status"));
}

struct StoredValue {
  const char *szCase;
  DWORD dwType;
  std::vector<BYTE> data;
};

static std::vector<BYTE> Bytes(DWORD dw)
{
  return std::vector<BYTE>((BYTE *)&dw, (BYTE *)&dw + 4);
}

TEST_F(StoreTest, OnlyAFourByteDwordReadsAsAValue)
{
  const StoredValue cases[] = {
      {"REG_SZ holding 2", REG_SZ, {'2', 0}},
      {"REG_BINARY of 4 bytes", REG_BINARY, Bytes(2)},
      {"REG_DWORD of 2 bytes", REG_DWORD, {2, 0}},
      {"REG_DWORD of 8 bytes", REG_DWORD, {2, 0, 0, 0, 0, 0, 0, 0}},
      {"REG_NONE", REG_NONE, {}},
  };
  for (const StoredValue &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeRegSetValue(BASE_KEY, "Status", c.dwType, c.data.data(), (DWORD)c.data.size());
    EXPECT_EQ(0, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
    ExpectNothingHeld();
  }
}

TEST_F(StoreTest, ADeniedReadGivesTheDefault)
{
  FakeRegSetDword(BASE_KEY, "Status", 2);
  FakeFailCall("RegOpenKeyExW", "Velmora", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(0, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
  FakeFailCall("RegQueryValueExW", "Status", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(0, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
  EXPECT_EQ(2, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0));
}

// A record read must tell "nothing recorded" (may be written) from "cannot
// tell" (must not be overwritten).
struct RecordCase {
  const char *szCase;
  void (*pfnSetup)();
  int nAnswer;
  DWORD dwRecord;  // *pdwStartType afterwards: the record when found, else kUntouched
};

// What *pdwStartType holds before the read: a read that finds no record must
// leave it so.
const DWORD kUntouched = 0xBDBDBDBD;

TEST_F(StoreTest, RecordReadTellsNoneFoundAndUnreadableApart)
{
  const RecordCase cases[] = {
      {"no backup key", [] {}, RECORD_NONE, kUntouched},
      {"backup key without the value", [] { FakeRegCreateKey(BACKUP_KEY); }, RECORD_NONE, kUntouched},
      {"a record of 4", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", 4); }, RECORD_FOUND, 4},
      {"a record of 2", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", 2); }, RECORD_FOUND, 2},
      // Numbers Velmora never records: not a record, and not to be replaced.
      {"a REG_DWORD of 0", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", 0); }, RECORD_UNREADABLE, kUntouched},
      {"a REG_DWORD of 1", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", 1); }, RECORD_UNREADABLE, kUntouched},
      {"a REG_DWORD of 7", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", 7); }, RECORD_UNREADABLE, kUntouched},
      {"the nothing-recorded marker", [] { FakeRegSetDword(BACKUP_KEY, "DHCP", kNoStartType); }, RECORD_NONE,
       kUntouched},
      {"a REG_SZ", [] { FakeRegSetString(BACKUP_KEY, "DHCP", "2"); }, RECORD_NONE, kUntouched},
      {"a long REG_SZ (more data)",
       [] { FakeRegSetString(BACKUP_KEY, "DHCP", "a string longer than four bytes"); }, RECORD_NONE, kUntouched},
      {"a REG_BINARY of 4 bytes",
       [] {
         DWORD dw = 3;
         FakeRegSetValue(BACKUP_KEY, "DHCP", REG_BINARY, &dw, 4);
       },
       RECORD_NONE, kUntouched},
      {"a REG_DWORD of 2 bytes",
       [] {
         BYTE ab[2] = {3, 0};
         FakeRegSetValue(BACKUP_KEY, "DHCP", REG_DWORD, ab, 2);
       },
       RECORD_UNREADABLE, kUntouched},
      {"a REG_DWORD of 8 bytes",
       [] {
         BYTE ab[8] = {3};
         FakeRegSetValue(BACKUP_KEY, "DHCP", REG_DWORD, ab, 8);
       },
       RECORD_UNREADABLE, kUntouched},
      {"value read denied",
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("RegQueryValueExW", "[DHCP]", ERROR_ACCESS_DENIED);
       },
       RECORD_UNREADABLE, kUntouched},
      {"out of memory",
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("RegQueryValueExW", "[DHCP]", ERROR_NOT_ENOUGH_MEMORY);
       },
       RECORD_UNREADABLE, kUntouched},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    c.pfnSetup();
    DWORD dwRecord = kUntouched;
    {
      StoreKeys store;
      // Without a backup key the store has none to lend.
      ASSERT_EQ(STORE_OPEN, OpenStore(STORE_CREATE, 0, &store));
      EXPECT_EQ(c.nAnswer, ReadStartTypeRecord(store.hBackup, "DHCP", &dwRecord));
      CloseStore(&store);
    }
    EXPECT_EQ(c.dwRecord, dwRecord);
    ExpectNothingHeld();
  }
}

TEST_F(StoreTest, NoLinkOnThePathIsFollowedByTheAccessors)
{
  FakeRegSetDword("HKLM\\Software\\Elsewhere\\Velmora", "Status", 2);
  FakeRegCreateLink("HKLM\\Software\\Wirp", "\\Registry\\Machine\\Software\\Elsewhere");
  const std::string szElsewhere = FakeRegDump("HKLM\\Software\\Elsewhere");

  EXPECT_EQ(0, ReadDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 0)) << "read through a link";
  EXPECT_EQ(0, WriteDwordValue(HKEY_LOCAL_MACHINE, g_szBaseKey, "Status", 1)) << "written through a link";
  EXPECT_EQ(szElsewhere, FakeRegDump("HKLM\\Software\\Elsewhere"));
  EXPECT_TRUE(FakeRegIsLink("HKLM\\Software\\Wirp"));
}

// "RestartPending" is read, written and cleared only on a base key of
// Velmora's alone, as "Status" is: a key others may change holds no mark a run
// would act on, and nothing is written to it or deleted from it.
TEST_F(StoreTest, TheRestartMarkIsKeptOnlyOnATrustedStore)
{
  FakeRegSetValue(BASE_KEY, "RestartPending", REG_SZ, u"level:2", sizeof(u"level:2"));  // with its zero
  FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
  EXPECT_EQ(1, IsTrustedRestartMark("level:2"));
  EXPECT_EQ(0, IsTrustedRestartMark("level:1"));
  EXPECT_EQ(0, IsTrustedRestartMark("level:2 keep=spooler"));

  FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KA;;;BU)");  // users may change it
  const std::string szBefore = FakeRegDump(BASE_KEY);
  EXPECT_EQ(0, IsTrustedRestartMark("level:2")) << "read from a key others may change";
  EXPECT_EQ(0, WriteTrustedRestartMark("level:1"));
  EXPECT_EQ(0, ClearTrustedRestartMark());
  EXPECT_EQ(szBefore, FakeRegDump(BASE_KEY));
  ExpectNothingHeld();
}

TEST_F(StoreTest, ClearingTheRestartMarkOfAnAbsentStoreCreatesNothing)
{
  EXPECT_EQ(1, ClearTrustedRestartMark());
  EXPECT_EQ(0, IsTrustedRestartMark("level:2"));
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Wirp"));
  EXPECT_EQ(1, WriteTrustedRestartMark("level:2"));
  EXPECT_EQ(1, IsTrustedRestartMark("level:2"));
  EXPECT_EQ(1, ClearTrustedRestartMark());
  EXPECT_FALSE(FakeRegValueExists(BASE_KEY, "RestartPending"));
  ExpectNothingHeld();
}

}  // namespace
