#include "store.h"

#include <string.h>

#include "regwalk.h"
#include "trust.h"

char g_szStoreKey[BACKUP_KEY_SIZE];
int g_nStoreTrust = TRUST_OK;
DWORD g_dwStoreError;

// What a query of a DWORD found, the one read of a DWORD every getter shares.
#define DWORD_READ 0       // a REG_DWORD of 4 bytes, in *pdwValue
#define DWORD_ABSENT 1     // no such value
#define DWORD_OTHER 2      // a value of another type
#define DWORD_MISSHAPEN 3  // a REG_DWORD of another size
#define DWORD_FAILED 4     // it could not be read

// *pdwValue counts only with DWORD_READ: a short value of another type may already have
// overwritten part of it.
static int QueryDword(HKEY hKey, LPCWSTR wszName, DWORD *pdwValue)
{
  DWORD type = REG_NONE;
  DWORD size = 4;
  LONG lResult = RegQueryValueExW(hKey, wszName, NULL, &type, (LPBYTE)pdwValue, &size);

  if (lResult == ERROR_FILE_NOT_FOUND)
    return DWORD_ABSENT;
  // ERROR_MORE_DATA still delivers the type, so it is judged below: a REG_SZ of 12 bytes becomes
  // DWORD_OTHER, a REG_DWORD of 8 bytes DWORD_MISSHAPEN.
  if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA)
    return DWORD_FAILED;
  if (type != REG_DWORD)
    return DWORD_OTHER;
  // A REG_DWORD of 2 bytes is read with ERROR_SUCCESS, so the size has to be tested as well.
  return lResult == ERROR_SUCCESS && size == 4 ? DWORD_READ : DWORD_MISSHAPEN;
}

DWORD GetStoreDword(HKEY hKey, LPCWSTR wszName, DWORD dwDefault)
{
  DWORD dwValue = dwDefault;

  // Falls back to dwDefault itself, not to dwValue, which a rejected value may have changed.
  return QueryDword(hKey, wszName, &dwValue) == DWORD_READ ? dwValue : dwDefault;
}

int PutStoreDword(HKEY hKey, LPCWSTR wszName, DWORD dwValue)
{
  return RegSetValueExW(hKey, wszName, 0, REG_DWORD, (const BYTE *)&dwValue, 4) == ERROR_SUCCESS;
}

#define TEXT_VALUE_UNITS 4096

// Compares byte by byte with zero extension, so a match is meant for ASCII text. The static buffer
// is shared by all calls, which must not overlap.
int IsStoreText(HKEY hKey, LPCWSTR wszName, const char *szText)
{
  static WCHAR s_awData[TEXT_VALUE_UNITS];
  DWORD type = REG_NONE;
  DWORD size = sizeof(s_awData);
  size_t cch = strlen(szText);
  size_t i;
  int bEqual;

  // Leaves room for the ending zero and keeps s_awData[cch] below inside the buffer.
  if (cch >= TEXT_VALUE_UNITS)
    return 0;
  // The exact size is tested before the last unit is looked at, because the static buffer may
  // still hold an earlier value. For "ab" the size must be 6 bytes; a value stored without its
  // zero has 4 and does not match.
  bEqual = RegQueryValueExW(hKey, wszName, NULL, &type, (LPBYTE)s_awData, &size) == ERROR_SUCCESS &&
           type == REG_SZ && size == (cch + 1) * sizeof(WCHAR) && s_awData[cch] == 0;
  for (i = 0; bEqual && i < cch; i++)
    bEqual = s_awData[i] == (WCHAR)(unsigned char)szText[i];
  return bEqual;
}

int PutStoreText(HKEY hKey, LPCWSTR wszName, const char *szText)
{
  static WCHAR s_awText[TEXT_VALUE_UNITS];

  // The size takes one unit for each byte of szText and one for the zero, "ab" giving 6 bytes.
  // That fits characters that are one byte long in the ANSI code page.
  return WidenText(szText, s_awText, TEXT_VALUE_UNITS) &&
         RegSetValueExW(hKey, wszName, 0, REG_SZ, (const BYTE *)s_awText,
                        (DWORD)((strlen(szText) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// A list larger than cbList is answered as unreadable, never cut. *pcbList is in bytes, stays 0
// unless the answer is STORED_KEEP_DATA, and alone bounds the list: its ending zeros are not
// tested here.
int GetStoreList(HKEY hKey, LPCWSTR wszName, WCHAR *pwchList, DWORD cbList, DWORD *pcbList)
{
  DWORD type = REG_NONE;
  DWORD size = cbList;
  LONG lResult = RegQueryValueExW(hKey, wszName, NULL, &type, (LPBYTE)pwchList, &size);

  *pcbList = 0;
  if (lResult == ERROR_FILE_NOT_FOUND)
    return STORED_KEEP_ABSENT;
  if (lResult != ERROR_SUCCESS || type != REG_MULTI_SZ || size > cbList)
    return STORED_KEEP_UNREADABLE;
  *pcbList = size;
  return STORED_KEEP_DATA;
}

int PutStoreList(HKEY hKey, LPCWSTR wszName, const WCHAR *pwchList, DWORD cbList)
{
  return RegSetValueExW(hKey, wszName, 0, REG_MULTI_SZ, (const BYTE *)pwchList, cbList) == ERROR_SUCCESS;
}

int DeleteStoreValue(HKEY hKey, LPCWSTR wszName)
{
  // Where there is none, nothing more is asked of the key.
  LONG lResult = RegQueryValueExW(hKey, wszName, NULL, NULL, NULL, NULL);

  if (lResult == ERROR_FILE_NOT_FOUND)
    return 1;
  // A query that failed for another reason still leads to the delete, whose own result decides.
  lResult = RegDeleteValueW(hKey, wszName);
  // The value may have gone since the query; gone is what the caller asked for.
  return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
}

// cch must not count the final zero, or every name would answer 1.
int HasZeroUnit(const WCHAR *awName, DWORD cch)
{
  DWORD i;

  for (i = 0; i < cch; i++) {
    if (awName[i] == 0)
      return 1;
  }
  return 0;
}

// Accepts 2, 3 and 4 only; a boot start driver's 0, for example, is refused.
int IsRecordedStartType(DWORD dwStartType)
{
  return dwStartType == SERVICE_AUTO_START || dwStartType == SERVICE_DEMAND_START || dwStartType == SERVICE_DISABLED;
}

// Sets *pdwStartType for RECORD_FOUND alone. A NULL hBackup, which OpenStore leaves when there is
// no Backup key, counts as no record.
int ClassifyRecord(HKEY hBackup, LPCWSTR wszName, DWORD *pdwStartType)
{
  DWORD dwRecord = NO_START_TYPE;

  if (hBackup == NULL)
    return RECORD_NONE;
  switch (QueryDword(hBackup, wszName, &dwRecord)) {
  case DWORD_ABSENT:
  case DWORD_OTHER:
    return RECORD_NONE;  // not a record; the recording may replace it
  case DWORD_READ:
    break;
  // A misshapen or failed read is kept apart from RECORD_NONE, since something may be recorded
  // there.
  default:
    return RECORD_UNREADABLE;
  }
  if (dwRecord == NO_START_TYPE)
    return RECORD_MARKER;
  if (!IsRecordedStartType(dwRecord))
    return RECORD_UNREADABLE;
  *pdwStartType = dwRecord;
  return RECORD_FOUND;
}

// Folds the marker into RECORD_NONE, for callers that only want a start type to use;
// ClassifyRecord tells the two apart.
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

// dwStartType is stored without a range check, so NO_START_TYPE can be written too and is
// classified as RECORD_MARKER afterwards.
int PutStartTypeRecord(HKEY hBackup, const char *szService, DWORD dwStartType)
{
  WCHAR awService[NAME_SIZE];

  return WidenText(szService, awService, NAME_SIZE) && PutStoreDword(hBackup, awService, dwStartType);
}

// The first cch chars of sz (all of it for a longer count) into the cbOut
// bytes of szOut, cut where they do not fit.
static void CopyPrefix(char *szOut, size_t cbOut, const char *sz, size_t cch)
{
  size_t cchHave = strlen(sz);

  if (cch > cchHave)
    cch = cchHave;
  if (cch > cbOut - 1)
    cch = cbOut - 1;
  memcpy(szOut, sz, cch);
  szOut[cch] = '\0';
}

static int Untrusted(const char *szKey, int nTrust)
{
  CopyPrefix(g_szStoreKey, sizeof(g_szStoreKey), szKey, strlen(szKey));
  g_nStoreTrust = nTrust;
  g_dwStoreError = 0;
  return STORE_UNTRUSTED;
}

static int Failed(const char *szKey, DWORD dwError)
{
  CopyPrefix(g_szStoreKey, sizeof(g_szStoreKey), szKey, strlen(szKey));
  g_nStoreTrust = TRUST_OK;
  g_dwStoreError = dwError != 0 ? dwError : (DWORD)ERROR_INVALID_FUNCTION;
  return STORE_FAILED;
}

// The trust check of the key szKey (below HKLM) that refused the access a
// walk asked for, on a handle of READ_CONTROL alone (the owner has that
// right whatever the DACL says): its parent walked to without following a
// link, the key itself opened with REG_OPTION_OPEN_LINK, never through it.
// TRUST_UNREADABLE also when it cannot be opened so.
static int JudgeRefusingKey(const char *szKey)
{
  char szParent[BACKUP_KEY_SIZE];
  WCHAR awName[NAME_SIZE];
  const char *pszName = strrchr(szKey, '\\');
  HKEY hParent = HKEY_LOCAL_MACHINE;
  HKEY hKey = NULL;
  LONG lResult = ERROR_INVALID_NAME;
  int nTrust;

  if (pszName != NULL) {
    CopyPrefix(szParent, sizeof(szParent), szKey, (size_t)(pszName - szKey));
    if (OpenPathNoLink(HKEY_LOCAL_MACHINE, szParent, 0, 0, &hParent) != WALK_OPENED)
      return TRUST_UNREADABLE;
  }
  if (WidenText(pszName != NULL ? pszName + 1 : szKey, awName, NAME_SIZE))
    lResult = RegOpenKeyExW(hParent, awName, REG_OPTION_OPEN_LINK, READ_CONTROL, &hKey);
  if (hParent != HKEY_LOCAL_MACHINE)
    RegCloseKey(hParent);
  if (lResult != ERROR_SUCCESS)
    return TRUST_UNREADABLE;
  nTrust = CheckKeyTrust(hKey);
  RegCloseKey(hKey);
  return nTrust;
}

// The answer of a walk to the first cchKey chars of szKey (below HKLM) that
// did not open it. A key that refused the access asked for is named with its
// trust check's reason where its descriptor can be read, and TRUST_DENIED
// where that finds nothing amiss (the key keeps out the administrators too,
// so a run could neither read nor record); any other failure, and a refusing
// key whose descriptor cannot be read, is named with the error.
static int StoreAnswerOfWalk(int nWalk, const char *szKey, size_t cchKey)
{
  char szNamed[BACKUP_KEY_SIZE];
  DWORD dwError = g_dwWalkError;
  int nTrust = TRUST_UNREADABLE;

  CopyPrefix(szNamed, sizeof(szNamed), szKey, cchKey);
  if (nWalk == WALK_LINK)
    return Untrusted(szNamed, TRUST_LINK);
  if (nWalk == WALK_UNTOLD)
    return Untrusted(szNamed, TRUST_UNREADABLE);
  if (nWalk == WALK_ABSENT)
    return STORE_ABSENT;
  if (dwError == ERROR_ACCESS_DENIED)
    nTrust = JudgeRefusingKey(szNamed);
  if (nTrust == TRUST_UNREADABLE)
    return Failed(szNamed, dwError);
  return Untrusted(szNamed, nTrust == TRUST_OK ? TRUST_DENIED : nTrust);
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
  if (!WidenText(szName, awName, NAME_SIZE)) {
    g_dwWalkError = ERROR_INVALID_NAME;
    return WALK_FAILED;
  }
  if (!bCreate)
    return OpenKeyNoLink(hParent, awName, sam, phKey);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(STORE_DESCRIPTOR, SDDL_REVISION_1, &pDescriptor, NULL)) {
    g_dwWalkError = GetLastError();
    return WALK_FAILED;
  }
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = pDescriptor;
  sa.bInheritHandle = FALSE;
  nWalk = CreateKeyNoLink(hParent, awName, sam, &sa, phKey);
  LocalFree(pDescriptor);
  return nWalk;
}

static int OpenTrustedKeys(HKEY hParent, const char *szCaption, int nMode, int bCreateBackup, StoreKeys *pStore)
{
  REGSAM sam = nMode == STORE_READ ? KEY_READ : KEY_READ | KEY_WRITE;
  int bCreate = nMode == STORE_CREATE;
  int nWalk;
  int nTrust;

  nWalk = OpenStoreKey(hParent, szCaption, bCreate, sam, &pStore->hBase);
  if (nWalk != WALK_OPENED)
    return StoreAnswerOfWalk(nWalk, g_szBaseKey, strlen(g_szBaseKey));
  nTrust = CheckKeyTrust(pStore->hBase);
  if (nTrust != TRUST_OK)
    return Untrusted(g_szBaseKey, nTrust);

  nWalk = OpenStoreKey(pStore->hBase, "Backup", bCreate && bCreateBackup, sam, &pStore->hBackup);
  if (nWalk == WALK_ABSENT)
    return STORE_OPEN;
  if (nWalk != WALK_OPENED)
    return StoreAnswerOfWalk(nWalk, g_szBackupKey, strlen(g_szBackupKey));
  nTrust = CheckKeyTrust(pStore->hBackup);
  return nTrust == TRUST_OK ? STORE_OPEN : Untrusted(g_szBackupKey, nTrust);
}

int OpenStore(int nMode, int bCreateBackup, StoreKeys *pStore)
{
  int bCreate = nMode == STORE_CREATE;
  char szParent[BASE_KEY_SIZE];
  char *pszCaption;
  HKEY hParent = NULL;
  int nWalk;
  int nAnswer;

  pStore->hBase = NULL;
  pStore->hBackup = NULL;
  g_szStoreKey[0] = '\0';
  g_nStoreTrust = TRUST_OK;
  g_dwStoreError = 0;

  // "Software\Wirp" and the caption below it.
  strncpy(szParent, g_szBaseKey, sizeof(szParent) - 1);
  szParent[sizeof(szParent) - 1] = '\0';
  pszCaption = strrchr(szParent, '\\');
  if (pszCaption == NULL)
    return Failed(g_szBaseKey, ERROR_INVALID_NAME);
  *pszCaption++ = '\0';

  nWalk = OpenPathNoLink(HKEY_LOCAL_MACHINE, szParent, bCreate ? KEY_CREATE_SUB_KEY : KEY_READ, bCreate, &hParent);
  if (nWalk != WALK_OPENED)
    return StoreAnswerOfWalk(nWalk, szParent, g_cchWalkReached);
  nAnswer = OpenTrustedKeys(hParent, pszCaption, nMode, bCreateBackup, pStore);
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
  // With both handles NULL, a second CloseStore does nothing.
  pStore->hBackup = NULL;
  pStore->hBase = NULL;
}

// STORE_OPEN does not prove that a status was read: a missing or unusable value gives nDefault as
// well.
int ReadTrustedStatus(int nDefault, int *pnStatus)
{
  StoreKeys store;
  int nAnswer = OpenStore(STORE_READ, 0, &store);

  *pnStatus = nDefault;
  if (nAnswer != STORE_OPEN)
    return nAnswer;
  *pnStatus = (int)GetStoreDword(store.hBase, STORE_WIDE(STATUS_VALUE), (DWORD)nDefault);
  CloseStore(&store);
  return nAnswer;
}

int ReadTrustedValues(int nDefault, StoredValues *pValues)
{
  StoreKeys store;
  int nAnswer = OpenStore(STORE_READ, 0, &store);
  DWORD dwStatus = (DWORD)nDefault;
  int nStatus;

  pValues->bStatusThere = 0;
  pValues->nStatus = nDefault;
  pValues->nKeep = STORED_KEEP_ABSENT;
  pValues->cbKeep = 0;
  pValues->nWith = STORED_KEEP_ABSENT;
  pValues->cbWith = 0;
  if (nAnswer != STORE_OPEN)
    return nAnswer;
  // Any type counts as there: one the query read, whatever it found.
  nStatus = QueryDword(store.hBase, STORE_WIDE(STATUS_VALUE), &dwStatus);
  pValues->bStatusThere = nStatus != DWORD_ABSENT && nStatus != DWORD_FAILED;
  pValues->nStatus = nStatus == DWORD_READ ? (int)dwStatus : nDefault;
  pValues->nKeep =
      GetStoreList(store.hBase, STORE_WIDE(KEEP_VALUE), pValues->awKeep, sizeof(pValues->awKeep), &pValues->cbKeep);
  pValues->nWith =
      GetStoreList(store.hBase, STORE_WIDE(WITH_VALUE), pValues->awWith, sizeof(pValues->awWith), &pValues->cbWith);
  CloseStore(&store);
  return nAnswer;
}

// "Keep" or "With" as a recorded run leaves it: set to the list, or deleted
// for none.
static int PutOrDeleteList(HKEY hBase, LPCWSTR wszName, const WCHAR *pwchList, DWORD cbList)
{
  if (pwchList != NULL)
    return PutStoreList(hBase, wszName, pwchList, cbList);
  return DeleteStoreValue(hBase, wszName);
}

int RecordTrustedStatus(DWORD dwLevel, const WCHAR *pwchKeep, DWORD cbKeep, const WCHAR *pwchWith, DWORD cbWith)
{
  StoreKeys store;
  int bRecorded;
  int bKept;

  if (OpenStore(STORE_CREATE, 0, &store) != STORE_OPEN)
    return 0;
  bRecorded = PutStoreDword(store.hBase, STORE_WIDE(STATUS_VALUE), dwLevel);
  // "Keep" and "With" follow only a "Status" that stands: old ones stay with
  // their own. Without a list they are deleted: a run of the whole level.
  bKept = 1;
  if (bRecorded)
    bKept = PutOrDeleteList(store.hBase, STORE_WIDE(KEEP_VALUE), pwchKeep, cbKeep);
  if (bRecorded && bKept)
    bKept = PutOrDeleteList(store.hBase, STORE_WIDE(WITH_VALUE), pwchWith, cbWith);
  CloseStore(&store);
  return bRecorded && bKept;
}

// 0 covers a store that is absent, refused or failed as well as a mark that differs.
int IsTrustedRestartMark(const char *szMark)
{
  StoreKeys store;
  int bEqual;

  if (OpenStore(STORE_READ, 0, &store) != STORE_OPEN)
    return 0;
  bEqual = IsStoreText(store.hBase, STORE_WIDE(RESTART_MARK_VALUE), szMark);
  CloseStore(&store);
  return bEqual;
}

int WriteTrustedRestartMark(const char *szMark)
{
  StoreKeys store;
  int bWritten;

  if (OpenStore(STORE_CREATE, 0, &store) != STORE_OPEN)
    return 0;
  bWritten = PutStoreText(store.hBase, STORE_WIDE(RESTART_MARK_VALUE), szMark);
  CloseStore(&store);
  return bWritten;
}

int ClearTrustedRestartMark(void)
{
  StoreKeys store;
  // STORE_WRITE, not STORE_CREATE: clearing a mark must not create the store.
  int nAnswer = OpenStore(STORE_WRITE, 0, &store);
  int bCleared;

  // An absent store holds no mark, which counts as cleared; a refused or failed one does not.
  if (nAnswer != STORE_OPEN)
    return nAnswer == STORE_ABSENT;
  bCleared = DeleteStoreValue(store.hBase, STORE_WIDE(RESTART_MARK_VALUE));
  CloseStore(&store);
  return bCleared;
}
