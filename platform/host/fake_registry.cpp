// The in-memory registry: three roots, keys kept in case-insensitive name
// order, values in the order first written, handles that carry their access,
// links followed as Windows follows them, a security descriptor on every key.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "fake_internal.h"

// Names live here as UTF-8 (FakeNarrow, FakeWiden): the ANSI calls the tests
// make pass theirs as they are, the wide calls of the program convert.

// A name handed out by an enumeration: into a buffer of chars (the ANSI
// calls) or of UTF-16 units (the wide ones), counted in those.
struct NameOut {
  void *pv;
  bool bWide;
};

static size_t NameUnits(const std::string &strName, bool bWide)
{
  return bWide ? FakeWiden(strName).size() : strName.size();
}

static void CopyName(const std::string &strName, const NameOut &out)
{
  if (out.bWide) {
    std::u16string wstr = FakeWiden(strName);
    memcpy(out.pv, wstr.c_str(), (wstr.size() + 1) * sizeof(WCHAR));
  } else {
    memcpy(out.pv, strName.c_str(), strName.size() + 1);
  }
}

// The wide form of a name argument: its UTF-8, or NULL for NULL.
struct NameIn {
  std::string str;
  const char *sz;
  explicit NameIn(LPCWSTR pwsz) : str(FakeNarrow(pwsz)), sz(pwsz != NULL ? str.c_str() : NULL) {}
};

struct RegValue {
  std::string strName;
  DWORD dwType;
  std::vector<BYTE> data;
};

struct RegKey {
  std::string strName;  // as created; for a root its short name "HKLM"
  std::string strPath;  // "HKLM\\Software\\X", fixed at creation: every logged call names it
  RegKey *pParent;      // NULL for a root; kept after a delete so the path still reads
  bool bDeleted;
  bool bLink;          // a link: its REG_LINK value SymbolicLinkValue names the target
  // Descriptors never change in place, so keys made alike share one; the
  // descriptor new subkeys get is kept until this key's own one changes.
  std::shared_ptr<const FakeSecurity> pSecurity;
  std::shared_ptr<const FakeSecurity> pForSubkeys;
  std::vector<std::unique_ptr<RegKey>> subkeys;  // case-insensitive name order
  std::vector<RegValue> values;                  // order first written
  uint64_t ullWritten;  // the last write: the clock when its values or its own subkey list last changed
};

struct OpenKey {
  RegKey *pKey;
  REGSAM samGranted;
};

#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
// Links one walk follows before it gives up. Wine answers such a walk with
// ERROR_INVALID_PARAMETER, and so does this layer; the contract only asks
// that it fail.
#define LINK_HOPS_MAX 32
#define LINK_VALUE_NAME "SymbolicLinkValue"
#define LINK_TARGET_ROOT "\\Registry\\Machine"  // the only native root resolved here: HKLM

#define ALL_SECURITY_PARTS (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
// Every root starts with Administrators and SYSTEM in full control and Users
// reading, passed down to every key made below. A real HKLM\Software gives
// more (CREATOR OWNER full control of the keys below, Power Users set and
// create): a test that needs such a parent sets it with FakeRegSetKeySecurity.
#define ROOT_SDDL "O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)"

static std::unique_ptr<RegKey> s_apRoots[3];  // HKCR, HKCU, HKLM, as their handle values order them
static std::vector<std::unique_ptr<RegKey>> s_deletedKeys;  // kept so stale handles still name a key
static std::map<uintptr_t, OpenKey> s_openKeys;
static bool s_bCreateIgnoresOpenLink;  // FakeRegCreateIgnoresOpenLink
static std::string s_strRacePath;      // FakeRegPlantLinkOnCreate
static std::string s_strRaceTarget;
static std::string s_strDeleteHookPath;  // FakeRegBeforeDelete
static std::function<void()> s_deleteHook;

static void SetKeySecurity(RegKey *pKey, const FakeSecurity &security)
{
  pKey->pSecurity = std::make_shared<const FakeSecurity>(security);
  pKey->pForSubkeys.reset();
}

// A new key is owned by the token user and inherits from its parent.
static std::shared_ptr<const FakeSecurity> SecurityForSubkey(RegKey *pParent)
{
  if (!pParent->pForSubkeys || pParent->pForSubkeys->owner != FakeTokenUserSid())
    pParent->pForSubkeys =
        std::make_shared<const FakeSecurity>(FakeInheritSecurity(*pParent->pSecurity, FakeTokenUserSid()));
  return pParent->pForSubkeys;
}

static std::unique_ptr<RegKey> NewKey(const std::string &strName, RegKey *pParent)
{
  static const std::shared_ptr<const FakeSecurity> s_pRootSecurity =
      std::make_shared<const FakeSecurity>(FakeRequireSddl(ROOT_SDDL));
  std::unique_ptr<RegKey> pKey(new RegKey);
  pKey->strName = strName;
  pKey->strPath = pParent != NULL ? pParent->strPath + "\\" + strName : strName;
  pKey->pParent = pParent;
  pKey->bDeleted = false;
  pKey->bLink = false;
  pKey->ullWritten = FakeSystemTimeNow();
  pKey->pSecurity = pParent != NULL ? SecurityForSubkey(pParent) : s_pRootSecurity;
  return pKey;
}

void FakeResetRegistry()
{
  s_apRoots[0] = NewKey("HKCR", NULL);
  s_apRoots[1] = NewKey("HKCU", NULL);
  s_apRoots[2] = NewKey("HKLM", NULL);
  s_deletedKeys.clear();
  s_openKeys.clear();
  s_bCreateIgnoresOpenLink = false;
  s_strRacePath.clear();
  s_strRaceTarget.clear();
  s_strDeleteHookPath.clear();
  s_deleteHook = nullptr;
}

void FakeRegPlantLinkOnCreate(const std::string &strKeyPath, const std::string &strTargetNativePath)
{
  s_strRacePath = strKeyPath;
  s_strRaceTarget = strTargetNativePath;
}

void FakeRegBeforeDelete(const std::string &strKeyPath, std::function<void()> hook)
{
  s_strDeleteHookPath = strKeyPath;
  s_deleteHook = hook;
}

// Runs the hook of FakeRegBeforeDelete when a delete is asked for the key at
// strPath; once.
static void RunDeleteHook(const std::string &strPath)
{
  std::function<void()> hook;

  if (!s_deleteHook || !FakeEqualNoCase(strPath, s_strDeleteHookPath))
    return;
  hook.swap(s_deleteHook);
  s_strDeleteHookPath.clear();
  hook();
}

void FakeRegCreateIgnoresOpenLink(bool bIgnored)
{
  s_bCreateIgnoresOpenLink = bIgnored;
}

static bool IsStringType(DWORD dwType)
{
  return dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ;
}

// The zero unit a wide read puts after string data when the buffer has room.
static void PutZeroUnitAfter(DWORD dwType, LPBYTE lpData, DWORD cbValue, DWORD cbBuffer)
{
  if (lpData != NULL && IsStringType(dwType) && cbBuffer >= cbValue + 2) {
    lpData[cbValue] = 0;
    lpData[cbValue + 1] = 0;
  }
}

// The registry holds its empty roots before the first FakeReset too.
static struct RegistryInit {
  RegistryInit() { FakeResetRegistry(); }
} s_registryInit;

// --- keys and paths -------------------------------------------------------

// The names of a path, counted: a steering path may hold a zero in a name.
static std::vector<std::string> SplitPath(const std::string &strPath)
{
  std::vector<std::string> parts;
  std::string strPart;
  size_t i;

  for (i = 0; i < strPath.size(); i++) {
    if (strPath[i] == '\\') {
      if (!strPart.empty())
        parts.push_back(strPart);
      strPart.clear();
    } else {
      strPart += strPath[i];
    }
  }
  if (!strPart.empty())
    parts.push_back(strPart);
  return parts;
}

static std::vector<std::string> SplitPath(const char *szPath)
{
  return SplitPath(std::string(szPath != NULL ? szPath : ""));
}

static bool NameLess(const std::unique_ptr<RegKey> &pKey, const std::string &strName)
{
  return FakeCompareNoCase(pKey->strName, strName) < 0;
}

static RegKey *FindSubkey(RegKey *pKey, const std::string &strName)
{
  std::vector<std::unique_ptr<RegKey>>::iterator it =
      std::lower_bound(pKey->subkeys.begin(), pKey->subkeys.end(), strName, NameLess);
  if (it != pKey->subkeys.end() && FakeEqualNoCase((*it)->strName, strName))
    return it->get();
  return NULL;
}

static RegKey *AddSubkey(RegKey *pKey, const std::string &strName)
{
  std::vector<std::unique_ptr<RegKey>>::iterator it =
      std::lower_bound(pKey->subkeys.begin(), pKey->subkeys.end(), strName, NameLess);
  pKey->ullWritten = FakeSystemTimeNow();
  return pKey->subkeys.insert(it, NewKey(strName, pKey))->get();
}

static const std::string &KeyPath(const RegKey *pKey)
{
  return pKey->strPath;
}

// The path a call names: the existing keys in the case they were created,
// then the rest as the caller spelled it.
static std::string DescribePath(RegKey *pBase, const char *szSubKey)
{
  std::vector<std::string> parts = SplitPath(szSubKey);
  std::string strPath = KeyPath(pBase);
  RegKey *pKey = pBase;
  size_t i;

  for (i = 0; i < parts.size(); i++) {
    RegKey *pChild = pKey != NULL ? FindSubkey(pKey, parts[i]) : NULL;
    strPath += '\\';
    strPath += pChild != NULL ? pChild->strName : parts[i];
    pKey = pChild;
  }
  return strPath;
}

static void DeleteKey(RegKey *pKey)
{
  RegKey *pParent = pKey->pParent;
  std::vector<RegKey *> pending(1, pKey);
  std::vector<std::unique_ptr<RegKey>>::iterator it;

  // Marked without recursion: trees may be hundreds of levels deep.
  while (!pending.empty()) {
    RegKey *pNext = pending.back();
    size_t i;
    pending.pop_back();
    pNext->bDeleted = true;
    for (i = 0; i < pNext->subkeys.size(); i++)
      pending.push_back(pNext->subkeys[i].get());
  }
  for (it = pParent->subkeys.begin(); it != pParent->subkeys.end(); ++it) {
    if (it->get() == pKey) {
      pParent->ullWritten = FakeSystemTimeNow();
      s_deletedKeys.push_back(std::move(*it));
      pParent->subkeys.erase(it);
      break;
    }
  }
}

// Steering names values as counted strings, which may hold a zero (as a
// registry name may); the calls name them zero-ended.
static RegValue *FindValue(RegKey *pKey, const std::string &strWanted)
{
  size_t i;

  for (i = 0; i < pKey->values.size(); i++) {
    if (FakeEqualNoCase(pKey->values[i].strName, strWanted))
      return &pKey->values[i];
  }
  return NULL;
}

static RegValue *FindValue(RegKey *pKey, const char *szName)
{
  return FindValue(pKey, std::string(szName != NULL ? szName : ""));
}

static void SetValue(RegKey *pKey, const std::string &strName, DWORD dwType, const BYTE *pbData, DWORD cbData)
{
  RegValue *pValue = FindValue(pKey, strName);

  if (pValue == NULL) {
    RegValue value;
    value.strName = strName;
    pKey->values.push_back(value);
    pValue = &pKey->values.back();
  }
  pKey->ullWritten = FakeSystemTimeNow();
  pValue->dwType = dwType;
  pValue->data.assign(pbData, pbData + (pbData != NULL ? cbData : 0));
}

// --- links and walks ------------------------------------------------------

// The names below HKLM a link leads to; false for a target this layer does not
// resolve: no REG_LINK value SymbolicLinkValue, a zero or a character beyond
// ASCII in it, or a native path outside \Registry\Machine.
static bool LinkTarget(RegKey *pLink, std::vector<std::string> *pParts)
{
  static const std::string s_szRoot = LINK_TARGET_ROOT;
  RegValue *pValue = FindValue(pLink, LINK_VALUE_NAME);
  std::string strTarget;
  size_t i;

  if (pValue == NULL || pValue->dwType != REG_LINK || pValue->data.size() % 2 != 0)
    return false;
  for (i = 0; i < pValue->data.size(); i += 2) {
    if (pValue->data[i] == 0 || pValue->data[i + 1] != 0)
      return false;
    strTarget += (char)pValue->data[i];
  }
  if (strTarget.size() < s_szRoot.size() || !FakeEqualNoCase(strTarget.substr(0, s_szRoot.size()), s_szRoot) ||
      (strTarget.size() > s_szRoot.size() && strTarget[s_szRoot.size()] != '\\'))
    return false;
  *pParts = SplitPath(strTarget.c_str() + s_szRoot.size());
  return true;
}

// Resolves names below pBase as the registry does: a link reached by any name
// is followed to its target with the names that remain, except the last name
// when bOpenLink; a link pBase itself is followed when names remain. With
// bCreate, missing keys are made on the way; without it a missing key answers
// ERROR_FILE_NOT_FOUND with *pbMissing set, and nothing changes.
static LONG WalkPath(RegKey *pBase, const std::vector<std::string> &parts, bool bOpenLink, bool bCreate,
                     RegKey **ppKey, bool *pbMissing)
{
  std::vector<std::string> pending;  // once a link was followed: the names left, the next one last
  std::vector<std::string> target;
  bool bFollowed = false;
  size_t iNext = 0;  // until then: the next of parts
  RegKey *pKey = pBase;
  bool bByName = false;
  int nHops = 0;

  *pbMissing = false;
  for (;;) {
    size_t cLeft = bFollowed ? pending.size() : parts.size() - iNext;
    if (pKey->bLink && (bByName ? !(cLeft == 0 && bOpenLink) : cLeft != 0)) {
      if (++nHops > LINK_HOPS_MAX)
        return ERROR_INVALID_PARAMETER;
      if (!LinkTarget(pKey, &target))
        return ERROR_FILE_NOT_FOUND;
      if (!bFollowed)
        pending.assign(parts.rbegin(), parts.rbegin() + (long)cLeft);
      bFollowed = true;
      pending.insert(pending.end(), target.rbegin(), target.rend());
      pKey = s_apRoots[2].get();
      bByName = false;
      continue;
    }
    if (cLeft == 0)
      break;
    const std::string &strName = bFollowed ? pending.back() : parts[iNext];
    RegKey *pChild = FindSubkey(pKey, strName);
    if (pChild == NULL && !bCreate) {
      *pbMissing = true;
      return ERROR_FILE_NOT_FOUND;
    }
    pKey = pChild != NULL ? pChild : AddSubkey(pKey, strName);
    if (bFollowed)
      pending.pop_back();
    else
      iNext++;
    bByName = true;
  }
  *ppKey = pKey;
  return ERROR_SUCCESS;
}

// --- handles --------------------------------------------------------------

static RegKey *RootOfHandle(HKEY hKey)
{
  uintptr_t n = (uintptr_t)hKey;

  if (n >= (uintptr_t)HKEY_CLASSES_ROOT && n <= (uintptr_t)HKEY_LOCAL_MACHINE)
    return s_apRoots[n - (uintptr_t)HKEY_CLASSES_ROOT].get();
  return NULL;
}

// The key a handle names (deleted or not) and what it may do; NULL for a
// handle that is not open.
static RegKey *KeyOfHandle(HKEY hKey, REGSAM *pSam)
{
  RegKey *pRoot = RootOfHandle(hKey);
  std::map<uintptr_t, OpenKey>::iterator it;

  if (pRoot != NULL) {
    *pSam = KEY_ALL_ACCESS;
    return pRoot;
  }
  it = s_openKeys.find((uintptr_t)hKey);
  if (it == s_openKeys.end())
    return NULL;
  *pSam = it->second.samGranted;
  return it->second.pKey;
}

static std::string HandleSubject(RegKey *pKey, const char *szSubKey)
{
  if (pKey == NULL)
    return "<invalid handle>";
  return szSubKey != NULL ? DescribePath(pKey, szSubKey) : KeyPath(pKey);
}

static std::string ValueSubject(RegKey *pKey, const char *szName)
{
  return HandleSubject(pKey, NULL) + " [" + (szName != NULL ? szName : "") + "]";
}

static std::string IndexSubject(RegKey *pKey, DWORD dwIndex)
{
  char szIndex[16];

  snprintf(szIndex, sizeof(szIndex), " #%lu", (unsigned long)dwIndex);
  return HandleSubject(pKey, NULL) + szIndex;
}

// ERROR_SUCCESS when the handle names a live key granted every right in samNeeded.
static LONG CheckHandle(RegKey *pKey, REGSAM samGranted, REGSAM samNeeded)
{
  if (pKey == NULL)
    return ERROR_INVALID_HANDLE;
  if (pKey->bDeleted)
    return ERROR_KEY_DELETED;
  if ((samGranted & samNeeded) != samNeeded)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

static REGSAM GrantedRights(REGSAM samDesired)
{
  REGSAM sam = samDesired & KEY_ALL_ACCESS;

  if (samDesired & (GENERIC_READ | GENERIC_EXECUTE))  // executing a key is reading it
    sam |= KEY_READ;
  if (samDesired & GENERIC_WRITE)
    sam |= KEY_WRITE;
  if (samDesired & (GENERIC_ALL | MAXIMUM_ALLOWED))
    sam |= KEY_ALL_ACCESS;
  return sam;
}

static HKEY HandleWithRights(RegKey *pKey, REGSAM samGranted)
{
  OpenKey open;
  uintptr_t n = FakeNextHandleValue();

  open.pKey = pKey;
  open.samGranted = samGranted;
  s_openKeys[n] = open;
  return (HKEY)n;
}

// A handle of a key just made: its creator gets what it asked for, whatever
// the new key's DACL says, as on Windows.
static HKEY OpenHandle(RegKey *pKey, REGSAM samDesired)
{
  return HandleWithRights(pKey, GrantedRights(samDesired));
}

// A handle of an existing key, granted samDesired by the key's descriptor as
// Windows' access check grants it; ERROR_ACCESS_DENIED, and no handle, when
// the DACL refuses a right asked for.
static LONG OpenCheckedHandle(RegKey *pKey, REGSAM samDesired, PHKEY phkResult)
{
  DWORD dwGranted = 0;

  if (!FakeAccessCheck(*pKey->pSecurity, samDesired, &dwGranted))
    return ERROR_ACCESS_DENIED;
  *phkResult = HandleWithRights(pKey, dwGranted);
  return ERROR_SUCCESS;
}

int FakeOpenKeyHandles()
{
  return (int)s_openKeys.size();
}

// Logs the call and strikes a fault aimed at it (whose error is the answer),
// then checks the handle for the rights the call needs.
static LONG EnterKeyCall(const char *szCall, const std::string &strSubject, RegKey *pKey, REGSAM samGranted,
                         REGSAM samNeeded)
{
  DWORD dwError;

  if (FakeEnterCall(szCall, strSubject, &dwError))
    return (LONG)dwError;
  return CheckHandle(pKey, samGranted, samNeeded);
}

// EnterKeyCall for a call on the subkey lpSubKey of hKey, which needs no
// right on hKey itself; *ppKey is hKey's key (NULL for a handle not open) and
// *psamGranted the handle's rights.
static LONG EnterSubkeyCall(const char *szCall, HKEY hKey, LPCSTR lpSubKey, RegKey **ppKey, REGSAM *psamGranted)
{
  *psamGranted = 0;
  *ppKey = KeyOfHandle(hKey, psamGranted);
  return EnterKeyCall(szCall, HandleSubject(*ppKey, lpSubKey != NULL ? lpSubKey : ""), *ppKey, *psamGranted, 0);
}

// --- the registry calls ---------------------------------------------------

static LONG OpenKeyEx(const char *szCall, HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam;
    RegKey *pKey = NULL;
    RegKey *pFound = NULL;
    bool bMissing;
    LONG lResult;

    // Opening below a handle needs no right on that handle.
    lResult = EnterSubkeyCall(szCall, hKey, lpSubKey, &pKey, &sam);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    FakeNoteAccess(szCall, DescribePath(pKey, lpSubKey), samDesired);
    if (phkResult == NULL)
      return ERROR_INVALID_PARAMETER;
    lResult = WalkPath(pKey, SplitPath(lpSubKey), (ulOptions & REG_OPTION_OPEN_LINK) != 0, false, &pFound, &bMissing);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    return OpenCheckedHandle(pFound, samDesired, phkResult);
  });
}

// Finds or makes the key names lead to below pBase, following links, the
// last name made a link when bLink (which must then be new). Nothing is made
// before the walk is known to succeed and samBase lets it, so a refusal
// leaves no intermediate key behind: below the first missing key all is new,
// and no link.
static LONG MakePath(RegKey *pBase, std::vector<std::string> parts, bool bLink, REGSAM samBase, RegKey **ppKey,
                     bool *pbNew)
{
  std::string strLinkName;
  bool bMissing;
  LONG lResult;

  if (bLink) {
    if (parts.empty())
      return ERROR_ALREADY_EXISTS;
    strLinkName = parts.back();
    parts.pop_back();
  }
  lResult = WalkPath(pBase, parts, false, false, ppKey, &bMissing);
  if (lResult != ERROR_SUCCESS && !bMissing)
    return lResult;
  if (bLink && !bMissing && FindSubkey(*ppKey, strLinkName) != NULL)
    return ERROR_ALREADY_EXISTS;  // as a key or as a link
  *pbNew = bMissing || bLink;
  if (*pbNew && !(samBase & KEY_CREATE_SUB_KEY))
    return ERROR_ACCESS_DENIED;
  if (bMissing)
    WalkPath(pBase, parts, false, true, ppKey, &bMissing);
  if (bLink) {
    *ppKey = AddSubkey(*ppKey, strLinkName);
    (*ppKey)->bLink = true;
  }
  return ERROR_SUCCESS;
}

// A new key takes the caller's descriptor; what it leaves out stays as the
// key got it at creation.
static void GiveSecurity(RegKey *pKey, FakeSecurity given)
{
  if (given.owner.empty())
    given.owner = pKey->pSecurity->owner;
  if (!given.bDacl) {
    given.bDacl = true;
    given.wDaclFlags = pKey->pSecurity->wDaclFlags;
    given.aces = pKey->pSecurity->aces;
  }
  SetKeySecurity(pKey, given);
}

static LONG CreateKeyEx(const char *szCall, HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam;
    RegKey *pKey = NULL;
    RegKey *pFound = NULL;
    FakeSecurity given;
    bool bGiven = lpSecurityAttributes != NULL && lpSecurityAttributes->lpSecurityDescriptor != NULL;
    bool bNew = false;
    LONG lResult;

    lResult = EnterSubkeyCall(szCall, hKey, lpSubKey, &pKey, &sam);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (phkResult == NULL)
      return ERROR_INVALID_PARAMETER;
    if (bGiven && !FakeUnpackDescriptor(lpSecurityAttributes->lpSecurityDescriptor, &given))
      return ERROR_INVALID_SECURITY_DESCR;  // judged before anything is made, for a new key or not
    lResult = MakePath(pKey, SplitPath(lpSubKey), (dwOptions & REG_OPTION_CREATE_LINK) != 0, sam, &pFound, &bNew);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (!bNew) {
      lResult = OpenCheckedHandle(pFound, samDesired, phkResult);
      if (lResult != ERROR_SUCCESS)
        return lResult;
    }
    // Only the key asked for takes the caller's descriptor, and only when new.
    if (bNew && bGiven)
      GiveSecurity(pFound, given);
    if (bNew)
      *phkResult = OpenHandle(pFound, samDesired);
    if (lpdwDisposition != NULL)
      *lpdwDisposition = bNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

static LONG QueryValueEx(const char *szCall, HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData, bool bWide)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    RegValue *pValue;
    DWORD cbValue;
    LONG lResult;

    lResult = EnterKeyCall(szCall, ValueSubject(pKey, lpValueName), pKey, sam, KEY_QUERY_VALUE);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (lpReserved != NULL || (lpData != NULL && lpcbData == NULL))
      return ERROR_INVALID_PARAMETER;
    pValue = FindValue(pKey, lpValueName);
    if (pValue == NULL)
      return ERROR_FILE_NOT_FOUND;

    cbValue = (DWORD)pValue->data.size();
    if (lpType != NULL)
      *lpType = pValue->dwType;
    if (lpData != NULL && *lpcbData < cbValue) {
      *lpcbData = cbValue;  // the data buffer is left as it was
      return ERROR_MORE_DATA;
    }
    if (lpData != NULL && cbValue > 0)
      memcpy(lpData, pValue->data.data(), cbValue);
    if (bWide)
      PutZeroUnitAfter(pValue->dwType, lpData, cbValue, lpcbData != NULL ? *lpcbData : 0);
    if (lpcbData != NULL)
      *lpcbData = cbValue;
    return ERROR_SUCCESS;
  });
}

static LONG SetValueEx(const char *szCall, HKEY hKey, LPCSTR lpValueName, DWORD dwType, const BYTE *lpData,
                       DWORD cbData)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    LONG lResult;

    lResult = EnterKeyCall(szCall, ValueSubject(pKey, lpValueName), pKey, sam, KEY_SET_VALUE);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (lpData == NULL && cbData > 0)
      return ERROR_INVALID_PARAMETER;
    SetValue(pKey, lpValueName != NULL ? lpValueName : "", dwType, lpData, cbData);
    return ERROR_SUCCESS;
  });
}

// Deletes one value; the key stays. ERROR_FILE_NOT_FOUND when there is no
// such value, as Windows answers.
LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    const std::string strName = FakeNarrow(lpValueName);
    LONG lResult;
    size_t i;

    lResult = EnterKeyCall("RegDeleteValueW", ValueSubject(pKey, strName.c_str()), pKey, sam, KEY_SET_VALUE);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    for (i = 0; i < pKey->values.size(); i++) {
      if (FakeEqualNoCase(pKey->values[i].strName, strName)) {
        pKey->values.erase(pKey->values.begin() + (long)i);
        pKey->ullWritten = FakeSystemTimeNow();
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

static LONG EnumValue(const char *szCall, HKEY hKey, DWORD dwIndex, NameOut name, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    RegValue *pValue;
    DWORD cbValue;
    LONG lResult;

    lResult = EnterKeyCall(szCall, IndexSubject(pKey, dwIndex), pKey, sam, KEY_QUERY_VALUE);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (name.pv == NULL || lpcchValueName == NULL || lpReserved != NULL || (lpData != NULL && lpcbData == NULL))
      return ERROR_INVALID_PARAMETER;
    if (dwIndex >= pKey->values.size())
      return ERROR_NO_MORE_ITEMS;

    pValue = &pKey->values[dwIndex];
    cbValue = (DWORD)pValue->data.size();
    // Too small a buffer for the name or the data: the type, the needed data
    // size and the name's length (not counting its zero) are reported, and the
    // name itself when it fits; the data stays as it was. So Windows and Wine
    // answer: a second call must give the name's buffer size again.
    if (NameUnits(pValue->strName, name.bWide) + 1 > *lpcchValueName || (lpData != NULL && *lpcbData < cbValue)) {
      if (NameUnits(pValue->strName, name.bWide) + 1 <= *lpcchValueName)
        CopyName(pValue->strName, name);
      *lpcchValueName = (DWORD)NameUnits(pValue->strName, name.bWide);
      if (lpType != NULL)
        *lpType = pValue->dwType;
      if (lpcbData != NULL)
        *lpcbData = cbValue;
      return ERROR_MORE_DATA;
    }
    CopyName(pValue->strName, name);
    *lpcchValueName = (DWORD)NameUnits(pValue->strName, name.bWide);
    if (lpType != NULL)
      *lpType = pValue->dwType;
    if (lpData != NULL && cbValue > 0)
      memcpy(lpData, pValue->data.data(), cbValue);
    if (name.bWide)
      PutZeroUnitAfter(pValue->dwType, lpData, cbValue, lpcbData != NULL ? *lpcbData : 0);
    if (lpcbData != NULL)
      *lpcbData = cbValue;
    return ERROR_SUCCESS;
  });
}

// Keys here have no class; the class arguments must be NULL.
static LONG EnumKeyEx(const char *szCall, HKEY hKey, DWORD dwIndex, NameOut name, LPDWORD lpcchName,
                      LPDWORD lpReserved, PFILETIME lpftLastWriteTime)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    RegKey *pChild;
    LONG lResult;

    lResult = EnterKeyCall(szCall, IndexSubject(pKey, dwIndex), pKey, sam, KEY_ENUMERATE_SUB_KEYS);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (name.pv == NULL || lpcchName == NULL || lpReserved != NULL)
      return ERROR_INVALID_PARAMETER;
    if (dwIndex >= pKey->subkeys.size())
      return ERROR_NO_MORE_ITEMS;

    pChild = pKey->subkeys[dwIndex].get();
    if (NameUnits(pChild->strName, name.bWide) + 1 > *lpcchName)
      return ERROR_MORE_DATA;  // name and length stay as they were
    CopyName(pChild->strName, name);
    *lpcchName = (DWORD)NameUnits(pChild->strName, name.bWide);
    if (lpftLastWriteTime != NULL)
      *lpftLastWriteTime = FakeFileTime(pChild->ullWritten);
    return ERROR_SUCCESS;
  });
}

// Keys here have no class; the class arguments must be NULL.
static LONG QueryInfoKey(const char *szCall, HKEY hKey, bool bWide, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    DWORD cchMaxSubKey = 0;
    DWORD cchMaxValueName = 0;
    DWORD cbMaxValue = 0;
    LONG lResult;
    size_t i;

    lResult = EnterKeyCall(szCall, HandleSubject(pKey, NULL), pKey, sam, KEY_QUERY_VALUE);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (lpReserved != NULL)
      return ERROR_INVALID_PARAMETER;

    for (i = 0; i < pKey->subkeys.size(); i++)
      cchMaxSubKey = std::max(cchMaxSubKey, (DWORD)NameUnits(pKey->subkeys[i]->strName, bWide));
    for (i = 0; i < pKey->values.size(); i++) {
      cchMaxValueName = std::max(cchMaxValueName, (DWORD)NameUnits(pKey->values[i].strName, bWide));
      cbMaxValue = std::max(cbMaxValue, (DWORD)pKey->values[i].data.size());
    }
    if (lpcSubKeys != NULL)
      *lpcSubKeys = (DWORD)pKey->subkeys.size();
    if (lpcbMaxSubKeyLen != NULL)
      *lpcbMaxSubKeyLen = cchMaxSubKey;
    if (lpcbMaxClassLen != NULL)
      *lpcbMaxClassLen = 0;
    if (lpcValues != NULL)
      *lpcValues = (DWORD)pKey->values.size();
    if (lpcbMaxValueNameLen != NULL)
      *lpcbMaxValueNameLen = cchMaxValueName;
    if (lpcbMaxValueLen != NULL)
      *lpcbMaxValueLen = cbMaxValue;
    if (lpcbSecurityDescriptor != NULL)
      *lpcbSecurityDescriptor = (DWORD)FakePackDescriptor(*pKey->pSecurity, ALL_SECURITY_PARTS).size();
    if (lpftLastWriteTime != NULL)
      *lpftLastWriteTime = FakeFileTime(pKey->ullWritten);
    return ERROR_SUCCESS;
  });
}

static LONG DeleteKeyCall(const char *szCall, HKEY hKey, LPCSTR lpSubKey)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam;
    RegKey *pKey = NULL;
    RegKey *pFound = NULL;
    bool bMissing;
    LONG lResult;

    // The right to delete belongs to the key deleted, not to this handle.
    lResult = EnterSubkeyCall(szCall, hKey, lpSubKey, &pKey, &sam);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (lpSubKey == NULL)
      return ERROR_INVALID_PARAMETER;
    RunDeleteHook(DescribePath(pKey, lpSubKey));
    // A link on the way, the last name included, is followed: through a link
    // this deletes the target. Only NtDeleteKey removes a link itself.
    lResult = WalkPath(pKey, SplitPath(lpSubKey), false, false, &pFound, &bMissing);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (pFound->pParent == NULL || !pFound->subkeys.empty())
      return ERROR_ACCESS_DENIED;
    DeleteKey(pFound);
    return ERROR_SUCCESS;
  });
}

NTSTATUS NTAPI FakeNtDeleteKey(HANDLE hKeyHandle)
{
  return FakeRegistryAnswer([&]() -> NTSTATUS {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle((HKEY)hKeyHandle, &sam);
    DWORD dwError;

    if (FakeEnterCall("NtDeleteKey", HandleSubject(pKey, NULL), &dwError))
      return (NTSTATUS)dwError;
    // The predefined roots are no kernel handles.
    if (pKey == NULL || RootOfHandle((HKEY)hKeyHandle) != NULL)
      return STATUS_INVALID_HANDLE;
    if (!(sam & DELETE))
      return STATUS_ACCESS_DENIED;
    if (!pKey->bDeleted)
      RunDeleteHook(KeyPath(pKey));
    if (pKey->bDeleted)
      return 0;  // already gone: Wine answers success, and so does this layer
    if (!pKey->subkeys.empty())
      return STATUS_CANNOT_DELETE;  // Wine answers STATUS_ACCESS_DENIED here
    DeleteKey(pKey);
    return 0;
  });
}

LONG WINAPI RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                              PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    std::vector<BYTE> descriptor;
    LONG lResult;

    lResult = EnterKeyCall("RegGetKeySecurity", HandleSubject(pKey, NULL), pKey, sam, READ_CONTROL);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (lpcbSecurityDescriptor == NULL)
      return ERROR_INVALID_PARAMETER;
    descriptor = FakePackDescriptor(*pKey->pSecurity, SecurityInformation);
    if (pSecurityDescriptor == NULL || *lpcbSecurityDescriptor < descriptor.size()) {
      *lpcbSecurityDescriptor = (DWORD)descriptor.size();  // the buffer stays as it was
      return ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(pSecurityDescriptor, descriptor.data(), descriptor.size());
    *lpcbSecurityDescriptor = (DWORD)descriptor.size();
    return ERROR_SUCCESS;
  });
}

// The parts named of the given descriptor replace the key's; the others stay.
// Like Windows, nothing is passed on to the keys below, and a key made later
// inherits from the new DACL.
LONG WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                              PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    REGSAM samNeeded = 0;
    FakeSecurity given;
    FakeSecurity security;
    LONG lResult;

    if (SecurityInformation & DACL_SECURITY_INFORMATION)
      samNeeded |= WRITE_DAC;
    if (SecurityInformation & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
      samNeeded |= WRITE_OWNER;
    lResult = EnterKeyCall("RegSetKeySecurity", HandleSubject(pKey, NULL), pKey, sam, samNeeded);
    if (lResult != ERROR_SUCCESS)
      return lResult;
    if (pSecurityDescriptor == NULL || !FakeUnpackDescriptor(pSecurityDescriptor, &given))
      return ERROR_INVALID_PARAMETER;
    security = *pKey->pSecurity;
    if (SecurityInformation & OWNER_SECURITY_INFORMATION)
      security.owner = given.owner;
    if (SecurityInformation & GROUP_SECURITY_INFORMATION)
      security.group = given.group;
    if (SecurityInformation & DACL_SECURITY_INFORMATION) {
      security.bDacl = given.bDacl;
      security.bNullDacl = given.bNullDacl;
      security.wDaclFlags = given.wDaclFlags;
      security.aces = given.aces;
    }
    SetKeySecurity(pKey, security);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
  return FakeRegistryAnswer([&]() -> LONG {
    REGSAM sam = 0;
    RegKey *pKey = KeyOfHandle(hKey, &sam);
    DWORD dwError;
    bool bFault;

    bFault = FakeEnterCall("RegCloseKey", HandleSubject(pKey, NULL), &dwError);
    if (pKey == NULL)
      return bFault ? (LONG)dwError : ERROR_INVALID_HANDLE;
    // Closed even under an injected fault, so the handle count stays true.
    s_openKeys.erase((uintptr_t)hKey);
    return bFault ? (LONG)dwError : ERROR_SUCCESS;
  });
}

// --- the ANSI and wide entries ---------------------------------------------

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
  return OpenKeyEx("RegOpenKeyExA", hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
  return OpenKeyEx("RegOpenKeyExW", hKey, NameIn(lpSubKey).sz, ulOptions, samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition)
{
  (void)Reserved;
  (void)lpClass;
  return CreateKeyEx("RegCreateKeyExA", hKey, lpSubKey, dwOptions, samDesired, lpSecurityAttributes, phkResult,
                     lpdwDisposition);
}

// The link szSubKey below hKey names as its last name, or NULL; looked up
// without a call of its own.
static RegKey *LinkNamed(HKEY hKey, const char *szSubKey)
{
  REGSAM sam = 0;
  RegKey *pKey = KeyOfHandle(hKey, &sam);
  RegKey *pFound = NULL;
  bool bMissing;

  if (pKey == NULL || pKey->bDeleted ||
      WalkPath(pKey, SplitPath(szSubKey), true, false, &pFound, &bMissing) != ERROR_SUCCESS)
    return NULL;
  return pFound->bLink ? pFound : NULL;
}

// With REG_OPTION_OPEN_LINK in dwOptions a link of that name is opened itself
// and nothing is made at its target, as Wine 8.0 does (Windows 2000 and XP
// document the option for RegOpenKeyEx only), unless the option is ignored
// (FakeRegCreateIgnoresOpenLink).
LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition)
{
  NameIn name(lpSubKey);
  RegKey *pLink = NULL;
  REGSAM samParent = 0;
  RegKey *pParent = KeyOfHandle(hKey, &samParent);

  (void)Reserved;
  (void)lpClass;
  if (!s_strRacePath.empty() && pParent != NULL && name.sz != NULL &&
      FakeEqualNoCase(DescribePath(pParent, name.sz), s_strRacePath)) {
    std::string strPath = s_strRacePath;
    s_strRacePath.clear();
    FakeRegCreateLink(strPath, s_strRaceTarget);
  }
  if ((dwOptions & REG_OPTION_OPEN_LINK) && !(dwOptions & REG_OPTION_CREATE_LINK) && !s_bCreateIgnoresOpenLink)
    pLink = LinkNamed(hKey, name.sz);
  if (pLink == NULL)
    return CreateKeyEx("RegCreateKeyExW", hKey, name.sz, dwOptions & ~REG_OPTION_OPEN_LINK, samDesired,
                       lpSecurityAttributes, phkResult, lpdwDisposition);
  return FakeRegistryAnswer([&]() -> LONG {
    DWORD dwError;
    if (FakeEnterCall("RegCreateKeyExW", HandleSubject(pLink, NULL), &dwError))
      return (LONG)dwError;
    if (phkResult == NULL)
      return ERROR_INVALID_PARAMETER;
    LONG lResult = OpenCheckedHandle(pLink, samDesired, phkResult);
    if (lResult == ERROR_SUCCESS && lpdwDisposition != NULL)
      *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return lResult;
  });
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
  return QueryValueEx("RegQueryValueExA", hKey, lpValueName, lpReserved, lpType, lpData, lpcbData, false);
}

// Data comes back as the bytes it is, whatever its type.
LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
  return QueryValueEx("RegQueryValueExW", hKey, NameIn(lpValueName).sz, lpReserved, lpType, lpData, lpcbData,
                      true);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                           DWORD cbData)
{
  (void)Reserved;
  return SetValueEx("RegSetValueExA", hKey, lpValueName, dwType, lpData, cbData);
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                           DWORD cbData)
{
  (void)Reserved;
  // A terminator that is not in the data but right behind it is taken in.
  if (lpData != NULL && IsStringType(dwType) && cbData >= 2 && cbData % 2 == 0 &&
      (lpData[cbData - 2] != 0 || lpData[cbData - 1] != 0) && lpData[cbData] == 0 && lpData[cbData + 1] == 0)
    cbData += 2;
  return SetValueEx("RegSetValueExW", hKey, NameIn(lpValueName).sz, dwType, lpData, cbData);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
  NameOut name = {lpValueName, false};
  return EnumValue("RegEnumValueA", hKey, dwIndex, name, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
  NameOut name = {lpValueName, true};
  return EnumValue("RegEnumValueW", hKey, dwIndex, name, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
  NameOut name = {lpName, false};
  if (lpClass != NULL || lpcchClass != NULL)
    return ERROR_INVALID_PARAMETER;
  return EnumKeyEx("RegEnumKeyExA", hKey, dwIndex, name, lpcchName, lpReserved, lpftLastWriteTime);
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
  NameOut name = {lpName, true};
  if (lpClass != NULL || lpcchClass != NULL)
    return ERROR_INVALID_PARAMETER;
  return EnumKeyEx("RegEnumKeyExW", hKey, dwIndex, name, lpcchName, lpReserved, lpftLastWriteTime);
}

LONG WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
  if (lpClass != NULL || lpcchClass != NULL)
    return ERROR_INVALID_PARAMETER;
  return QueryInfoKey("RegQueryInfoKeyA", hKey, false, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                      lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
  if (lpClass != NULL || lpcchClass != NULL)
    return ERROR_INVALID_PARAMETER;
  return QueryInfoKey("RegQueryInfoKeyW", hKey, true, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                      lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
  return DeleteKeyCall("RegDeleteKeyA", hKey, lpSubKey);
}

LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
  return DeleteKeyCall("RegDeleteKeyW", hKey, NameIn(lpSubKey).sz);
}

// --- steering -------------------------------------------------------------

// The root a "HKLM\\..." path starts with, and the names below it.
static RegKey *ParseFakePath(const std::string &strKeyPath, std::vector<std::string> *pParts)
{
  static const struct {
    const char *szShort;
    const char *szLong;
    int iRoot;
  } s_rootNames[] = {
      {"HKCR", "HKEY_CLASSES_ROOT", 0},
      {"HKCU", "HKEY_CURRENT_USER", 1},
      {"HKLM", "HKEY_LOCAL_MACHINE", 2},
  };
  std::vector<std::string> parts = SplitPath(strKeyPath);
  size_t i;

  if (parts.empty())
    return NULL;
  for (i = 0; i < sizeof(s_rootNames) / sizeof(s_rootNames[0]); i++) {
    if (FakeEqualNoCase(parts[0], s_rootNames[i].szShort) || FakeEqualNoCase(parts[0], s_rootNames[i].szLong)) {
      pParts->assign(parts.begin() + 1, parts.end());
      return s_apRoots[s_rootNames[i].iRoot].get();
    }
  }
  return NULL;
}

static RegKey *FindFakeKey(const std::string &strKeyPath)
{
  std::vector<std::string> parts;
  RegKey *pKey = ParseFakePath(strKeyPath, &parts);
  size_t i;

  for (i = 0; pKey != NULL && i < parts.size(); i++)
    pKey = FindSubkey(pKey, parts[i]);
  return pKey;
}

// A test that names no known root has a typing error; stop it loudly.
static RegKey *CreateFakeKey(const std::string &strKeyPath)
{
  std::vector<std::string> parts;
  RegKey *pKey = ParseFakePath(strKeyPath, &parts);
  size_t i;

  if (pKey == NULL) {
    fprintf(stderr, "fake registry: \"%s\" names no root (HKLM, HKCR, HKCU)\n", strKeyPath.c_str());
    abort();
  }
  for (i = 0; i < parts.size(); i++) {
    RegKey *pChild = FindSubkey(pKey, parts[i]);
    pKey = pChild != NULL ? pChild : AddSubkey(pKey, parts[i]);
  }
  return pKey;
}

void FakeRegSetValue(const std::string &strKeyPath, const std::string &strName, DWORD dwType, const void *pvData,
                     DWORD cbData)
{
  SetValue(CreateFakeKey(strKeyPath), strName, dwType, (const BYTE *)pvData, cbData);
  FakeStepClockOn();
}

void FakeRegSetDword(const std::string &strKeyPath, const std::string &strName, DWORD dwValue)
{
  FakeRegSetValue(strKeyPath, strName, REG_DWORD, &dwValue, sizeof(dwValue));
}

void FakeRegSetString(const std::string &strKeyPath, const std::string &strName, const std::string &strValue)
{
  FakeRegSetValue(strKeyPath, strName, REG_SZ, strValue.c_str(), (DWORD)strValue.size() + 1);
}

void FakeRegDeleteValue(const std::string &strKeyPath, const std::string &strName)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  RegValue *pValue = pKey != NULL ? FindValue(pKey, strName) : NULL;

  if (pValue == NULL)
    return;
  pKey->values.erase(pKey->values.begin() + (pValue - pKey->values.data()));
  pKey->ullWritten = FakeSystemTimeNow();
  FakeStepClockOn();
}

void FakeRegCreateKey(const std::string &strKeyPath)
{
  CreateFakeKey(strKeyPath);
  FakeStepClockOn();
}

void FakeRegCreateLink(const std::string &strKeyPath, const std::string &strTargetNativePath)
{
  RegKey *pKey = CreateFakeKey(strKeyPath);
  std::vector<BYTE> target;
  size_t i;

  if (pKey->pParent == NULL || !pKey->subkeys.empty()) {
    fprintf(stderr, "fake registry: \"%s\" cannot become a link: a root, or it has subkeys\n", strKeyPath.c_str());
    abort();
  }
  for (i = 0; i < strTargetNativePath.size(); i++) {
    target.push_back((BYTE)strTargetNativePath[i]);
    target.push_back(0);
  }
  pKey->bLink = true;
  SetValue(pKey, LINK_VALUE_NAME, REG_LINK, target.data(), (DWORD)target.size());
  FakeStepClockOn();
}

// A renamed key's path, and those of the keys below it, read as they are now.
static void RenamePaths(RegKey *pKey)
{
  std::vector<RegKey *> pending(1, pKey);

  while (!pending.empty()) {
    RegKey *pNext = pending.back();
    size_t i;
    pending.pop_back();
    pNext->strPath = pNext->pParent->strPath + "\\" + pNext->strName;
    for (i = 0; i < pNext->subkeys.size(); i++)
      pending.push_back(pNext->subkeys[i].get());
  }
}

void FakeRegRenameKey(const std::string &strKeyPath, const std::string &strNewName)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  RegKey *pParent = pKey != NULL ? pKey->pParent : NULL;
  std::vector<std::unique_ptr<RegKey>>::iterator it;
  std::unique_ptr<RegKey> pOwned;

  if (pParent == NULL || FindSubkey(pParent, strNewName) != NULL) {
    fprintf(stderr, "fake registry: \"%s\" cannot be renamed to \"%s\"\n", strKeyPath.c_str(), strNewName.c_str());
    abort();
  }
  for (it = pParent->subkeys.begin(); it->get() != pKey; ++it) {
  }
  pOwned = std::move(*it);
  pParent->subkeys.erase(it);
  pKey->strName = strNewName;
  RenamePaths(pKey);
  it = std::lower_bound(pParent->subkeys.begin(), pParent->subkeys.end(), strNewName, NameLess);
  pParent->subkeys.insert(it, std::move(pOwned));
}

bool FakeRegIsLink(const std::string &strKeyPath)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  return pKey != NULL && pKey->bLink;
}

void FakeRegSetKeySecurity(const std::string &strKeyPath, const std::string &strSddl)
{
  SetKeySecurity(CreateFakeKey(strKeyPath), FakeRequireSddl(strSddl));
}

std::string FakeRegKeySecurity(const std::string &strKeyPath)
{
  RegKey *pKey = FindFakeKey(strKeyPath);

  if (pKey == NULL)
    return "";
  return FakeFormatSddl(*pKey->pSecurity, ALL_SECURITY_PARTS);
}

uint64_t FakeRegLastWriteTime(const std::string &strKeyPath)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  return pKey != NULL ? pKey->ullWritten : 0;
}

bool FakeRegKeyExists(const std::string &strKeyPath)
{
  return FindFakeKey(strKeyPath) != NULL;
}

bool FakeRegValueExists(const std::string &strKeyPath, const std::string &strName)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  return pKey != NULL && FindValue(pKey, strName) != NULL;
}

bool FakeRegGetValue(const std::string &strKeyPath, const std::string &strName, DWORD *pdwType,
                     std::vector<BYTE> *pData)
{
  RegKey *pKey = FindFakeKey(strKeyPath);
  RegValue *pValue = pKey != NULL ? FindValue(pKey, strName) : NULL;

  if (pValue == NULL)
    return false;
  if (pdwType != NULL)
    *pdwType = pValue->dwType;
  if (pData != NULL)
    *pData = pValue->data;
  return true;
}

DWORD FakeRegGetDword(const std::string &strKeyPath, const std::string &strName, DWORD dwDefault)
{
  DWORD dwType = REG_NONE;
  std::vector<BYTE> data;
  DWORD dwValue;

  if (!FakeRegGetValue(strKeyPath, strName, &dwType, &data) || dwType != REG_DWORD || data.size() != 4)
    return dwDefault;
  memcpy(&dwValue, data.data(), 4);
  return dwValue;
}

std::vector<std::string> FakeRegSubkeys(const std::string &strKeyPath)
{
  std::vector<std::string> names;
  RegKey *pKey = FindFakeKey(strKeyPath);
  size_t i;

  for (i = 0; pKey != NULL && i < pKey->subkeys.size(); i++)
    names.push_back(pKey->subkeys[i]->strName);
  return names;
}

std::vector<std::string> FakeRegValueNames(const std::string &strKeyPath)
{
  std::vector<std::string> names;
  RegKey *pKey = FindFakeKey(strKeyPath);
  size_t i;

  for (i = 0; pKey != NULL && i < pKey->values.size(); i++)
    names.push_back(pKey->values[i].strName);
  return names;
}

void FakeRegDeleteTree(const std::string &strKeyPath)
{
  RegKey *pKey = FindFakeKey(strKeyPath);

  if (pKey == NULL || pKey->pParent == NULL)
    return;  // absent, or a root, which cannot go
  DeleteKey(pKey);
  FakeStepClockOn();
}

static const char *TypeName(DWORD dwType)
{
  switch (dwType) {
  case REG_NONE: return "REG_NONE";
  case REG_SZ: return "REG_SZ";
  case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
  case REG_BINARY: return "REG_BINARY";
  case REG_DWORD: return "REG_DWORD";
  case REG_LINK: return "REG_LINK";
  case REG_MULTI_SZ: return "REG_MULTI_SZ";
  case REG_QWORD: return "REG_QWORD";
  }
  return NULL;
}

// Text that reads back as exactly the stored bytes: a DWORD, a plain string
// with its one terminator, or else every byte in hex.
static std::string DumpData(const RegValue &value)
{
  const std::vector<BYTE> &data = value.data;
  std::string strText;
  char szPart[32];
  bool bPlainString = false;
  size_t i;

  if (TypeName(value.dwType) != NULL) {
    strText = TypeName(value.dwType);
  } else {
    snprintf(szPart, sizeof(szPart), "REG_TYPE_%lu", (unsigned long)value.dwType);
    strText = szPart;
  }
  if (value.dwType == REG_DWORD && data.size() == 4) {
    DWORD dw;
    memcpy(&dw, data.data(), 4);
    snprintf(szPart, sizeof(szPart), " 0x%08lx", (unsigned long)dw);
    return strText + szPart;
  }
  if ((value.dwType == REG_SZ || value.dwType == REG_EXPAND_SZ) && !data.empty() && data.back() == 0) {
    bPlainString = true;
    for (i = 0; i + 1 < data.size(); i++) {
      if (data[i] < 0x20 || data[i] == 0x7f)
        bPlainString = false;
    }
  }
  if (bPlainString) {
    strText += " \"";
    for (i = 0; i + 1 < data.size(); i++) {
      if (data[i] == '"' || data[i] == '\\')
        strText += '\\';
      strText += (char)data[i];
    }
    return strText + "\"";
  }
  strText += " hex:";
  for (i = 0; i < data.size(); i++) {
    snprintf(szPart, sizeof(szPart), i == 0 ? "%02x" : ",%02x", data[i]);
    strText += szPart;
  }
  return strText;
}

static bool ValueNameLess(const RegValue *a, const RegValue *b)
{
  return FakeCompareNoCase(a->strName, b->strName) < 0;
}

std::string FakeRegDump(const std::string &strKeyPath)
{
  struct Pending {
    RegKey *pKey;
    std::string strRelative;
  };
  RegKey *pTop = FindFakeKey(strKeyPath);
  std::vector<Pending> pending;
  std::string strDump;
  size_t i;

  if (pTop == NULL)
    return strDump;  // an absent key dumps as nothing, an empty one as "[]"
  pending.push_back(Pending{pTop, ""});
  // Depth first in enumeration order, without recursion.
  while (!pending.empty()) {
    Pending next = pending.back();
    std::vector<const RegValue *> values;
    pending.pop_back();

    strDump += "[" + next.strRelative + "]\n";
    for (i = 0; i < next.pKey->values.size(); i++)
      values.push_back(&next.pKey->values[i]);
    std::sort(values.begin(), values.end(), ValueNameLess);
    for (i = 0; i < values.size(); i++)
      strDump += "[" + next.strRelative + "] \"" + values[i]->strName + "\" = " + DumpData(*values[i]) + "\n";
    for (i = next.pKey->subkeys.size(); i > 0; i--) {
      RegKey *pChild = next.pKey->subkeys[i - 1].get();
      pending.push_back(Pending{pChild, next.strRelative.empty() ? pChild->strName
                                                                : next.strRelative + "\\" + pChild->strName});
    }
  }
  return strDump;
}
