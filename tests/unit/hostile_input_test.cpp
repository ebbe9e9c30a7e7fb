// Registry content the program did not write itself, or that a user planted
// where any user can write: each case has one defined outcome, and in none is
// anything lost (a record that cannot be put back keeps the whole backup, a
// snapshot source is never changed).
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exitcodes.h"
#include "fixture.h"
#include "notes.h"
#include "keycopy.h"
#include "level.h"
#include "resource.h"
#include "sequence.h"

namespace {

const char kOle[] = "HKLM\\SOFTWARE\\Microsoft\\Ole";
const char kOleCopy[] = BACKUP_KEY "\\Ole";

std::vector<BYTE> Dword(DWORD dw)
{
  return {(BYTE)dw, (BYTE)(dw >> 8), (BYTE)(dw >> 16), (BYTE)(dw >> 24)};
}

// How many levels of single subkeys lie below szKey.
int ChainDepth(std::string szKey)
{
  int nDepth = 0;
  for (;;) {
    std::vector<std::string> subkeys = FakeRegSubkeys(szKey);
    if (subkeys.empty())
      return nDepth;
    szKey += "\\" + subkeys[0];
    nDepth++;
  }
}

void PlantChain(const std::string &szKey, int nDepth)
{
  std::string szPath = szKey;
  for (int i = 0; i < nDepth; i++)
    szPath += "\\d";
  FakeRegSetDword(szPath, "Bottom", (DWORD)nDepth);
}

class HostileInputTest : public VelmoraTest {
 protected:
  // A computer hardened at level 2 before: DHCP and spooler changed, DHCP's
  // record of 2 in the backup.
  static void HardenedMachine()
  {
    FreshMachine();
    FakeAddService("DHCP", SERVICE_DEMAND_START);
    FakeAddService("spooler", SERVICE_DEMAND_START);
    FakeRegSetDword(BASE_KEY, "Status", LEVEL_SINGLE);
    FakeRegSetDword(BACKUP_KEY, "DHCP", SERVICE_AUTO_START);
  }
};

// --- the backup key -------------------------------------------------------------

// Foreign content planted in the backup key, a run over it, and what the run
// must leave, set field by field.
struct BackupCase {
  BackupCase(const char *szCase, std::function<void()> plantCase) : szName(szCase), plant(plantCase) {}

  // The run of nLevel answers nOutcome and leaves "Status" at dwStatusAfter.
  BackupCase &Run(int nRunLevel, int nRunOutcome, DWORD dwStatusAfter)
  {
    nLevel = nRunLevel;
    nOutcome = nRunOutcome;
    dwStatus = dwStatusAfter;
    return *this;
  }
  // The backup key is gone afterwards.
  BackupCase &Deleted()
  {
    bBackupKept = false;
    return *this;
  }
  // The backup stays value for value as planted, these values among them.
  BackupCase &KeptAsPlanted(const std::map<std::string, std::vector<BYTE>> &values)
  {
    bAsPlanted = true;
    records = values;
    return *this;
  }
  // The backup stays but was written: it holds these REG_DWORD values then.
  BackupCase &Rewritten(const std::map<std::string, std::vector<BYTE>> &values)
  {
    records = values;
    return *this;
  }
  BackupCase &Services(const StartTypes &after)
  {
    startTypes = after;
    return *this;
  }

  const char *szName;
  std::function<void()> plant;  // what is put into the backup key besides DHCP's record
  int nLevel = LEVEL_INSECURE;
  int nOutcome = RUN_COMPLETE;
  DWORD dwStatus = kAbsent;  // "Status" afterwards: a restore that was not complete keeps the old level
  bool bBackupKept = true;
  bool bAsPlanted = false;
  std::map<std::string, std::vector<BYTE>> records;  // REG_DWORD data under the backup key afterwards
  StartTypes startTypes;                             // afterwards
};

TEST_F(HostileInputTest, ForeignValuesInTheBackupKeyHaveOneDefinedOutcomeAndLoseNoRecord)
{
  const std::string strName1023(1023, 'n');
  const std::string strName1024(1024, 'n');
  const std::string strName4000(4000, 'n');
  const BYTE abTwo[] = {2, 0, 0, 0};
  const StartTypes restored = {{"DHCP", 2}, {"spooler", 3}};
  const StartTypes hardened = {{"DHCP", 3}, {"spooler", 2}};
  const BackupCase cases[] = {
      BackupCase("REG_SZ named after a service is no record: skipped, deleted with the backup",
                 [] { FakeRegSetString(BACKUP_KEY, "spooler", "2"); })
          .Run(LEVEL_INSECURE, RUN_COMPLETE, LEVEL_INSECURE)
          .Deleted()
          .Services(restored),
      BackupCase("4-byte REG_BINARY is no record: skipped, deleted with the backup",
                 [&] { FakeRegSetValue(BACKUP_KEY, "spooler", REG_BINARY, abTwo, 4); })
          .Run(LEVEL_INSECURE, RUN_COMPLETE, LEVEL_INSECURE)
          .Deleted()
          .Services(restored),
      // A REG_DWORD that is no record (no service of the policy table, or no
      // start type Velmora records) is never applied and keeps the backup.
      BackupCase("DWORD naming no service of the policy table: not applied, the backup stays",
                 [] { FakeRegSetDword(BACKUP_KEY, "NoSuchService", 3); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {"NoSuchService", Dword(3)}})
          .Services(restored),
      BackupCase("DWORD 0xFFFFFFFF: not applied, the backup stays",
                 [] { FakeRegSetDword(BACKUP_KEY, "spooler", kNoStartType); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {"spooler", Dword(kNoStartType)}})
          .Services(restored),
      BackupCase("DWORD 1, a driver's system start: not applied, the backup stays",
                 [] { FakeRegSetDword(BACKUP_KEY, "spooler", 1); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {"spooler", Dword(1)}})
          .Services(restored),
      BackupCase("DWORD 7, no start type at all: not applied, the backup stays",
                 [] { FakeRegSetDword(BACKUP_KEY, "spooler", 7); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {"spooler", Dword(7)}})
          .Services(restored),
      BackupCase("a name of 1023 characters fits: no service of the table, the backup stays",
                 [&] { FakeRegSetDword(BACKUP_KEY, strName1023, 3); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {strName1023, Dword(3)}})
          .Services(restored),
      BackupCase("a name of 1024 characters cannot be read: the walk goes on, the backup stays",
                 [&] { FakeRegSetDword(BACKUP_KEY, strName1024, 3); })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {strName1024, Dword(3)}})
          .Services(restored),
      BackupCase("a name of 4000 characters before every record: the records after it restored, the backup stays",
                 [&] {
                   FakeRegDeleteTree(BACKUP_KEY);
                   FakeRegSetDword(BACKUP_KEY, strName4000, 3);
                   FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
                 })
          .Run(LEVEL_INSECURE, RUN_PARTIAL, LEVEL_SINGLE)
          .KeptAsPlanted({{"DHCP", Dword(2)}, {strName4000, Dword(3)}})
          .Services(restored),
      BackupCase("hardening over a REG_SZ named after the service: replaced by the true record",
                 [] { FakeRegSetString(BACKUP_KEY, "spooler", "2"); })
          .Run(LEVEL_SINGLE, RUN_COMPLETE, LEVEL_SINGLE)
          .Rewritten({{"DHCP", Dword(2)}, {"spooler", Dword(3)}})
          .Services(hardened),
      BackupCase("hardening over the marker 0xFFFFFFFF: replaced by the true record",
                 [] { FakeRegSetDword(BACKUP_KEY, "spooler", kNoStartType); })
          .Run(LEVEL_SINGLE, RUN_COMPLETE, LEVEL_SINGLE)
          .Rewritten({{"DHCP", Dword(2)}, {"spooler", Dword(3)}})
          .Services(hardened),
  };
  for (const BackupCase &c : cases) {
    SCOPED_TRACE(c.szName);
    HardenedMachine();
    c.plant();
    const std::string strBackup = FakeRegDump(BACKUP_KEY);

    // The next attempt finds what the first left, and leaves it so.
    for (int nAttempt = 1; nAttempt <= 2; nAttempt++) {
      SCOPED_TRACE("attempt " + std::to_string(nAttempt));
      EXPECT_EQ(c.nOutcome, RunLevel(c.nLevel));
      EXPECT_STREQ("", g_szFailedServices) << "no service step failed";
      EXPECT_EQ(c.startTypes, CurrentStartTypes(c.startTypes));
      EXPECT_EQ(c.bBackupKept, FakeRegKeyExists(BACKUP_KEY));
      EXPECT_EQ(c.bAsPlanted, strBackup == FakeRegDump(BACKUP_KEY)) << "a kept backup must stay as it was";
      for (const auto &record : c.records) {
        DWORD dwType = REG_NONE;
        std::vector<BYTE> data;
        EXPECT_TRUE(FakeRegGetValue(BACKUP_KEY, record.first, &dwType, &data)) << record.first.substr(0, 40);
        EXPECT_EQ((DWORD)REG_DWORD, dwType) << record.first.substr(0, 40);
        EXPECT_EQ(record.second, data) << record.first.substr(0, 40);
      }
      EXPECT_EQ(c.dwStatus, FakeRegGetDword(BASE_KEY, "Status", kAbsent));
    }
    ExpectNothingHeld();
  }
}

// --- "Status" and the base key ----------------------------------------------------

struct StatusCase {
  const char *szName;
  std::function<void()> plant;
  int nOutcome;           // of the level 2 run chosen in the dialog
  const char *szFailed;
  StartTypes startTypes;  // afterwards
  bool bSpoolerRecorded;
  DWORD dwStatus;         // "Status" afterwards
};

TEST_F(HostileInputTest, AStatusThatIsNoLevelOpensTheDialogOnTheInsecureLevelAndIsReplacedByTheLevelRun)
{
  const BYTE abTwo[] = {2, 0, 0, 0};
  const StatusCase cases[] = {
      {"REG_SZ \"2\"", [] { FakeRegSetString(BASE_KEY, "Status", "2"); }, RUN_COMPLETE, "", {{"spooler", 2}}, true,
       LEVEL_SINGLE},
      {"REG_BINARY 2", [&] { FakeRegSetValue(BASE_KEY, "Status", REG_BINARY, abTwo, 4); }, RUN_COMPLETE, "",
       {{"spooler", 2}}, true, LEVEL_SINGLE},
      {"base key absent", [] { FakeRegDeleteTree("HKLM\\Software\\Wirp"); }, RUN_COMPLETE, "", {{"spooler", 2}},
       true, LEVEL_SINGLE},
      // A base key that cannot be opened refuses the run before the dialog:
      // the dialogs' table of store faults (sequence_test.cpp) shows it.
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeAddService("DHCP", SERVICE_DEMAND_START);
    FakeAddService("spooler", SERVICE_DEMAND_START);
    FakeRegSetDword(BASE_KEY, "Unrelated", 42);
    c.plant();
    const bool bUnrelated = FakeRegValueExists(BASE_KEY, "Unrelated");
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_SINGLE), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram());

    FakeClearFaults();
    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel) << "the level dialog did not open";
    EXPECT_EQ(std::vector<int>{IDC_INSECURE}, pLevel->checkedAtInit);
    EXPECT_EQ(c.dwStatus, FakeRegGetDword(BASE_KEY, "Status", kAbsent)) << "a REG_DWORD level, when written";
    EXPECT_EQ(c.startTypes, CurrentStartTypes(c.startTypes));
    EXPECT_EQ(c.bSpoolerRecorded, FakeRegGetDword(BACKUP_KEY, "spooler", kAbsent) == 3);
    EXPECT_EQ(bUnrelated, FakeRegValueExists(BASE_KEY, "Unrelated")) << "a value beside Status was lost";
    EXPECT_STREQ(c.szFailed, g_szFailedServices);
    EXPECT_EQ(c.nOutcome == RUN_COMPLETE ? 0u : 1u, FakeMessageBoxes().size());
    EXPECT_TRUE(FakeExitWindowsCalls().empty());
    ExpectNothingHeld();
  }
}

// --- the snapshot sources ---------------------------------------------------------

struct SourceCase {
  const char *szName;
  std::function<void()> plant;
  std::function<void()> expectCopy;  // checks the snapshot after the hardening
  int nOutcome;                      // of the hardening
  const char *szNotCopied;           // what the box lists as not copied
};

TEST_F(HostileInputTest, PlantedSnapshotSourcesAreCopiedWithinBoundsAndTheirCopiesDeletedWhole)
{
  const SourceCase cases[] = {
      {"a source 600 levels deep: copied 500 levels deep, no deeper",
       [] { PlantChain(kOle, 600); },
       [] {
         EXPECT_EQ(600, ChainDepth(kOle)) << "the source was changed";
         EXPECT_EQ(500, ChainDepth(kOleCopy));
       },
       RUN_PARTIAL,
       "HKLM\\SOFTWARE\\Microsoft\\Ole (zu tief: h\xF6" "chstens 500 Ebenen unter dem Schl\xFC" "ssel werden gesichert)"},
      {"a source exactly 500 levels deep: copied whole",
       [] { PlantChain(kOle, 500); },
       [] { EXPECT_EQ(500, ChainDepth(kOleCopy)); },
       RUN_COMPLETE, ""},
      {"a source 5,000 keys wide: every key copied",
       [] {
         for (int i = 0; i < 5000; i++)
           FakeRegSetDword("HKCR\\AIM\\k" + std::to_string(i), "n", (DWORD)i);
       },
       [] {
         std::vector<std::string> subkeys = FakeRegSubkeys(BACKUP_KEY "\\AIM");
         EXPECT_EQ(5000u, subkeys.size());
         EXPECT_EQ(4999u, FakeRegGetDword(BACKUP_KEY "\\AIM\\k4999", "n", kAbsent));
         EXPECT_EQ(0u, FakeRegGetDword(BACKUP_KEY "\\AIM\\k0", "n", kAbsent));
       },
       RUN_COMPLETE, ""},
      {"a 1 MiB value in the Ole key: copied whole with the rest",
       [] {
         std::vector<BYTE> big(1 << 20, 0xA5);
         FakeRegSetString(kOle, "EnableDCOM", "Y");
         FakeRegSetValue(kOle, "Huge", REG_BINARY, big.data(), (DWORD)big.size());
         FakeRegSetDword(kOle, "LegacyImpersonationLevel", 2);
       },
       [] {
         DWORD dwType = 0;
         std::vector<BYTE> copied;
         EXPECT_TRUE(FakeRegGetValue(kOleCopy, "Huge", &dwType, &copied));
         EXPECT_EQ(std::vector<BYTE>(1 << 20, 0xA5), copied);
         EXPECT_TRUE(FakeRegValueExists(kOleCopy, "EnableDCOM"));
         EXPECT_EQ(2u, FakeRegGetDword(kOleCopy, "LegacyImpersonationLevel", kAbsent));
       },
       RUN_COMPLETE, ""},
  };
  for (const SourceCase &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeAddService("spooler", SERVICE_DEMAND_START);
    c.plant();
    const std::string szSources = SourcesDump();

    EXPECT_EQ(c.nOutcome, RunLevel(LEVEL_SINGLE));
    EXPECT_EQ(std::string(c.szNotCopied), BoxNotes(NOTE_KEY_NOT_COPIED));
    c.expectCopy();
    EXPECT_EQ(3u, FakeRegGetDword(BACKUP_KEY, "spooler", kAbsent));
    ExpectNothingHeld();

    EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_INSECURE));
    EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY)) << "the snapshot was not deleted whole";
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeGetStartType("spooler"));
    EXPECT_EQ(szSources, SourcesDump()) << "a snapshot source was changed";
    ExpectNothingHeld();
  }
}

}  // namespace

// A zero unit in a value's name and a real U+2400 (SYMBOL FOR NULL) are two
// names, and the log writes two texts for them: \u0000 and \u2400. The list of
// values that are no records begins with its first name.
TEST_F(HostileInputTest, AZeroUnitAndTheSymbolForNullAreTwoNamesInTheLog)
{
  const DWORD dwDisabled = SERVICE_DISABLED;
  HardenedMachine();
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeRegSetValue(BACKUP_KEY, std::string("spooler\0", 8), REG_DWORD, &dwDisabled, sizeof(dwDisabled));
  FakeRegSetValue(BACKUP_KEY, "spooler\xE2\x90\x80", REG_DWORD, &dwDisabled, sizeof(dwDisabled));
  FakeSetArguments({"/export:0", "/out:C:\\t.inf"});

  EXPECT_EQ(EXIT_PARTIAL, RunProgram());

  std::vector<std::string> found;
  for (const std::string &szLine : BlockLines(FakeStdOutText()))
    if (szLine.compare(0, 12, "not-records ") == 0)
      found.push_back(szLine);
  ASSERT_EQ(1u, found.size()) << FakeStdOutText();
  const std::string szZero = "spooler\\u0000";
  const std::string szSymbol = "spooler\\u2400";
  EXPECT_TRUE(found[0] == "not-records left-out: " + szZero + ", " + szSymbol ||
              found[0] == "not-records left-out: " + szSymbol + ", " + szZero)
      << found[0];
  ExpectNothingHeld();
}
