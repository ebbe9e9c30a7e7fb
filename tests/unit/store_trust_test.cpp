// A store that someone other than Velmora wrote to, or could write to: links
// planted in it or in a snapshot source, values that are no records, keys
// others may change. Each case has one defined outcome, and in none is
// anything outside the store written or deleted.
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "pathdword.h"
#include "keycopy.h"
#include "level.h"
#include "notes.h"
#include "resource.h"
#include "sequence.h"
#include "store.h"
#include "trust.h"

namespace {

const char kVictim[] = "HKLM\\Software\\Victim";
const char kVictimTarget[] = "\\Registry\\Machine\\Software\\Victim";
const char kOle[] = "HKLM\\SOFTWARE\\Microsoft\\Ole";
const char kOleTarget[] = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Ole";

// Hardened at level 2 before: messenger changed from 2 to 4 and recorded,
// spooler on demand.
const StartTypes kHardened = {{"messenger", SERVICE_DISABLED}, {"spooler", SERVICE_DEMAND_START}};

class StoreTrustTest : public VelmoraTest {};

// --- links ------------------------------------------------------------------------

struct LinkCase {
  const char *szName;
  std::function<void()> plant;
  int nLevel;
  int nOutcome;
  StartTypes startTypes;      // afterwards
  bool bBackupKept;
  int nNoteKind;              // the list that names szNoted
  const char *szNoted;
  std::function<void()> expect;  // what else must hold afterwards
};

TEST_F(StoreTrustTest, LinksAreNeverFollowedAndOnlyThoseInTheStoreAreRemoved)
{
  const LinkCase cases[] = {
      {.szName = "a link below Backup to a victim: the undo removes the link, not the victim",
       .plant = [] { FakeRegCreateLink(BACKUP_KEY "\\Evil", kVictimTarget); },
       .nLevel = LEVEL_INSECURE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 2}},
       .bBackupKept = false,
       .nNoteKind = NOTE_LINK_REMOVED,
       .szNoted = "HKLM\\Software\\Wirp\\Velmora\\Backup\\Evil",
       .expect = [] { EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\Evil")); }},
      {.szName = "a link deep in a snapshot copy: removed with the backup",
       .plant = [] { FakeRegCreateLink(BACKUP_KEY "\\Ole\\Sub\\Evil", kVictimTarget); },
       .nLevel = LEVEL_INSECURE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 2}},
       .bBackupKept = false,
       .nNoteKind = NOTE_LINK_REMOVED,
       .szNoted = "HKLM\\Software\\Wirp\\Velmora\\Backup\\Ole\\Sub\\Evil",
       .expect = [] {}},
      {.szName = "a link that cannot be removed: the backup stays and the link is named",
       .plant =
           [] {
             FakeRegCreateLink(BACKUP_KEY "\\Evil", kVictimTarget);
             FakeFailCall("NtDeleteKey", "Evil", ERROR_ACCESS_DENIED);
           },
       .nLevel = LEVEL_INSECURE,
       .nOutcome = RUN_PARTIAL,
       .startTypes = {{"messenger", 2}},
       .bBackupKept = true,
       .nNoteKind = NOTE_LINK_LEFT,
       .szNoted = "HKLM\\Software\\Wirp\\Velmora\\Backup\\Evil",
       .expect = [] { EXPECT_TRUE(FakeRegIsLink(BACKUP_KEY "\\Evil")); }},
      {.szName = "the snapshot destination Backup\\AIM a link: removed, the copy made in a key of its own",
       .plant =
           [] {
             FakeRegSetString("HKCR\\AIM", "URL Protocol", "");
             FakeRegCreateLink(BACKUP_KEY "\\AIM", kVictimTarget);
           },
       .nLevel = LEVEL_SINGLE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 4}, {"spooler", 2}},
       .bBackupKept = true,
       .nNoteKind = NOTE_LINK_REMOVED,
       .szNoted = "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM",
       .expect =
           [] {
             EXPECT_FALSE(FakeRegIsLink(BACKUP_KEY "\\AIM"));
             EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY "\\AIM", "URL Protocol"));
           }},
      {.szName = "a link inside a source: left out and named, the rest copied",
       .plant =
           [] {
             FakeRegSetString("HKCR\\AIM", "URL Protocol", "");
             FakeRegCreateLink("HKCR\\AIM\\shell", kVictimTarget);
           },
       .nLevel = LEVEL_SINGLE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 4}, {"spooler", 2}},
       .bBackupKept = true,
       .nNoteKind = NOTE_KEY_NOT_COPIED,
       .szNoted = "HKCR\\AIM\\shell (Verkn\xFCpfung, nicht verfolgt)",
       .expect =
           [] {
             EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY "\\AIM", "URL Protocol"));
             EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\AIM\\shell"));
             EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY "\\AIM\\shell", "Keep"));
           }},
      {.szName = "two links back to the source: the copy ends, neither followed",
       .plant =
           [] {
             FakeRegSetString(kOle, "EnableDCOM", "Y");
             FakeRegCreateLink(std::string(kOle) + "\\Loop1", kOleTarget);
             FakeRegCreateLink(std::string(kOle) + "\\Loop2", kOleTarget);
           },
       .nLevel = LEVEL_SINGLE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 4}, {"spooler", 2}},
       .bBackupKept = true,
       .nNoteKind = NOTE_KEY_NOT_COPIED,
       .szNoted = "HKLM\\SOFTWARE\\Microsoft\\Ole\\Loop2 (Verkn\xFCpfung, nicht verfolgt), "
                  "HKLM\\SOFTWARE\\Microsoft\\Ole\\Loop1 (Verkn\xFCpfung, nicht verfolgt)",
       .expect =
           [] {
             EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY "\\Ole", "EnableDCOM"));
             EXPECT_TRUE(FakeRegSubkeys(BACKUP_KEY "\\Ole").empty());
           }},
      {.szName = "a snapshot source that is itself a link: not copied at all",
       .plant = [] { FakeRegCreateLink("HKCR\\telnet", kVictimTarget); },
       .nLevel = LEVEL_SINGLE,
       .nOutcome = RUN_COMPLETE,
       .startTypes = {{"messenger", 4}, {"spooler", 2}},
       .bBackupKept = true,
       .nNoteKind = NOTE_KEY_NOT_COPIED,
       .szNoted = "HKCR\\telnet (Verkn\xFCpfung, nicht verfolgt)",
       .expect = [] { EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY "\\telnet")); }},
  };
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    c.plant();
    const std::string szOutside = OutsideTheStore();

    EXPECT_EQ(c.nOutcome, RunLevel(c.nLevel));
    FakeClearFaults();
    EXPECT_EQ(szOutside, OutsideTheStore()) << "something outside the store was touched";
    EXPECT_EQ(c.startTypes, CurrentStartTypes(c.startTypes));
    EXPECT_EQ(c.bBackupKept, FakeRegKeyExists(BACKUP_KEY));
    EXPECT_STREQ(c.szNoted, BoxNotes(c.nNoteKind).c_str());
    ASSERT_FALSE(FakeMessageBoxes().empty()) << "the report must name it";
    EXPECT_NE(std::string::npos, LastBoxText().find(c.szNoted)) << LastBoxText();
    c.expect();
    ExpectNothingHeld();
  }
}

// --- a link planted between the open and the create ---------------------------------

// Each key the store creates, the open answering not-found just before: a
// link planted there meanwhile is found, whether the create honours
// REG_OPTION_OPEN_LINK (as Wine does) or ignores it and follows the link (as
// Windows 2000 and XP may). Honoured, nothing outside the store changes;
// ignored, the only trace outside is the empty key the create itself made at
// a link target that did not exist, and nothing is written through the link.
TEST_F(StoreTrustTest, ALinkPlantedBeforeTheCreateIsFoundWhetherTheOptionIsHonouredOrIgnored)
{
  const char kFresh[] = "HKLM\\Software\\Fresh";
  const char kFreshTarget[] = "\\Registry\\Machine\\Software\\Fresh";
  struct RaceCase {
    const char *szName;
    std::function<void()> machine;
    const char *szRacePath;
    int nOutcome;
    int nTrust;          // for RUN_REFUSED
    const char *szRemoved;  // the link-removed note, else ""
  };
  const RaceCase cases[] = {
      {"Software\\Wirp", [] { FreshMachine(); FakeAddService("spooler", SERVICE_DEMAND_START); },
       "HKLM\\Software\\Wirp", RUN_REFUSED, TRUST_LINK, ""},
      {"the base key",
       [] {
         FreshMachine();
         FakeAddService("spooler", SERVICE_DEMAND_START);
         FakeRegCreateKey("HKLM\\Software\\Wirp");
       },
       BASE_KEY, RUN_REFUSED, TRUST_LINK, ""},
      {"Backup",
       [] {
         FreshMachine();
         FakeAddService("spooler", SERVICE_DEMAND_START);
         FakeRegSetDword(BASE_KEY, "Status", LEVEL_INSECURE);
         FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
       },
       BACKUP_KEY, RUN_REFUSED, TRUST_LINK, ""},
      {"the snapshot destination Backup\\AIM",
       [] {
         HardenedMachine(kHardened, kVictim);
         FakeRegSetString("HKCR\\AIM", "URL Protocol", "");
       },
       BACKUP_KEY "\\AIM", RUN_COMPLETE, TRUST_OK, "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM"},
      {"a key below a snapshot destination",
       [] {
         HardenedMachine(kHardened, kVictim);
         FakeRegSetString("HKCR\\AIM\\shell", "Kept", "yes");
       },
       BACKUP_KEY "\\AIM\\shell", RUN_COMPLETE, TRUST_OK, "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM\\shell"},
  };
  for (bool bIgnored : {false, true}) {
    for (const char *szTarget : {kVictimTarget, kFreshTarget}) {
      for (const RaceCase &c : cases) {
        SCOPED_TRACE(std::string(c.szName) + (bIgnored ? ", the option ignored" : ", the option honoured") +
                     ", target " + szTarget);
        c.machine();
        FakeRegSetString(kVictim, "Keep", "me");
        const std::string szOutside = OutsideTheStore();
        FakeRegCreateIgnoresOpenLink(bIgnored);
        FakeRegPlantLinkOnCreate(c.szRacePath, szTarget);

        EXPECT_EQ(c.nOutcome, RunLevel(LEVEL_SINGLE));
        if (c.nOutcome == RUN_REFUSED) {
          EXPECT_EQ(c.nTrust, g_nStoreTrust);
        }
        EXPECT_STREQ(c.szRemoved, BoxNotes(NOTE_LINK_REMOVED).c_str());
        if (c.nOutcome == RUN_COMPLETE) {
          EXPECT_FALSE(FakeRegIsLink(c.szRacePath));
          EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeGetStartType("spooler"));
        }
        // The empty key a create that follows the link makes at its target.
        if (bIgnored && FakeRegKeyExists(kFresh)) {
          EXPECT_EQ(szTarget, std::string(kFreshTarget));
          EXPECT_TRUE(FakeRegValueNames(kFresh).empty()) << "written through the link";
          EXPECT_TRUE(FakeRegSubkeys(kFresh).empty()) << "written through the link";
          FakeRegDeleteTree(kFresh);
        }
        // The planted link itself is the attacker's, left in an untrusted store.
        if (FakeRegKeyExists(c.szRacePath) && FakeRegIsLink(c.szRacePath))
          FakeRegDeleteTree(c.szRacePath);
        EXPECT_EQ(szOutside, OutsideTheStore()) << "something outside the store was touched";
        ExpectNothingHeld();
      }
    }
  }
}

// A link that was there before the run is found by the open before the
// create, so even a create that ignores REG_OPTION_OPEN_LINK never makes its
// missing target: nothing at all outside the store changes.
TEST_F(StoreTrustTest, ALinkThereBeforeTheRunLeavesNoTraceWhereTheOptionIsIgnored)
{
  const char kFresh[] = "HKLM\\Software\\Fresh";
  const char kFreshTarget[] = "\\Registry\\Machine\\Software\\Fresh";
  struct BeforeCase {
    const char *szName;
    const char *szLink;
    const char *szAbove;  // a key of the store there before the link, or ""
    const char *szRemoved;  // the link-removed note
  };
  const BeforeCase cases[] = {
      {"the snapshot destination Backup\\AIM", BACKUP_KEY "\\AIM", "", "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM"},
      {"a key below a snapshot destination kept from before", BACKUP_KEY "\\AIM\\shell", BACKUP_KEY "\\AIM",
       "HKLM\\Software\\Wirp\\Velmora\\Backup\\AIM\\shell"},
  };
  for (const BeforeCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    FakeRegSetString("HKCR\\AIM\\shell", "Kept", "yes");
    if (c.szAbove[0])
      FakeRegCreateKey(c.szAbove);
    FakeRegCreateLink(c.szLink, kFreshTarget);
    const std::string szOutside = OutsideTheStore();
    FakeRegCreateIgnoresOpenLink(true);

    EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));
    EXPECT_FALSE(FakeRegKeyExists(kFresh)) << "a create followed the link to make its target";
    EXPECT_STREQ(c.szRemoved, BoxNotes(NOTE_LINK_REMOVED).c_str());
    EXPECT_FALSE(FakeRegIsLink(c.szLink));
    EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY "\\AIM\\shell", "Kept")) << "the snapshot is not whole";
    EXPECT_EQ(szOutside, OutsideTheStore()) << "something outside the store was touched";
    ExpectNothingHeld();
  }
}

// --- values that are no records ---------------------------------------------------

struct RecordCase {
  const char *szName;
  std::function<void()> plant;  // besides messenger's true record of 2
  int nOutcome;
  StartTypes startTypes;        // afterwards
  bool bBackupKept;
  const char *szNotRestored;    // BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str()
};

TEST_F(StoreTrustTest, OnlyRecordsAreAppliedAndEveryOtherDwordKeepsTheBackup)
{
  const BYTE abShort[] = {2, 0};
  const RecordCase cases[] = {
      {"a driver: never changed", [] {
         FakeAddService("MountMgr", SERVICE_AUTO_START);
         FakeRegSetDword(BACKUP_KEY, "MountMgr", SERVICE_DISABLED);
       },
       RUN_PARTIAL, {{"messenger", 2}, {"MountMgr", 2}}, true, "MountMgr"},
      {"a service outside the policy table: never changed", [] {
         FakeAddService("Schedule", SERVICE_DEMAND_START);
         FakeRegSetDword(BACKUP_KEY, "Schedule", SERVICE_AUTO_START);
       },
       RUN_PARTIAL, {{"messenger", 2}, {"Schedule", 3}}, true, "Schedule"},
      {"a table service in another case: a record", [] {
         FakeAddService("TlntSvr", SERVICE_DISABLED);
         FakeRegSetDword(BACKUP_KEY, "tlntsvr", SERVICE_DEMAND_START);
       },
       RUN_COMPLETE, {{"messenger", 2}, {"TlntSvr", 3}}, false, ""},
      {"boot start 0", [] { FakeRegSetDword(BACKUP_KEY, "spooler", 0); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "spooler"},
      {"system start 1", [] { FakeRegSetDword(BACKUP_KEY, "spooler", 1); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "spooler"},
      {"no start type, 7", [] { FakeRegSetDword(BACKUP_KEY, "spooler", 7); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "spooler"},
      {"the marker 0xFFFFFFFF", [] { FakeRegSetDword(BACKUP_KEY, "spooler", kNoStartType); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "spooler"},
      {"a REG_DWORD of 2 bytes", [&] { FakeRegSetValue(BACKUP_KEY, "spooler", REG_DWORD, abShort, 2); },
       RUN_PARTIAL, {{"messenger", 2}, {"spooler", 3}}, true, "spooler"},
      {"a name holding a zero unit: no record, and the real record of the shorter name is applied as itself",
       [] { FakeRegSetDword(BACKUP_KEY, std::string("spooler\0", 8), SERVICE_AUTO_START); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "(Name nicht darstellbar) (Name enth\xE4" "lt ein Nullzeichen)"},
      {"a name differing in the high byte of a unit: U+0153 is no 's'",
       [] { FakeRegSetDword(BACKUP_KEY, "\xC5\x93pooler", SERVICE_AUTO_START); }, RUN_PARTIAL,
       {{"messenger", 2}, {"spooler", 3}}, true, "\x9Cpooler"},
      {"a REG_SZ stays ignored", [] { FakeRegSetString(BACKUP_KEY, "spooler", "2"); }, RUN_COMPLETE,
       {{"messenger", 2}, {"spooler", 3}}, false, ""},
      {"a name too long to read: the walk goes on past it", [] {
         FakeRegDeleteTree(BACKUP_KEY);
         FakeRegSetDword(BACKUP_KEY, std::string(16384, 'n'), 3);
         FakeRegSetDword(BACKUP_KEY, "messenger", 2);
       },
       RUN_PARTIAL, {{"messenger", 2}}, true, "(Name nicht darstellbar) (Name zu lang)"},
      {"only values that are no records: nothing changed", [] {
         FakeRegDeleteTree(BACKUP_KEY);
         FakeRegSetDword(BACKUP_KEY, "Schedule", 2);
         FakeRegSetDword(BACKUP_KEY, "spooler", 9);
       },
       RUN_NONE, {{"messenger", 4}, {"spooler", 3}}, true, "Schedule, spooler"},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    c.plant();
    const std::string szBackup = FakeRegDump(BACKUP_KEY);

    EXPECT_EQ(c.nOutcome, RunLevel(LEVEL_INSECURE));
    EXPECT_EQ(c.startTypes, CurrentStartTypes(c.startTypes));
    EXPECT_EQ(c.bBackupKept, FakeRegKeyExists(BACKUP_KEY));
    // A kept backup stays as it was; a deleted one dumps as nothing.
    EXPECT_EQ(c.bBackupKept ? szBackup : "", FakeRegDump(BACKUP_KEY));
    EXPECT_STREQ(c.szNotRestored, BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str());
    EXPECT_STREQ("", g_szFailedServices) << "no service step failed";
    EXPECT_NE(std::string::npos, LastBoxText().find(c.szNotRestored)) << LastBoxText();
    ExpectNothingHeld();
  }
}

TEST_F(StoreTrustTest, AHardeningNeverReplacesAValueVelmoraDidNotWrite)
{
  const BYTE abShort[] = {2, 0};
  const std::vector<std::pair<const char *, std::function<void()>>> plants = {
      {"a REG_DWORD of 2 bytes", [&] { FakeRegSetValue(BACKUP_KEY, "spooler", REG_DWORD, abShort, 2); }},
      {"a REG_DWORD holding 7", [] { FakeRegSetDword(BACKUP_KEY, "spooler", 7); }},
      {"a REG_DWORD holding 1", [] { FakeRegSetDword(BACKUP_KEY, "spooler", 1); }},
  };
  for (const auto &plant : plants) {
    SCOPED_TRACE(plant.first);
    HardenedMachine(kHardened, kVictim);
    plant.second();
    DWORD dwType = 0;
    std::vector<BYTE> before, after;
    ASSERT_TRUE(FakeRegGetValue(BACKUP_KEY, "spooler", &dwType, &before));

    EXPECT_EQ(RUN_PARTIAL, RunLevel(LEVEL_SINGLE));
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeGetStartType("spooler")) << "changed without a record";
    EXPECT_STREQ("spooler", g_szFailedServices);
    ASSERT_TRUE(FakeRegGetValue(BACKUP_KEY, "spooler", &dwType, &after));
    EXPECT_EQ(before, after);
    ExpectNothingHeld();
  }
}

TEST_F(StoreTrustTest, AServiceAtBootOrSystemStartIsNotChangedSinceItsRecordWouldNeverBeApplied)
{
  HardenedMachine(kHardened, kVictim);
  FakeRegDeleteTree(BACKUP_KEY);
  FakeAddService("spooler", SERVICE_SYSTEM_START);
  EXPECT_EQ(RUN_PARTIAL, RunLevel(LEVEL_SINGLE));
  EXPECT_EQ((DWORD)SERVICE_SYSTEM_START, FakeGetStartType("spooler"));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "spooler"));
  EXPECT_STREQ("spooler", g_szFailedServices);
}

// --- who may change the store -----------------------------------------------------

TEST_F(StoreTrustTest, AStoreOnlyAdministratorsSystemAndTheUserRunningItCanChangeIsUsed)
{
  const std::vector<std::pair<const char *, std::function<void()>>> plants = {
      {"as Velmora creates it", [] {}},
      {"as Wine 8.0 describes every key", [] {
         FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)");
         FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)");
       }},
      // Not Users: an administrator's token holds that group too.
      {"denying another account: a deny entry grants nothing", [] {
         FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:P(D;OICI;KA;;;PU)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");
       }},
      {"owned by the administrator running it", [] {
         FakeSetTokenUser("S-1-5-21-1-2-3-1013");
         FakeRegSetKeySecurity(BACKUP_KEY, "O:S-1-5-21-1-2-3-1013D:(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");
       }},
  };
  for (const auto &plant : plants) {
    SCOPED_TRACE(plant.first);
    HardenedMachine(kHardened, kVictim);
    plant.second();
    EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_INSECURE));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeGetStartType("messenger"));
    ExpectNothingHeld();
  }
}

// A key above the last name of a path is only walked through: it is asked
// for the right to test it for a link (and to make a key in it), nothing
// more, so that a key granting only those still leads to the store and to
// every snapshot source.
TEST_F(StoreTrustTest, KeysAboveTheLastNameOfAPathAreAskedOnlyForWhatTheWalkThroughNeeds)
{
  HardenedMachine(kHardened, kVictim);
  FakeRegSetDword(kOle, "EnableDCOM", 1);
  // Query and create-subkey for Administrators: no enumeration, no reading
  // of its permissions. The keys below keep their full control.
  FakeRegSetKeySecurity("HKLM\\SOFTWARE", "O:SYD:P(A;;0x5;;;BA)(A;;KA;;;SY)");
  int nLevel = -1;

  EXPECT_EQ(STORE_OPEN, ReadStoredLevel(&nLevel)) << "Software opened as the read of the store asks";
  EXPECT_EQ(LEVEL_SINGLE, nLevel);
  EXPECT_EQ(LEVEL_SINGLE, ReadDwordValue(HKEY_LOCAL_MACHINE, "Software\\Wirp\\Velmora", "Status", -1));
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_NETWORK)) << BoxNotes(NOTE_KEY_NOT_COPIED);
  EXPECT_EQ(1u, FakeRegGetDword(BACKUP_KEY "\\Ole", "EnableDCOM", kAbsent)) << "the source was copied";
  EXPECT_EQ((DWORD)LEVEL_NETWORK, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
  ExpectNothingHeld();
}

struct TrustCase {
  const char *szName;
  std::function<void()> plant;
  const char *szKey;  // named in the box, below HKLM
  int nTrust;
};

TEST_F(StoreTrustTest, AStoreOthersCanChangeIsNeitherReadNorWrittenAndTheBoxSaysWhichKeyAndWhy)
{
  const TrustCase cases[] = {
      {"Power Users may set values", [] {
         FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;;KR;;;BU)(A;;0x2;;;PU)");
       },
       "Software\\Wirp\\Velmora", TRUST_PERMISSIONS},
      {"Users get keys created below through an inherit-only entry", [] {
         FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:(A;OICI;KA;;;BA)(A;CIIO;KW;;;BU)");
       },
       "Software\\Wirp\\Velmora\\Backup", TRUST_PERMISSIONS},
      {"Everyone has full control", [] { FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)"); },
       "Software\\Wirp\\Velmora", TRUST_PERMISSIONS},
      {"a user may rewrite its permissions", [] {
         FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;KA;;;BA)(A;;0x40000;;;S-1-5-21-1-2-3-1013)");
       },
       "Software\\Wirp\\Velmora", TRUST_PERMISSIONS},
      {"owned by another account", [] {
         FakeRegSetKeySecurity(BASE_KEY, "O:S-1-5-21-9-9-9-1001D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");
       },
       "Software\\Wirp\\Velmora", TRUST_OWNER},
      {"its descriptor unreadable", [] { FakeFailCall("RegGetKeySecurity", "Backup", ERROR_ACCESS_DENIED); },
       "Software\\Wirp\\Velmora\\Backup", TRUST_UNREADABLE},
      {"Backup a link", [] {
         FakeRegSetDword(kVictim, "messenger", 2);
         FakeRegDeleteTree(BACKUP_KEY);
         FakeRegCreateLink(BACKUP_KEY, kVictimTarget);
       },
       "Software\\Wirp\\Velmora\\Backup", TRUST_LINK},
      {"the base key a link", [] {
         FakeRegDeleteTree(BASE_KEY);
         FakeRegCreateLink(BASE_KEY, kVictimTarget);
       },
       "Software\\Wirp\\Velmora", TRUST_LINK},
      {"Software\\Wirp a link", [] {
         FakeRegDeleteTree("HKLM\\Software\\Wirp");
         FakeRegSetDword(std::string(kVictim) + "\\Velmora\\Backup", "messenger", 2);
         FakeRegCreateLink("HKLM\\Software\\Wirp", kVictimTarget);
       },
       "Software\\Wirp", TRUST_LINK},
  };
  for (const TrustCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    c.plant();
    const std::string szOutside = OutsideTheStore();
    const std::string szStore = FakeRegDump(BASE_KEY);

    EXPECT_EQ(RUN_REFUSED, RunLevel(LEVEL_INSECURE));
    FakeClearFaults();
    EXPECT_EQ(c.nTrust, g_nStoreTrust);
    EXPECT_STREQ(c.szKey, g_szStoreKey);
    EXPECT_EQ(szOutside, OutsideTheStore()) << "something outside the store was touched";
    EXPECT_EQ(szStore, FakeRegDump(BASE_KEY)) << "nothing in the store may change";
    EXPECT_EQ((DWORD)SERVICE_DISABLED, FakeGetStartType("messenger"));
    EXPECT_TRUE(FakeCallsNamed("ChangeServiceConfigA").empty());
    EXPECT_TRUE(FakeCallsNamed("OpenServiceA").empty());
    ASSERT_EQ(1u, FakeMessageBoxes().size());
    EXPECT_EQ((UINT)(MB_ICONERROR | MB_OK), FakeMessageBoxes()[0].uType);
    EXPECT_NE(std::string::npos, LastBoxText().find(std::string("HKEY_LOCAL_MACHINE\\") + c.szKey + "\n"))
        << LastBoxText();
    EXPECT_TRUE(FakeDialogs().empty()) << "no restart offered";
    ExpectNothingHeld();
  }
}

TEST_F(StoreTrustTest, ANewStoreBelongsToAdministratorsAndSystemAlone)
{
  FreshMachine();
  FakeAddService("spooler", SERVICE_DEMAND_START);
  // HKLM\Software as Windows 2000 and XP install it: the creator of a key
  // below gets full control of it, Power Users may create and set.
  FakeRegSetKeySecurity("HKLM\\Software",
                        "O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)(A;CI;0x3001f;;;PU)(A;CI;KR;;;BU)");
  FakeSetTokenUser("S-1-5-21-1-2-3-1013");
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));
  const char *const szStore = STORE_SDDL;
  EXPECT_EQ(szStore, FakeRegKeySecurity(BASE_KEY));
  // Not the running administrator's: every other administrator may run it too.
  EXPECT_EQ(szStore, FakeRegKeySecurity(BACKUP_KEY));
  EXPECT_EQ(3u, FakeRegGetDword(BACKUP_KEY, "spooler", kAbsent));
  FakeSetTokenUser("S-1-5-21-1-2-3-1014");
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_INSECURE)) << "another administrator";
  EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeGetStartType("spooler"));
  // An existing key keeps what it has: the descriptor is given to a new key only.
  FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)");
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_NETWORK));
  EXPECT_EQ("O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)", FakeRegKeySecurity(BASE_KEY));
}

// --- the budget of a snapshot -----------------------------------------------------

TEST_F(StoreTrustTest, ASourceTooLargeStopsAtItsBudgetAndMakesTheRunPartial)
{
  const std::vector<std::pair<const char *, std::function<void()>>> plants = {
      {"10,000 keys and one more", [] {
         for (int i = 0; i < COPY_KEYS_MAX; i++)
           FakeRegCreateKey("HKCR\\AIM\\k" + std::to_string(i));
       }},
      {"more than 16 MiB of values", [] {
         std::vector<BYTE> block(32768, 0x5A);
         for (int i = 0; i < 513; i++)
           FakeRegSetValue("HKCR\\AIM", "v" + std::to_string(i), REG_BINARY, block.data(), (DWORD)block.size());
       }},
  };
  for (const auto &plant : plants) {
    SCOPED_TRACE(plant.first);
    HardenedMachine(kHardened, kVictim);
    plant.second();
    EXPECT_EQ(RUN_PARTIAL, RunLevel(LEVEL_SINGLE));
    EXPECT_NE(std::string::npos, std::string(BoxNotes(NOTE_KEY_NOT_COPIED).c_str()).find("HKCR\\AIM (zu gro\xDF"))
        << BoxNotes(NOTE_KEY_NOT_COPIED).c_str();
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeGetStartType("spooler")) << "the services are changed all the same";
    ExpectNothingHeld();
  }
  // Exactly at the budget is complete: 10,000 keys with the source itself.
  HardenedMachine(kHardened, kVictim);
  for (int i = 0; i < COPY_KEYS_MAX - 1; i++)
    FakeRegCreateKey("HKCR\\AIM\\k" + std::to_string(i));
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));
  EXPECT_EQ((size_t)COPY_KEYS_MAX - 1, FakeRegSubkeys(BACKUP_KEY "\\AIM").size());

  // And so are exactly 16 MiB of values, copied whole.
  HardenedMachine(kHardened, kVictim);
  std::vector<BYTE> block(32768, 0x5A);
  for (int i = 0; i < 512; i++)
    FakeRegSetValue("HKCR\\AIM", "v" + std::to_string(i), REG_BINARY, block.data(), (DWORD)block.size());
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_SINGLE));
  EXPECT_EQ(512u, FakeRegValueNames(BACKUP_KEY "\\AIM").size());
}

// --- one run at a time, and the level recorded -------------------------------------

TEST_F(StoreTrustTest, ASecondCopyChangesNothingAndSaysSo)
{
  struct MutexCase {
    const char *szName;
    std::function<void()> plant;
    UINT uType;
    const char *szText;
  } cases[] = {
      {"another copy runs", [] { FakeHoldNamedMutex("Global\\Velmora.Run", true); }, MB_ICONWARNING,
       "Velmora l\xE4uft"},
      {"another user's copy: access denied",
       [] { FakeFailCall("CreateMutexA", "Velmora.Run", ERROR_ACCESS_DENIED); }, MB_ICONWARNING, "Velmora l\xE4uft"},
      {"any other failure, with its number",
       [] { FakeFailCall("CreateMutexA", "Velmora.Run", ERROR_NOT_ENOUGH_MEMORY); }, MB_ICONERROR,
       "nicht pr\xFC" "fen 8"},
  };
  for (const MutexCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine(kHardened, kVictim);
    FakeSetString(IDS_ALREADY_RUNNING, "Velmora l\xE4uft bereits.");
    FakeSetString(IDS_MUTEX_FAILED, "nicht pr\xFC" "fen");
    c.plant();
    const std::string szAll = FakeRegDump("HKLM");
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_INSECURE), Press(IDOK)});

    EXPECT_EQ(0, RunProgram());
    FakeClearFaults();
    EXPECT_TRUE(FakeDialogs().empty()) << "the level dialog must not open";
    ASSERT_EQ(1u, FakeMessageBoxes().size());
    EXPECT_EQ(c.uType, FakeMessageBoxes()[0].uType & 0xF0);
    EXPECT_NE(std::string::npos, LastBoxText().find(c.szText)) << LastBoxText();
    EXPECT_EQ(szAll, FakeRegDump("HKLM"));
    EXPECT_TRUE(FakeCallsNamed("RegOpenKeyExW").empty()) << "nothing may be read either";
    FakeHoldNamedMutex("Global\\Velmora.Run", false);
    ExpectNothingHeld();
  }
}

TEST_F(StoreTrustTest, ALevelThatCannotBeRecordedIsReportedAndTheRunIsNotComplete)
{
  HardenedMachine(kHardened, kVictim);
  FakeSetString(IDS_STATUS_NOT_RECORDED, "Stufe nicht gespeichert.");
  FakeFailCall("RegSetValueExW", "[Status]", ERROR_ACCESS_DENIED);
  FakeQueueMessageBoxAnswer(IDNO);
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_INSECURE)) << "the restore itself was complete";
  FakeClearFaults();
  EXPECT_EQ((DWORD)LEVEL_SINGLE, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
  ASSERT_EQ(1u, FakeMessageBoxes().size());
  EXPECT_EQ((UINT)(MB_ICONWARNING | MB_YESNO), FakeMessageBoxes()[0].uType) << "a warning with the restart question";
  EXPECT_NE(std::string::npos, LastBoxText().find("Stufe nicht gespeichert.")) << LastBoxText();
  EXPECT_TRUE(FakeDialogs().empty()) << "no success dialog";
}

}  // namespace
