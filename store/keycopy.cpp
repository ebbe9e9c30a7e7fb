#include "keycopy.h"

#include <string.h>

#include "values.h"

char g_szName[NAME_SIZE];
BYTE g_abData[DATA_SIZE];

struct Snapshot {
  HKEY hRoot;
  const char *szSourcePath;
  const char *szSuffix;
};

static const Snapshot s_oleRpcSnapshots[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Ole", "\\Ole"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Rpc", "\\Rpc"},
};

static const Snapshot s_protocolSnapshots[] = {
    {HKEY_CLASSES_ROOT, "AIM", "\\AIM"},
    {HKEY_CLASSES_ROOT, "gopher", "\\gopher"},
    {HKEY_CLASSES_ROOT, "telnet", "\\telnet"},
};

int CopyRegValue(HKEY srcKey, const char *szSrcName, HKEY destKey, const char *szDestName)
{
  DWORD type = REG_NONE;
  DWORD bytesCopied = DATA_SIZE;

  if (RegQueryValueExA(srcKey, szSrcName, NULL, &type, g_abData, &bytesCopied) != ERROR_SUCCESS)
    return 0;
  return RegSetValueExA(destKey, szDestName, 0, type, g_abData, bytesCopied) == ERROR_SUCCESS;
}

static void CopyKeyBelow(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
                         int bRecursive, int nDepth)
{
  HKEY srcKey = NULL;
  HKEY destKey = NULL;
  char szClass[1] = "";
  DWORD dwIndex;
  DWORD cValueName;
  DWORD type;
  DWORD dwSubKeyCount = 0;
  FILETIME ft;

  if (RegOpenKeyExA(hSourceRoot, szSourcePath, 0, KEY_READ, &srcKey) != ERROR_SUCCESS)
    return;
  if (RegCreateKeyExA(hDestRoot, szDestPath, 0, szClass, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &destKey,
                      NULL) != ERROR_SUCCESS) {
    RegCloseKey(srcKey);
    return;
  }

  // A name too long for g_szName ends the values of this key, not the copy.
  for (dwIndex = 0;; dwIndex++) {
    cValueName = NAME_SIZE;
    if (RegEnumValueA(srcKey, dwIndex, g_szName, &cValueName, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
      break;
    CopyRegValue(srcKey, g_szName, destKey, g_szName);
  }

  if (bRecursive && nDepth < COPY_DEPTH_MAX) {
    RegQueryInfoKeyA(srcKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    // Highest index first, the order the delete needs; each nested copy is
    // finished before g_szName is refilled by the next enumeration.
    for (dwIndex = dwSubKeyCount; dwIndex > 0; dwIndex--) {
      cValueName = NAME_SIZE;
      if (RegEnumKeyExA(srcKey, dwIndex - 1, g_szName, &cValueName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
        continue;
      CopyKeyBelow(srcKey, g_szName, destKey, g_szName, 1, nDepth + 1);
    }
  }

  RegCloseKey(destKey);
  RegCloseKey(srcKey);
}

void CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
                int bRecursive)
{
  CopyKeyBelow(hSourceRoot, szSourcePath, hDestRoot, szDestPath, bRecursive, 0);
}

static int DeleteKeyBelow(HKEY hParent, const char *szKeyName, int nDepth)
{
  HKEY rootKey = NULL;
  DWORD dwSubKeyCount = 0;
  DWORD dwIndex;
  DWORD cKeyName;
  char keyName[NAME_SIZE];  // one per level: the callee's deletes shift indexes
  FILETIME ft;
  LONG lResult;

  lResult = RegOpenKeyExA(hParent, szKeyName, 0, KEY_READ, &rootKey);
  if (lResult != ERROR_SUCCESS)
    return lResult == ERROR_FILE_NOT_FOUND;
  if (nDepth < DELETE_DEPTH_MAX) {
    RegQueryInfoKeyA(rootKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    for (dwIndex = dwSubKeyCount; dwIndex > 0; dwIndex--) {
      cKeyName = NAME_SIZE;
      if (RegEnumKeyExA(rootKey, dwIndex - 1, keyName, &cKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
        continue;
      DeleteKeyBelow(rootKey, keyName, nDepth + 1);
    }
  }
  RegCloseKey(rootKey);
  // Refused while a subkey is left; the key then stays, as do those above it.
  lResult = RegDeleteKeyA(hParent, szKeyName);
  return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
}

int DeleteRegKeyTree(HKEY hParent, const char *szKeyName)
{
  return DeleteKeyBelow(hParent, szKeyName, 0);
}

static void TakeSnapshots(const Snapshot *pSnapshots, size_t cSnapshots)
{
  size_t i;
  size_t cchBackupKey = strlen(g_szBackupKey);

  for (i = 0; i < cSnapshots; i++) {
    strncpy((char *)g_abData, g_szBackupKey, DATA_SIZE);
    strncat((char *)g_abData, pSnapshots[i].szSuffix, DATA_SIZE - 1 - cchBackupKey);
    CopyRegKey(pSnapshots[i].hRoot, pSnapshots[i].szSourcePath, HKEY_LOCAL_MACHINE, (const char *)g_abData, 1);
  }
}

void SnapshotOleRpcKeys(void)
{
  TakeSnapshots(s_oleRpcSnapshots, sizeof(s_oleRpcSnapshots) / sizeof(s_oleRpcSnapshots[0]));
}

void SnapshotProtocolKeys(void)
{
  TakeSnapshots(s_protocolSnapshots, sizeof(s_protocolSnapshots) / sizeof(s_protocolSnapshots[0]));
}

int DeleteBackup(void)
{
  HKEY theKey = NULL;
  LONG lResult;
  int bGone;

  lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szBaseKey, 0, KEY_READ, &theKey);
  if (lResult != ERROR_SUCCESS)
    return lResult == ERROR_FILE_NOT_FOUND;
  bGone = DeleteRegKeyTree(theKey, "Backup");
  RegCloseKey(theKey);
  return bGone;
}
