#include "store.h"

#include <string.h>

#include "regwalk.h"
#include "trust.h"

char g_szStoreKey[BACKUP_KEY_SIZE];
int g_nStoreTrust = TRUST_OK;

// The REG_DWORD wszName of the open hKey, or dwDefault when it is absent,
// unreadable, of another type or not 4 bytes long.
static DWORD QueryDword(HKEY hKey, LPCWSTR wszName, DWORD dwDefault)
{
  DWORD type = REG_NONE;
  DWORD size = 4;
  DWORD dwValue = dwDefault;

  if (RegQueryValueExW(hKey, wszName, NULL, &type, (LPBYTE)&dwValue, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != 4)
    return dwDefault;
  return dwValue;
}

int ReadDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, int nDefault)
{
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  DWORD result = (DWORD)nDefault;

  if (OpenPathNoLink(hRoot, szKeyPath, KEY_READ, 0, &theKey) != WALK_OPENED)
    return nDefault;
  if (WidenText(szName, awName, NAME_SIZE))
    result = QueryDword(theKey, awName, (DWORD)nDefault);
  RegCloseKey(theKey);
  return (int)result;
}

int WriteDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, DWORD dwValue)
{
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  int nResult = 1;

  if (!WidenText(szName, awName, NAME_SIZE) || OpenPathNoLink(hRoot, szKeyPath, KEY_WRITE, 1, &theKey) != WALK_OPENED)
    return 0;
  if (RegSetValueExW(theKey, awName, 0, REG_DWORD, (const BYTE *)&dwValue, 4) != ERROR_SUCCESS)
    nResult = 0;
  RegCloseKey(theKey);
  return nResult;
}

#define TEXT_VALUE_UNITS 4096

int IsTextValue(HKEY hRoot, const char *szKeyPath, const char *szName, const char *szText)
{
  static WCHAR s_awData[TEXT_VALUE_UNITS];
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  DWORD type = REG_NONE;
  DWORD size = sizeof(s_awData);
  size_t cch = strlen(szText);
  size_t i;
  int bEqual;

  if (cch >= TEXT_VALUE_UNITS || !WidenText(szName, awName, NAME_SIZE) ||
      OpenPathNoLink(hRoot, szKeyPath, KEY_READ, 0, &theKey) != WALK_OPENED)
    return 0;
  bEqual = RegQueryValueExW(theKey, awName, NULL, &type, (LPBYTE)s_awData, &size) == ERROR_SUCCESS &&
           type == REG_SZ && size == (cch + 1) * sizeof(WCHAR) && s_awData[cch] == 0;
  RegCloseKey(theKey);
  for (i = 0; bEqual && i < cch; i++)
    bEqual = s_awData[i] == (WCHAR)(unsigned char)szText[i];
  return bEqual;
}

int WriteTextValue(HKEY hRoot, const char *szKeyPath, const char *szName, const char *szText)
{
  static WCHAR s_awText[TEXT_VALUE_UNITS];
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  int nResult = 1;

  if (!WidenText(szText, s_awText, TEXT_VALUE_UNITS) || !WidenText(szName, awName, NAME_SIZE) ||
      OpenPathNoLink(hRoot, szKeyPath, KEY_WRITE, 1, &theKey) != WALK_OPENED)
    return 0;
  if (RegSetValueExW(theKey, awName, 0, REG_SZ, (const BYTE *)s_awText,
                     (DWORD)((strlen(szText) + 1) * sizeof(WCHAR))) != ERROR_SUCCESS)
    nResult = 0;
  RegCloseKey(theKey);
  return nResult;
}

int HasZeroUnit(const WCHAR *awName, DWORD cch)
{
  DWORD i;

  for (i = 0; i < cch; i++) {
    if (awName[i] == 0)
      return 1;
  }
  return 0;
}

int IsRecordedStartType(DWORD dwStartType)
{
  return dwStartType == SERVICE_AUTO_START || dwStartType == SERVICE_DEMAND_START || dwStartType == SERVICE_DISABLED;
}

int ClassifyRecord(HKEY hBackup, LPCWSTR wszName, DWORD *pdwStartType)
{
  DWORD type = REG_NONE;
  DWORD size = 4;
  DWORD dwRecord = NO_START_TYPE;
  LONG lResult;

  if (hBackup == NULL)
    return RECORD_NONE;
  lResult = RegQueryValueExW(hBackup, wszName, NULL, &type, (LPBYTE)&dwRecord, &size);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return RECORD_NONE;
  if ((lResult == ERROR_SUCCESS || lResult == ERROR_MORE_DATA) && type != REG_DWORD)
    return RECORD_NONE;  // not a record; the recording may replace it
  if (lResult != ERROR_SUCCESS || size != 4)
    return RECORD_UNREADABLE;
  if (dwRecord == NO_START_TYPE)
    return RECORD_MARKER;
  if (!IsRecordedStartType(dwRecord))
    return RECORD_UNREADABLE;
  *pdwStartType = dwRecord;
  return RECORD_FOUND;
}

int ReadStartTypeRecord(HKEY hBackup, const char *szService, DWORD *pdwStartType)
{
  WCHAR awService[NAME_SIZE];
  int nRecord;

  if (hBackup == NULL)
    return RECORD_NONE;
  if (!WidenText(szService, awService, NAME_SIZE))
    return RECORD_UNREADABLE;
  nRecord = ClassifyRecord(hBackup, awService, pdwStartType);
  return nRecord == RECORD_MARKER ? RECORD_NONE : nRecord;
}

static int Untrusted(const char *szKey, int nTrust)
{
  strncpy(g_szStoreKey, szKey, sizeof(g_szStoreKey) - 1);
  g_szStoreKey[sizeof(g_szStoreKey) - 1] = '\0';
  g_nStoreTrust = nTrust;
  return STORE_UNTRUSTED;
}

static int StoreAnswerOfWalk(int nWalk, const char *szKey)
{
  if (nWalk == WALK_LINK)
    return Untrusted(szKey, TRUST_LINK);
  if (nWalk == WALK_UNTOLD)
    return Untrusted(szKey, TRUST_UNREADABLE);
  return nWalk == WALK_ABSENT ? STORE_ABSENT : STORE_FAILED;
}

// Opens szName below hParent, or creates it with the store's own
// descriptor, which a new key alone receives; an existing one is judged as
// found. Backup gets it too: created with the running administrator as its
// owner (as Windows XP does by default), it would be refused to every other
// administrator.
static int OpenStoreKey(HKEY hParent, const char *szName, int bCreate, REGSAM sam, HKEY *phKey)
{
  WCHAR awName[NAME_SIZE];
  SECURITY_ATTRIBUTES sa;
  PSECURITY_DESCRIPTOR pDescriptor = NULL;
  int nWalk;

  *phKey = NULL;
  if (!WidenText(szName, awName, NAME_SIZE))
    return WALK_FAILED;
  if (!bCreate)
    return OpenKeyNoLink(hParent, awName, sam, phKey);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(STORE_DESCRIPTOR, SDDL_REVISION_1, &pDescriptor, NULL))
    return WALK_FAILED;
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = pDescriptor;
  sa.bInheritHandle = FALSE;
  nWalk = CreateKeyNoLink(hParent, awName, sam, &sa, phKey);
  LocalFree(pDescriptor);
  return nWalk;
}

static int OpenTrustedKeys(HKEY hParent, const char *szCaption, int bCreate, int bCreateBackup, StoreKeys *pStore)
{
  int nWalk;
  int nTrust;

  nWalk = OpenStoreKey(hParent, szCaption, bCreate, bCreate ? KEY_READ | KEY_WRITE : KEY_READ, &pStore->hBase);
  if (nWalk != WALK_OPENED)
    return StoreAnswerOfWalk(nWalk, g_szBaseKey);
  nTrust = CheckKeyTrust(pStore->hBase);
  if (nTrust != TRUST_OK)
    return Untrusted(g_szBaseKey, nTrust);

  nWalk = OpenStoreKey(pStore->hBase, "Backup", bCreateBackup, bCreate ? KEY_READ | KEY_WRITE : KEY_READ,
                       &pStore->hBackup);
  if (nWalk == WALK_ABSENT)
    return STORE_OPEN;
  if (nWalk != WALK_OPENED)
    return nWalk == WALK_FAILED ? STORE_FAILED : StoreAnswerOfWalk(nWalk, g_szBackupKey);
  nTrust = CheckKeyTrust(pStore->hBackup);
  return nTrust == TRUST_OK ? STORE_OPEN : Untrusted(g_szBackupKey, nTrust);
}

int OpenStore(int bCreate, int bCreateBackup, StoreKeys *pStore)
{
  char szParent[BASE_KEY_SIZE];
  char *pszCaption;
  HKEY hParent = NULL;
  int nWalk;
  int nAnswer;

  pStore->hBase = NULL;
  pStore->hBackup = NULL;
  g_szStoreKey[0] = '\0';
  g_nStoreTrust = TRUST_OK;

  // "Software\Wirp" and the caption below it.
  strncpy(szParent, g_szBaseKey, sizeof(szParent) - 1);
  szParent[sizeof(szParent) - 1] = '\0';
  pszCaption = strrchr(szParent, '\\');
  if (pszCaption == NULL)
    return STORE_FAILED;
  *pszCaption++ = '\0';

  nWalk = OpenPathNoLink(HKEY_LOCAL_MACHINE, szParent, bCreate ? KEY_CREATE_SUB_KEY : KEY_READ, bCreate, &hParent);
  if (nWalk != WALK_OPENED)
    return StoreAnswerOfWalk(nWalk, szParent);
  nAnswer = OpenTrustedKeys(hParent, pszCaption, bCreate, bCreateBackup, pStore);
  RegCloseKey(hParent);
  if (nAnswer != STORE_OPEN)
    CloseStore(pStore);
  return nAnswer;
}

void CloseStore(StoreKeys *pStore)
{
  if (pStore->hBackup != NULL)
    RegCloseKey(pStore->hBackup);
  if (pStore->hBase != NULL)
    RegCloseKey(pStore->hBase);
  pStore->hBackup = NULL;
  pStore->hBase = NULL;
}

int ReadTrustedStatus(int nDefault, int *pnStatus)
{
  StoreKeys store;
  int nAnswer = OpenStore(0, 0, &store);

  *pnStatus = nDefault;
  if (nAnswer != STORE_OPEN)
    return nAnswer;
  *pnStatus = (int)QueryDword(store.hBase, STORE_WIDE(STATUS_VALUE), (DWORD)nDefault);
  CloseStore(&store);
  return nAnswer;
}

int DeleteStoreValue(HKEY hRoot, const char *szKeyPath, LPCWSTR wszName)
{
  HKEY theKey = NULL;
  LONG lResult;
  int nWalk = OpenPathNoLink(hRoot, szKeyPath, KEY_SET_VALUE, 0, &theKey);

  if (nWalk == WALK_ABSENT)
    return 1;
  if (nWalk != WALK_OPENED)
    return 0;
  lResult = RegDeleteValueW(theKey, wszName);
  RegCloseKey(theKey);
  return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
}

// "Keep" of the open hBase into *pValues.
static void QueryKeep(HKEY hBase, StoredValues *pValues)
{
  DWORD type = REG_NONE;
  DWORD size = sizeof(pValues->awKeep);
  LONG lResult = RegQueryValueExW(hBase, STORE_WIDE(KEEP_VALUE), NULL, &type, (LPBYTE)pValues->awKeep, &size);

  pValues->cbKeep = 0;
  if (lResult == ERROR_FILE_NOT_FOUND) {
    pValues->nKeep = STORED_KEEP_ABSENT;
    return;
  }
  if (lResult != ERROR_SUCCESS || type != REG_MULTI_SZ || size > sizeof(pValues->awKeep)) {
    pValues->nKeep = STORED_KEEP_UNREADABLE;
    return;
  }
  pValues->nKeep = STORED_KEEP_DATA;
  pValues->cbKeep = size;
}

int ReadTrustedValues(int nDefault, StoredValues *pValues)
{
  StoreKeys store;
  int nAnswer = OpenStore(0, 0, &store);

  pValues->bStatusThere = 0;
  pValues->nStatus = nDefault;
  pValues->nKeep = STORED_KEEP_ABSENT;
  pValues->cbKeep = 0;
  if (nAnswer != STORE_OPEN)
    return nAnswer;
  pValues->bStatusThere =
      RegQueryValueExW(store.hBase, STORE_WIDE(STATUS_VALUE), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
  pValues->nStatus = (int)QueryDword(store.hBase, STORE_WIDE(STATUS_VALUE), (DWORD)nDefault);
  QueryKeep(store.hBase, pValues);
  CloseStore(&store);
  return nAnswer;
}

// Deletes "Keep" of the open hBase where there is one: a run of the whole
// level (every dialog run) finds none, and asks nothing more of the key.
static LONG DeleteKeepValue(HKEY hBase)
{
  LONG lResult = RegQueryValueExW(hBase, STORE_WIDE(KEEP_VALUE), NULL, NULL, NULL, NULL);

  if (lResult == ERROR_FILE_NOT_FOUND)
    return ERROR_SUCCESS;
  lResult = RegDeleteValueW(hBase, STORE_WIDE(KEEP_VALUE));
  return lResult == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : lResult;
}

int RecordTrustedStatus(DWORD dwLevel, const WCHAR *pwchKeep, DWORD cbKeep)
{
  StoreKeys store;
  LONG lResult;
  int bRecorded;

  if (OpenStore(1, 0, &store) != STORE_OPEN)
    return 0;
  bRecorded = RegSetValueExW(store.hBase, STORE_WIDE(STATUS_VALUE), 0, REG_DWORD, (const BYTE *)&dwLevel, 4) ==
              ERROR_SUCCESS;
  // "Keep" follows only a "Status" that stands: an old one stays with its own.
  if (!bRecorded)
    lResult = ERROR_SUCCESS;
  else if (pwchKeep != NULL) {
    lResult = RegSetValueExW(store.hBase, STORE_WIDE(KEEP_VALUE), 0, REG_MULTI_SZ, (const BYTE *)pwchKeep, cbKeep);
  } else {
    lResult = DeleteKeepValue(store.hBase);
  }
  CloseStore(&store);
  return bRecorded && lResult == ERROR_SUCCESS;
}
