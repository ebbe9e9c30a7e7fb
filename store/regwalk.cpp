#include "regwalk.h"

#include <string.h>

DWORD g_dwWalkError;
size_t g_cchWalkReached;

// The name of a link's target value is 17 units long.
#define LINK_VALUE_UNITS 17

LONG ReadKeyCounts(HKEY hKey, KeyCounts *pCounts)
{
  LONG lResult;

  pCounts->cSubKeys = 0;
  pCounts->cValues = 0;
  pCounts->cchMaxValueName = 0;
  lResult = RegQueryInfoKeyW(hKey, NULL, NULL, NULL, &pCounts->cSubKeys, NULL, NULL, &pCounts->cValues,
                             &pCounts->cchMaxValueName, NULL, NULL, &pCounts->ftLastWrite);
  if (lResult != ERROR_SUCCESS) {
    pCounts->cSubKeys = 0;
    pCounts->cValues = 0;
    pCounts->cchMaxValueName = 0;
    pCounts->ftLastWrite.dwLowDateTime = 0;
    pCounts->ftLastWrite.dwHighDateTime = 0;
  }
  return lResult;
}

// WALK_LINK when the key of hKey, opened with REG_OPTION_OPEN_LINK, is a
// link; WALK_OPENED when it is not; WALK_UNTOLD when that cannot be read,
// which every walk takes for a link. *pCounts holds what was read of it.
static int TestLink(HKEY hKey, KeyCounts *pCounts)
{
  DWORD type = REG_NONE;
  LONG lResult = ReadKeyCounts(hKey, pCounts);

  // Counts that cannot be read prove nothing: a link, fail closed.
  if (lResult != ERROR_SUCCESS) {
    g_dwWalkError = (DWORD)lResult;
    return WALK_UNTOLD;
  }
  // A link has no subkeys of its own (one made through it lands in its
  // target) and holds its target in a value of LINK_VALUE_UNITS units. The
  // longest value name reported is never shorter than one the key holds (it
  // may be longer where the registry keeps the longest one ever set): a key
  // without a name that long holds no link value. So only a key that may be
  // a link costs a second call.
  if (pCounts->cSubKeys != 0 || pCounts->cValues == 0 || pCounts->cchMaxValueName < LINK_VALUE_UNITS)
    return WALK_OPENED;
  lResult = RegQueryValueExW(hKey, WIDE("SymbolicLinkValue"), NULL, &type, NULL, NULL);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return WALK_OPENED;
  if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA) {
    g_dwWalkError = (DWORD)lResult;
    return WALK_UNTOLD;
  }
  // An ordinary key may hold such a value of another type.
  return type == REG_LINK ? WALK_LINK : WALK_OPENED;
}

int OpenCountedKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, HKEY *phKey, KeyCounts *pCounts)
{
  HKEY hKey = NULL;
  LONG lResult;

  *phKey = NULL;
  lResult = RegOpenKeyExW(hParent, wszName, REG_OPTION_OPEN_LINK, samDesired | KEY_QUERY_VALUE, &hKey);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return WALK_ABSENT;
  if (lResult != ERROR_SUCCESS) {
    g_dwWalkError = (DWORD)lResult;
    return WALK_FAILED;
  }
  *phKey = hKey;
  return TestLink(hKey, pCounts);
}

int OpenKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, HKEY *phKey)
{
  KeyCounts counts;

  return OpenCountedKeyNoLink(hParent, wszName, samDesired, phKey, &counts);
}

// The key just made by a create reported new (hCreated) against the name
// opened again from hParent: a link there means the create followed it. A
// key made new is no link itself, so the name is what is tested: what a
// create that followed a link hands back is its target, which holds no link
// value and would pass a test of its own.
static int ProveCreatedKey(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, HKEY hCreated, HKEY *phKey)
{
  HKEY hAgain = NULL;
  int nWalk = OpenKeyNoLink(hParent, wszName, samDesired, &hAgain);

  *phKey = hCreated;
  if (nWalk == WALK_OPENED) {
    RegCloseKey(hAgain);
    return WALK_OPENED;
  }
  // What the create handed back is the link's target, or a key that is gone:
  // nothing is written through it.
  RegCloseKey(hCreated);
  *phKey = hAgain;
  if (nWalk == WALK_ABSENT) {
    g_dwWalkError = ERROR_KEY_DELETED;
    return WALK_FAILED;
  }
  return nWalk;
}

// The create of wszName below hParent and its proof, for a name the caller
// found absent (or may take for absent: see MakeKeyNoLink).
static int CreateAndProve(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa, HKEY *phKey,
                          int *pbNew)
{
  HKEY hKey = NULL;
  DWORD dwDisposition = 0;
  LONG lResult;
  int nWalk;

  *phKey = NULL;
  lResult = RegCreateKeyExW(hParent, wszName, 0, NULL, REG_OPTION_NON_VOLATILE | REG_OPTION_OPEN_LINK,
                            samDesired | KEY_QUERY_VALUE, psa, &hKey, &dwDisposition);
  if (lResult != ERROR_SUCCESS) {
    g_dwWalkError = (DWORD)lResult;
    return WALK_FAILED;
  }
  if (dwDisposition == REG_CREATED_NEW_KEY) {
    nWalk = ProveCreatedKey(hParent, wszName, samDesired, hKey, phKey);
    *pbNew = nWalk == WALK_OPENED;
    return nWalk;
  }
  // Made by someone between the open and the create (perhaps as a link), or
  // there already: judged as found, by its own name.
  RegCloseKey(hKey);
  nWalk = OpenKeyNoLink(hParent, wszName, samDesired, phKey);
  if (nWalk != WALK_ABSENT)
    return nWalk;
  g_dwWalkError = ERROR_KEY_DELETED;
  return WALK_FAILED;
}

int MakeKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa, int bParentNew,
                  HKEY *phKey, int *pbNew)
{
  int nWalk = WALK_ABSENT;

  *pbNew = 0;
  if (!bParentNew)
    nWalk = OpenKeyNoLink(hParent, wszName, samDesired, phKey);
  if (nWalk != WALK_ABSENT)
    return nWalk;
  return CreateAndProve(hParent, wszName, samDesired, psa, phKey, pbNew);
}

int CreateKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa, HKEY *phKey)
{
  int bNew;

  return MakeKeyNoLink(hParent, wszName, samDesired, psa, 0, phKey, &bNew);
}

int WidenText(const char *szText, WCHAR *awText, int cchText)
{
  return MultiByteToWideChar(CP_ACP, 0, szText, -1, awText, cchText) > 0;
}

int NextPathName(const char **ppszPath, WCHAR *awName)
{
  char szName[NAME_SIZE];
  const char *pszPath = *ppszPath;
  size_t cch = 0;

  while (*pszPath == '\\')
    pszPath++;
  *ppszPath = pszPath;
  while (pszPath[cch] != '\0' && pszPath[cch] != '\\')
    cch++;
  if (cch == 0 || cch >= NAME_SIZE)
    return 0;
  memcpy(szName, pszPath, cch);
  szName[cch] = '\0';
  if (!WidenText(szName, awName, NAME_SIZE))
    return 0;
  *ppszPath = pszPath + cch;
  return 1;
}

// One name of a walk: wszName below hParent opened (or created, with bCreate)
// as OpenCountedKeyNoLink (CreateKeyNoLink) does, hParent closed unless it is
// hRoot. For WALK_OPENED *phKey is open (and for an open *pCounts holds its
// counts); for every other answer nothing is.
static int WalkOneName(HKEY hRoot, HKEY hParent, LPCWSTR wszName, REGSAM sam, int bCreate, HKEY *phKey,
                       KeyCounts *pCounts)
{
  int nWalk = bCreate ? CreateKeyNoLink(hParent, wszName, sam, NULL, phKey)
                      : OpenCountedKeyNoLink(hParent, wszName, sam, phKey, pCounts);

  if (hParent != hRoot)
    RegCloseKey(hParent);
  if (nWalk != WALK_OPENED && *phKey != NULL) {
    RegCloseKey(*phKey);
    *phKey = NULL;
  }
  return nWalk;
}

static int WalkPath(HKEY hRoot, const char *szPath, REGSAM samDesired, int bCreate, HKEY *phKey, KeyCounts *pCounts)
{
  WCHAR awName[NAME_SIZE];
  WCHAR awNext[NAME_SIZE];
  const char *pszStart = szPath;
  HKEY hKey = hRoot;
  int nWalk = WALK_OPENED;
  int bLast = 0;

  *phKey = NULL;
  g_cchWalkReached = 0;
  if (!NextPathName(&szPath, awName)) {
    g_dwWalkError = ERROR_INVALID_NAME;
    return WALK_FAILED;  // the root itself is not a key of ours to walk to
  }
  while (nWalk == WALK_OPENED && !bLast) {
    // Keys above the last one are only walked through (and created in).
    const char *pszRest = szPath;

    bLast = !NextPathName(&pszRest, awNext);
    g_cchWalkReached = (size_t)(szPath - pszStart);
    nWalk = WalkOneName(hRoot, hKey, awName, bLast ? samDesired : (bCreate ? KEY_CREATE_SUB_KEY : 0), bCreate, &hKey,
                        pCounts);
    szPath = pszRest;
    if (!bLast)
      memcpy(awName, awNext, sizeof(awName));
  }
  if (nWalk == WALK_OPENED)
    *phKey = hKey;
  return nWalk;
}

int OpenPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, int bCreate, HKEY *phKey)
{
  KeyCounts counts;

  return WalkPath(hRoot, szPath, samDesired, bCreate, phKey, &counts);
}

int OpenCountedPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, HKEY *phKey, KeyCounts *pCounts)
{
  return WalkPath(hRoot, szPath, samDesired, 0, phKey, pCounts);
}

typedef LONG(NTAPI *NtDeleteKeyProc)(HANDLE hKey);

int DeleteOpenKey(HKEY hKey)
{
  HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
  NtDeleteKeyProc pfnNtDeleteKey = NULL;
  NTSTATUS status;

  if (hNtdll != NULL)
    pfnNtDeleteKey = (NtDeleteKeyProc)(void *)GetProcAddress(hNtdll, "NtDeleteKey");
  if (pfnNtDeleteKey == NULL) {
    g_dwWalkError = GetLastError();
    return DELETE_FAILED;
  }
  status = pfnNtDeleteKey((HANDLE)hKey);
  if (status == 0 || status == STATUS_KEY_DELETED)
    return DELETE_GONE;
  if (status == STATUS_CANNOT_DELETE)
    return DELETE_HAS_SUBKEYS;
  g_dwWalkError = status == STATUS_ACCESS_DENIED ? ERROR_ACCESS_DENIED : (DWORD)status;
  return DELETE_FAILED;
}
