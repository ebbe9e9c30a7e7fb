// The main sequence end to end on the host platform: WinMain with the real
// dialog procedures driven by scripted dialogs, the real level run on fake
// services, and what the user and the store see afterwards.
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "resource.h"
#include "trust.h"

namespace {

typedef std::vector<FakeDialogAction> Script;

const std::string kIncomplete = "Nicht alle \xC4nderungen konnten vorgenommen werden.";
const std::string kFailedServices = "Folgende Dienste wurden nicht ge\xE4ndert:";
const std::string kRestartRest =
    "Damit die \xFC" "brigen \xC4nderungen wirksam werden, m\xFCssen Sie Ihren Computer neu starten.\n\nJetzt neu starten?";
const std::string kBadVersion = "Nicht unterst\xFCtzte Windows-Version.";
const std::string kNoAdmin = "Keine Administrator-Rechte";

// The box text of a partial run (asking to restart) and of a run that changed nothing.
std::string PartialText(const std::string &szList)
{
  return kIncomplete + "\n\n" + kFailedServices + "\n" + szList + "\n\n" + kRestartRest;
}
std::string NoneText(const std::string &szList)
{
  return szList.empty() ? kIncomplete : kIncomplete + "\n\n" + kFailedServices + "\n" + szList;
}
// The texts for values under Backup that are no records.
const std::string kNotRecords = "Folgende Werte in der Sicherung sind keine Aufzeichnungen von Velmora und wurden "
                                "nicht angewendet; die Sicherung bleibt erhalten:";
std::string PartialNotRecordText(const std::string &szList)
{
  return kIncomplete + "\n\n" + kNotRecords + "\n" + szList + "\n\n" + kRestartRest;
}
std::string NoneNotRecordText(const std::string &szList)
{
  return kIncomplete + "\n\n" + kNotRecords + "\n" + szList;
}

DWORD Status() { return FakeRegGetDword(BASE_KEY, "Status", kAbsent); }

void SetStatus(DWORD dwStatus)
{
  if (dwStatus != kAbsent)
    FakeRegSetDword(BASE_KEY, "Status", dwStatus);
}

int CountDialogs(int nTemplate)
{
  int c = 0;
  for (const FakeDialogRecord &record : FakeDialogs())
    c += record.nTemplate == nTemplate && record.bEnded;
  return c;
}

}  // namespace

class SequenceTest : public VelmoraTest {
 protected:
  static void ExpectNoRestart()
  {
    EXPECT_EQ(0, CountDialogs(IDD_REBOOT)) << "the reboot dialog was shown";
    ExpectRestarts(0);
  }

  // Windows restarted cRestarts times, each as a reboot for a reconfiguration
  // of the operating system.
  static void ExpectRestarts(size_t cRestarts)
  {
    const std::vector<FakeExitWindows> &calls = FakeExitWindowsCalls();
    EXPECT_EQ(cRestarts, calls.size()) << "restarts of Windows";
    for (const FakeExitWindows &call : calls) {
      EXPECT_EQ((UINT)EWX_REBOOT, call.uFlags);
      EXPECT_EQ(0x00020004u, call.dwReason);
    }
  }
};

// --- the store paths ----------------------------------------------------------

TEST_F(SequenceTest, KeepsStatusAndRecordsUnderSoftwareWirpNamedAfterTheCaption)
{
  struct Case {
    const char *szName;
    std::string szCaption;  // string 105
    std::string szKeyName;  // the key under Software\Wirp, also the dialog title
  } const cases[] = {
      {"the program's caption", "Velmora", "Velmora"},
      {"another caption", "Probe", "Probe"},
      // The caption is loaded into 256 bytes: 255 characters stay.
      {"an overlong caption", std::string(300, 'V'), std::string(255, 'V')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeSetString(IDS_CAPTION, c.szCaption);
    FakeAddService("DHCP", SERVICE_AUTO_START);
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_SINGLE), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    const std::string szBase = "HKLM\\Software\\Wirp\\" + c.szKeyName;
    // SYSTEM holds the event source the fixture registered; the dialogs report no event.
    EXPECT_EQ((std::vector<std::string>{"Software", "SYSTEM"}), FakeRegSubkeys("HKLM"));
    EXPECT_EQ(std::vector<std::string>{"Wirp"}, FakeRegSubkeys("HKLM\\Software"));
    EXPECT_EQ(std::vector<std::string>{c.szKeyName}, FakeRegSubkeys("HKLM\\Software\\Wirp"));
    EXPECT_EQ(std::vector<std::string>{"Status"}, FakeRegValueNames(szBase));
    EXPECT_EQ(2u, FakeRegGetDword(szBase, "Status", kAbsent));
    EXPECT_EQ(std::vector<std::string>{"Backup"}, FakeRegSubkeys(szBase));
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeRegGetDword(szBase + "\\Backup", "DHCP", kAbsent));
    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel);
    EXPECT_EQ(c.szKeyName, pLevel->strTitle);
    ExpectNothingHeld();
  }
}

// --- reading "Status" ---------------------------------------------------------

TEST_F(SequenceTest, OpensTheLevelDialogWithTheStoredLevelCheckedAndReadsAnythingElseAsInsecure)
{
  struct Case {
    const char *szName;
    const char *szKey;  // where a "Status" is stored, or NULL for none
    DWORD dwType;
    std::vector<BYTE> data;
    std::vector<int> checkedAtInit;
  };
  const std::vector<BYTE> two = {2, 0, 0, 0};
  const Case cases[] = {
      {"absent", NULL, 0, {}, {IDC_INSECURE}},
      {"0", BASE_KEY, REG_DWORD, {0, 0, 0, 0}, {IDC_INSECURE}},
      {"1", BASE_KEY, REG_DWORD, {1, 0, 0, 0}, {IDC_NETWORK}},
      {"2", BASE_KEY, REG_DWORD, two, {IDC_SINGLE}},
      {"3", BASE_KEY, REG_DWORD, {3, 0, 0, 0}, {IDC_INSECURE}},
      {"7", BASE_KEY, REG_DWORD, {7, 0, 0, 0}, {IDC_INSECURE}},
      {"0x7FFFFFFF", BASE_KEY, REG_DWORD, {0xFF, 0xFF, 0xFF, 0x7F}, {IDC_INSECURE}},
      {"0xFFFFFFFF (negative)", BASE_KEY, REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, {}},
      {"0x80000000 (negative)", BASE_KEY, REG_DWORD, {0, 0, 0, 0x80}, {}},
      {"REG_SZ \"2\"", BASE_KEY, REG_SZ, {'2', 0}, {IDC_INSECURE}},
      {"REG_BINARY 2", BASE_KEY, REG_BINARY, two, {IDC_INSECURE}},
      {"REG_QWORD 2", BASE_KEY, REG_QWORD, {2, 0, 0, 0, 0, 0, 0, 0}, {IDC_INSECURE}},
      {"REG_DWORD of 2 bytes", BASE_KEY, REG_DWORD, {2, 0}, {IDC_INSECURE}},
      {"2 under the backup key only", BACKUP_KEY, REG_DWORD, two, {IDC_INSECURE}},
      {"2 under HKCU only", "HKCU\\Software\\Wirp\\Velmora", REG_DWORD, two, {IDC_INSECURE}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    if (c.szKey)
      FakeRegSetValue(c.szKey, "Status", c.dwType, c.data.data(), (DWORD)c.data.size());
    const std::string szBefore = FakeRegDump("HKLM") + FakeRegDump("HKCU");
    FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel) << "the level dialog did not open";
    EXPECT_EQ(c.checkedAtInit, pLevel->checkedAtInit);
    EXPECT_EQ(szBefore, FakeRegDump("HKLM") + FakeRegDump("HKCU")) << "a cancelled dialog must change nothing";
    ExpectNothingHeld();
  }
}

// The dialog leaves a negative "Status" as it is and checks no level; /check
// without a level reads it the same way and then checks level 0, as it does
// for every other value that is no level.
TEST_F(SequenceTest, ReadsTheStoredLevelForTheDialogAndForACheckWithoutALevel)
{
  struct Case {
    const char *szName;
    DWORD dwStatus;  // kAbsent: none stored
    std::vector<int> checkedAtInit;
    std::vector<std::string> checkLines;  // lines the report of /check must hold
  };
  const Case cases[] = {
      {"absent", kAbsent, {IDC_INSECURE}, {"stored-level=none stored-keep=none", "backup=none", "outcome=matches exit=0 computer=WS01 mode=check"}},
      {"2", 2, {IDC_SINGLE}, {"stored-level=2 stored-keep=none", "BITS absent", "outcome=matches exit=0 computer=WS01 mode=check"}},
      {"7", 7, {IDC_INSECURE}, {"stored-level=0 stored-keep=none", "backup=none", "outcome=matches exit=0 computer=WS01 mode=check"}},
      {"0xFFFFFFFF (negative)", 0xFFFFFFFF, {}, {"stored-level=0 stored-keep=none", "backup=none", "outcome=matches exit=0 computer=WS01 mode=check"}},
      {"0x80000000 (negative)", 0x80000000, {}, {"stored-level=0 stored-keep=none", "backup=none", "outcome=matches exit=0 computer=WS01 mode=check"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    SetStatus(c.dwStatus);
    FakeScriptDialog(IDD_LEVEL, {Press(IDCANCEL)});
    EXPECT_EQ(0, RunProgram());
    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel) << "the level dialog did not open";
    EXPECT_EQ(c.checkedAtInit, pLevel->checkedAtInit);

    FakeSetArguments({"/check"});
    FakeSetStdOutput(FILE_TYPE_PIPE);
    EXPECT_EQ(0, RunProgram());
    const std::string strReport = FakeStdOutText();
    for (const std::string &strLine : c.checkLines)
      EXPECT_NE(std::string::npos, strReport.find("\r\n" + strLine + "\r\n")) << strLine << " in\n" << strReport;
    ExpectNothingHeld();
  }
}

// --- a dialog that ends with -1 -----------------------------------------------

TEST_F(SequenceTest, ChangesNothingWhenTheLevelDialogIsCancelledLeftUnchangedOrFailsToOpen)
{
  struct Case {
    const char *szName;
    DWORD dwStatus;
    bool bScripted;  // without a script the dialog fails to open
    Script actions;
  } const cases[] = {
      {"cancelled after a choice", kAbsent, true, {Radio(IDC_SINGLE), Press(IDCANCEL)}},
      {"failed to open", 1, false, {}},
      {"OK with the stored level", 2, true, {Press(IDOK)}},
      {"the stored level chosen again", 1, true, {Radio(IDC_SINGLE), Radio(IDC_NETWORK), Press(IDOK)}},
      {"7 read as insecure, OK unchanged", 7, true, {Press(IDOK)}},
      {"negative status, OK without a choice", (DWORD)-1, true, {Press(IDOK)}},
  };
  const StartTypes services = {{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    InstallServices(services);
    SetStatus(c.dwStatus);
    FakeRegSetDword(BACKUP_KEY, "BITS", SERVICE_AUTO_START);  // a restore would use it
    const std::string szBefore = FakeRegDump("HKLM");
    if (c.bScripted)
      FakeScriptDialog(IDD_LEVEL, c.actions);
    FakeScriptDialog(IDD_REBOOT, {Press(IDOK)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    EXPECT_EQ(szBefore, FakeRegDump("HKLM")) << "the store changed";
    EXPECT_EQ(c.dwStatus, Status());
    EXPECT_EQ(services, CurrentStartTypes(services)) << "a service was changed";
    EXPECT_TRUE(FakeCallsNamed("OpenSCManagerA").empty()) << "a level run started";
    EXPECT_TRUE(FakeMessageBoxes().empty());
    ExpectNoRestart();
    ExpectNothingHeld();
  }
}

TEST_F(SequenceTest, AppliesAndRecordsAnyLevelChosenWhenNoneWasChecked)
{
  struct Case {
    const char *szName;
    int nRadio;
    DWORD dwStatus;
    DWORD dwDhcp;
  } const cases[] = {
      {"insecure", IDC_INSECURE, 0, SERVICE_AUTO_START},
      {"network", IDC_NETWORK, 1, SERVICE_DEMAND_START},
      {"single", IDC_SINGLE, 2, SERVICE_DEMAND_START},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeAddService("DHCP", SERVICE_AUTO_START);
    SetStatus((DWORD)-1);
    FakeScriptDialog(IDD_LEVEL, {Radio(c.nRadio), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    EXPECT_EQ(c.dwStatus, Status());
    EXPECT_EQ(c.dwDhcp, FakeGetStartType("DHCP"));
    EXPECT_EQ(1, CountDialogs(IDD_REBOOT));
    EXPECT_TRUE(FakeExitWindowsCalls().empty());
    ExpectNothingHeld();
  }
}

// --- a complete run -----------------------------------------------------------

TEST_F(SequenceTest, CompleteRunRecordsTheLevelAndRestartsOnlyWhenTheUserSaysNow)
{
  const StartTypes before = {{"DHCP", SERVICE_AUTO_START},
                             {"RemoteRegistry", SERVICE_AUTO_START},
                             {"messenger", SERVICE_AUTO_START},
                             {"BITS", SERVICE_DEMAND_START}};
  const StartTypes after = {{"DHCP", SERVICE_DEMAND_START},
                            {"RemoteRegistry", SERVICE_DEMAND_START},
                            {"messenger", SERVICE_DISABLED},
                            {"BITS", SERVICE_DISABLED}};
  const struct {
    const char *szName;
    int nAnswer;  // to the reboot dialog
    size_t cRestarts;
  } cases[] = {
      {"Jetzt neu starten", IDOK, 1},
      {"Spaeter neu starten", IDCANCEL, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    InstallServices(before);
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_SINGLE), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(c.nAnswer)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    EXPECT_EQ(2u, Status());
    EXPECT_EQ(after, CurrentStartTypes(before));
    for (const auto &entry : before)
      EXPECT_EQ(entry.second, FakeRegGetDword(BACKUP_KEY, entry.first, kAbsent)) << entry.first << " record";
    EXPECT_TRUE(FakeMessageBoxes().empty());
    const FakeDialogRecord *pReboot = FindDialog(IDD_REBOOT);
    ASSERT_NE(nullptr, pReboot) << "the reboot dialog was not shown";
    EXPECT_EQ(1, CountDialogs(IDD_REBOOT));
    EXPECT_EQ("Velmora", pReboot->strTitle);
    EXPECT_EQ(NULL, pReboot->hOwner);
    ExpectRestarts(c.cRestarts);
    ExpectNothingHeld();
  }
}

TEST_F(SequenceTest, HardensTheEditionFoundAtStartUp)
{
  struct Case {
    const char *szName;
    DWORD dwMajor, dwMinor;
    BYTE wProductType;
    DWORD dwAlg, dwBrowser, dwDhcp;  // ALG is XP's, Browser 2000's, DHCP everyone's
  } const cases[] = {
      {"XP", 5, 1, VER_NT_WORKSTATION, SERVICE_DEMAND_START, SERVICE_AUTO_START, SERVICE_DEMAND_START},
      {"2000", 5, 0, VER_NT_WORKSTATION, SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DEMAND_START},
      {"Server 2003", 5, 2, VER_NT_SERVER, SERVICE_AUTO_START, SERVICE_AUTO_START, SERVICE_DEMAND_START},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeSetVersion(c.dwMajor, c.dwMinor, VER_PLATFORM_WIN32_NT, c.wProductType);
    InstallServices({{"ALG", SERVICE_AUTO_START}, {"Browser", SERVICE_AUTO_START}, {"DHCP", SERVICE_AUTO_START}});
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_SINGLE), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    EXPECT_EQ(c.dwAlg, FakeGetStartType("ALG"));
    EXPECT_EQ(c.dwBrowser, FakeGetStartType("Browser"));
    EXPECT_EQ(c.dwDhcp, FakeGetStartType("DHCP"));
    EXPECT_EQ(2u, Status());
    ExpectNothingHeld();
  }
}

// --- the start-up checks ------------------------------------------------------

TEST_F(SequenceTest, ReportsFailedStartUpChecksBeforeTheLevelDialogAndStillOpensIt)
{
  struct Box {
    std::string szText;
    UINT uType;
  };
  struct Case {
    const char *szName;
    DWORD dwMajor, dwMinor, dwPlatformId;
    BYTE wProductType;
    bool bTokenFails, bHasLoadDriver, bHasShutdown;
    std::vector<Box> boxes;
  };
  const int NT = VER_PLATFORM_WIN32_NT;
  const Box badVersion = {kBadVersion, MB_OK | MB_ICONERROR};
  const Box noAdmin = {kNoAdmin, MB_OK | MB_ICONWARNING};
  const Case cases[] = {
      {"XP with administrator rights", 5, 1, NT, VER_NT_WORKSTATION, false, true, true, {}},
      {"Server 2003", 5, 2, NT, VER_NT_SERVER, false, true, true, {badVersion}},
      {"NT 4.0", 4, 0, NT, VER_NT_WORKSTATION, false, true, true, {badVersion}},
      {"Windows 98", 4, 10, VER_PLATFORM_WIN32_WINDOWS, 0, false, true, true, {badVersion}},
      {"no shutdown privilege", 5, 1, NT, VER_NT_WORKSTATION, false, true, false, {noAdmin}},
      {"no load-driver privilege", 5, 0, NT, VER_NT_WORKSTATION, false, false, true, {noAdmin}},
      {"token cannot be opened", 5, 1, NT, VER_NT_WORKSTATION, true, true, true, {noAdmin}},
      {"Server 2003 without rights", 5, 2, NT, VER_NT_SERVER, false, false, false, {badVersion, noAdmin}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    FakeSetVersion(c.dwMajor, c.dwMinor, c.dwPlatformId, c.wProductType);
    FakeSetToken(c.bTokenFails, c.bHasLoadDriver, c.bHasShutdown);
    // The Info box is shown from inside the level dialog: every box before it
    // came before the dialog.
    FakeScriptDialog(IDD_LEVEL, {Press(IDC_INFO), Press(IDCANCEL)});

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    ASSERT_NE(nullptr, FindDialog(IDD_LEVEL)) << "the level dialog did not open";
    const std::vector<FakeMessageBox> &shown = FakeMessageBoxes();
    ASSERT_EQ(c.boxes.size() + 1, shown.size());
    for (size_t i = 0; i < c.boxes.size(); i++) {
      SCOPED_TRACE("box " + std::to_string(i + 1));
      EXPECT_EQ(c.boxes[i].szText, shown[i].strText);
      EXPECT_EQ(c.boxes[i].uType, shown[i].uType);
      EXPECT_EQ("Velmora", shown[i].strCaption);
      EXPECT_EQ(NULL, shown[i].hOwner);
    }
    EXPECT_EQ("Info-Text", shown.back().strText);
    EXPECT_NE(nullptr, shown.back().hOwner);
    ExpectNothingHeld();
  }
}

// --- what the user is told after the run --------------------------------------

namespace {

void NothingMore() {}
void OneServiceRefuses()
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeAddService("BITS", SERVICE_DEMAND_START);
  FakeMarkServiceForDelete("BITS", true);
}
void EveryServiceRefuses()
{
  OneServiceRefuses();
  FakeMarkServiceForDelete("DHCP", true);
}
void NoServiceManager()
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeDenyServiceManager(true);
}
// DHCP's value of 1 (system start) is no record: Velmora records no driver's start.
void RejectedAndGoodRecord()
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeAddService("BITS", SERVICE_DISABLED);
  FakeRegSetDword(BACKUP_KEY, "DHCP", SERVICE_SYSTEM_START);
  FakeRegSetDword(BACKUP_KEY, "BITS", SERVICE_DEMAND_START);
}
void RejectedRecordOnly()
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeRegSetDword(BACKUP_KEY, "DHCP", SERVICE_SYSTEM_START);
}
void GoodRecords()
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeAddService("BITS", SERVICE_DISABLED);
  FakeRegSetDword(BACKUP_KEY, "DHCP", SERVICE_AUTO_START);
  FakeRegSetDword(BACKUP_KEY, "BITS", SERVICE_DEMAND_START);
}
void GoodRecordsNoServiceManager()
{
  GoodRecords();
  FakeDenyServiceManager(true);
}
void RecordOfAnAbsentService() { FakeRegSetDword(BACKUP_KEY, "DHCP", SERVICE_AUTO_START); }

// A message box as the user sees it.
struct ShownBox {
  std::string strText;
  UINT uType;
  bool operator==(const ShownBox &other) const { return strText == other.strText && uType == other.uType; }
};

std::ostream &operator<<(std::ostream &os, const ShownBox &box)
{
  return os << "box 0x" << std::hex << box.uType << std::dec << " \"" << box.strText << "\"";
}

// Every value under Backup by name: a REG_DWORD's number, kAbsent for any
// other value; the backup of these runs holds no subkeys.
StartTypes BackupValues()
{
  StartTypes values;
  for (const std::string &strName : FakeRegValueNames(BACKUP_KEY))
    values[strName] = FakeRegGetDword(BACKUP_KEY, strName, kAbsent);
  return values;
}

// A run chosen in the level dialog and all it must leave, set field by field.
// What a case does not set it expects not to happen: no reboot dialog, no
// box, no restart, no backup.
struct OutcomeCase {
  OutcomeCase(const char *szCase, void (*pfnCase)()) : szName(szCase), pfnArrange(pfnCase) {}

  // "Status" before the run and after it (kAbsent: not there).
  OutcomeCase &Status(DWORD dwBefore, DWORD dwAfter)
  {
    dwStatusBefore = dwBefore;
    dwStatusAfter = dwAfter;
    return *this;
  }
  // The level chosen in the dialog.
  OutcomeCase &Choose(int nRadio)
  {
    nChosen = nRadio;
    return *this;
  }
  // The reboot dialog shows once and is answered with nAnswer.
  OutcomeCase &RebootDialog(int nAnswer)
  {
    cRebootDialogs = 1;
    nRebootAnswer = nAnswer;
    return *this;
  }
  // One box shows and is answered with nAnswer.
  OutcomeCase &Box(const std::string &strText, UINT uType, int nAnswer = IDOK)
  {
    boxes.push_back({strText, uType});
    nBoxAnswer = nAnswer;
    return *this;
  }
  // Windows restarts once.
  OutcomeCase &Restart()
  {
    cRestarts = 1;
    return *this;
  }
  // The backup is there afterwards and holds exactly these values.
  OutcomeCase &Backup(const StartTypes &values)
  {
    bBackupAfter = true;
    backupAfter = values;
    return *this;
  }
  OutcomeCase &Services(const StartTypes &startTypes)
  {
    servicesAfter = startTypes;
    return *this;
  }

  const char *szName;
  void (*pfnArrange)();
  DWORD dwStatusBefore = kAbsent;
  DWORD dwStatusAfter = kAbsent;
  int nChosen = 0;
  int cRebootDialogs = 0;
  int nRebootAnswer = IDOK;  // a reboot dialog that should not show would restart at once
  std::vector<ShownBox> boxes;
  int nBoxAnswer = IDOK;
  size_t cRestarts = 0;
  bool bBackupAfter = false;
  StartTypes backupAfter;
  StartTypes servicesAfter;
};

}  // namespace

class OutcomeTest : public SequenceTest {
 protected:
  void ExpectOutcome(const OutcomeCase &c)
  {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    SetStatus(c.dwStatusBefore);
    c.pfnArrange();
    FakeScriptDialog(IDD_LEVEL, {Radio(c.nChosen), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(c.nRebootAnswer)});
    FakeQueueMessageBoxAnswer(c.nBoxAnswer);

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    EXPECT_EQ(c.dwStatusAfter, Status()) << "Status";
    EXPECT_EQ(c.cRebootDialogs, CountDialogs(IDD_REBOOT)) << "reboot dialog";
    std::vector<ShownBox> shown;
    for (const FakeMessageBox &box : FakeMessageBoxes()) {
      shown.push_back({box.strText, box.uType});
      EXPECT_EQ("Velmora", box.strCaption);
      EXPECT_EQ(NULL, box.hOwner);
    }
    EXPECT_EQ(c.boxes, shown);
    ExpectRestarts(c.cRestarts);
    EXPECT_EQ(c.bBackupAfter, FakeRegKeyExists(BACKUP_KEY)) << "the backup";
    EXPECT_EQ(c.backupAfter, BackupValues()) << "what the backup holds";
    EXPECT_TRUE(FakeRegSubkeys(BACKUP_KEY).empty());
    EXPECT_EQ(c.servicesAfter, CurrentStartTypes(c.servicesAfter));
    ExpectNothingHeld();
  }
};

TEST_F(OutcomeTest, TellsTheUserHonestlyWhatTheRunAchievedAndRecordsTheLevelOnlyAsFarAsItGot)
{
  const UINT YESNO = MB_YESNO | MB_ICONWARNING, OK = MB_OK | MB_ICONWARNING;
  // A hardening creates the backup and records every service before it
  // changes it, also when the change is then refused; a restore that put
  // every record back deletes it, any other keeps it as it was.
  const OutcomeCase cases[] = {
      OutcomeCase("apply, all services absent: complete", NothingMore)
          .Status(kAbsent, 2)
          .Choose(IDC_SINGLE)
          .RebootDialog(IDCANCEL)
          .Backup({}),
      OutcomeCase("apply, one service refuses, Yes: partial", OneServiceRefuses)
          .Status(kAbsent, 2)
          .Choose(IDC_SINGLE)
          .Box(PartialText("BITS"), YESNO, IDYES)
          .Restart()
          .Backup({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("apply, one service refuses, No: partial", OneServiceRefuses)
          .Status(1, 2)
          .Choose(IDC_SINGLE)
          .Box(PartialText("BITS"), YESNO, IDNO)
          .Backup({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DEMAND_START}}),
      // A box that could not be shown answers 0: only "Yes" restarts.
      OutcomeCase("apply, one service refuses, the box fails: partial, no restart", OneServiceRefuses)
          .Status(1, 2)
          .Choose(IDC_SINGLE)
          .Box(PartialText("BITS"), YESNO, 0)
          .Backup({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("apply, every service refuses: none", EveryServiceRefuses)
          .Status(1, 1)
          .Choose(IDC_SINGLE)
          .Box(NoneText("DHCP, BITS"), OK)
          .Backup({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("apply, no service manager: none", NoServiceManager)
          .Status(1, 1)
          .Choose(IDC_SINGLE)
          .Box(NoneText(""), OK)
          .Backup({})
          .Services({{"DHCP", SERVICE_AUTO_START}}),
      OutcomeCase("apply, no service manager, first run: none", NoServiceManager)
          .Status(kAbsent, kAbsent)
          .Choose(IDC_NETWORK)
          .Box(NoneText(""), OK)
          .Backup({})
          .Services({{"DHCP", SERVICE_AUTO_START}}),
      OutcomeCase("restore, every record put back: complete", GoodRecords)
          .Status(2, 0)
          .Choose(IDC_INSECURE)
          .RebootDialog(IDOK)
          .Restart()
          .Services({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("restore, record of an absent service: complete", RecordOfAnAbsentService)
          .Status(2, 0)
          .Choose(IDC_INSECURE)
          .RebootDialog(IDCANCEL),
      OutcomeCase("restore, one record rejected, Yes: partial", RejectedAndGoodRecord)
          .Status(2, 2)
          .Choose(IDC_INSECURE)
          .Box(PartialNotRecordText("DHCP"), YESNO, IDYES)
          .Restart()
          .Backup({{"DHCP", SERVICE_SYSTEM_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("restore, one record rejected, No: partial", RejectedAndGoodRecord)
          .Status(1, 1)
          .Choose(IDC_INSECURE)
          .Box(PartialNotRecordText("DHCP"), YESNO, IDNO)
          .Backup({{"DHCP", SERVICE_SYSTEM_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DEMAND_START}}),
      OutcomeCase("restore, only a rejected record: none", RejectedRecordOnly)
          .Status(2, 2)
          .Choose(IDC_INSECURE)
          .Box(NoneNotRecordText("DHCP"), OK)
          .Backup({{"DHCP", SERVICE_SYSTEM_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}}),
      OutcomeCase("restore, no service manager: none", GoodRecordsNoServiceManager)
          .Status(2, 2)
          .Choose(IDC_INSECURE)
          .Box(NoneText(""), OK)
          .Backup({{"DHCP", SERVICE_AUTO_START}, {"BITS", SERVICE_DEMAND_START}})
          .Services({{"DHCP", SERVICE_DEMAND_START}, {"BITS", SERVICE_DISABLED}}),
  };
  for (const OutcomeCase &c : cases)
    ExpectOutcome(c);
}

TEST_F(OutcomeTest, KeepsNamingAValueThatCanNeverBeRestoredOnEveryAttempt)
{
  RejectedAndGoodRecord();
  FakeRegSetDword(BASE_KEY, "Status", 2);
  for (int nAttempt = 1; nAttempt <= 2; nAttempt++) {
    SCOPED_TRACE("attempt " + std::to_string(nAttempt));
    const size_t cBoxesBefore = FakeMessageBoxes().size();
    FakeScriptDialog(IDD_LEVEL, {Radio(IDC_INSECURE), Press(IDOK)});
    FakeQueueMessageBoxAnswer(IDNO);

    EXPECT_EQ(0, RunProgram()) << "the dialog run always ends with 0";

    // The level stays, so the dialog offers the restore again next time.
    const FakeDialogRecord *pLevel = FindDialog(IDD_LEVEL);
    ASSERT_NE(nullptr, pLevel);
    EXPECT_EQ(std::vector<int>{IDC_SINGLE}, pLevel->checkedAtInit);
    EXPECT_EQ(2u, Status());
    EXPECT_EQ((DWORD)SERVICE_SYSTEM_START, FakeRegGetDword(BACKUP_KEY, "DHCP", kAbsent));
    EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeRegGetDword(BACKUP_KEY, "BITS", kAbsent));
    ASSERT_EQ(cBoxesBefore + 1, FakeMessageBoxes().size());
    EXPECT_EQ(PartialNotRecordText("DHCP"), FakeMessageBoxes().back().strText);
  }
}

// --- a store key that cannot be opened ----------------------------------------

namespace {

const std::string kStoreUntrusted =
    "Velmora hat nichts ge\xE4ndert: Seinen Einstellungen in der Registrierung ist nicht zu trauen.";
const std::string kStoreRepair =
    "Pr\xFC" "fen Sie den Schl\xFC" "ssel mit dem Registrierungs-Editor: \xDC" "bernehmen Sie den Besitz f\xFC"
    "r die Administratoren und geben Sie nur Administratoren und SYSTEM Vollzugriff. Eine Verkn\xFC"
    "pfung l\xF6" "schen Sie nicht mit dem Registrierungs-Editor, er w\xFC" "rde ihr Ziel l\xF6" "schen.";
const std::string kKeyDenied =
    "Dieser Schl\xFC" "ssel verweigert auch den Administratoren den Zugriff, den Velmora braucht.";
const std::string kKeyUnopened = "Dieser Schl\xFC" "ssel kann nicht ge\xF6" "ffnet werden. Windows-Fehler: ";
const std::string kKeyLink = "Dieser Schl\xFC" "ssel ist eine Verkn\xFC" "pfung auf einen anderen Schl\xFC" "ssel.";

std::string UntrustedBox(const std::string &szKey, const std::string &szWhy)
{
  return kStoreUntrusted + "\n\nHKEY_LOCAL_MACHINE\\" + szKey + "\n" + szWhy + "\n\n" + kStoreRepair;
}

struct StoreFaultBox {
  const char *szWhat;
  bool bHardened;               // the store of an earlier level 2 run; else nothing stored yet
  std::function<void()> setUp;  // the fault
  bool bLevelDialog;            // the store read at the start: the level dialog opens, another level chosen
  std::string szBox;
};

}  // namespace

TEST_F(SequenceTest, AStoreKeyThatCannotBeOpenedShowsTheUntrustedStoreBoxAndChangesNothing)
{
  const StoreFaultBox cases[] = {
      {"Backup denied to everybody", true, [] { FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:P"); }, false,
       UntrustedBox("Software\\Wirp\\Velmora\\Backup", kKeyDenied)},
      {"Backup read-only for Administrators", true,
       [] { FakeRegSetKeySecurity(BACKUP_KEY, "O:BAD:P(A;OICI;KR;;;BA)(A;OICI;KA;;;SY)"); }, true,
       UntrustedBox("Software\\Wirp\\Velmora\\Backup", kKeyDenied)},
      {"an open of Backup failing with another error", true,
       [] { FakeFailCall("RegOpenKeyExW", "Velmora\\Backup", ERROR_NOT_ENOUGH_MEMORY); }, false,
       UntrustedBox("Software\\Wirp\\Velmora\\Backup", kKeyUnopened + "8")},
      // Refused once, the descriptor read on the next open.
      {"the base key refusing when the program starts", true,
       [] { FakeFailCall("RegOpenKeyExW", "Wirp\\Velmora", ERROR_ACCESS_DENIED, 1); }, false,
       UntrustedBox("Software\\Wirp\\Velmora", kKeyDenied)},
      {"the base key refusing throughout", true,
       [] { FakeFailCall("RegOpenKeyExW", "Wirp\\Velmora", ERROR_ACCESS_DENIED); }, false,
       UntrustedBox("Software\\Wirp\\Velmora", kKeyUnopened + "5")},
      {"a link planted at Software\\Wirp between the open and the create", false,
       [] { FakeRegPlantLinkOnCreate("HKLM\\Software\\Wirp", "\\Registry\\Machine\\Software\\Victim"); }, true,
       UntrustedBox("Software\\Wirp", kKeyLink)},
  };
  const StartTypes services = {{"messenger", SERVICE_DISABLED}, {"spooler", SERVICE_DEMAND_START}};
  for (const StoreFaultBox &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    InstallServices(services);
    FakeRegSetString("HKLM\\Software\\Victim", "Keep", "me");
    if (c.bHardened) {
      SetStatus(2);
      FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
      FakeRegSetDword(BACKUP_KEY, "messenger", SERVICE_AUTO_START);
    }
    c.setUp();
    const std::string szStore = FakeRegDump(BASE_KEY);
    const std::string szVictim = FakeRegDump("HKLM\\Software\\Victim");
    // Another level than the stored one, so that the run is made.
    FakeScriptDialog(IDD_LEVEL, {Radio(c.bHardened ? IDC_INSECURE : IDC_SINGLE), Press(IDOK)});
    FakeScriptDialog(IDD_REBOOT, {Press(IDOK)});

    EXPECT_EQ(0, RunProgram());

    FakeClearFaults();
    EXPECT_EQ(c.bLevelDialog, FindDialog(IDD_LEVEL) != nullptr) << "the level dialog";
    ASSERT_EQ(1u, FakeMessageBoxes().size());
    EXPECT_EQ(c.szBox, FakeMessageBoxes()[0].strText);
    EXPECT_EQ((UINT)(MB_ICONERROR | MB_OK), FakeMessageBoxes()[0].uType);
    EXPECT_EQ(szStore, FakeRegDump(BASE_KEY)) << "the store changed";
    EXPECT_EQ(szVictim, FakeRegDump("HKLM\\Software\\Victim"));
    EXPECT_EQ(services, CurrentStartTypes(services)) << "a service was changed";
    EXPECT_TRUE(FakeCallsNamed("ChangeServiceConfigA").empty());
    ExpectNoRestart();
    ExpectNothingHeld();
  }
}
