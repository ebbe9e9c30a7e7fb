// Registry behaviour the program relies on, as cases in plain Win32 calls so
// the same table runs against the host platform layer and, built for Windows,
// against the real registry under Wine. A case that fails on the host is a bug
// in the host layer; one that fails on Windows is a wrong belief about Windows.
//
// Each case gets a fresh, empty scratch key (HKCU\Software\VelmoraContract,
// opened with KEY_READ | KEY_WRITE), closes every handle it opens, and records
// its first failed expectation in *pCheck.
#pragma once

#include <string.h>

#include "platform.h"

#define CONTRACT_SCRATCH_PARENT "Software"
#define CONTRACT_SCRATCH_NAME "VelmoraContract"
#define CONTRACT_SCRATCH_PATH "Software\\VelmoraContract"
#define CONTRACT_OPENED_EXISTING_KEY 2  // RegCreateKeyExA disposition
#define CONTRACT_POISON 0xbd

typedef struct ContractCheck {
  const char *szExpression;  // the first expectation that failed, or NULL
  int nLine;
} ContractCheck;

// Keeps the first failure and goes on, so the case still closes its handles.
#define CONTRACT_EXPECT(pCheck, bCondition)                             \
  do {                                                                  \
    if (!(bCondition) && (pCheck)->szExpression == NULL) {              \
      (pCheck)->szExpression = #bCondition;                             \
      (pCheck)->nLine = __LINE__;                                       \
    }                                                                   \
  } while (0)

typedef struct RegistryContractCase {
  const char *szName;
  void (*pfnRun)(HKEY hScratch, ContractCheck *pCheck);
} RegistryContractCase;

static LONG ContractSetDword(HKEY hKey, const char *szName, DWORD dwValue)
{
  return RegSetValueExA(hKey, szName, 0, REG_DWORD, (const BYTE *)&dwValue, sizeof(dwValue));
}

static LONG ContractCreate(HKEY hParent, const char *szPath, HKEY *phKey)
{
  return RegCreateKeyExA(hParent, szPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, NULL, phKey,
                         NULL);
}

static void ContractClose(HKEY hKey)
{
  if (hKey != NULL)
    RegCloseKey(hKey);
}

// 1 when szPath opens below hParent.
static int ContractKeyOpens(HKEY hParent, const char *szPath)
{
  HKEY hKey = NULL;
  LONG lResult = RegOpenKeyExA(hParent, szPath, 0, KEY_READ, &hKey);

  ContractClose(hKey);
  return lResult == ERROR_SUCCESS;
}

// Deletes szName and everything below it, as far as the registry lets it.
// Bounded: a subkey that will not go ends the loop instead of repeating it.
static void ContractDeleteTree(HKEY hParent, const char *szName, int nDepth)
{
  HKEY hKey = NULL;
  char szChild[256];
  DWORD cchChild;
  int nRound;

  if (nDepth > 32 || RegOpenKeyExA(hParent, szName, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
    return;
  for (nRound = 0; nRound < 1000; nRound++) {
    cchChild = sizeof(szChild);
    if (RegEnumKeyExA(hKey, 0, szChild, &cchChild, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    ContractDeleteTree(hKey, szChild, nDepth + 1);
    if (ContractKeyOpens(hKey, szChild))
      break;
  }
  RegCloseKey(hKey);
  RegDeleteKeyA(hParent, szName);
}

// --- the cases ------------------------------------------------------------

static void EnumerationEndsWithNoMoreItems(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hChild = NULL;
  char szName[64];
  DWORD cchName;

  CONTRACT_EXPECT(pCheck, ContractSetDword(hScratch, "One", 1) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hScratch, "Two", 2) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "Child", &hChild) == ERROR_SUCCESS);

  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck, RegEnumValueA(hScratch, 1, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck,
                  RegEnumValueA(hScratch, 2, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_NO_MORE_ITEMS);
  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck, RegEnumKeyExA(hScratch, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck,
                  RegEnumKeyExA(hScratch, 1, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_NO_MORE_ITEMS);
  // An empty key has nothing at index 0.
  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck, RegEnumKeyExA(hChild, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_NO_MORE_ITEMS);
  cchName = sizeof(szName);
  CONTRACT_EXPECT(pCheck, RegEnumValueA(hChild, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_NO_MORE_ITEMS);
  ContractClose(hChild);
}

// The name length counts characters without the terminator, but the buffer
// must hold the terminator too.
static void NameBufferOneShortGivesMoreData(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hChild = NULL;
  char szName[64];
  DWORD cchName;
  DWORD dwType;

  CONTRACT_EXPECT(pCheck, ContractSetDword(hScratch, "Status", 2) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "Backup", &hChild) == ERROR_SUCCESS);
  ContractClose(hChild);

  cchName = 6;  // strlen("Status")
  CONTRACT_EXPECT(pCheck, RegEnumValueA(hScratch, 0, szName, &cchName, NULL, &dwType, NULL, NULL) == ERROR_MORE_DATA);
  cchName = 7;
  memset(szName, CONTRACT_POISON, sizeof(szName));
  CONTRACT_EXPECT(pCheck, RegEnumValueA(hScratch, 0, szName, &cchName, NULL, &dwType, NULL, NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cchName == 6 && strcmp(szName, "Status") == 0 && dwType == REG_DWORD);

  cchName = 6;  // strlen("Backup")
  CONTRACT_EXPECT(pCheck, RegEnumKeyExA(hScratch, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_MORE_DATA);
  cchName = 7;
  memset(szName, CONTRACT_POISON, sizeof(szName));
  CONTRACT_EXPECT(pCheck, RegEnumKeyExA(hScratch, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cchName == 6 && strcmp(szName, "Backup") == 0);
}

static void DataBufferTooSmallReportsTypeAndSize(HKEY hScratch, ContractCheck *pCheck)
{
  static const char s_szText[] = "hello";
  BYTE abData[16];
  char szName[16];
  DWORD cchName;
  DWORD cbData;
  DWORD dwType;

  CONTRACT_EXPECT(pCheck, RegSetValueExA(hScratch, "Text", 0, REG_SZ, (const BYTE *)s_szText, sizeof(s_szText)) ==
                              ERROR_SUCCESS);

  cbData = 2;
  dwType = REG_NONE;
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hScratch, "Text", NULL, &dwType, abData, &cbData) == ERROR_MORE_DATA);
  CONTRACT_EXPECT(pCheck, cbData == sizeof(s_szText) && dwType == REG_SZ);

  // No data buffer: the size alone, and success.
  cbData = 0;
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hScratch, "Text", NULL, &dwType, NULL, &cbData) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cbData == sizeof(s_szText));

  cchName = sizeof(szName);
  cbData = 2;
  dwType = REG_NONE;
  CONTRACT_EXPECT(pCheck,
                  RegEnumValueA(hScratch, 0, szName, &cchName, NULL, &dwType, abData, &cbData) == ERROR_MORE_DATA);
  CONTRACT_EXPECT(pCheck, cbData == sizeof(s_szText) && dwType == REG_SZ);

  cbData = sizeof(abData);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hScratch, "Text", NULL, &dwType, abData, &cbData) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cbData == sizeof(s_szText) && memcmp(abData, s_szText, sizeof(s_szText)) == 0);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hScratch, "Absent", NULL, &dwType, NULL, &cbData) == ERROR_FILE_NOT_FOUND);
}

static void DeleteRefusesKeyWithSubkeys(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hKey = NULL;

  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "Parent\\Child", &hKey) == ERROR_SUCCESS);
  ContractClose(hKey);

  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hScratch, "Parent") == ERROR_ACCESS_DENIED);
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hScratch, "Parent\\Child"));
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hScratch, "Parent\\Child") == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hScratch, "Parent") == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hScratch, "Parent") == ERROR_FILE_NOT_FOUND);
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, "Parent", 0, KEY_READ, &hKey) == ERROR_FILE_NOT_FOUND);
}

static void CreateMakesIntermediatesAndOpensExistingUntouched(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hKey = NULL;
  DWORD dwDisposition = 0;
  DWORD dwValue = 0;
  DWORD cbValue = sizeof(dwValue);

  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "A\\B\\C", &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hKey, "Kept", 7) == ERROR_SUCCESS);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hScratch, "A"));
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hScratch, "A\\B"));

  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(hScratch, "A\\B\\C", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL,
                                          &hKey, &dwDisposition) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwDisposition == CONTRACT_OPENED_EXISTING_KEY);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, "Kept", NULL, NULL, (LPBYTE)&dwValue, &cbValue) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwValue == 7);
  ContractClose(hKey);
}

static void NamesCompareWithoutCase(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hKey = NULL;
  DWORD dwValue = 0;
  DWORD cbValue = sizeof(dwValue);
  DWORD cValues = 99;

  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "MixedCase", &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hKey, "Status", 1) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hKey, "STATUS", 2) == ERROR_SUCCESS);  // the same value
  ContractClose(hKey);
  hKey = NULL;

  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, "MIXEDCASE", 0, KEY_READ, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, "status", NULL, NULL, (LPBYTE)&dwValue, &cbValue) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwValue == 2);
  CONTRACT_EXPECT(pCheck, RegQueryInfoKeyA(hKey, NULL, NULL, NULL, NULL, NULL, NULL, &cValues, NULL, NULL, NULL,
                                           NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cValues == 1);
  ContractClose(hKey);
}

// Subkeys come back in case-insensitive name order, which the copy and the
// delete walk from the highest index down. Values come back each exactly once,
// in no order anyone may rely on: Windows keeps the order first written, Wine
// sorts them by name.
static void EnumerationOrder(HKEY hScratch, ContractCheck *pCheck)
{
  static const char *const s_aszWritten[] = {"zeta", "Alpha", "mid"};
  static const char *const s_aszSorted[] = {"Alpha", "mid", "zeta"};
  HKEY hKey = NULL;
  char szName[16];
  DWORD cchName;
  DWORD i;
  DWORD j;
  int acSeen[3] = {0, 0, 0};

  for (i = 0; i < 3; i++) {
    CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, s_aszWritten[i], &hKey) == ERROR_SUCCESS);
    ContractClose(hKey);
    hKey = NULL;
    CONTRACT_EXPECT(pCheck, ContractSetDword(hScratch, s_aszWritten[i], i) == ERROR_SUCCESS);
  }
  for (i = 0; i < 3; i++) {
    cchName = sizeof(szName);
    CONTRACT_EXPECT(pCheck, RegEnumKeyExA(hScratch, i, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
    CONTRACT_EXPECT(pCheck, strcmp(szName, s_aszSorted[i]) == 0);
    cchName = sizeof(szName);
    CONTRACT_EXPECT(pCheck, RegEnumValueA(hScratch, i, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
    for (j = 0; j < 3; j++)
      if (strcmp(szName, s_aszWritten[j]) == 0)
        acSeen[j]++;
  }
  CONTRACT_EXPECT(pCheck, acSeen[0] == 1 && acSeen[1] == 1 && acSeen[2] == 1);
}

static void QueryInfoCountsAndLongestNames(HKEY hScratch, ContractCheck *pCheck)
{
  static const BYTE s_abData[10] = {1, 2, 3};
  HKEY hKey = NULL;
  DWORD cSubKeys = 99;
  DWORD cchMaxSubKey = 99;
  DWORD cValues = 99;
  DWORD cchMaxValueName = 99;
  DWORD cbMaxValue = 99;

  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "Short", &hKey) == ERROR_SUCCESS);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "LongerName", &hKey) == ERROR_SUCCESS);
  ContractClose(hKey);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hScratch, "Value", 1) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck,
                  RegSetValueExA(hScratch, "Bytes", 0, REG_BINARY, s_abData, sizeof(s_abData)) == ERROR_SUCCESS);

  CONTRACT_EXPECT(pCheck, RegQueryInfoKeyA(hScratch, NULL, NULL, NULL, &cSubKeys, &cchMaxSubKey, NULL, &cValues,
                                           &cchMaxValueName, &cbMaxValue, NULL, NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cSubKeys == 2 && cchMaxSubKey == 10);
  CONTRACT_EXPECT(pCheck, cValues == 2 && cchMaxValueName == 5 && cbMaxValue == sizeof(s_abData));
}

static void HandlesAnswerForTheirAccessAndKey(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hReadOnly = NULL;
  HKEY hStale = NULL;
  HKEY hKey = NULL;
  DWORD dwValue = 0;
  DWORD cbValue = sizeof(dwValue);
  char szName[16];
  DWORD cchName = sizeof(szName);

  CONTRACT_EXPECT(pCheck, ContractCreate(hScratch, "Gone", &hKey) == ERROR_SUCCESS);
  ContractClose(hKey);
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, "Absent", 0, KEY_READ, &hKey) == ERROR_FILE_NOT_FOUND);

  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, NULL, 0, KEY_QUERY_VALUE, &hReadOnly) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hReadOnly, "Refused", 1) == ERROR_ACCESS_DENIED);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hReadOnly, "Refused", NULL, NULL, (LPBYTE)&dwValue, &cbValue) ==
                              ERROR_FILE_NOT_FOUND);
  CONTRACT_EXPECT(pCheck,
                  RegEnumKeyExA(hReadOnly, 0, szName, &cchName, NULL, NULL, NULL, NULL) == ERROR_ACCESS_DENIED);

  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hScratch, "Gone", 0, KEY_READ, &hStale) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hScratch, "Gone") == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hStale, "Any", NULL, NULL, (LPBYTE)&dwValue, &cbValue) == ERROR_KEY_DELETED);

  CONTRACT_EXPECT(pCheck, hReadOnly != NULL && RegCloseKey(hReadOnly) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, hStale != NULL && RegCloseKey(hStale) == ERROR_SUCCESS);
  // Closed twice: the second close finds no handle.
  CONTRACT_EXPECT(pCheck, hStale != NULL && RegCloseKey(hStale) == ERROR_INVALID_HANDLE);
}

static const RegistryContractCase g_registryContractCases[] = {
    {"EnumerationEndsWithNoMoreItems", EnumerationEndsWithNoMoreItems},
    {"NameBufferOneShortGivesMoreData", NameBufferOneShortGivesMoreData},
    {"DataBufferTooSmallReportsTypeAndSize", DataBufferTooSmallReportsTypeAndSize},
    {"DeleteRefusesKeyWithSubkeys", DeleteRefusesKeyWithSubkeys},
    {"CreateMakesIntermediatesAndOpensExistingUntouched", CreateMakesIntermediatesAndOpensExistingUntouched},
    {"NamesCompareWithoutCase", NamesCompareWithoutCase},
    {"EnumerationOrder", EnumerationOrder},
    {"QueryInfoCountsAndLongestNames", QueryInfoCountsAndLongestNames},
    {"HandlesAnswerForTheirAccessAndKey", HandlesAnswerForTheirAccessAndKey},
};
#define REGISTRY_CONTRACT_CASE_COUNT (sizeof(g_registryContractCases) / sizeof(g_registryContractCases[0]))

// Runs one case in a fresh scratch key, first clearing what a crashed run
// left behind, and removes the key afterwards. Returns 1 when the case held.
static int RunRegistryContractCase(const RegistryContractCase *pCase, ContractCheck *pCheck)
{
  HKEY hParent = NULL;
  HKEY hScratch = NULL;

  pCheck->szExpression = NULL;
  pCheck->nLine = 0;
  if (ContractCreate(HKEY_CURRENT_USER, CONTRACT_SCRATCH_PARENT, &hParent) != ERROR_SUCCESS) {
    pCheck->szExpression = "the scratch key's parent opens";
    return 0;
  }
  ContractDeleteTree(hParent, CONTRACT_SCRATCH_NAME, 0);
  if (ContractCreate(hParent, CONTRACT_SCRATCH_NAME, &hScratch) != ERROR_SUCCESS) {
    pCheck->szExpression = "the scratch key is created";
  } else {
    pCase->pfnRun(hScratch, pCheck);
    RegCloseKey(hScratch);
  }
  ContractDeleteTree(hParent, CONTRACT_SCRATCH_NAME, 0);
  RegCloseKey(hParent);
  return pCheck->szExpression == NULL;
}
