// Security behaviour the store's trust check (store/trust.cpp) rests on, as
// cases in plain Win32 calls: the same table runs against the host platform
// layer and, built for Windows, against Wine. RegGetKeySecurity asks for
// READ_CONTROL and for room, and hands out only the parts asked for; a new
// key belongs to an account the check accepts; the token names its user; a
// DACL set on a key, or given at creation, is the one read back; a new key
// inherits its parent's inheritable entries; a named mutex is found again by
// a second create.
//
// Each case gets a fresh, empty scratch key (HKLM\Software\VelmoraSecurity,
// opened with KEY_ALL_ACCESS), closes every handle it opens, and records
// every failed expectation in *pCheck. What Wine 8 does otherwise than Windows
// is left out under Wine by name (ContractSkip), never silently: it gives
// every key one fixed descriptor and ignores a descriptor passed to
// RegCreateKeyEx, so neither inheritance nor a descriptor given at creation
// can be seen there; setting a key's DACL alone replaces its owner; and the
// owner asked for alone comes with a NULL DACL marked present.
//
// Wine enforces key DACLs (an empty one refuses every open); the host layer
// checks none, so no case here asserts an access check.
#pragma once

#include <string.h>

#include "contract_check.h"

#define SECURITY_SCRATCH_PARENT "Software"
#define SECURITY_SCRATCH_NAME "VelmoraSecurity"
#define SECURITY_ALL_PARTS (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
// As the store is made: owner Administrators, Administrators and SYSTEM full
// control for the key and every key below, nothing from above.
#define SECURITY_STORE_SDDL "O:BAD:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)"
#define SECURITY_STORE_DACL_SDDL "D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)"
#define SECURITY_MUTEX "Global\\VelmoraSecurityContract.Run"

typedef struct SecurityContractCase {
  const char *szName;
  void (*pfnRun)(HKEY hScratch, ContractCheck *pCheck);
} SecurityContractCase;

// A descriptor in a buffer large enough for any a case makes, 4-byte aligned.
typedef struct ContractDescriptor {
  DWORD adw[1024];
} ContractDescriptor;

// S-1-5-32-544 (Administrators) and S-1-5-18 (SYSTEM) as SIDs are laid out.
static const BYTE s_abContractAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
static const BYTE s_abContractSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

static void ContractCloseKey(HKEY hKey)
{
  if (hKey != NULL)
    RegCloseKey(hKey);
}

// The parts siParts of hKey's descriptor into *pDescriptor; 0 when unreadable.
static int ContractKeySecurity(HKEY hKey, SECURITY_INFORMATION siParts, ContractDescriptor *pDescriptor)
{
  DWORD cbDescriptor = sizeof(pDescriptor->adw);

  memset(pDescriptor, CONTRACT_POISON, sizeof(*pDescriptor));
  return RegGetKeySecurity(hKey, siParts, pDescriptor->adw, &cbDescriptor) == ERROR_SUCCESS;
}

// The parts siParts of a descriptor as SDDL into szOut ("" when refused).
static void ContractSddl(const void *pDescriptor, SECURITY_INFORMATION siParts, char *szOut, size_t cchOut)
{
  LPSTR pszSddl = NULL;

  szOut[0] = '\0';
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA((PSECURITY_DESCRIPTOR)pDescriptor, SDDL_REVISION_1,
                                                            siParts, &pszSddl, NULL))
    return;
  strncpy(szOut, pszSddl, cchOut - 1);
  szOut[cchOut - 1] = '\0';
  LocalFree(pszSddl);
}

// Whether the parts siParts of hKey's descriptor read as szSddl.
static int ContractKeyReadsAs(HKEY hKey, SECURITY_INFORMATION siParts, const char *szSddl)
{
  static ContractDescriptor s_descriptor;
  char szRead[512];

  if (!ContractKeySecurity(hKey, siParts, &s_descriptor))
    return 0;
  ContractSddl(s_descriptor.adw, siParts, szRead, sizeof(szRead));
  return strcmp(szRead, szSddl) == 0;
}

// Sets the parts siParts of hKey's descriptor from SDDL; the answer of
// RegSetKeySecurity, or ERROR_INVALID_DATA for SDDL that is refused.
static LONG ContractSetKeySddl(HKEY hKey, SECURITY_INFORMATION siParts, const char *szSddl)
{
  PSECURITY_DESCRIPTOR pDescriptor = NULL;
  LONG lResult;

  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(szSddl, SDDL_REVISION_1, &pDescriptor, NULL))
    return ERROR_INVALID_DATA;
  lResult = RegSetKeySecurity(hKey, siParts, pDescriptor);
  LocalFree(pDescriptor);
  return lResult;
}

static HKEY ContractCreateBelow(HKEY hParent, const char *szName, LPSECURITY_ATTRIBUTES pAttributes,
                                DWORD *pdwDisposition)
{
  HKEY hKey = NULL;

  if (RegCreateKeyExA(hParent, szName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, pAttributes, &hKey,
                      pdwDisposition) != ERROR_SUCCESS)
    return NULL;
  return hKey;
}

// The owner of hKey's descriptor, copied into pbOwner (a SID takes at most
// 68 bytes); 0 when it cannot be read or does not fit.
static int ContractKeyOwner(HKEY hKey, BYTE *pbOwner, size_t cbOwner)
{
  static ContractDescriptor s_descriptor;
  PSID pOwner = NULL;
  BOOL bDefaulted = FALSE;
  size_t cbSid;

  if (!ContractKeySecurity(hKey, OWNER_SECURITY_INFORMATION, &s_descriptor) ||
      !GetSecurityDescriptorOwner(s_descriptor.adw, &pOwner, &bDefaulted) || pOwner == NULL)
    return 0;
  cbSid = 8 + 4 * (size_t)((const BYTE *)pOwner)[1];
  if (cbSid > cbOwner)
    return 0;
  memcpy(pbOwner, pOwner, cbSid);
  return 1;
}

// --- the cases ------------------------------------------------------------

// Without READ_CONTROL the call is refused; without room it reports the size
// and writes nothing; with the size it writes that much and no more.
static void KeySecurityNeedsReadControlAndRoom(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_descriptor;
  static ContractDescriptor s_untouched;
  const BYTE *pbDescriptor = (const BYTE *)s_descriptor.adw;
  HKEY hKey = NULL;
  DWORD cbNeeded = 0;
  DWORD cbSmall;
  DWORD cbDescriptor = sizeof(s_descriptor.adw);
  PSID pOwner = NULL;
  PACL pDacl = NULL;
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;

  memset(&s_descriptor, CONTRACT_POISON, sizeof(s_descriptor));
  memset(&s_untouched, CONTRACT_POISON, sizeof(s_untouched));
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(HKEY_LOCAL_MACHINE, SECURITY_SCRATCH_PARENT "\\" SECURITY_SCRATCH_NAME, 0,
                                        KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegGetKeySecurity(hKey, SECURITY_ALL_PARTS, s_descriptor.adw, &cbDescriptor) ==
                              ERROR_ACCESS_DENIED);
  CONTRACT_EXPECT(pCheck, memcmp(&s_descriptor, &s_untouched, sizeof(s_descriptor)) == 0);
  ContractCloseKey(hKey);

  CONTRACT_EXPECT(pCheck, RegGetKeySecurity(hScratch, SECURITY_ALL_PARTS, NULL, &cbNeeded) ==
                              ERROR_INSUFFICIENT_BUFFER);
  CONTRACT_EXPECT(pCheck, cbNeeded >= 20 && cbNeeded < sizeof(s_descriptor.adw));  // at least the header
  if (cbNeeded < 20 || cbNeeded >= sizeof(s_descriptor.adw))
    return;
  cbSmall = cbNeeded - 1;
  CONTRACT_EXPECT(pCheck, RegGetKeySecurity(hScratch, SECURITY_ALL_PARTS, s_descriptor.adw, &cbSmall) ==
                              ERROR_INSUFFICIENT_BUFFER);
  CONTRACT_EXPECT(pCheck, cbSmall == cbNeeded);
  CONTRACT_EXPECT(pCheck, memcmp(&s_descriptor, &s_untouched, sizeof(s_descriptor)) == 0);
  cbDescriptor = cbNeeded;
  CONTRACT_EXPECT(pCheck, RegGetKeySecurity(hScratch, SECURITY_ALL_PARTS, s_descriptor.adw, &cbDescriptor) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cbDescriptor == cbNeeded);
  CONTRACT_EXPECT(pCheck, pbDescriptor[cbNeeded] == CONTRACT_POISON);  // nothing past the descriptor
  CONTRACT_EXPECT(pCheck, GetSecurityDescriptorOwner(s_descriptor.adw, &pOwner, &bDefaulted) && pOwner != NULL);
  CONTRACT_EXPECT(pCheck, GetSecurityDescriptorDacl(s_descriptor.adw, &bPresent, &pDacl, &bDefaulted) && bPresent &&
                              pDacl != NULL);
}

// The trust check asks for the owner and the DACL and judges what it gets:
// a part not asked for is not in the descriptor.
static void KeySecurityHoldsOnlyThePartsAskedFor(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_descriptor;
  PSID pOwner = NULL;
  PACL pDacl = NULL;
  BOOL bPresent = TRUE;
  BOOL bDefaulted = FALSE;

  CONTRACT_EXPECT(pCheck, ContractKeySecurity(hScratch, OWNER_SECURITY_INFORMATION, &s_descriptor));
  CONTRACT_EXPECT(pCheck, GetSecurityDescriptorOwner(s_descriptor.adw, &pOwner, &bDefaulted) && pOwner != NULL);
  if (ContractUnderWine())
    ContractSkip(pCheck, "the owner alone comes without a DACL (Wine 8 marks a NULL DACL present)");
  else
    CONTRACT_EXPECT(pCheck, GetSecurityDescriptorDacl(s_descriptor.adw, &bPresent, &pDacl, &bDefaulted) && !bPresent);

  pOwner = (PSID)s_descriptor.adw;
  CONTRACT_EXPECT(pCheck, ContractKeySecurity(hScratch, DACL_SECURITY_INFORMATION, &s_descriptor));
  CONTRACT_EXPECT(pCheck, GetSecurityDescriptorOwner(s_descriptor.adw, &pOwner, &bDefaulted) && pOwner == NULL);
  CONTRACT_EXPECT(pCheck, GetSecurityDescriptorDacl(s_descriptor.adw, &bPresent, &pDacl, &bDefaulted) && bPresent &&
                              pDacl != NULL);
}

// TokenUser without TOKEN_QUERY is refused; without room the call reports
// the size and writes nothing; with it the SID follows the record.
static void TheTokenNamesItsUserGivenRoom(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_user;
  static ContractDescriptor s_untouched;
  const BYTE *pbUser = (const BYTE *)s_user.adw;
  HANDLE hToken = NULL;
  DWORD cbNeeded = 0;
  DWORD cbReturned = 0;
  const BYTE *pbSid;

  (void)hScratch;
  memset(&s_user, CONTRACT_POISON, sizeof(s_user));
  memset(&s_untouched, CONTRACT_POISON, sizeof(s_untouched));
  CONTRACT_EXPECT(pCheck, OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &hToken));
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, !GetTokenInformation(hToken, TokenUser, s_user.adw, sizeof(s_user.adw), &cbReturned));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_ACCESS_DENIED);
  if (hToken != NULL)
    CloseHandle(hToken);

  hToken = NULL;
  CONTRACT_EXPECT(pCheck, OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, !GetTokenInformation(hToken, TokenUser, NULL, 0, &cbNeeded));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  CONTRACT_EXPECT(pCheck, cbNeeded > sizeof(TOKEN_USER) && cbNeeded < sizeof(s_user.adw));
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, !GetTokenInformation(hToken, TokenUser, s_user.adw, cbNeeded - 1, &cbReturned));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INSUFFICIENT_BUFFER && cbReturned == cbNeeded);
  CONTRACT_EXPECT(pCheck, memcmp(&s_user, &s_untouched, sizeof(s_user)) == 0);
  CONTRACT_EXPECT(pCheck, cbNeeded < sizeof(s_user.adw) &&
                              GetTokenInformation(hToken, TokenUser, s_user.adw, cbNeeded, &cbReturned));
  CONTRACT_EXPECT(pCheck, cbReturned == cbNeeded);
  pbSid = (const BYTE *)((TOKEN_USER *)s_user.adw)->User.Sid;
  CONTRACT_EXPECT(pCheck, pbSid >= pbUser + sizeof(TOKEN_USER) && pbSid < pbUser + cbNeeded);
  CONTRACT_EXPECT(pCheck, pbSid >= pbUser && pbSid < pbUser + cbNeeded && pbSid[0] == 1 &&
                              pbSid + 8 + 4 * pbSid[1] == pbUser + cbNeeded);  // revision 1, ends the record
  if (hToken != NULL)
    CloseHandle(hToken);
}

// A key the program makes belongs to Administrators, SYSTEM or the user of
// the process's token: each of them passes the trust check's owner test.
static void ANewKeyBelongsToAnAccountTheTrustCheckAccepts(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_user;
  BYTE abOwner[68];
  HKEY hKey = ContractCreateBelow(hScratch, "Made", NULL, NULL);
  HANDLE hToken = NULL;
  DWORD cbUser = 0;
  int bOwner;

  CONTRACT_EXPECT(pCheck, hKey != NULL);
  bOwner = hKey != NULL && ContractKeyOwner(hKey, abOwner, sizeof(abOwner));
  CONTRACT_EXPECT(pCheck, bOwner);
  CONTRACT_EXPECT(pCheck, OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) &&
                              GetTokenInformation(hToken, TokenUser, s_user.adw, sizeof(s_user.adw), &cbUser));
  CONTRACT_EXPECT(pCheck, bOwner && (EqualSid((PSID)abOwner, (PSID)s_abContractAdministrators) ||
                                     EqualSid((PSID)abOwner, (PSID)s_abContractSystem) ||
                                     (cbUser > 0 && EqualSid((PSID)abOwner, ((TOKEN_USER *)s_user.adw)->User.Sid))));
  if (hToken != NULL)
    CloseHandle(hToken);
  ContractCloseKey(hKey);
}

// A DACL set on a key is the one read back; the owner stays as it was. The
// handle must carry WRITE_DAC.
static void ADaclSetOnAKeyIsTheOneReadBack(HKEY hScratch, ContractCheck *pCheck)
{
  BYTE abBefore[68];
  BYTE abAfter[68];
  HKEY hKey = ContractCreateBelow(hScratch, "Set", NULL, NULL);
  HKEY hReader = NULL;

  CONTRACT_EXPECT(pCheck, hKey != NULL);
  if (hKey == NULL)
    return;
  CONTRACT_EXPECT(pCheck, ContractKeyOwner(hKey, abBefore, sizeof(abBefore)));
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, "Set", 0, KEY_READ, &hReader) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetKeySddl(hReader, DACL_SECURITY_INFORMATION, SECURITY_STORE_DACL_SDDL) ==
                              ERROR_ACCESS_DENIED);
  ContractCloseKey(hReader);
  CONTRACT_EXPECT(pCheck, !ContractKeyReadsAs(hKey, DACL_SECURITY_INFORMATION, SECURITY_STORE_DACL_SDDL));

  CONTRACT_EXPECT(pCheck, ContractSetKeySddl(hKey, DACL_SECURITY_INFORMATION, SECURITY_STORE_DACL_SDDL) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractKeyReadsAs(hKey, DACL_SECURITY_INFORMATION, SECURITY_STORE_DACL_SDDL));
  CONTRACT_EXPECT(pCheck, ContractKeyOwner(hKey, abAfter, sizeof(abAfter)));
  if (ContractUnderWine())
    ContractSkip(pCheck, "the owner is kept when only the DACL is set (Wine 8 replaces it)");
  else
    CONTRACT_EXPECT(pCheck, EqualSid((PSID)abBefore, (PSID)abAfter));
  ContractCloseKey(hKey);
}

// A descriptor given to RegCreateKeyEx is the new key's; a key that exists
// keeps its own.
static void ADescriptorGivenAtCreationIsTheNewKeysOnly(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_before;
  static ContractDescriptor s_after;
  PSECURITY_DESCRIPTOR pGiven = NULL;
  PSECURITY_DESCRIPTOR pOther = NULL;
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), NULL, FALSE};
  DWORD dwDisposition = 0;
  HKEY hKey;

  CONTRACT_EXPECT(pCheck, ConvertStringSecurityDescriptorToSecurityDescriptorA(SECURITY_STORE_SDDL, SDDL_REVISION_1,
                                                                               &pGiven, NULL));
  CONTRACT_EXPECT(pCheck, ConvertStringSecurityDescriptorToSecurityDescriptorA("O:SYD:(A;;KA;;;WD)",
                                                                               SDDL_REVISION_1, &pOther, NULL));
  sa.lpSecurityDescriptor = pGiven;
  hKey = ContractCreateBelow(hScratch, "Given", &sa, &dwDisposition);
  CONTRACT_EXPECT(pCheck, hKey != NULL && dwDisposition == REG_CREATED_NEW_KEY);
  if (ContractUnderWine())
    ContractSkip(pCheck, "a descriptor passed to RegCreateKeyEx is the new key's (Wine 8 ignores it)");
  else
    CONTRACT_EXPECT(pCheck, hKey != NULL && ContractKeyReadsAs(hKey, OWNER_SECURITY_INFORMATION |
                                                                         DACL_SECURITY_INFORMATION,
                                                               SECURITY_STORE_SDDL));
  CONTRACT_EXPECT(pCheck, hKey != NULL && ContractKeySecurity(hKey, SECURITY_ALL_PARTS, &s_before));
  ContractCloseKey(hKey);

  sa.lpSecurityDescriptor = pOther;
  hKey = ContractCreateBelow(hScratch, "Given", &sa, &dwDisposition);
  CONTRACT_EXPECT(pCheck, hKey != NULL && dwDisposition == REG_OPENED_EXISTING_KEY);
  CONTRACT_EXPECT(pCheck, hKey != NULL && ContractKeySecurity(hKey, SECURITY_ALL_PARTS, &s_after));
  CONTRACT_EXPECT(pCheck, memcmp(&s_before, &s_after, sizeof(s_before)) == 0);
  ContractCloseKey(hKey);
  LocalFree(pGiven);
  LocalFree(pOther);
}

// One entry of a new key's DACL as the parent's OICI entry for szSid passes
// it on: inherited, still inherited by the keys below, full control.
static int ContractInheritedFullControl(PACL pDacl, DWORD iAce, const BYTE *pbSid)
{
  LPVOID pvAce = NULL;
  ACCESS_ALLOWED_ACE *pAce;

  if (!GetAce(pDacl, iAce, &pvAce))
    return 0;
  pAce = (ACCESS_ALLOWED_ACE *)pvAce;
  return pAce->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
         pAce->Header.AceFlags == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE) &&
         pAce->Mask == KEY_ALL_ACCESS && EqualSid((PSID)&pAce->SidStart, (PSID)pbSid);
}

// A key made below the store without a descriptor of its own takes the
// store's inheritable entries, and an entry that is not inheritable stays
// behind: what makes every record key as closed as the store.
static void ANewKeyInheritsItsParentsInheritableEntries(HKEY hScratch, ContractCheck *pCheck)
{
  static ContractDescriptor s_descriptor;
  HKEY hParent = ContractCreateBelow(hScratch, "Parent", NULL, NULL);
  HKEY hChild = NULL;
  PACL pDacl = NULL;
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;

  CONTRACT_EXPECT(pCheck, hParent != NULL);
  if (hParent == NULL)
    return;
  CONTRACT_EXPECT(pCheck, ContractSetKeySddl(hParent, DACL_SECURITY_INFORMATION,
                                             SECURITY_STORE_DACL_SDDL "(A;;KR;;;BU)") == ERROR_SUCCESS);
  hChild = ContractCreateBelow(hParent, "Child", NULL, NULL);
  CONTRACT_EXPECT(pCheck, hChild != NULL);
  if (ContractUnderWine()) {
    ContractSkip(pCheck, "a new key inherits its parent's inheritable entries (Wine 8 gives every key one "
                         "fixed descriptor)");
  } else {
    CONTRACT_EXPECT(pCheck, hChild != NULL && ContractKeySecurity(hChild, DACL_SECURITY_INFORMATION, &s_descriptor));
    CONTRACT_EXPECT(pCheck, GetSecurityDescriptorDacl(s_descriptor.adw, &bPresent, &pDacl, &bDefaulted) &&
                                bPresent && pDacl != NULL && pDacl->AceCount == 2);
    CONTRACT_EXPECT(pCheck, pDacl != NULL && ContractInheritedFullControl(pDacl, 0, s_abContractAdministrators));
    CONTRACT_EXPECT(pCheck, pDacl != NULL && ContractInheritedFullControl(pDacl, 1, s_abContractSystem));
  }
  ContractCloseKey(hChild);
  ContractCloseKey(hParent);
}

// The run mutex: the first create makes it, every later one while a handle
// is open finds it (ERROR_ALREADY_EXISTS) with a handle of its own; names
// compare with case; it goes with its last handle.
static void ANamedMutexIsFoundByASecondCreate(HKEY hScratch, ContractCheck *pCheck)
{
  HANDLE hFirst;
  HANDLE hSecond;
  HANDLE hOther;
  HANDLE hAgain;

  (void)hScratch;
  SetLastError(0xdeadbeef);
  hFirst = CreateMutexA(NULL, TRUE, SECURITY_MUTEX);
  CONTRACT_EXPECT(pCheck, hFirst != NULL && GetLastError() == ERROR_SUCCESS);
  SetLastError(0xdeadbeef);
  hSecond = CreateMutexA(NULL, FALSE, SECURITY_MUTEX);
  CONTRACT_EXPECT(pCheck, hSecond != NULL && hSecond != hFirst && GetLastError() == ERROR_ALREADY_EXISTS);
  SetLastError(0xdeadbeef);
  hOther = CreateMutexA(NULL, FALSE, "Global\\VELMORASECURITYCONTRACT.RUN");
  CONTRACT_EXPECT(pCheck, hOther != NULL && GetLastError() == ERROR_SUCCESS);
  if (hFirst != NULL)
    CloseHandle(hFirst);
  SetLastError(0xdeadbeef);
  hAgain = CreateMutexA(NULL, FALSE, SECURITY_MUTEX);
  CONTRACT_EXPECT(pCheck, hAgain != NULL && GetLastError() == ERROR_ALREADY_EXISTS);  // the second holds it
  if (hAgain != NULL)
    CloseHandle(hAgain);
  if (hSecond != NULL)
    CloseHandle(hSecond);
  SetLastError(0xdeadbeef);
  hAgain = CreateMutexA(NULL, FALSE, SECURITY_MUTEX);
  CONTRACT_EXPECT(pCheck, hAgain != NULL && GetLastError() == ERROR_SUCCESS);  // gone with its last handle
  if (hAgain != NULL)
    CloseHandle(hAgain);
  if (hOther != NULL)
    CloseHandle(hOther);
}

static const SecurityContractCase g_securityContractCases[] = {
    {"KeySecurityNeedsReadControlAndRoom", KeySecurityNeedsReadControlAndRoom},
    {"KeySecurityHoldsOnlyThePartsAskedFor", KeySecurityHoldsOnlyThePartsAskedFor},
    {"TheTokenNamesItsUserGivenRoom", TheTokenNamesItsUserGivenRoom},
    {"ANewKeyBelongsToAnAccountTheTrustCheckAccepts", ANewKeyBelongsToAnAccountTheTrustCheckAccepts},
    {"ADaclSetOnAKeyIsTheOneReadBack", ADaclSetOnAKeyIsTheOneReadBack},
    {"ADescriptorGivenAtCreationIsTheNewKeysOnly", ADescriptorGivenAtCreationIsTheNewKeysOnly},
    {"ANewKeyInheritsItsParentsInheritableEntries", ANewKeyInheritsItsParentsInheritableEntries},
    {"ANamedMutexIsFoundByASecondCreate", ANamedMutexIsFoundByASecondCreate},
};
#define SECURITY_CONTRACT_CASE_COUNT (sizeof(g_securityContractCases) / sizeof(g_securityContractCases[0]))

// Deletes the scratch key and the keys a case made below it (one level, and
// one more below "Parent"); a crashed run's leftovers go too.
static void ContractClearSecurityScratch(HKEY hParent)
{
  static const char *const s_aszLeft[] = {SECURITY_SCRATCH_NAME "\\Parent\\Child", SECURITY_SCRATCH_NAME "\\Parent",
                                          SECURITY_SCRATCH_NAME "\\Made", SECURITY_SCRATCH_NAME "\\Set",
                                          SECURITY_SCRATCH_NAME "\\Given", SECURITY_SCRATCH_NAME};
  size_t i;

  for (i = 0; i < sizeof(s_aszLeft) / sizeof(s_aszLeft[0]); i++)
    RegDeleteKeyA(hParent, s_aszLeft[i]);
}

// Runs one case on a fresh scratch key; 1 when no expectation failed.
static int RunSecurityContractCase(const SecurityContractCase *pCase, ContractCheck *pCheck)
{
  HKEY hParent = NULL;
  HKEY hScratch = NULL;

  ContractStart(pCheck);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SECURITY_SCRATCH_PARENT, 0, KEY_ALL_ACCESS, &hParent) != ERROR_SUCCESS &&
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, SECURITY_SCRATCH_PARENT, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      NULL, &hParent, NULL) != ERROR_SUCCESS) {
    ContractFail(pCheck, "the scratch key's parent opens", __LINE__);
    return 0;
  }
  ContractClearSecurityScratch(hParent);
  hScratch = ContractCreateBelow(hParent, SECURITY_SCRATCH_NAME, NULL, NULL);
  if (hScratch == NULL) {
    ContractFail(pCheck, "the scratch key is created", __LINE__);
  } else {
    pCase->pfnRun(hScratch, pCheck);
    RegCloseKey(hScratch);
  }
  ContractClearSecurityScratch(hParent);
  RegCloseKey(hParent);
  return pCheck->cFailed == 0;
}
