// Registry behaviour the program relies on, as cases in plain Win32 calls so
// the same table runs against the host platform layer and, built for Windows,
// against the real registry under Wine. A case that fails on the host is a bug
// in the host layer; one that fails on Windows is a wrong belief about Windows.
//
// Each case gets a fresh, empty scratch key (HKCU\Software\VelmoraContract,
// opened with KEY_READ | KEY_WRITE), closes every handle it opens, and records
// its first failed expectation in *pCheck. The link cases work below
// HKLM\Software\VelmoraContract instead, since a link may only lead within
// its own hive; that key is cleared before and after every case too.
//
// Key security is no part of this table: security_contract.h holds it, with
// what Wine 8.0 lacks there (one descriptor for every key, a descriptor passed
// to RegCreateKeyExA ignored) left out under Wine by name.
#pragma once

#include <string.h>

#include "contract_check.h"

#define CONTRACT_SCRATCH_PARENT "Software"
#define CONTRACT_SCRATCH_NAME "VelmoraContract"
#define CONTRACT_SCRATCH_PATH "Software\\VelmoraContract"
// The link cases' target, as a link names it and as a path below the scratch.
#define CONTRACT_TARGET_NATIVE "\\Registry\\Machine\\Software\\VelmoraContract\\Target"
#define CONTRACT_LINK_VALUE "SymbolicLinkValue"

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

// What opening szPath below hParent answers, the key closed again (with
// REG_OPTION_OPEN_LINK in ulOptions a link at its last name opens itself).
static LONG ContractOpenResult(HKEY hParent, const char *szPath, DWORD ulOptions)
{
  HKEY hKey = NULL;
  LONG lResult = RegOpenKeyExA(hParent, szPath, ulOptions, KEY_READ, &hKey);

  ContractClose(hKey);
  return lResult;
}

static int ContractOpens(HKEY hParent, const char *szPath, DWORD ulOptions)
{
  return ContractOpenResult(hParent, szPath, ulOptions) == ERROR_SUCCESS;
}

static int ContractKeyOpens(HKEY hParent, const char *szPath)
{
  return ContractOpens(hParent, szPath, 0);
}

// The native path as a link holds it: UTF-16LE, no terminating zero.
static DWORD ContractNativePath(const char *szPath, BYTE *pbOut, DWORD cbOut)
{
  DWORD i;

  for (i = 0; szPath[i] != '\0' && 2 * i + 2 <= cbOut; i++) {
    pbOut[2 * i] = (BYTE)szPath[i];
    pbOut[2 * i + 1] = 0;
  }
  return 2 * i;
}

// Makes szName below hParent a link to szNativeTarget.
static LONG ContractCreateLink(HKEY hParent, const char *szName, const char *szNativeTarget, DWORD *pdwDisposition)
{
  HKEY hLink = NULL;
  BYTE abTarget[512];
  DWORD cbTarget = ContractNativePath(szNativeTarget, abTarget, sizeof(abTarget));
  LONG lResult = RegCreateKeyExA(hParent, szName, 0, NULL, REG_OPTION_CREATE_LINK, KEY_CREATE_LINK | KEY_SET_VALUE,
                                 NULL, &hLink, pdwDisposition);

  if (lResult != ERROR_SUCCESS)
    return lResult;
  lResult = RegSetValueExA(hLink, CONTRACT_LINK_VALUE, 0, REG_LINK, abTarget, cbTarget);
  RegCloseKey(hLink);
  return lResult;
}

// 1 when the key of hKey is a link: its own REG_LINK value names a target.
static int ContractHandleIsLink(HKEY hKey)
{
  DWORD dwType = REG_NONE;

  return RegQueryValueExA(hKey, CONTRACT_LINK_VALUE, NULL, &dwType, NULL, NULL) == ERROR_SUCCESS &&
         dwType == REG_LINK;
}

static int ContractIsLink(HKEY hParent, const char *szName)
{
  HKEY hKey = NULL;
  int bLink = RegOpenKeyExA(hParent, szName, REG_OPTION_OPEN_LINK, KEY_READ, &hKey) == ERROR_SUCCESS &&
              ContractHandleIsLink(hKey);

  ContractClose(hKey);
  return bLink;
}

typedef NTSTATUS(NTAPI *ContractNtDeleteKeyProc)(HANDLE KeyHandle);

static ContractNtDeleteKeyProc ContractNtDeleteKey(void)
{
  HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
  // Through void (*)(void), which any function pointer type converts from quietly.
  return hNtdll != NULL ? (ContractNtDeleteKeyProc)(void (*)(void))GetProcAddress(hNtdll, "NtDeleteKey") : NULL;
}

// Deletes szName and everything below it, as far as the registry lets it; a
// link goes itself, by NtDeleteKey, and never its target. Bounded: a subkey
// that will not go ends the loop instead of repeating it.
static void ContractDeleteTree(HKEY hParent, const char *szName, int nDepth)
{
  ContractNtDeleteKeyProc pfnNtDeleteKey = ContractNtDeleteKey();
  HKEY hKey = NULL;
  char szChild[256];
  DWORD cchChild;
  int nRound;

  if (nDepth > 32 ||
      RegOpenKeyExA(hParent, szName, REG_OPTION_OPEN_LINK, KEY_READ | DELETE, &hKey) != ERROR_SUCCESS)
    return;
  if (ContractHandleIsLink(hKey)) {
    if (pfnNtDeleteKey != NULL)
      pfnNtDeleteKey((HANDLE)hKey);
    RegCloseKey(hKey);
    return;
  }
  for (nRound = 0; nRound < 1000; nRound++) {
    cchChild = sizeof(szChild);
    if (RegEnumKeyExA(hKey, 0, szChild, &cchChild, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    ContractDeleteTree(hKey, szChild, nDepth + 1);
    if (ContractOpens(hKey, szChild, REG_OPTION_OPEN_LINK))
      break;
  }
  RegCloseKey(hKey);
  RegDeleteKeyA(hParent, szName);
}

// The link cases' scratch key, HKLM\Software\VelmoraContract, fresh from the
// runner; NULL when it cannot be made, which the check records.
static HKEY ContractMachineScratch(ContractCheck *pCheck)
{
  HKEY hKey = NULL;

  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONTRACT_SCRATCH_PATH, 0, NULL, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, NULL, &hKey, NULL) == ERROR_SUCCESS);
  return hKey;
}

static void ContractClearMachineScratch(void)
{
  HKEY hSoftware = NULL;

  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONTRACT_SCRATCH_PARENT, 0, KEY_READ, &hSoftware) != ERROR_SUCCESS)
    return;
  ContractDeleteTree(hSoftware, CONTRACT_SCRATCH_NAME, 0);
  RegCloseKey(hSoftware);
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
  CONTRACT_EXPECT(pCheck, dwDisposition == REG_OPENED_EXISTING_KEY);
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

// --- links ----------------------------------------------------------------

// Target (with a value and a subkey) and Link leading to it, below hMachine.
static void ContractLinkAndTarget(HKEY hMachine, ContractCheck *pCheck)
{
  HKEY hKey = NULL;
  DWORD dwDisposition = 0;

  CONTRACT_EXPECT(pCheck, ContractCreate(hMachine, "Target\\Sub", &hKey) == ERROR_SUCCESS);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractCreate(hMachine, "Target", &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hKey, "Mark", 7) == ERROR_SUCCESS);
  ContractClose(hKey);
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Link", CONTRACT_TARGET_NATIVE, &dwDisposition) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwDisposition == REG_CREATED_NEW_KEY);
}

static void LinksAreFollowedUnlessOpenedAsLinks(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hMachine = ContractMachineScratch(pCheck);
  HKEY hKey = NULL;
  BYTE abExpected[512];
  BYTE abData[512];
  DWORD cbExpected = ContractNativePath(CONTRACT_TARGET_NATIVE, abExpected, sizeof(abExpected));
  DWORD cbData = sizeof(abData);
  DWORD dwType = REG_NONE;
  DWORD dwValue = 0;
  DWORD cbValue = sizeof(dwValue);
  DWORD cSubKeys = 99;

  (void)hScratch;
  if (hMachine == NULL)
    return;
  ContractLinkAndTarget(hMachine, pCheck);

  // Without REG_OPTION_OPEN_LINK the open lands on the target.
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hMachine, "Link", 0, KEY_READ, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, "Mark", NULL, NULL, (LPBYTE)&dwValue, &cbValue) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwValue == 7);
  ContractClose(hKey);
  hKey = NULL;
  // A link before the last name is followed even with it.
  CONTRACT_EXPECT(pCheck, ContractOpens(hMachine, "link\\SUB", REG_OPTION_OPEN_LINK));

  // With it, the link key itself: no subkeys, its own value only.
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hMachine, "Link", REG_OPTION_OPEN_LINK, KEY_READ, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, RegQueryInfoKeyA(hKey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, NULL, NULL, NULL, NULL,
                                           NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, cSubKeys == 0);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, "Mark", NULL, NULL, NULL, NULL) == ERROR_FILE_NOT_FOUND);
  memset(abData, CONTRACT_POISON, sizeof(abData));
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, CONTRACT_LINK_VALUE, NULL, &dwType, abData, &cbData) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwType == REG_LINK && cbData == cbExpected && memcmp(abData, abExpected, cbData) == 0);
  ContractClose(hKey);

  // A link is always a new key: neither it nor a key can be made one again.
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Link", CONTRACT_TARGET_NATIVE, NULL) == ERROR_ALREADY_EXISTS);
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Target", CONTRACT_TARGET_NATIVE, NULL) ==
                              ERROR_ALREADY_EXISTS);
  CONTRACT_EXPECT(pCheck, !ContractIsLink(hMachine, "Target"));
  ContractClose(hMachine);
}

// RegCreateKeyExA has no way not to follow: through a link whose target is
// missing it makes the target, and below it.
static void CreateThroughALinkMakesTheTarget(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hMachine = ContractMachineScratch(pCheck);
  HKEY hKey = NULL;
  DWORD dwDisposition = 0;

  (void)hScratch;
  if (hMachine == NULL)
    return;
  // Spelled in another case: native names compare without case too.
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Link", "\\REGISTRY\\Machine\\software\\VELMORACONTRACT\\Target",
                                             NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, !ContractKeyOpens(hMachine, "Target"));
  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(hMachine, "Link", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                          NULL, &hKey, &dwDisposition) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwDisposition == REG_CREATED_NEW_KEY);
  CONTRACT_EXPECT(pCheck, ContractSetDword(hKey, "Written", 1) == ERROR_SUCCESS);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hMachine, "Target"));
  CONTRACT_EXPECT(pCheck, ContractIsLink(hMachine, "Link"));

  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(hMachine, "Link\\A\\B", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL,
                                          &hKey, &dwDisposition) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwDisposition == REG_CREATED_NEW_KEY);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hMachine, "Target\\A\\B"));
  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(hMachine, "Link", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &hKey,
                                          &dwDisposition) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, dwDisposition == REG_OPENED_EXISTING_KEY);
  CONTRACT_EXPECT(pCheck, RegQueryValueExA(hKey, "Written", NULL, NULL, NULL, NULL) == ERROR_SUCCESS);
  ContractClose(hKey);
  ContractClose(hMachine);
}

static void DeleteThroughALinkDeletesTheTarget(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hMachine = ContractMachineScratch(pCheck);

  (void)hScratch;
  if (hMachine == NULL)
    return;
  ContractLinkAndTarget(hMachine, pCheck);
  // The target still has a subkey.
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hMachine, "Link") == ERROR_ACCESS_DENIED);
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hMachine, "Link\\Sub") == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, !ContractKeyOpens(hMachine, "Target\\Sub"));
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hMachine, "Link") == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, !ContractKeyOpens(hMachine, "Target"));
  // The link stays, leading nowhere.
  CONTRACT_EXPECT(pCheck, ContractIsLink(hMachine, "Link"));
  CONTRACT_EXPECT(pCheck, ContractOpenResult(hMachine, "Link", 0) == ERROR_FILE_NOT_FOUND);
  ContractClose(hMachine);
}

static void NtDeleteKeyRemovesTheKeyOfItsHandle(HKEY hScratch, ContractCheck *pCheck)
{
  ContractNtDeleteKeyProc pfnNtDeleteKey = ContractNtDeleteKey();
  HKEY hMachine = ContractMachineScratch(pCheck);
  HKEY hKey = NULL;

  (void)hScratch;
  CONTRACT_EXPECT(pCheck, pfnNtDeleteKey != NULL);
  if (hMachine == NULL || pfnNtDeleteKey == NULL) {
    ContractClose(hMachine);
    return;
  }
  ContractLinkAndTarget(hMachine, pCheck);

  // Only a handle granted DELETE deletes.
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hMachine, "Link", REG_OPTION_OPEN_LINK, KEY_READ, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, hKey != NULL && pfnNtDeleteKey((HANDLE)hKey) == STATUS_ACCESS_DENIED);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractIsLink(hMachine, "Link"));

  // A key with subkeys stays (Windows says STATUS_CANNOT_DELETE, Wine
  // STATUS_ACCESS_DENIED).
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hMachine, "Target", 0, KEY_READ | DELETE, &hKey) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, hKey != NULL && pfnNtDeleteKey((HANDLE)hKey) != 0);
  ContractClose(hKey);
  hKey = NULL;
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hMachine, "Target\\Sub"));

  // On a handle opened as the link, the link goes and its target stays.
  CONTRACT_EXPECT(pCheck, RegOpenKeyExA(hMachine, "Link", REG_OPTION_OPEN_LINK, KEY_READ | DELETE, &hKey) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, hKey != NULL && pfnNtDeleteKey((HANDLE)hKey) == 0);
  ContractClose(hKey);
  CONTRACT_EXPECT(pCheck, !ContractOpens(hMachine, "Link", REG_OPTION_OPEN_LINK));
  CONTRACT_EXPECT(pCheck, ContractKeyOpens(hMachine, "Target\\Sub"));
  ContractClose(hMachine);
}

// Every walk through a loop of links ends, with an error, and changes nothing.
static void LinkLoopsAndForeignTargetsFail(HKEY hScratch, ContractCheck *pCheck)
{
  HKEY hMachine = ContractMachineScratch(pCheck);
  HKEY hKey = NULL;

  (void)hScratch;
  if (hMachine == NULL)
    return;
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Ping", "\\Registry\\Machine\\Software\\VelmoraContract\\Pong",
                                             NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Pong", "\\Registry\\Machine\\Software\\VelmoraContract\\Ping",
                                             NULL) == ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, !ContractOpens(hMachine, "Ping", 0));
  CONTRACT_EXPECT(pCheck, !ContractOpens(hMachine, "Ping\\Below", REG_OPTION_OPEN_LINK));
  CONTRACT_EXPECT(pCheck, RegCreateKeyExA(hMachine, "Ping\\Below", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL,
                                          &hKey, NULL) != ERROR_SUCCESS);
  ContractClose(hKey);
  CONTRACT_EXPECT(pCheck, RegDeleteKeyA(hMachine, "Ping") != ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractIsLink(hMachine, "Ping") && ContractIsLink(hMachine, "Pong"));

  // Only a target in the machine's hive resolves here.
  CONTRACT_EXPECT(pCheck, ContractCreateLink(hMachine, "Away", "\\Registry\\User\\VelmoraContractNobody", NULL) ==
                              ERROR_SUCCESS);
  CONTRACT_EXPECT(pCheck, ContractOpenResult(hMachine, "Away", 0) == ERROR_FILE_NOT_FOUND);
  ContractClose(hMachine);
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
    {"LinksAreFollowedUnlessOpenedAsLinks", LinksAreFollowedUnlessOpenedAsLinks},
    {"CreateThroughALinkMakesTheTarget", CreateThroughALinkMakesTheTarget},
    {"DeleteThroughALinkDeletesTheTarget", DeleteThroughALinkDeletesTheTarget},
    {"NtDeleteKeyRemovesTheKeyOfItsHandle", NtDeleteKeyRemovesTheKeyOfItsHandle},
    {"LinkLoopsAndForeignTargetsFail", LinkLoopsAndForeignTargetsFail},
};
#define REGISTRY_CONTRACT_CASE_COUNT (sizeof(g_registryContractCases) / sizeof(g_registryContractCases[0]))

// Runs one case in a fresh scratch key, first clearing what a crashed run
// left behind, and removes the key afterwards. Returns 1 when the case held.
static int RunRegistryContractCase(const RegistryContractCase *pCase, ContractCheck *pCheck)
{
  HKEY hParent = NULL;
  HKEY hScratch = NULL;

  ContractStart(pCheck);
  ContractClearMachineScratch();
  if (ContractCreate(HKEY_CURRENT_USER, CONTRACT_SCRATCH_PARENT, &hParent) != ERROR_SUCCESS) {
    ContractFail(pCheck, "the scratch key's parent opens", __LINE__);
    return 0;
  }
  ContractDeleteTree(hParent, CONTRACT_SCRATCH_NAME, 0);
  if (ContractCreate(hParent, CONTRACT_SCRATCH_NAME, &hScratch) != ERROR_SUCCESS) {
    ContractFail(pCheck, "the scratch key is created", __LINE__);
  } else {
    pCase->pfnRun(hScratch, pCheck);
    RegCloseKey(hScratch);
  }
  ContractDeleteTree(hParent, CONTRACT_SCRATCH_NAME, 0);
  RegCloseKey(hParent);
  ContractClearMachineScratch();
  return pCheck->cFailed == 0;
}
