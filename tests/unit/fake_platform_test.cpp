// The host platform layer against the behaviour of Windows the program relies
// on (the registry and service tables in tests/contract, which also run under
// Wine), what Wine cannot check (key and service security, the token user,
// named mutexes, the host's own link answers), and the steering that tests
// lean on: faults without effect, the call log, dialogs.
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "../contract/registry_contract.h"
#include "../contract/service_contract.h"
#include "fake.h"

// --- the registry contract, case by case ----------------------------------

// GoogleTest names a failing parameter by this rather than by its bytes.
void PrintTo(const RegistryContractCase &contractCase, std::ostream *pStream)
{
  *pStream << contractCase.szName;
}

class RegistryContract : public ::testing::TestWithParam<RegistryContractCase> {
 protected:
  void SetUp() override { FakeReset(); }
};

TEST_P(RegistryContract, HoldsOnTheHostLayer)
{
  ContractCheck check;

  EXPECT_TRUE(RunRegistryContractCase(&GetParam(), &check))
      << GetParam().szName << ": line " << check.nLine << ": " << check.szExpression;
  EXPECT_EQ(0, FakeOpenKeyHandles()) << GetParam().szName << " left a key handle open";
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryContract,
                         ::testing::ValuesIn(g_registryContractCases,
                                             g_registryContractCases + REGISTRY_CONTRACT_CASE_COUNT),
                         [](const ::testing::TestParamInfo<RegistryContractCase> &info) {
                           return std::string(info.param.szName);
                         });

// --- the service manager contract -----------------------------------------

void PrintTo(const ServiceContractCase &contractCase, std::ostream *pStream)
{
  *pStream << contractCase.szName;
}

class ServiceContract : public ::testing::TestWithParam<ServiceContractCase> {
 protected:
  void SetUp() override
  {
    FakeReset();
    FakeAddService("Alerter", SERVICE_DEMAND_START);
  }
};

TEST_P(ServiceContract, HoldsOnTheHostLayer)
{
  ContractCheck check = {NULL, 0};
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);

  ASSERT_TRUE(hManager != NULL);
  GetParam().pfnRun(hManager, "Alerter", &check);
  EXPECT_TRUE(CloseServiceHandle(hManager));
  EXPECT_TRUE(check.szExpression == NULL)
      << GetParam().szName << ": line " << check.nLine << ": " << check.szExpression;
  EXPECT_EQ(0, FakeOpenServiceHandles()) << GetParam().szName << " left a service handle open";
  EXPECT_EQ(0, FakeHeldLocks()) << GetParam().szName << " left the database locked";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceContract,
                         ::testing::ValuesIn(g_serviceContractCases,
                                             g_serviceContractCases + SERVICE_CONTRACT_CASE_COUNT),
                         [](const ::testing::TestParamInfo<ServiceContractCase> &info) {
                           return std::string(info.param.szName);
                         });

// --- steering the host layer ----------------------------------------------

class FakeSteering : public ::testing::Test {
 protected:
  void SetUp() override { FakeReset(); }
};

TEST_F(FakeSteering, AnInjectedFaultFailsTheCallWithoutEffect)
{
  HKEY hKey = (HKEY)(uintptr_t)0xbdbd;
  DWORD dwValue = 3;

  FakeRegCreateKey("HKLM\\Software\\Wirp");
  FakeFailCall("RegCreateKeyExA", "software\\wirp\\new", ERROR_ACCESS_DENIED, 1);
  FakeFailNthCall(3, ERROR_NOT_ENOUGH_MEMORY);  // the first RegSetValueExA below

  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wirp\\New", 0, NULL,
                                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &hKey, NULL));
  EXPECT_EQ((HKEY)(uintptr_t)0xbdbd, hKey);
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Wirp\\New"));

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WIRP", 0, KEY_WRITE, &hKey))
      << "a fault for one call strikes only once";
  EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, RegSetValueExA(hKey, "Status", 0, REG_DWORD, (const BYTE *)&dwValue, 4));
  EXPECT_FALSE(FakeRegValueExists("HKLM\\Software\\Wirp", "Status"));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, "Status", 0, REG_DWORD, (const BYTE *)&dwValue, 4));
  EXPECT_EQ(3u, FakeRegGetDword("HKLM\\Software\\Wirp", "Status", 0));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hKey));
  EXPECT_EQ(2u, FakeFaultsStruck());
  EXPECT_EQ(0, FakeOpenKeyHandles());
}

TEST_F(FakeSteering, TheLogNamesEachCallAndItsSubjectInTheCaseCreated)
{
  static const char *const s_aszExpected[] = {
      "RegOpenKeyExA HKLM\\Software\\Wirp",
      "RegQueryValueExA HKLM\\Software\\Wirp [Status]",
      "RegEnumKeyExA HKLM\\Software\\Wirp #0",
      "RegCloseKey HKLM\\Software\\Wirp",
      "OpenSCManagerA",
      "LockServiceDatabase",
      "OpenServiceA DHCP",
      "ChangeServiceConfigA DHCP 4",
      "CloseServiceHandle DHCP",
      "UnlockServiceDatabase",
      "CloseServiceHandle SCManager",
  };
  HKEY hKey = NULL;
  char szName[16];
  DWORD cchName = sizeof(szName);
  SC_HANDLE hManager;
  SC_HANDLE hService;
  SC_LOCK lock;
  size_t i;

  FakeRegSetDword("HKLM\\Software\\Wirp\\Backup", "DHCP", 3);
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeClearLog();

  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\wirp", 0, KEY_READ, &hKey);
  RegQueryValueExA(hKey, "Status", NULL, NULL, NULL, NULL);
  RegEnumKeyExA(hKey, 0, szName, &cchName, NULL, NULL, NULL, NULL);
  RegCloseKey(hKey);
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  lock = LockServiceDatabase(hManager);
  hService = OpenServiceA(hManager, "dhcp", GENERIC_READ | GENERIC_WRITE);
  ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL,
                       NULL, NULL);
  CloseServiceHandle(hService);
  UnlockServiceDatabase(lock);
  CloseServiceHandle(hManager);

  ASSERT_EQ(sizeof(s_aszExpected) / sizeof(s_aszExpected[0]), FakeCallLog().size());
  for (i = 0; i < FakeCallLog().size(); i++)
    EXPECT_EQ(s_aszExpected[i], FakeCallLog()[i]) << "call " << i + 1;
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("DHCP"));
  EXPECT_EQ(0, FakeChangesOfOtherFields());
  EXPECT_EQ(2u, FakeCallsNamed("CloseServiceHandle").size());
}

// The copy and delete walks meet trees hundreds of levels deep.
TEST_F(FakeSteering, DeepTreesDumpAndDeleteWithoutTrouble)
{
  std::string szPath = "HKLM\\Software\\Deep";
  std::string szDump;
  int nLevel;

  for (nLevel = 0; nLevel < 600; nLevel++)
    szPath += "\\k";
  FakeRegSetDword(szPath, "Leaf", 1);
  szDump = FakeRegDump("HKLM\\Software\\Deep");
  EXPECT_EQ(602u, (size_t)std::count(szDump.begin(), szDump.end(), '\n'));  // 601 keys and the value
  EXPECT_NE(std::string::npos, szDump.find("\\k] \"Leaf\" = REG_DWORD 0x00000001\n"));
  FakeRegDeleteTree("HKLM\\Software\\Deep");
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Deep"));
  EXPECT_EQ("", FakeRegDump("HKLM\\Software\\Deep"));
}

static INT_PTR CALLBACK LevelLikeDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
  (void)lParam;
  if (uMsg == WM_INITDIALOG) {
    SetWindowTextA(hDlg, "Velmora");
    CheckRadioButton(hDlg, 1001, 1003, 1003);
    return TRUE;
  }
  if (uMsg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(hDlg, IsDlgButtonChecked(hDlg, 1001) == BST_CHECKED ? 2 : 0);
    return TRUE;
  }
  if (uMsg == WM_COMMAND && LOWORD(wParam) == 1100) {
    MessageBoxA(hDlg, "info", "Velmora", MB_ICONINFORMATION);
    return TRUE;
  }
  return FALSE;
}

TEST_F(FakeSteering, ScriptedDialogsRunTheirActionsUntilEndDialog)
{
  FakeScriptDialog(101, {{FakeDialogAction::PRESS, 1100}, {FakeDialogAction::CLICK_RADIO, 1001},
                         {FakeDialogAction::PRESS, IDOK}});
  FakeScriptDialog(101, {{FakeDialogAction::CLICK_RADIO, 1002}});

  EXPECT_EQ(2, DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, LevelLikeDlgProc, 42));
  EXPECT_EQ(-1, DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, LevelLikeDlgProc, 0));
  EXPECT_EQ(-1, DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, LevelLikeDlgProc, 0));  // no script left

  ASSERT_EQ(2u, FakeDialogs().size());
  EXPECT_EQ("Velmora", FakeDialogs()[0].szTitle);
  EXPECT_EQ(std::vector<int>{1003}, FakeDialogs()[0].checkedAtInit);
  EXPECT_EQ(42, FakeDialogs()[0].lInit);
  EXPECT_TRUE(FakeDialogs()[0].bEnded);
  EXPECT_FALSE(FakeDialogs()[1].bEnded);
  ASSERT_EQ(1u, FakeMessageBoxes().size());
  EXPECT_EQ("info", FakeMessageBoxes()[0].szText);
}
