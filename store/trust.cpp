#include "trust.h"

// Room for any descriptor the store may carry; a larger one is unreadable.
#define DESCRIPTOR_SIZE 8192
#define TOKEN_USER_SIZE 256

// Every right that lets an account change the key, its values, its subkeys,
// its permissions or its owner, or that it could ask for to get one of them.
#define STORE_CHANGE_RIGHTS                                                                                  \
  (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | \
   GENERIC_ALL | MAXIMUM_ALLOWED)

static BYTE s_abDescriptor[DESCRIPTOR_SIZE];
static BYTE s_abTokenUser[TOKEN_USER_SIZE];

// S-1-5-32-544 (Administrators) and S-1-5-18 (SYSTEM), as SIDs are laid out:
// revision, count of subauthorities, the authority (big-endian), then the
// subauthorities (little-endian DWORDs).
static const BYTE s_abAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
static const BYTE s_abSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

static int IsStoreAccount(PSID pSid)
{
  return EqualSid(pSid, (PSID)s_abAdministrators) || EqualSid(pSid, (PSID)s_abSystem);
}

// 1 when pSid is the user of the running process's token.
static int IsTokenUser(PSID pSid)
{
  HANDLE hToken = NULL;
  DWORD cbNeeded = 0;
  int bSame = 0;

  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
    return 0;
  if (GetTokenInformation(hToken, TokenUser, s_abTokenUser, sizeof(s_abTokenUser), &cbNeeded))
    bSame = EqualSid(pSid, ((TOKEN_USER *)s_abTokenUser)->User.Sid) != 0;
  CloseHandle(hToken);
  return bSame;
}

// Only a plain allowed entry can be judged by its SID; a denied one grants
// nothing. Inherit-only entries count: they give the keys created below.
static int DaclKeepsOthersOut(PACL pDacl)
{
  DWORD iAce;
  LPVOID pvAce;

  for (iAce = 0; iAce < pDacl->AceCount; iAce++) {
    ACE_HEADER *pHeader;
    if (!GetAce(pDacl, iAce, &pvAce))
      return 0;
    pHeader = (ACE_HEADER *)pvAce;
    if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE)
      continue;
    if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return 0;
    ACCESS_ALLOWED_ACE *pAce = (ACCESS_ALLOWED_ACE *)pvAce;
    if ((pAce->Mask & STORE_CHANGE_RIGHTS) && !IsStoreAccount((PSID)&pAce->SidStart))
      return 0;
  }
  return 1;
}

int CheckKeyTrust(HKEY hKey)
{
  DWORD cbDescriptor = sizeof(s_abDescriptor);
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;
  PACL pDacl = NULL;
  PSID pOwner = NULL;

  if (RegGetKeySecurity(hKey, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, s_abDescriptor,
                        &cbDescriptor) != ERROR_SUCCESS)
    return TRUST_UNREADABLE;
  if (!GetSecurityDescriptorDacl(s_abDescriptor, &bPresent, &pDacl, &bDefaulted))
    return TRUST_UNREADABLE;
  // No DACL at all, or a NULL one, lets everybody do everything.
  if (!bPresent || pDacl == NULL || !DaclKeepsOthersOut(pDacl))
    return TRUST_PERMISSIONS;
  if (!GetSecurityDescriptorOwner(s_abDescriptor, &pOwner, &bDefaulted))
    return TRUST_UNREADABLE;
  if (pOwner == NULL || (!IsStoreAccount(pOwner) && !IsTokenUser(pOwner)))
    return TRUST_OWNER;
  return TRUST_OK;
}

// Every right on a file that writes, deletes or re-permits it, or asks for
// one of them.
#define FILE_CHANGE_RIGHTS                                                                                      \
  (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | \
   GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED)

// The first account of pDacl but the store's and pOwner (NULL: none is
// trusted so) that may change the file, or NULL when there is none; *pbBad
// for an entry that cannot be judged.
static PSID FirstFileChanger(PACL pDacl, PSID pOwner, int *pbBad)
{
  DWORD iAce;
  LPVOID pvAce;

  *pbBad = 0;
  for (iAce = 0; iAce < pDacl->AceCount; iAce++) {
    ACE_HEADER *pHeader;
    if (!GetAce(pDacl, iAce, &pvAce)) {
      *pbBad = 1;
      return NULL;
    }
    pHeader = (ACE_HEADER *)pvAce;
    if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE || (pHeader->AceFlags & INHERIT_ONLY_ACE))
      continue;
    if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      *pbBad = 1;
      return NULL;
    }
    ACCESS_ALLOWED_ACE *pAce = (ACCESS_ALLOWED_ACE *)pvAce;
    PSID pSid = (PSID)&pAce->SidStart;
    if ((pAce->Mask & FILE_CHANGE_RIGHTS) && !IsStoreAccount(pSid) && !(pOwner != NULL && EqualSid(pSid, pOwner)))
      return pSid;
  }
  return NULL;
}

int CheckFileTrust(HANDLE hFile, PSID *ppAccount)
{
  DWORD cbNeeded = 0;
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;
  PACL pDacl = NULL;
  PSID pOwner = NULL;
  int bBad = 0;

  *ppAccount = NULL;
  if (!GetKernelObjectSecurity(hFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, s_abDescriptor,
                               sizeof(s_abDescriptor), &cbNeeded))
    return TRUST_UNREADABLE;
  if (!GetSecurityDescriptorDacl(s_abDescriptor, &bPresent, &pDacl, &bDefaulted) ||
      !GetSecurityDescriptorOwner(s_abDescriptor, &pOwner, &bDefaulted))
    return TRUST_UNREADABLE;
  if (pOwner == NULL || (!IsStoreAccount(pOwner) && !IsTokenUser(pOwner))) {
    *ppAccount = pOwner;
    return TRUST_OWNER;
  }
  if (!bPresent || pDacl == NULL)
    return TRUST_PERMISSIONS;
  *ppAccount = FirstFileChanger(pDacl, pOwner, &bBad);
  if (bBad)
    return TRUST_UNREADABLE;
  return *ppAccount != NULL ? TRUST_PERMISSIONS : TRUST_OK;
}
