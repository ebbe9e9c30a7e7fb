#include "regwalk.h"

#include <string.h>

#include "store.h"

// 1 when the key of hKey, opened with REG_OPTION_OPEN_LINK, is a link; 0 when
// it is not; -1 when that cannot be told.
static int IsLinkKey(HKEY hKey)
{
  DWORD type = REG_NONE;
  LONG lResult = RegQueryValueExA(hKey, "SymbolicLinkValue", NULL, &type, NULL, NULL);

  if (lResult == ERROR_FILE_NOT_FOUND)
    return 0;
  if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA)
    return -1;
  return type == REG_LINK;
}

int OpenKeyNoLink(HKEY hParent, const char *szName, REGSAM samDesired, HKEY *phKey)
{
  HKEY hKey = NULL;
  LONG lResult;

  *phKey = NULL;
  lResult = RegOpenKeyExA(hParent, szName, REG_OPTION_OPEN_LINK, samDesired | KEY_QUERY_VALUE, &hKey);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return WALK_ABSENT;
  if (lResult != ERROR_SUCCESS)
    return WALK_FAILED;
  switch (IsLinkKey(hKey)) {
  case 0:
    *phKey = hKey;
    return WALK_OPENED;
  case 1:
    *phKey = hKey;
    return WALK_LINK;
  default:
    RegCloseKey(hKey);
    return WALK_FAILED;
  }
}

int CreateKeyNoLink(HKEY hParent, const char *szName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa,
                    HKEY *phKey)
{
  HKEY hKey = NULL;
  char szClass[1] = "";
  DWORD dwDisposition = 0;
  int nWalk = OpenKeyNoLink(hParent, szName, samDesired, phKey);

  if (nWalk != WALK_ABSENT)
    return nWalk;
  if (RegCreateKeyExA(hParent, szName, 0, szClass, REG_OPTION_NON_VOLATILE, samDesired | KEY_QUERY_VALUE, psa,
                      &hKey, &dwDisposition) != ERROR_SUCCESS)
    return WALK_FAILED;
  if (dwDisposition == REG_CREATED_NEW_KEY) {
    *phKey = hKey;
    return WALK_OPENED;
  }
  // Someone made the name between the open and the create, perhaps as a link
  // the create has just followed: test it again, as found.
  RegCloseKey(hKey);
  nWalk = OpenKeyNoLink(hParent, szName, samDesired, phKey);
  return nWalk == WALK_ABSENT ? WALK_FAILED : nWalk;
}

// Copies the next name of *ppszPath into szName and moves past it; 0 at the
// end of the path or for a name too long to be one.
static int NextName(const char **ppszPath, char *szName)
{
  const char *pszPath = *ppszPath;
  size_t cch = 0;

  while (*pszPath == '\\')
    pszPath++;
  while (pszPath[cch] != '\0' && pszPath[cch] != '\\')
    cch++;
  if (cch == 0 || cch >= NAME_SIZE)
    return 0;
  memcpy(szName, pszPath, cch);
  szName[cch] = '\0';
  *ppszPath = pszPath + cch;
  return 1;
}

int OpenPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, int bCreate, HKEY *phKey)
{
  char szName[NAME_SIZE];
  HKEY hParent = NULL;
  HKEY hKey = NULL;
  int nWalk = WALK_FAILED;

  *phKey = NULL;
  if (!NextName(&szPath, szName))
    return WALK_FAILED;  // the root itself is not a key of ours to walk to
  for (;;) {
    // Keys above the last one are only walked through (and created in).
    int bLast = 1;
    const char *pszRest = szPath;
    char szNext[NAME_SIZE];
    REGSAM sam;

    if (NextName(&pszRest, szNext))
      bLast = 0;
    sam = bLast ? samDesired : (bCreate ? KEY_CREATE_SUB_KEY : 0);
    nWalk = bCreate ? CreateKeyNoLink(hParent ? hParent : hRoot, szName, sam, NULL, &hKey)
                    : OpenKeyNoLink(hParent ? hParent : hRoot, szName, sam, &hKey);
    if (hParent)
      RegCloseKey(hParent);
    hParent = NULL;
    if (nWalk != WALK_OPENED) {
      if (hKey)
        RegCloseKey(hKey);
      return nWalk;
    }
    if (bLast) {
      *phKey = hKey;
      return WALK_OPENED;
    }
    hParent = hKey;
    hKey = NULL;
    szPath = pszRest;
    memcpy(szName, szNext, strlen(szNext) + 1);
  }
}

typedef LONG(NTAPI *NtDeleteKeyProc)(HANDLE hKey);

int RemoveLinkKey(HKEY hLink)
{
  HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
  NtDeleteKeyProc pfnNtDeleteKey = NULL;

  if (hNtdll != NULL)
    pfnNtDeleteKey = (NtDeleteKeyProc)(void *)GetProcAddress(hNtdll, "NtDeleteKey");
  return pfnNtDeleteKey != NULL && pfnNtDeleteKey((HANDLE)hLink) == 0;
}
