// The host platform layer against the behaviour of Windows the program relies
// on (the registry, service and security tables in tests/contract, which also
// run under Wine), what Wine cannot check (descriptors in SDDL, their
// inheritance case by case, service security, the host's own link answers),
// and the steering that tests lean on: faults without effect, the call log,
// dialogs.
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "../contract/registry_contract.h"
#include "../contract/security_contract.h"
#include "../contract/service_contract.h"
#include "../contract/template_contract.h"
#include "fake.h"
#include "language.h"

// --- the registry contract, case by case ----------------------------------

// Every failed expectation of a contract case, each as a failure of its own.
void ExpectNoContractFailure(const ContractCheck &check)
{
  for (int i = 0; i < check.cFailed && i < CONTRACT_FAILURES_MAX; i++)
    ADD_FAILURE() << "line " << check.aFailures[i].nLine << ": " << check.aFailures[i].szExpression;
  EXPECT_GE(CONTRACT_FAILURES_MAX, check.cFailed) << "more failed expectations than are kept";
}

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

  EXPECT_TRUE(RunRegistryContractCase(&GetParam(), &check)) << GetParam().szName;
  ExpectNoContractFailure(check);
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
  ContractCheck check;
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);

  ASSERT_TRUE(hManager != NULL);
  ContractStart(&check);
  GetParam().pfnRun(hManager, "Alerter", &check);
  EXPECT_TRUE(CloseServiceHandle(hManager));
  ExpectNoContractFailure(check);
  EXPECT_EQ(0, FakeOpenServiceHandles()) << GetParam().szName << " left a service handle open";
  EXPECT_EQ(0, FakeHeldLocks()) << GetParam().szName << " left the database locked";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceContract,
                         ::testing::ValuesIn(g_serviceContractCases,
                                             g_serviceContractCases + SERVICE_CONTRACT_CASE_COUNT),
                         [](const ::testing::TestParamInfo<ServiceContractCase> &info) {
                           return std::string(info.param.szName);
                         });

// --- the security contract ---------------------------------------------------

void PrintTo(const SecurityContractCase &contractCase, std::ostream *pStream)
{
  *pStream << contractCase.szName;
}

class SecurityContract : public ::testing::TestWithParam<SecurityContractCase> {
 protected:
  void SetUp() override { FakeReset(); }
};

// The host layer answers as Windows does: no check is left out here.
TEST_P(SecurityContract, HoldsOnTheHostLayer)
{
  ContractCheck check;

  EXPECT_TRUE(RunSecurityContractCase(&GetParam(), &check)) << GetParam().szName;
  ExpectNoContractFailure(check);
  EXPECT_EQ(0, check.cSkipped) << GetParam().szName << " left a check out";
  EXPECT_EQ(0, FakeOpenKeyHandles()) << GetParam().szName << " left a key handle open";
  EXPECT_EQ(0, FakeOpenTokenHandles()) << GetParam().szName << " left a token handle open";
  EXPECT_EQ(0, FakeOpenMutexHandles()) << GetParam().szName << " left a mutex handle open";
  EXPECT_EQ(0, FakeLocalAllocations()) << GetParam().szName << " left a block unfreed";
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\" SECURITY_SCRATCH_NAME)) << "the scratch key is cleared";
}

INSTANTIATE_TEST_SUITE_P(Cases, SecurityContract,
                         ::testing::ValuesIn(g_securityContractCases,
                                             g_securityContractCases + SECURITY_CONTRACT_CASE_COUNT),
                         [](const ::testing::TestParamInfo<SecurityContractCase> &info) {
                           return std::string(info.param.szName);
                         });

// --- the template contract --------------------------------------------------

void PrintTo(const TemplateContractCase &contractCase, std::ostream *pStream)
{
  *pStream << contractCase.szName;
}

class TemplateContract : public ::testing::TestWithParam<TemplateContractCase> {
 protected:
  void SetUp() override { FakeReset(); }
};

// The host layer's parser answers as Windows' setupapi: no check is left out.
TEST_P(TemplateContract, HoldsOnTheHostLayer)
{
  ContractCheck check;

  EXPECT_TRUE(RunTemplateContractCase(&GetParam(), &check)) << GetParam().szName;
  ExpectNoContractFailure(check);
  EXPECT_EQ(0, check.cSkipped) << GetParam().szName << " left a check out";
  EXPECT_EQ(0, FakeOpenInfHandles()) << GetParam().szName << " left an INF handle open";
  EXPECT_EQ(0, FakeLoadedModules()) << GetParam().szName << " left setupapi.dll loaded";
  EXPECT_EQ(0, FakeOpenFileHandles()) << GetParam().szName << " left a file handle open";
  EXPECT_TRUE(FakeFiles().empty()) << "the template is deleted";
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateContract,
                         ::testing::ValuesIn(g_templateContractCases,
                                             g_templateContractCases + TEMPLATE_CONTRACT_CASE_COUNT),
                         [](const ::testing::TestParamInfo<TemplateContractCase> &info) {
                           return std::string(info.param.szName);
                         });

// --- links: the host layer's own answers ------------------------------------
// Links planted below a store key, as a hostile registry would have them: one
// to a victim key, a chain of two, a loop, and three that lead nowhere.

#define STORE "HKLM\\Software\\Store"
#define VICTIM_NATIVE "\\Registry\\Machine\\Software\\Victim"

class FakeLinks : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::vector<BYTE> target;
    DWORD dwType = REG_NONE;

    FakeReset();
    FakeRegSetString("HKLM\\Software\\Victim", "Name", "Victim");
    FakeRegSetString("HKLM\\Software\\Victim\\Inner", "Name", "Victim\\Inner");
    FakeRegCreateLink(STORE "\\Planted", VICTIM_NATIVE);
    FakeRegCreateLink(STORE "\\Chain", "\\REGISTRY\\MACHINE\\software\\store\\PLANTED");
    FakeRegCreateLink(STORE "\\Loop", "\\Registry\\Machine\\Software\\Store\\Loop");
    FakeRegCreateLink(STORE "\\Away", "\\Registry\\User\\S-1-5-18");
    // The victim's path, but as REG_SZ, and with a terminating zero.
    FakeRegCreateLink(STORE "\\Typed", VICTIM_NATIVE);
    FakeRegGetValue(STORE "\\Typed", "SymbolicLinkValue", &dwType, &target);
    FakeRegSetValue(STORE "\\Typed", "SymbolicLinkValue", REG_SZ, target.data(), (DWORD)target.size());
    target.push_back(0);
    target.push_back(0);
    FakeRegCreateLink(STORE "\\Zeroed", VICTIM_NATIVE);
    FakeRegSetValue(STORE "\\Zeroed", "SymbolicLinkValue", REG_LINK, target.data(), (DWORD)target.size());
  }
  void TearDown() override { EXPECT_EQ(0, FakeOpenKeyHandles()); }
};

// Which key a handle landed on: the Name value of a plain key, or the target
// a link key names.
static std::string Landing(HKEY hKey)
{
  BYTE abData[512];
  DWORD cbData = sizeof(abData);
  DWORD dwType = REG_NONE;
  std::string szLanding;
  DWORD i;

  if (RegQueryValueExA(hKey, "Name", NULL, &dwType, abData, &cbData) == ERROR_SUCCESS && dwType == REG_SZ)
    return std::string((const char *)abData);
  cbData = sizeof(abData);
  if (RegQueryValueExA(hKey, "SymbolicLinkValue", NULL, &dwType, abData, &cbData) != ERROR_SUCCESS ||
      dwType != REG_LINK)
    return "?";
  for (i = 0; i + 1 < cbData; i += 2)
    szLanding += (char)abData[i];
  return "link to " + szLanding;
}

struct LinkWalk {
  const char *szCase;
  enum Call { OPEN, OPEN_AS_LINK, CREATE, REMOVE } call;
  const char *szSubKey;  // below HKLM
  LONG lExpected;
  // OPEN: where the handle landed; CREATE: the key that must now exist;
  // REMOVE (RegDeleteKeyA): the key that must be gone.
  const char *szOutcome;
};

static const LinkWalk s_linkWalks[] = {
    {"a planted link is followed", LinkWalk::OPEN, "Software\\Store\\Planted", ERROR_SUCCESS, "Victim"},
    {"OPEN_LINK opens the link", LinkWalk::OPEN_AS_LINK, "Software\\Store\\Planted", ERROR_SUCCESS,
     "link to " VICTIM_NATIVE},
    {"OPEN_LINK follows a link before the last name", LinkWalk::OPEN_AS_LINK, "Software\\Store\\Planted\\Inner",
     ERROR_SUCCESS, "Victim\\Inner"},
    {"a chain is followed to its end", LinkWalk::OPEN, "software\\store\\chain", ERROR_SUCCESS, "Victim"},
    {"OPEN_LINK stops a chain at its first link", LinkWalk::OPEN_AS_LINK, "Software\\Store\\Chain", ERROR_SUCCESS,
     "link to \\REGISTRY\\MACHINE\\software\\store\\PLANTED"},
    {"a loop ends in an error", LinkWalk::OPEN, "Software\\Store\\Loop", ERROR_INVALID_PARAMETER, NULL},
    {"OPEN_LINK opens a loop's link", LinkWalk::OPEN_AS_LINK, "Software\\Store\\Loop", ERROR_SUCCESS,
     "link to \\Registry\\Machine\\Software\\Store\\Loop"},
    {"a target outside HKLM does not resolve", LinkWalk::OPEN, "Software\\Store\\Away", ERROR_FILE_NOT_FOUND, NULL},
    {"a REG_SZ target does not resolve", LinkWalk::OPEN, "Software\\Store\\Typed", ERROR_FILE_NOT_FOUND, NULL},
    {"a target with a zero does not resolve", LinkWalk::OPEN, "Software\\Store\\Zeroed", ERROR_FILE_NOT_FOUND,
     NULL},
    {"create below a link lands in the target", LinkWalk::CREATE, "Software\\Store\\Planted\\New\\Leaf",
     ERROR_SUCCESS, "HKLM\\Software\\Victim\\New\\Leaf"},
    {"create through a loop makes nothing", LinkWalk::CREATE, "Software\\Store\\Loop\\New", ERROR_INVALID_PARAMETER,
     NULL},
    {"create through a foreign link makes nothing", LinkWalk::CREATE, "Software\\Store\\Away\\New",
     ERROR_FILE_NOT_FOUND, NULL},
    {"delete below a link deletes in the target", LinkWalk::REMOVE, "Software\\Store\\Chain\\Inner", ERROR_SUCCESS,
     "HKLM\\Software\\Victim\\Inner"},
    {"delete through a link to a parent is refused", LinkWalk::REMOVE, "Software\\Store\\Planted",
     ERROR_ACCESS_DENIED, NULL},
    {"delete through a loop fails", LinkWalk::REMOVE, "Software\\Store\\Loop", ERROR_INVALID_PARAMETER, NULL},
};

TEST_F(FakeLinks, EveryWalkFollowsLinksAsWindowsDoes)
{
  for (const LinkWalk &walk : s_linkWalks) {
    SCOPED_TRACE(walk.szCase);
    std::string szBefore = FakeRegDump("HKLM");
    HKEY hKey = NULL;
    DWORD dwDisposition = 0;
    LONG lResult;

    switch (walk.call) {
    case LinkWalk::OPEN:
    case LinkWalk::OPEN_AS_LINK:
      lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, walk.szSubKey, walk.call == LinkWalk::OPEN_AS_LINK ? REG_OPTION_OPEN_LINK : 0,
                              KEY_READ, &hKey);
      EXPECT_EQ(walk.lExpected, lResult);
      if (lResult == ERROR_SUCCESS) {
        EXPECT_EQ(walk.szOutcome, Landing(hKey));
      }
      break;
    case LinkWalk::CREATE:
      lResult = RegCreateKeyExA(HKEY_LOCAL_MACHINE, walk.szSubKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL,
                                &hKey, &dwDisposition);
      EXPECT_EQ(walk.lExpected, lResult);
      if (lResult == ERROR_SUCCESS) {
        EXPECT_TRUE(FakeRegKeyExists(walk.szOutcome));
        EXPECT_EQ(REG_CREATED_NEW_KEY, dwDisposition);
      }
      break;
    case LinkWalk::REMOVE:
      lResult = RegDeleteKeyA(HKEY_LOCAL_MACHINE, walk.szSubKey);
      EXPECT_EQ(walk.lExpected, lResult);
      if (lResult == ERROR_SUCCESS) {
        EXPECT_FALSE(FakeRegKeyExists(walk.szOutcome));
      }
      break;
    }
    if (hKey != NULL)
      RegCloseKey(hKey);
    if (walk.lExpected != ERROR_SUCCESS || walk.call == LinkWalk::OPEN || walk.call == LinkWalk::OPEN_AS_LINK) {
      EXPECT_EQ(szBefore, FakeRegDump("HKLM")) << "the registry changed";
    }
    EXPECT_TRUE(FakeRegIsLink(STORE "\\Planted") && FakeRegIsLink(STORE "\\Chain") && FakeRegIsLink(STORE "\\Loop"));
    SetUp();
  }
}

// A handle on a link key, used as the base of names, is followed first; with
// no name it is the link itself. Wine does the same.
TEST_F(FakeLinks, NamesBelowALinkHandleAreLookedUpAtTheTarget)
{
  HKEY hLink = NULL;
  HKEY hKey = NULL;

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Planted", REG_OPTION_OPEN_LINK,
                                         KEY_READ | KEY_CREATE_SUB_KEY, &hLink));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(hLink, "Inner", 0, KEY_READ, &hKey));
  EXPECT_EQ("Victim\\Inner", Landing(hKey));
  RegCloseKey(hKey);
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(hLink, "Made", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &hKey, NULL));
  RegCloseKey(hKey);
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Software\\Victim\\Made"));
  EXPECT_TRUE(FakeRegSubkeys(STORE "\\Planted").empty());
  RegCloseKey(hLink);
}

// The wide calls hand a name back unit for unit, a lone surrogate and a
// fullwidth reverse solidus included, as the registry holds them.
TEST(FakeWideNames, ComeBackUnitForUnit)
{
  const WCHAR awName[] = {'A', 0xFF3C, 'B', 0xD800, 'x', 0};
  WCHAR awBack[16];
  DWORD cchBack = 16;
  HKEY hParent = NULL;
  HKEY hKey = NULL;

  FakeReset();
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wide", 0, NULL, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, NULL, &hParent, NULL));
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(hParent, awName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &hKey, NULL));
  RegCloseKey(hKey);
  memset(awBack, 0xBD, sizeof(awBack));
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(hParent, 0, awBack, &cchBack, NULL, NULL, NULL, NULL));
  EXPECT_EQ(5u, cchBack);
  EXPECT_EQ(0, memcmp(awName, awBack, sizeof(awName)));
  EXPECT_TRUE(FakeRegKeyExists("HKLM\\Software\\Wide"));
  RegCloseKey(hParent);
}

TEST_F(FakeLinks, SteeringSeesALinkAsAKeyWithItsValue)
{
  EXPECT_TRUE(FakeRegKeyExists(STORE "\\Planted"));
  EXPECT_TRUE(FakeRegIsLink(STORE "\\Planted"));
  EXPECT_FALSE(FakeRegIsLink("HKLM\\Software\\Victim"));
  EXPECT_FALSE(FakeRegIsLink(STORE "\\Absent"));
  EXPECT_EQ(std::vector<std::string>{"SymbolicLinkValue"}, FakeRegValueNames(STORE "\\Planted"));
  EXPECT_NE(std::string::npos, FakeRegDump(STORE "\\Planted").find("\"SymbolicLinkValue\" = REG_LINK hex:5c,00,52,00"))
      << FakeRegDump(STORE "\\Planted");
  // A link made through the registry calls is one for steering too.
  HKEY hKey = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Made", 0, NULL, REG_OPTION_CREATE_LINK,
                                           KEY_CREATE_LINK, NULL, &hKey, NULL));
  RegCloseKey(hKey);
  EXPECT_TRUE(FakeRegIsLink(STORE "\\Made"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Made", 0, KEY_READ, &hKey))
      << "a link without a target leads nowhere";
}

// --- NtDeleteKey ------------------------------------------------------------

typedef NTSTATUS(NTAPI *NtDeleteKeyProc)(HANDLE KeyHandle);

static NtDeleteKeyProc NtDeleteKeyOfNtdll()
{
  return (NtDeleteKeyProc)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey");
}

struct NtDeleteCase {
  const char *szCase;
  const char *szSubKey;  // below HKLM; NULL for the predefined HKLM itself
  DWORD ulOptions;
  REGSAM sam;
  NTSTATUS lExpected;
  const char *szGone;  // must not exist afterwards, or NULL
  const char *szKept;  // must still exist
};

#define STATUS_INVALID_HANDLE_VALUE ((NTSTATUS)0xC0000008L)

static const NtDeleteCase s_ntDeletes[] = {
    {"a link opened as link goes, not its target", "Software\\Store\\Planted", REG_OPTION_OPEN_LINK,
     KEY_READ | DELETE, 0, STORE "\\Planted", "HKLM\\Software\\Victim\\Inner"},
    {"KEY_ALL_ACCESS carries DELETE", "Software\\Store\\Loop", REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, 0,
     STORE "\\Loop", STORE "\\Planted"},
    {"without DELETE nothing goes", "Software\\Store\\Planted", REG_OPTION_OPEN_LINK, KEY_READ | KEY_WRITE,
     STATUS_ACCESS_DENIED, NULL, STORE "\\Planted"},
    {"opened through a link, the target's key goes", "Software\\Store\\Planted\\Inner", 0, DELETE, 0,
     "HKLM\\Software\\Victim\\Inner", STORE "\\Planted"},
    {"a key with subkeys stays (Wine: STATUS_ACCESS_DENIED)", "Software\\Victim", 0, DELETE, STATUS_CANNOT_DELETE,
     NULL, "HKLM\\Software\\Victim\\Inner"},
    {"a predefined root is no kernel handle", NULL, 0, 0, STATUS_INVALID_HANDLE_VALUE, NULL, "HKLM\\Software"},
};

TEST_F(FakeLinks, NtDeleteKeyDeletesTheKeyOfItsHandle)
{
  NtDeleteKeyProc pfnNtDeleteKey = NtDeleteKeyOfNtdll();

  ASSERT_TRUE(pfnNtDeleteKey != NULL);
  for (const NtDeleteCase &ntCase : s_ntDeletes) {
    SCOPED_TRACE(ntCase.szCase);
    HKEY hKey = HKEY_LOCAL_MACHINE;

    if (ntCase.szSubKey != NULL) {
      ASSERT_EQ(ERROR_SUCCESS,
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, ntCase.szSubKey, ntCase.ulOptions, ntCase.sam, &hKey));
    }
    EXPECT_EQ(ntCase.lExpected, pfnNtDeleteKey((HANDLE)hKey));
    if (ntCase.szGone != NULL) {
      EXPECT_FALSE(FakeRegKeyExists(ntCase.szGone));
    }
    EXPECT_TRUE(FakeRegKeyExists(ntCase.szKept));
    if (ntCase.szSubKey != NULL) {
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hKey)) << "the handle of a deleted key still closes";
    }
    SetUp();
  }
}

// Deleting a deleted key changes nothing and succeeds, as on Wine; a closed
// handle is none. Only ntdll.dll has NtDeleteKey, and under that name only:
// the host layer is Windows, not Wine.
TEST_F(FakeLinks, NtDeleteKeyIsFoundOnceAndAnswersForItsHandle)
{
  NtDeleteKeyProc pfnNtDeleteKey = NtDeleteKeyOfNtdll();
  HKEY hKey = NULL;

  ASSERT_TRUE(pfnNtDeleteKey != NULL);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Away", REG_OPTION_OPEN_LINK, DELETE, &hKey));
  EXPECT_EQ(0, pfnNtDeleteKey((HANDLE)hKey));
  EXPECT_EQ(0, pfnNtDeleteKey((HANDLE)hKey));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hKey));
  EXPECT_EQ(STATUS_INVALID_HANDLE_VALUE, pfnNtDeleteKey((HANDLE)hKey));
  EXPECT_FALSE(FakeRegKeyExists(STORE "\\Away"));

  EXPECT_EQ(GetModuleHandleA("ntdll.dll"), GetModuleHandleA("NTDLL"));
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(GetModuleHandleA("ntdll32.dll") == NULL);
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(GetProcAddress(GetModuleHandleA("ntdll.dll"), "ntdeletekey") == NULL);
  EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
  EXPECT_TRUE(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == NULL);
}

// --- security descriptors ---------------------------------------------------

#define ALL_PARTS (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
#define TEST_USER "S-1-5-21-7-8-9-1001"
#define DEFAULT_USER "S-1-5-21-1004336348-1177238915-682003330-500"  // the token user after FakeReset

// A descriptor's bytes from SDDL through the real conversion, its LocalAlloc'd
// block freed again; empty when the text is refused.
static std::vector<BYTE> DescriptorOf(const char *szSddl)
{
  PSECURITY_DESCRIPTOR pDescriptor = NULL;
  ULONG cbDescriptor = 0;
  std::vector<BYTE> descriptor;

  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(szSddl, SDDL_REVISION_1, &pDescriptor, &cbDescriptor))
    return descriptor;
  descriptor.assign((BYTE *)pDescriptor, (BYTE *)pDescriptor + cbDescriptor);
  EXPECT_TRUE(LocalFree(pDescriptor) == NULL);
  return descriptor;
}

// The SDDL of the parts named of a descriptor, through the real conversion.
static std::string SddlOf(const void *pDescriptor, SECURITY_INFORMATION siParts = ALL_PARTS)
{
  LPSTR pszSddl = NULL;
  ULONG cchSddl = 0;
  std::string szSddl;

  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA((PSECURITY_DESCRIPTOR)pDescriptor, SDDL_REVISION_1,
                                                            siParts, &pszSddl, &cchSddl))
    return "<refused>";
  szSddl = pszSddl;
  EXPECT_EQ(szSddl.size() + 1, cchSddl) << "the length counts the terminating zero";
  LocalFree(pszSddl);
  return szSddl;
}

// The descriptor of HKLM\szSubKey as RegGetKeySecurity hands it out.
static std::string KeySddl(const char *szSubKey)
{
  HKEY hKey = NULL;
  std::vector<BYTE> descriptor;
  DWORD cbDescriptor = 0;

  // The owner may always read the descriptor, whatever the DACL grants.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szSubKey, 0, READ_CONTROL, &hKey) != ERROR_SUCCESS)
    return "<no key>";
  if (RegGetKeySecurity(hKey, ALL_PARTS, NULL, &cbDescriptor) == ERROR_INSUFFICIENT_BUFFER) {
    descriptor.resize(cbDescriptor);
    if (RegGetKeySecurity(hKey, ALL_PARTS, descriptor.data(), &cbDescriptor) != ERROR_SUCCESS)
      descriptor.clear();
  }
  RegCloseKey(hKey);
  return descriptor.empty() ? "<unreadable>" : SddlOf(descriptor.data());
}

class FakeSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeReset(); }
  void TearDown() override
  {
    EXPECT_EQ(0, FakeLocalAllocations());
    EXPECT_EQ(0, FakeOpenKeyHandles());
    EXPECT_EQ(0, FakeOpenServiceHandles());
    EXPECT_EQ(0, FakeOpenTokenHandles());
    EXPECT_EQ(0, FakeOpenMutexHandles());
  }
};

struct SddlRoundTrip {
  const char *szIn;
  const char *szOut;   // as the conversion back writes it
  ULONG cbBinary;      // its size in Windows' layout
};

// Outputs and sizes as Wine's conversions, which follow Windows', give them
// for the same input.
static const SddlRoundTrip s_roundTrips[] = {
    {"O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)(A;CI;KR;;;BU)",
     "O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)(A;CI;KR;;;BU)", 132},
    {"D:", "D:", 28},  // an empty DACL, present: nobody may do anything
    {"D:PAI(A;;KA;;;BA)", "D:PAI(A;;KA;;;BA)", 52},
    {"O:S-1-5-21-1-2-3-500G:SYD:ARAI(D;;KW;;;IU)", "O:S-1-5-21-1-2-3-500G:SYD:ARAI(D;;KW;;;IU)", 88},
    {"O:BA", "O:BA", 36},
    {"D:(A;;0xF003F;;;S-1-5-32-544)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;0x20019;;;BU)(A;;0x200;;;WD)"
     "(A;;0x10000001;;;WD)(A;;GRGX;;;AU)(A;NPIOOICIID;GA;;;CO)",
     "D:(A;;KA;;;BA)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;KR;;;BU)(A;;0x200;;;WD)(A;;CCGA;;;WD)(A;;GXGR;;;AU)"
     "(A;OICINPIOID;GA;;;CO)",
     180},
    {"D:(A;;KA;;;S-1-5-21-1004336348-1177238915-682003330-500)(A;;KA;;;S-1-5-32-547)(A;;KA;;;S-1-5-32-551)"
     "(A;;KA;;;S-1-5-32-549)(A;;KA;;;S-1-5-7)(A;;KA;;;S-1-5-19)(A;;KA;;;S-1-5-20)(A;;KA;;;S-1-5-6)"
     "(A;;KA;;;S-1-5-4)(A;;KA;;;S-1-5-11)",
     "D:(A;;KA;;;S-1-5-21-1004336348-1177238915-682003330-500)(A;;KA;;;PU)(A;;KA;;;BO)(A;;KA;;;SO)(A;;KA;;;AN)"
     "(A;;KA;;;LS)(A;;KA;;;NS)(A;;KA;;;SU)(A;;KA;;;IU)(A;;KA;;;AU)",
     256},
    {"D:P(A;;KX;;;WD)(A;;0x20006;;;S-1-1-0)", "D:P(A;;KR;;;WD)(A;;KW;;;WD)", 68},
    {"D:(A;;0x20001;;;WD)", "D:(A;;CCRC;;;WD)", 48},
};

TEST_F(FakeSecurityTest, SddlRoundTripsThroughTheBinaryForm)
{
  for (const SddlRoundTrip &trip : s_roundTrips) {
    SCOPED_TRACE(trip.szIn);
    std::vector<BYTE> descriptor = DescriptorOf(trip.szIn);

    ASSERT_EQ(trip.cbBinary, descriptor.size());
    EXPECT_EQ(trip.szOut, SddlOf(descriptor.data()));
    EXPECT_EQ(trip.szOut, SddlOf(DescriptorOf(trip.szOut).data()));
  }
}

TEST_F(FakeSecurityTest, TextThatIsNoDescriptorIsRefusedWithoutOutput)
{
  static const char *const s_aszRefused[] = {
      "bogus", "d:(a;;ka;;;ba)", "D:(X;;KA;;;BA)", "D:(A;;KA;;;ZZ)", "O:BAD:(A;;KA;;;BA", "D:(A;;QQ;;;BA)",
      "D:(A;;;;;BA)", "D:(A;XX;KA;;;BA)", "D:(A;;KA;x;;BA)", "S:(AU;SA;KA;;;WD)", "O:BAO:SY", "O:S-1-5-", "D:D:",
      "O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
  };
  PSECURITY_DESCRIPTOR pDescriptor;
  ULONG cbDescriptor;

  for (const char *szSddl : s_aszRefused) {
    SCOPED_TRACE(szSddl);
    pDescriptor = (PSECURITY_DESCRIPTOR)(uintptr_t)0xbdbd;
    cbDescriptor = 0xbdbd;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(szSddl, SDDL_REVISION_1, &pDescriptor,
                                                                      &cbDescriptor));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ((PSECURITY_DESCRIPTOR)(uintptr_t)0xbdbd, pDescriptor);
    EXPECT_EQ(0xbdbdu, cbDescriptor);
  }
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", 2, &pDescriptor, &cbDescriptor));
  EXPECT_EQ(1305u, GetLastError()) << "ERROR_UNKNOWN_REVISION";
}

// The accessors read the descriptor where the caller holds it.
TEST_F(FakeSecurityTest, AccessorsReadOwnerDaclAndEntries)
{
  std::vector<BYTE> descriptor = DescriptorOf("O:SYD:P(A;CI;KA;;;BA)(D;OICI;KW;;;BU)");
  std::vector<BYTE> system = DescriptorOf("O:S-1-5-18");
  std::vector<BYTE> users = DescriptorOf("O:BU");
  std::vector<BYTE> empty = DescriptorOf("D:");
  std::vector<BYTE> ownerOnly = DescriptorOf("O:BA");
  std::vector<BYTE> nullDacl = DescriptorOf("O:SYD:NO_ACCESS_CONTROL");
  PSID pOwner = NULL;
  PSID pSystem = NULL;
  PSID pUsers = NULL;
  BOOL bDefaulted = TRUE;
  BOOL bPresent = FALSE;
  PACL pDacl = NULL;
  ACCESS_ALLOWED_ACE *pAce = NULL;

  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &pOwner, &bDefaulted));
  ASSERT_TRUE(GetSecurityDescriptorOwner(system.data(), &pSystem, &bDefaulted));
  ASSERT_TRUE(GetSecurityDescriptorOwner(users.data(), &pUsers, &bDefaulted));
  EXPECT_FALSE(bDefaulted);
  EXPECT_TRUE(pOwner > (PSID)descriptor.data() && pOwner < (PSID)(descriptor.data() + descriptor.size()));
  // S-1-5-18: revision 1, one sub-authority, authority 5, then 18.
  const BYTE abSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_EQ(0, memcmp(abSystem, pOwner, sizeof(abSystem)));
  EXPECT_TRUE(EqualSid(pOwner, pSystem));
  EXPECT_FALSE(EqualSid(pOwner, pUsers));

  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &bPresent, &pDacl, &bDefaulted));
  ASSERT_TRUE(bPresent && pDacl != NULL);
  EXPECT_EQ(2, pDacl->AceCount);
  ASSERT_TRUE(GetAce(pDacl, 1, (LPVOID *)&pAce));
  EXPECT_EQ(ACCESS_DENIED_ACE_TYPE, pAce->Header.AceType);
  EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, pAce->Header.AceFlags);
  EXPECT_EQ((DWORD)KEY_WRITE, pAce->Mask);
  EXPECT_TRUE(EqualSid((PSID)&pAce->SidStart, pUsers));
  EXPECT_EQ(24, pAce->Header.AceSize) << "head and mask, then the 16 bytes of S-1-5-32-545";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetAce(pDacl, 2, (LPVOID *)&pAce));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

  // "D:" is a present DACL with no entries, not a NULL one.
  pDacl = NULL;
  ASSERT_TRUE(GetSecurityDescriptorDacl(empty.data(), &bPresent, &pDacl, &bDefaulted));
  ASSERT_TRUE(bPresent && pDacl != NULL);
  EXPECT_EQ(0, pDacl->AceCount);
  ASSERT_TRUE(GetSecurityDescriptorOwner(empty.data(), &pOwner, &bDefaulted));
  EXPECT_TRUE(pOwner == NULL);
  // A NULL DACL (everybody may do everything) is present, with no ACL behind
  // it, and written back as Windows writes it. Wine 8.0 differs: it reads
  // "D:NO_ACCESS_CONTROL" as an empty DACL, so this is no row of the table.
  pDacl = (PACL)(uintptr_t)0xbdbd;
  ASSERT_EQ(32u, nullDacl.size());
  ASSERT_TRUE(GetSecurityDescriptorDacl(nullDacl.data(), &bPresent, &pDacl, &bDefaulted));
  EXPECT_TRUE(bPresent);
  EXPECT_TRUE(pDacl == NULL);
  EXPECT_EQ("O:SYD:NO_ACCESS_CONTROL", SddlOf(nullDacl.data()));
  // No DACL at all: the pointer is left as it was.
  pDacl = (PACL)(uintptr_t)0xbdbd;
  ASSERT_TRUE(GetSecurityDescriptorDacl(ownerOnly.data(), &bPresent, &pDacl, &bDefaulted));
  EXPECT_FALSE(bPresent);
  EXPECT_EQ((PACL)(uintptr_t)0xbdbd, pDacl);
  // Only the parts asked for are written out.
  EXPECT_EQ("O:SY", SddlOf(descriptor.data(), OWNER_SECURITY_INFORMATION));
  EXPECT_EQ("D:P(A;CI;KA;;;BA)(D;OICI;KW;;;BU)", SddlOf(descriptor.data(), DACL_SECURITY_INFORMATION));
}

TEST_F(FakeSecurityTest, LocalFreeFreesEachBlockOnce)
{
  PSECURITY_DESCRIPTOR pDescriptor = NULL;

  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", SDDL_REVISION_1, &pDescriptor, NULL));
  EXPECT_EQ(1, FakeLocalAllocations());
  EXPECT_TRUE(LocalFree(pDescriptor) == NULL);
  EXPECT_EQ(0, FakeLocalAllocations());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(pDescriptor, LocalFree(pDescriptor));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_TRUE(LocalFree(NULL) == NULL);
}

struct InheritanceCase {
  const char *szCase;
  const char *szParent;
  const char *szChild;       // of Parent\Child, made by one RegCreateKeyExA
  const char *szGrandchild;  // with Parent\Child\Grandchild
};

// The token user is TEST_USER, so an owner of it came from the token.
static const InheritanceCase s_inheritance[] = {
    {"the roots' entries, CREATOR OWNER becoming the owner",
     "O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)(A;CI;KR;;;BU)",
     "O:" TEST_USER "D:(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)(A;ID;KA;;;" TEST_USER ")(A;CIIOID;KA;;;CO)(A;CIID;KR;;;BU)",
     "O:" TEST_USER "D:(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)(A;ID;KA;;;" TEST_USER ")(A;CIIOID;KA;;;CO)(A;CIID;KR;;;BU)"},
    {"a protected parent passes NP once, OI inherit-only, CIIO effective",
     "O:BAD:P(A;CINP;KA;;;SY)(A;OI;KR;;;BU)(A;OINP;KR;;;PU)(A;;KA;;;BO)(A;CIIO;KW;;;AU)(D;CI;WD;;;IU)",
     "O:" TEST_USER "D:(A;ID;KA;;;SY)(A;OIIOID;KR;;;BU)(A;CIID;KW;;;AU)(D;CIID;WD;;;IU)",
     "O:" TEST_USER "D:(A;OIIOID;KR;;;BU)(A;CIID;KW;;;AU)(D;CIID;WD;;;IU)"},
    {"generic rights become key rights, passed on generic",
     "O:BAD:(A;CI;GR;;;BU)(A;OICINP;GA;;;SY)",
     "O:" TEST_USER "D:(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;SY)",
     "O:" TEST_USER "D:(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"},
    {"an empty DACL gives an empty DACL", "O:BAD:", "O:" TEST_USER "D:", "O:" TEST_USER "D:"},
};

TEST_F(FakeSecurityTest, KeysCreatedWithoutADescriptorInheritFromTheirParent)
{
  for (const InheritanceCase &inheritance : s_inheritance) {
    SCOPED_TRACE(inheritance.szCase);
    HKEY hKey = NULL;

    FakeReset();
    FakeSetTokenUser(TEST_USER);
    FakeRegSetKeySecurity("HKLM\\Software\\Parent", inheritance.szParent);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent\\Child\\Grandchild", 0, NULL,
                                             REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &hKey, NULL));
    RegCloseKey(hKey);
    EXPECT_EQ(inheritance.szParent, KeySddl("Software\\Parent"));
    EXPECT_EQ(inheritance.szChild, KeySddl("Software\\Parent\\Child"));
    EXPECT_EQ(inheritance.szGrandchild, KeySddl("Software\\Parent\\Child\\Grandchild"));
    // Steering makes keys the same way.
    FakeRegCreateKey("HKLM\\Software\\Parent\\Steered");
    EXPECT_EQ(inheritance.szChild, FakeRegKeySecurity("HKLM\\Software\\Parent\\Steered"));
  }
}

// A new key takes the token user and its parent's descriptor as they are when
// it is made, not as they were for its siblings.
TEST_F(FakeSecurityTest, NewKeysTakeTheTokenUserAndTheParentAsTheyAreNow)
{
  FakeRegSetKeySecurity("HKLM\\Software\\Parent", "O:BAD:(A;CI;KA;;;BA)");
  FakeRegCreateKey("HKLM\\Software\\Parent\\First");
  FakeSetTokenUser(TEST_USER);
  FakeRegCreateKey("HKLM\\Software\\Parent\\Second");
  FakeRegSetKeySecurity("HKLM\\Software\\Parent", "O:BAD:(A;CI;KR;;;BU)");
  FakeRegCreateKey("HKLM\\Software\\Parent\\Third");

  EXPECT_EQ("O:" DEFAULT_USER "D:(A;CIID;KA;;;BA)", KeySddl("Software\\Parent\\First"));
  EXPECT_EQ("O:" TEST_USER "D:(A;CIID;KA;;;BA)", KeySddl("Software\\Parent\\Second"));
  EXPECT_EQ("O:" TEST_USER "D:(A;CIID;KR;;;BU)", KeySddl("Software\\Parent\\Third"));
  EXPECT_EQ("O:" TEST_USER "D:(A;CIID;KA;;;BA)", KeySddl("Software\\Parent\\Second")) << "made before the change";
}

TEST_F(FakeSecurityTest, ADescriptorGivenAtCreationIsTheNewKeysOnly)
{
  std::vector<BYTE> given = DescriptorOf("O:SYD:P(A;;KA;;;SY)(A;;KR;;;BA)");
  std::vector<BYTE> other = DescriptorOf("O:BAD:(A;;KA;;;WD)");
  std::vector<BYTE> daclOnly = DescriptorOf("D:P(A;;KA;;;BA)");
  std::vector<BYTE> broken = given;
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), given.data(), FALSE};
  HKEY hKey = NULL;
  DWORD dwDisposition = 0;

  // A parent like a fresh installation's HKLM\Software, whose CREATOR OWNER
  // entry shows what a key made on the way inherits (the roots have none).
  FakeRegCreateKey("HKLM\\Software");
  FakeRegSetKeySecurity("HKLM\\Software", "O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CIIO;KA;;;CO)(A;CI;KR;;;BU)");
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Backup", 0, NULL,
                                           REG_OPTION_NON_VOLATILE, KEY_READ, &sa, &hKey, &dwDisposition));
  RegCloseKey(hKey);
  EXPECT_EQ(REG_CREATED_NEW_KEY, dwDisposition);
  EXPECT_EQ("O:SYD:P(A;;KA;;;SY)(A;;KR;;;BA)", KeySddl("Software\\Store\\Backup"));
  EXPECT_EQ("O:" DEFAULT_USER "D:(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)(A;ID;KA;;;" DEFAULT_USER
            ")(A;CIIOID;KA;;;CO)(A;CIID;KR;;;BU)",
            KeySddl("Software\\Store"))
      << "a new key on the way inherits";

  // An existing key keeps its descriptor.
  sa.lpSecurityDescriptor = other.data();
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Backup", 0, NULL,
                                           REG_OPTION_NON_VOLATILE, KEY_READ, &sa, &hKey, &dwDisposition));
  RegCloseKey(hKey);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, dwDisposition);
  EXPECT_EQ("O:SYD:P(A;;KA;;;SY)(A;;KR;;;BA)", KeySddl("Software\\Store\\Backup"));

  // What a descriptor leaves out comes from the token and the parent.
  sa.lpSecurityDescriptor = daclOnly.data();
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store\\Backup\\Ole", 0, NULL,
                                           REG_OPTION_NON_VOLATILE, KEY_READ, &sa, &hKey, NULL));
  RegCloseKey(hKey);
  EXPECT_EQ("O:" DEFAULT_USER "D:P(A;;KA;;;BA)", KeySddl("Software\\Store\\Backup\\Ole"));

  // A descriptor that is none is refused before anything is made.
  broken[0] = 0;  // revision
  sa.lpSecurityDescriptor = broken.data();
  hKey = (HKEY)(uintptr_t)0xbdbd;
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other\\Key", 0, NULL,
                                                          REG_OPTION_NON_VOLATILE, KEY_READ, &sa, &hKey, NULL));
  EXPECT_EQ((HKEY)(uintptr_t)0xbdbd, hKey);
  EXPECT_FALSE(FakeRegKeyExists("HKLM\\Software\\Other"));
}

struct OpenAccessCase {
  const char *szCase;
  const char *szSddl;  // of HKLM\Software\Guarded
  REGSAM samDesired;
  LONG lOpen;          // RegOpenKeyExA's answer, and RegCreateKeyExA's of the key that is there
  REGSAM samGranted;   // what the handle may then do (probed call by call)
};

// The token is an administrator's: its user, Administrators, Everyone,
// Users, Authenticated Users and Interactive.
static const OpenAccessCase s_openAccess[] = {
    {"full control for Administrators", "O:BAD:(A;;KA;;;BA)", KEY_READ | KEY_WRITE, ERROR_SUCCESS,
     KEY_READ | KEY_WRITE},
    {"read-only for Administrators: a write asked for is refused", "O:BAD:P(A;;KR;;;BA)(A;;KA;;;SY)",
     KEY_READ | KEY_WRITE, ERROR_ACCESS_DENIED, 0},
    {"read-only for Administrators: reading is granted", "O:BAD:P(A;;KR;;;BA)(A;;KA;;;SY)", KEY_READ,
     ERROR_SUCCESS, KEY_READ},
    {"an empty DACL refuses everything but the owner's rights", "O:BAD:P", KEY_QUERY_VALUE, ERROR_ACCESS_DENIED,
     0},
    {"the owner reads the descriptor whatever the DACL", "O:BAD:P(D;;KA;;;WD)", READ_CONTROL, ERROR_SUCCESS,
     READ_CONTROL},
    {"the owner is no one of the token's: nothing", "O:SYD:P", READ_CONTROL, ERROR_ACCESS_DENIED, 0},
    {"a deny entry for Users strikes an administrator too", "O:SYD:(D;;KW;;;BU)(A;;KA;;;BA)", KEY_SET_VALUE,
     ERROR_ACCESS_DENIED, 0},
    {"an earlier allow decides before a later deny", "O:SYD:(A;;KA;;;BA)(D;;KW;;;BU)", KEY_SET_VALUE,
     ERROR_SUCCESS, KEY_SET_VALUE},
    {"an inherit-only entry grants nothing here", "O:SYD:(A;CIIO;KA;;;BA)(A;;KR;;;BA)", KEY_SET_VALUE,
     ERROR_ACCESS_DENIED, 0},
    {"generic rights of an entry are key rights", "O:SYD:(A;;GR;;;WD)", KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
     ERROR_SUCCESS, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS},
    {"an entry for another account grants the token nothing", "O:SYD:(A;;KA;;;PU)", KEY_QUERY_VALUE,
     ERROR_ACCESS_DENIED, 0},
    {"a NULL DACL grants everything", "O:SYD:NO_ACCESS_CONTROL", KEY_ALL_ACCESS, ERROR_SUCCESS, KEY_ALL_ACCESS},
    {"MAXIMUM_ALLOWED gets what is granted", "O:SYD:(A;;KR;;;BA)", MAXIMUM_ALLOWED, ERROR_SUCCESS, KEY_READ},
};

// What a handle may do, call by call: each right the registry calls check,
// granted where the call is not refused for it.
static REGSAM ProbedRights(HKEY hKey)
{
  REGSAM sam = 0;
  DWORD cbDescriptor = 0;
  char szName[16];
  DWORD cchName = sizeof(szName);

  if (RegQueryValueExA(hKey, "v", NULL, NULL, NULL, NULL) != ERROR_ACCESS_DENIED)
    sam |= KEY_QUERY_VALUE;
  if (RegEnumKeyExA(hKey, 0, szName, &cchName, NULL, NULL, NULL, NULL) != ERROR_ACCESS_DENIED)
    sam |= KEY_ENUMERATE_SUB_KEYS;
  if (RegGetKeySecurity(hKey, OWNER_SECURITY_INFORMATION, NULL, &cbDescriptor) != ERROR_ACCESS_DENIED)
    sam |= READ_CONTROL;
  if (RegSetValueExA(hKey, "v", 0, REG_DWORD, (const BYTE *)"\1\0\0\0", 4) != ERROR_ACCESS_DENIED)
    sam |= KEY_SET_VALUE;
  return sam;
}

TEST_F(FakeSecurityTest, AnOpenIsGrantedOnlyWhatTheKeysDaclGivesTheToken)
{
  const REGSAM samProbed = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | READ_CONTROL | KEY_SET_VALUE;

  for (const OpenAccessCase &c : s_openAccess) {
    SCOPED_TRACE(c.szCase);
    HKEY hKey = (HKEY)(uintptr_t)0xbdbd;
    DWORD dwDisposition = 0;

    FakeReset();
    FakeRegSetDword("HKLM\\Software\\Guarded", "v", 0);
    FakeRegCreateKey("HKLM\\Software\\Guarded\\Sub");
    FakeRegSetKeySecurity("HKLM\\Software\\Guarded", c.szSddl);
    EXPECT_EQ(c.lOpen, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Guarded", 0, c.samDesired, &hKey));
    if (c.lOpen == ERROR_SUCCESS) {
      EXPECT_EQ(c.samGranted & samProbed, ProbedRights(hKey));
      RegCloseKey(hKey);
    } else {
      EXPECT_EQ((HKEY)(uintptr_t)0xbdbd, hKey) << "no handle on a refusal";
    }
    EXPECT_EQ(c.lOpen, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Guarded", 0, NULL, REG_OPTION_NON_VOLATILE,
                                       c.samDesired, NULL, &hKey, &dwDisposition));
    if (c.lOpen == ERROR_SUCCESS)
      RegCloseKey(hKey);
    EXPECT_EQ(0, FakeOpenKeyHandles());
  }
  // The creator of a new key gets what it asked for, whatever the key's DACL.
  FakeReset();
  FakeRegSetKeySecurity("HKLM\\Software\\Parent", "O:BAD:(A;OICI;KR;;;SY)(A;;KA;;;BA)");
  HKEY hNew = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent\\New", 0, NULL,
                                           REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, NULL, &hNew, NULL));
  EXPECT_EQ(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | READ_CONTROL | KEY_SET_VALUE, ProbedRights(hNew));
  RegCloseKey(hNew);
  HKEY hAgain = NULL;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent\\New", 0, KEY_SET_VALUE, &hAgain))
      << "opened again, the new key's DACL counts";
}

TEST_F(FakeSecurityTest, RegGetKeySecurityNeedsReadControlAndRoom)
{
  HKEY hKey = NULL;
  std::vector<BYTE> descriptor(256, CONTRACT_POISON);
  std::vector<BYTE> untouched = descriptor;
  DWORD cbNeeded = 0;
  DWORD cbDescriptor;
  DWORD cbInfo = 0;

  FakeRegSetKeySecurity("HKLM\\Software\\Store", "O:BAG:SYD:PAI(A;;KA;;;SY)(A;;KR;;;BA)(A;CIIO;KR;;;BU)");

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store", 0, KEY_QUERY_VALUE, &hKey));
  cbDescriptor = (DWORD)descriptor.size();
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegGetKeySecurity(hKey, ALL_PARTS, descriptor.data(), &cbDescriptor));
  EXPECT_EQ(untouched, descriptor);
  RegCloseKey(hKey);

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store", 0, KEY_READ, &hKey));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, RegGetKeySecurity(hKey, ALL_PARTS, NULL, &cbNeeded));
  EXPECT_EQ(DescriptorOf("O:BAG:SYD:PAI(A;;KA;;;SY)(A;;KR;;;BA)(A;CIIO;KR;;;BU)").size(), cbNeeded);
  cbDescriptor = cbNeeded - 1;
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, RegGetKeySecurity(hKey, ALL_PARTS, descriptor.data(), &cbDescriptor));
  EXPECT_EQ(cbNeeded, cbDescriptor);
  EXPECT_EQ(untouched, descriptor);
  ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(hKey, ALL_PARTS, descriptor.data(), &cbDescriptor));
  EXPECT_EQ("O:BAG:SYD:PAI(A;;KA;;;SY)(A;;KR;;;BA)(A;CIIO;KR;;;BU)", SddlOf(descriptor.data()));
  EXPECT_EQ(CONTRACT_POISON, descriptor[cbNeeded]) << "nothing written past the descriptor";

  // Only the parts asked for are in it.
  cbDescriptor = (DWORD)descriptor.size();
  ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(hKey, OWNER_SECURITY_INFORMATION, descriptor.data(), &cbDescriptor));
  EXPECT_EQ("O:BA", SddlOf(descriptor.data()));
  cbDescriptor = (DWORD)descriptor.size();
  ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(hKey, DACL_SECURITY_INFORMATION, descriptor.data(), &cbDescriptor));
  EXPECT_EQ("D:PAI(A;;KA;;;SY)(A;;KR;;;BA)(A;CIIO;KR;;;BU)", SddlOf(descriptor.data()));
  EXPECT_EQ(ERROR_SUCCESS,
            RegQueryInfoKeyA(hKey, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &cbInfo, NULL));
  EXPECT_EQ(cbNeeded, cbInfo);
  RegCloseKey(hKey);
}

// --- the token user, service descriptors, named mutexes ----------------------

TEST_F(FakeSecurityTest, TheTokenNamesItsUser)
{
  std::vector<BYTE> byDefault = DescriptorOf("O:" DEFAULT_USER);
  std::vector<BYTE> chosen = DescriptorOf("O:" TEST_USER);
  std::vector<BYTE> buffer(256, CONTRACT_POISON);
  std::vector<BYTE> untouched = buffer;
  PSID pExpected = NULL;
  BOOL bDefaulted;
  HANDLE hToken = NULL;
  DWORD cbNeeded = 0;
  DWORD cbReturned = 0;

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &hToken));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(hToken, TokenUser, buffer.data(), (DWORD)buffer.size(), &cbReturned));
  EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(hToken);

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetTokenInformation(hToken, TokenUser, NULL, 0, &cbNeeded));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(sizeof(TOKEN_USER) + 28, cbNeeded);  // a SID of five subauthorities
  EXPECT_FALSE(GetTokenInformation(hToken, TokenUser, buffer.data(), cbNeeded - 1, &cbReturned));
  EXPECT_EQ(cbNeeded, cbReturned);
  EXPECT_EQ(untouched, buffer);
  ASSERT_TRUE(GetTokenInformation(hToken, TokenUser, buffer.data(), cbNeeded, &cbReturned));
  EXPECT_EQ(cbNeeded, cbReturned);
  ASSERT_TRUE(GetSecurityDescriptorOwner(byDefault.data(), &pExpected, &bDefaulted));
  EXPECT_TRUE(EqualSid(((TOKEN_USER *)buffer.data())->User.Sid, pExpected));
  EXPECT_TRUE((BYTE *)((TOKEN_USER *)buffer.data())->User.Sid >= buffer.data() + sizeof(TOKEN_USER));

  FakeSetTokenUser(TEST_USER);
  ASSERT_TRUE(GetTokenInformation(hToken, TokenUser, buffer.data(), (DWORD)buffer.size(), &cbReturned));
  ASSERT_TRUE(GetSecurityDescriptorOwner(chosen.data(), &pExpected, &bDefaulted));
  EXPECT_TRUE(EqualSid(((TOKEN_USER *)buffer.data())->User.Sid, pExpected));
  EXPECT_TRUE(CloseHandle(hToken));
}

TEST_F(FakeSecurityTest, QueryServiceObjectSecurityNeedsReadControlAndRoom)
{
  static const char s_szDefaultDacl[] = "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
                                        "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";
  std::vector<BYTE> descriptor(512, CONTRACT_POISON);
  std::vector<BYTE> untouched = descriptor;
  SC_HANDLE hManager;
  SC_HANDLE hService;
  DWORD cbNeeded = 0;

  FakeAddService("Alerter", SERVICE_DEMAND_START);
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  hService = OpenServiceA(hManager, "Alerter", 0x0001 /* SERVICE_QUERY_CONFIG */);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.data(),
                                          (DWORD)descriptor.size(), &cbNeeded));
  EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
  CloseServiceHandle(hService);

  hService = OpenServiceA(hManager, "Alerter", GENERIC_READ);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, NULL, 0, &cbNeeded));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(DescriptorOf(s_szDefaultDacl).size(), cbNeeded);
  EXPECT_FALSE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.data(), cbNeeded - 1,
                                          &cbNeeded));
  EXPECT_EQ(untouched, descriptor);
  ASSERT_TRUE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.data(), cbNeeded,
                                         &cbNeeded));
  EXPECT_EQ(s_szDefaultDacl, SddlOf(descriptor.data()));
  ASSERT_TRUE(QueryServiceObjectSecurity(hService, ALL_PARTS, descriptor.data(), (DWORD)descriptor.size(),
                                         &cbNeeded));
  EXPECT_EQ(std::string("O:SYG:SY") + s_szDefaultDacl, SddlOf(descriptor.data()));

  FakeSetServiceSecurity("ALERTER", "O:SYD:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;WD)");
  ASSERT_TRUE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.data(),
                                         (DWORD)descriptor.size(), &cbNeeded));
  EXPECT_EQ("D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;WD)", SddlOf(descriptor.data()));
  CloseServiceHandle(hService);
  CloseServiceHandle(hManager);
}

TEST_F(FakeSecurityTest, ANamedMutexExistsWhileAHandleOrAnotherProcessHoldsIt)
{
  HANDLE hFirst;
  HANDLE hSecond;
  HANDLE hOther;

  SetLastError(0xdeadbeef);
  hFirst = CreateMutexA(NULL, TRUE, "VelmoraRun");
  ASSERT_TRUE(hFirst != NULL);
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
  hSecond = CreateMutexA(NULL, FALSE, "VelmoraRun");
  ASSERT_TRUE(hSecond != NULL && hSecond != hFirst);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  hOther = CreateMutexA(NULL, FALSE, "velmorarun");
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError()) << "object names compare with case";
  EXPECT_EQ(3, FakeOpenMutexHandles());
  EXPECT_TRUE(CloseHandle(hOther));
  EXPECT_TRUE(CloseHandle(hFirst));
  CloseHandle(CreateMutexA(NULL, FALSE, "VelmoraRun"));
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError()) << "the second handle still holds it";
  EXPECT_TRUE(CloseHandle(hSecond));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseHandle(hSecond));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  hFirst = CreateMutexA(NULL, FALSE, "VelmoraRun");
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError()) << "gone with its last handle";
  CloseHandle(hFirst);

  FakeHoldNamedMutex("VelmoraRun", true);
  CloseHandle(CreateMutexA(NULL, FALSE, "VelmoraRun"));
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  FakeHoldNamedMutex("VelmoraRun", false);
  CloseHandle(CreateMutexA(NULL, FALSE, "VelmoraRun"));
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
  FakeHoldNamedMutex("VelmoraRun", true);
  FakeReset();
  CloseHandle(CreateMutexA(NULL, FALSE, "VelmoraRun"));
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError()) << "FakeReset lets go of it";
  hFirst = CreateMutexA(NULL, FALSE, NULL);
  hSecond = CreateMutexA(NULL, FALSE, NULL);
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError()) << "unnamed mutexes are each their own";
  CloseHandle(hFirst);
  CloseHandle(hSecond);
}

// --- every new call is logged and can be made to fail -------------------------

// One call with a fault aimed at it: it must answer the injected error and do
// nothing else. Run returns whether it did; the log must hold szEntry.
struct FaultedCall {
  const char *szCall;
  const char *szSubject;  // as the log names it
  bool (*pfnRun)(DWORD dwError);
};

static HKEY OpenStore(REGSAM sam)
{
  HKEY hKey = NULL;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Store", 0, sam, &hKey);
  return hKey;
}

// The owner and the DACL of a descriptor, by the accessors.
static PSID OwnerOf(std::vector<BYTE> &descriptor)
{
  PSID pOwner = NULL;
  BOOL bDefaulted;
  GetSecurityDescriptorOwner(descriptor.data(), &pOwner, &bDefaulted);
  return pOwner;
}

static PACL DaclOf(std::vector<BYTE> &descriptor)
{
  PACL pDacl = NULL;
  BOOL bPresent;
  BOOL bDefaulted;
  GetSecurityDescriptorDacl(descriptor.data(), &bPresent, &pDacl, &bDefaulted);
  return pDacl;
}

static const FaultedCall s_faultedCalls[] = {
    {"RegGetKeySecurity", "HKLM\\Software\\Store",
     [](DWORD dwError) {
       HKEY hKey = OpenStore(KEY_READ);
       BYTE abDescriptor[256];
       DWORD cbDescriptor = sizeof(abDescriptor);
       bool bFailed = RegGetKeySecurity(hKey, ALL_PARTS, abDescriptor, &cbDescriptor) == (LONG)dwError &&
                      cbDescriptor == sizeof(abDescriptor);
       RegCloseKey(hKey);
       return bFailed;
     }},
    {"RegSetKeySecurity", "HKLM\\Software\\Store",
     [](DWORD dwError) {
       HKEY hKey = OpenStore(KEY_ALL_ACCESS);
       std::vector<BYTE> descriptor = DescriptorOf("D:P(A;;KA;;;SY)");
       std::string strBefore = FakeRegKeySecurity(STORE);
       bool bFailed = RegSetKeySecurity(hKey, DACL_SECURITY_INFORMATION, descriptor.data()) == (LONG)dwError;
       RegCloseKey(hKey);
       return bFailed && FakeRegKeySecurity(STORE) == strBefore;
     }},
    {"NtDeleteKey", "HKLM\\Software\\Store",
     [](DWORD dwError) {
       HKEY hKey = OpenStore(KEY_READ | DELETE);
       bool bFailed = NtDeleteKeyOfNtdll()((HANDLE)hKey) == (NTSTATUS)dwError;
       RegCloseKey(hKey);
       return bFailed && FakeRegKeyExists(STORE);
     }},
    {"GetModuleHandleA", "ntdll.dll",
     [](DWORD dwError) { return GetModuleHandleA("ntdll.dll") == NULL && GetLastError() == dwError; }},
    {"GetProcAddress", "NtDeleteKey",
     [](DWORD dwError) {
       return GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey") == NULL && GetLastError() == dwError;
     }},
    {"ConvertStringSecurityDescriptorToSecurityDescriptorA", "O:BAD:",
     [](DWORD dwError) {
       PSECURITY_DESCRIPTOR pDescriptor = NULL;
       return !ConvertStringSecurityDescriptorToSecurityDescriptorA("O:BAD:", SDDL_REVISION_1, &pDescriptor, NULL) &&
              GetLastError() == dwError && pDescriptor == NULL && FakeLocalAllocations() == 0;
     }},
    {"ConvertSecurityDescriptorToStringSecurityDescriptorA", "",
     [](DWORD dwError) {
       std::vector<BYTE> descriptor = DescriptorOf("O:BAD:");
       LPSTR pszSddl = NULL;
       return !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, ALL_PARTS,
                                                                    &pszSddl, NULL) &&
              GetLastError() == dwError && pszSddl == NULL && FakeLocalAllocations() == 0;
     }},
    {"GetSecurityDescriptorOwner", "",
     [](DWORD dwError) {
       std::vector<BYTE> descriptor = DescriptorOf("O:BAD:");
       PSID pOwner = NULL;
       BOOL bDefaulted = FALSE;
       return !GetSecurityDescriptorOwner(descriptor.data(), &pOwner, &bDefaulted) && GetLastError() == dwError &&
              pOwner == NULL;
     }},
    {"GetSecurityDescriptorDacl", "",
     [](DWORD dwError) {
       std::vector<BYTE> descriptor = DescriptorOf("O:BAD:");
       PACL pDacl = NULL;
       BOOL bPresent = FALSE;
       BOOL bDefaulted = FALSE;
       return !GetSecurityDescriptorDacl(descriptor.data(), &bPresent, &pDacl, &bDefaulted) &&
              GetLastError() == dwError && pDacl == NULL && !bPresent;
     }},
    {"GetAce", "0",
     [](DWORD dwError) {
       std::vector<BYTE> descriptor = DescriptorOf("D:(A;;KA;;;SY)");
       LPVOID pAce = NULL;
       return !GetAce(DaclOf(descriptor), 0, &pAce) && GetLastError() == dwError && pAce == NULL;
     }},
    {"EqualSid", "",
     [](DWORD dwError) {
       std::vector<BYTE> descriptor = DescriptorOf("O:SY");
       PSID pSid = OwnerOf(descriptor);
       return !EqualSid(pSid, pSid) && GetLastError() == dwError;
     }},
    {"LocalFree", "",
     [](DWORD dwError) {
       PSECURITY_DESCRIPTOR pDescriptor = NULL;
       ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", SDDL_REVISION_1, &pDescriptor, NULL);
       // Freed even so, like a handle closed under a fault.
       return LocalFree(pDescriptor) == pDescriptor && GetLastError() == dwError && FakeLocalAllocations() == 0;
     }},
    {"GetTokenInformation", "1",
     [](DWORD dwError) {
       HANDLE hToken = NULL;
       BYTE abUser[64];
       DWORD cbUser = 0xbdbd;
       bool bFailed;
       OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken);
       bFailed = !GetTokenInformation(hToken, TokenUser, abUser, sizeof(abUser), &cbUser) &&
                 GetLastError() == dwError && cbUser == 0xbdbd;
       CloseHandle(hToken);
       return bFailed;
     }},
    {"QueryServiceObjectSecurity", "Alerter",
     [](DWORD dwError) {
       SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
       SC_HANDLE hService = OpenServiceA(hManager, "alerter", GENERIC_READ);
       BYTE abDescriptor[256];
       DWORD cbNeeded = 0xbdbd;
       bool bFailed = !QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, abDescriptor,
                                                  sizeof(abDescriptor), &cbNeeded) &&
                      GetLastError() == dwError && cbNeeded == 0xbdbd;
       CloseServiceHandle(hService);
       CloseServiceHandle(hManager);
       return bFailed;
     }},
    {"CreateMutexA", "VelmoraRun",
     [](DWORD dwError) {
       return CreateMutexA(NULL, FALSE, "VelmoraRun") == NULL && GetLastError() == dwError &&
              FakeOpenMutexHandles() == 0;
     }},
};

TEST_F(FakeSecurityTest, EveryNewCallIsLoggedAndFailsWithAnInjectedErrorWithoutEffect)
{
  for (const FaultedCall &call : s_faultedCalls) {
    SCOPED_TRACE(std::string(call.szCall) + " " + call.szSubject);
    const FakeCall failed = {call.szCall, call.szSubject, ERROR_NOT_ENOUGH_MEMORY};
    std::vector<FakeCall> entries;

    FakeReset();
    FakeRegCreateKey(STORE);
    FakeAddService("Alerter", SERVICE_AUTO_START);
    FakeFailCall(call.szCall, "", ERROR_NOT_ENOUGH_MEMORY, 1);
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(call.pfnRun(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(1u, FakeFaultsStruck());
    entries = FakeCallsNamed(call.szCall);
    EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), failed)) << "the log holds no " << failed;
    EXPECT_EQ(0, FakeOpenKeyHandles() + FakeOpenServiceHandles() + FakeOpenTokenHandles() + FakeOpenMutexHandles() +
                     FakeLocalAllocations())
        << "something taken was not released";
  }
}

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

TEST_F(FakeSteering, TheLogNamesEachCallItsSubjectInTheCaseCreatedAndItsResult)
{
  const std::vector<FakeCall> expected = {
      {"RegOpenKeyExA", "HKLM\\Software\\Absent", ERROR_FILE_NOT_FOUND},
      {"RegOpenKeyExA", "HKLM\\Software\\Wirp", ERROR_SUCCESS},
      {"RegQueryValueExA", "HKLM\\Software\\Wirp [Status]", ERROR_FILE_NOT_FOUND},
      {"RegEnumKeyExA", "HKLM\\Software\\Wirp #0", ERROR_SUCCESS},
      {"RegCloseKey", "HKLM\\Software\\Wirp", ERROR_SUCCESS},
      {"OpenSCManagerA", "", ERROR_SUCCESS},
      {"LockServiceDatabase", "", ERROR_SUCCESS},
      {"OpenServiceA", "NoSuch", ERROR_SERVICE_DOES_NOT_EXIST},
      {"OpenServiceA", "DHCP", ERROR_SUCCESS},
      {"ChangeServiceConfigA", "DHCP 4", ERROR_SUCCESS},
      {"CloseServiceHandle", "DHCP", ERROR_SUCCESS},
      {"UnlockServiceDatabase", "", ERROR_SUCCESS},
      {"CloseServiceHandle", "SCManager", ERROR_SUCCESS},
  };
  HKEY hKey = NULL;
  char szName[16];
  DWORD cchName = sizeof(szName);
  SC_HANDLE hManager;
  SC_HANDLE hService;
  SC_LOCK lock;

  FakeRegSetDword("HKLM\\Software\\Wirp\\Backup", "DHCP", 3);
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeClearLog();

  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Absent", 0, KEY_READ, &hKey);
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\wirp", 0, KEY_READ, &hKey);
  RegQueryValueExA(hKey, "Status", NULL, NULL, NULL, NULL);
  RegEnumKeyExA(hKey, 0, szName, &cchName, NULL, NULL, NULL, NULL);
  RegCloseKey(hKey);
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  lock = LockServiceDatabase(hManager);
  EXPECT_EQ(nullptr, OpenServiceA(hManager, "NoSuch", GENERIC_READ));
  hService = OpenServiceA(hManager, "dhcp", GENERIC_READ | GENERIC_WRITE);
  ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL,
                       NULL, NULL);
  CloseServiceHandle(hService);
  UnlockServiceDatabase(lock);
  CloseServiceHandle(hManager);

  EXPECT_EQ(expected, FakeCallLog());
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("DHCP"));
  EXPECT_EQ(0, FakeChangesOfOtherFields());
  EXPECT_EQ(2u, FakeCallsNamed("CloseServiceHandle").size());
}

// A success that leaves a telling last error keeps it as its result; a
// failure keeps the last error it left.
TEST_F(FakeSteering, ACallsResultIsItsFailureOrWhatItsSuccessTells)
{
  HANDLE hFirst = CreateMutexA(NULL, FALSE, "Probe");
  HANDLE hSecond = CreateMutexA(NULL, FALSE, "Probe");
  HANDLE hNew = CreateFileA("C:\\neu.log", FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
  HANDLE hOld = CreateFileA("C:\\NEU.log", FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
  HANDLE hBad = CreateFileA("C:\\x.log", FILE_APPEND_DATA, FILE_SHARE_READ, NULL, CREATE_NEW, 0, NULL);
  DWORD cbWritten = 0;

  EXPECT_FALSE(WriteFile(hBad, "x", 1, &cbWritten, NULL));
  for (HANDLE h : {hFirst, hSecond, hNew, hOld})
    EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ((std::vector<FakeCall>{{"CreateMutexA", "Probe", ERROR_SUCCESS},
                                   {"CreateMutexA", "Probe", ERROR_ALREADY_EXISTS},
                                   {"CreateFileA", "C:\\neu.log", ERROR_SUCCESS},
                                   {"CreateFileA", "C:\\NEU.log", ERROR_ALREADY_EXISTS},
                                   {"CreateFileA", "C:\\x.log", ERROR_INVALID_PARAMETER},
                                   {"WriteFile", "<invalid handle>", ERROR_INVALID_HANDLE},
                                   {"CloseHandle", "", ERROR_SUCCESS},
                                   {"CloseHandle", "", ERROR_SUCCESS},
                                   {"CloseHandle", "", ERROR_SUCCESS},
                                   {"CloseHandle", "", ERROR_SUCCESS}}),
            FakeCallLog());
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

  EXPECT_EQ(2, ProgramDialogBox(101, NULL, LevelLikeDlgProc, 42));
  EXPECT_EQ(-1, ProgramDialogBox(101, NULL, LevelLikeDlgProc, 0));
  EXPECT_EQ(-1, ProgramDialogBox(101, NULL, LevelLikeDlgProc, 0));  // no script left

  ASSERT_EQ(2u, FakeDialogs().size());
  EXPECT_EQ("Velmora", FakeDialogs()[0].strTitle);
  EXPECT_EQ(std::vector<int>{1003}, FakeDialogs()[0].checkedAtInit);
  EXPECT_EQ(42, FakeDialogs()[0].lInit);
  EXPECT_TRUE(FakeDialogs()[0].bEnded);
  EXPECT_FALSE(FakeDialogs()[1].bEnded);
  ASSERT_EQ(1u, FakeMessageBoxes().size());
  EXPECT_EQ("info", FakeMessageBoxes()[0].strText);
}

// A dialog with two radio groups of its own numbering; at OK it ends with a
// bit for each of the buttons 2001..2004, 3001..3003 and 1001 that is checked.
static INT_PTR CALLBACK TwoGroupsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
  static const int s_anButtons[] = {2001, 2002, 2003, 2004, 3001, 3002, 3003, 1001};
  INT_PTR nChecked = 0;
  size_t i;

  (void)lParam;
  if (uMsg == WM_INITDIALOG) {
    CheckRadioButton(hDlg, 2001, 2004, 2002);
    CheckRadioButton(hDlg, 3001, 3003, 3003);
    return TRUE;
  }
  if (uMsg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    for (i = 0; i < sizeof(s_anButtons) / sizeof(s_anButtons[0]); i++)
      if (IsDlgButtonChecked(hDlg, s_anButtons[i]) == BST_CHECKED)
        nChecked |= (INT_PTR)1 << i;
    EndDialog(hDlg, nChecked);
    return TRUE;
  }
  return FALSE;
}

TEST_F(FakeSteering, AClickedRadioButtonUnchecksOnlyTheRangeTheDialogNamedForIt)
{
  const struct {
    const char *szName;
    std::vector<FakeDialogAction> actions;
    INT_PTR nChecked;  // bits of 2001..2004, then 3001..3003, then 1001
  } cases[] = {
      {"as the dialog checked them", {{FakeDialogAction::PRESS, IDOK}}, 0x02 | 0x40},
      {"another button of the first range",
       {{FakeDialogAction::CLICK_RADIO, 2004}, {FakeDialogAction::PRESS, IDOK}}, 0x08 | 0x40},
      {"one of each range",
       {{FakeDialogAction::CLICK_RADIO, 2001}, {FakeDialogAction::CLICK_RADIO, 3002}, {FakeDialogAction::PRESS, IDOK}},
       0x01 | 0x20},
      {"a button of no range: checked beside the others",
       {{FakeDialogAction::CLICK_RADIO, 1001}, {FakeDialogAction::PRESS, IDOK}}, 0x02 | 0x40 | 0x80},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.szName);
    FakeReset();
    FakeAddDialog(102);
    FakeScriptDialog(102, c.actions);
    EXPECT_EQ(c.nChecked, ProgramDialogBox(102, NULL, TwoGroupsDlgProc, 0));
  }
}
