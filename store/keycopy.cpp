#include "keycopy.h"

#include <string.h>

#include "notes.h"
#include "regwalk.h"
#include "values.h"

WCHAR g_wszName[NAME_SIZE];
BYTE g_abData[DATA_SIZE];

struct Snapshot {
  HKEY hRoot;
  const char *szSourcePath;
  const char *szName;  // of the copy below the backup key
};

static const Snapshot s_oleRpcSnapshots[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Ole", "Ole"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Rpc", "Rpc"},
};

static const Snapshot s_protocolSnapshots[] = {
    {HKEY_CLASSES_ROOT, "AIM", "AIM"},
    {HKEY_CLASSES_ROOT, "gopher", "gopher"},
    {HKEY_CLASSES_ROOT, "telnet", "telnet"},
};

// One copy's running count against its budget.
struct CopyState {
  DWORD cKeys;
  DWORD cbData;
  int bBudgetReached;
  int bDepthReached;
  int bLinkLeft;
  int bUnread;  // a key could not be told from a link
};

// The key the walk is at, as the notes name it.
static NamePath s_sourcePath;
static NamePath s_destPath;
static NamePath s_deletePath;

static const char *RootLabel(HKEY hRoot)
{
  if (hRoot == HKEY_LOCAL_MACHINE)
    return "HKLM";
  if (hRoot == HKEY_CLASSES_ROOT)
    return "HKCR";
  if (hRoot == HKEY_CURRENT_USER)
    return "HKCU";
  return "";
}

// A link in Velmora's own store is removed itself; its target is never
// touched. 1 when it is gone, noted either way.
static int RemoveStoreLink(HKEY hLink, const NamePath *pShown)
{
  int bRemoved = RemoveLinkKey(hLink);

  AddNote(bRemoved ? NOTE_LINK_REMOVED : NOTE_LINK_LEFT, pShown, NOTE_REASON_NONE);
  return bRemoved;
}

// Opens or creates szName below hParent in the destination, removing a link
// found there first. 1 with *phKey open.
static int OpenDestKey(HKEY hParent, LPCWSTR wszName, HKEY *phKey, CopyState *pState)
{
  int nWalk = CreateKeyNoLink(hParent, wszName, KEY_WRITE | DELETE, NULL, phKey);

  // Not told from a link: neither written through nor removed.
  if (nWalk == WALK_UNTOLD) {
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_NONE);
    pState->bUnread = 1;
  }
  if (nWalk == WALK_LINK) {
    int bRemoved = RemoveStoreLink(*phKey, &s_destPath);
    RegCloseKey(*phKey);
    *phKey = NULL;
    if (!bRemoved) {
      pState->bLinkLeft = 1;
      return 0;
    }
    nWalk = CreateKeyNoLink(hParent, wszName, KEY_WRITE | DELETE, NULL, phKey);
    if (IS_LINK_WALK(nWalk))
      pState->bLinkLeft = 1;  // planted again at once: not written through
  }
  if (nWalk == WALK_OPENED)
    return 1;
  if (*phKey != NULL)
    RegCloseKey(*phKey);
  *phKey = NULL;
  return 0;
}

// Copies the values of srcKey through g_wszName and g_abData, the data as the
// bytes it is. A value that cannot be read or written is left out; one whose
// name is too long for g_wszName ends the values of this key, not the copy.
static void CopyValues(HKEY srcKey, HKEY destKey, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cValueName;
  DWORD type;
  DWORD bytesCopied;

  for (dwIndex = 0;; dwIndex++) {
    cValueName = NAME_SIZE;
    if (RegEnumValueW(srcKey, dwIndex, g_wszName, &cValueName, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
      return;
    bytesCopied = DATA_SIZE;
    if (RegQueryValueExW(srcKey, g_wszName, NULL, &type, g_abData, &bytesCopied) != ERROR_SUCCESS)
      continue;
    if (pState->cbData + bytesCopied > COPY_DATA_MAX) {
      pState->bBudgetReached = 1;
      return;
    }
    pState->cbData += bytesCopied;
    RegSetValueExW(destKey, g_wszName, 0, type, g_abData, bytesCopied);
  }
}

static void CopyKeyBelow(HKEY srcKey, HKEY destKey, int bRecursive, int nDepth, CopyState *pState);

// Copies the subkey named in g_wszName of srcParent below destParent. A name
// gone since the enumeration (deleted meanwhile) has nothing to copy.
static void CopySubkey(HKEY srcParent, HKEY destParent, int nDepth, CopyState *pState)
{
  HKEY srcKey = NULL;
  HKEY destKey = NULL;
  int nWalk = OpenKeyNoLink(srcParent, g_wszName, KEY_READ, &srcKey);
  size_t nSourceMark = PushName(&s_sourcePath, g_wszName);
  size_t nDestMark = PushName(&s_destPath, g_wszName);

  if (IS_LINK_WALK(nWalk))
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_LINK);
  // Taken for a link because the test failed: the copy may lack a key.
  if (nWalk == WALK_UNTOLD)
    pState->bUnread = 1;
  if (nWalk == WALK_OPENED && pState->cKeys >= COPY_KEYS_MAX)
    pState->bBudgetReached = 1;
  else if (nWalk == WALK_OPENED && OpenDestKey(destParent, g_wszName, &destKey, pState)) {
    pState->cKeys++;
    CopyKeyBelow(srcKey, destKey, 1, nDepth + 1, pState);
    RegCloseKey(destKey);
  }
  if (srcKey != NULL)
    RegCloseKey(srcKey);
  PopName(&s_sourcePath, nSourceMark);
  PopName(&s_destPath, nDestMark);
}

// The subkeys of srcKey, or 0 when they cannot be counted.
static DWORD CountSubkeys(HKEY hKey)
{
  DWORD dwSubKeyCount = 0;

  if (RegQueryInfoKeyW(hKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
      ERROR_SUCCESS)
    return 0;
  return dwSubKeyCount;
}

static void CopyKeyBelow(HKEY srcKey, HKEY destKey, int bRecursive, int nDepth, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cSubKeyName;
  DWORD dwSubKeyCount;
  FILETIME ft;

  CopyValues(srcKey, destKey, pState);
  if (!bRecursive || pState->bBudgetReached)
    return;
  dwSubKeyCount = CountSubkeys(srcKey);
  // Keys below the deepest level copied are left, and the source says so.
  if (nDepth >= COPY_DEPTH_MAX) {
    if (dwSubKeyCount != 0)
      pState->bDepthReached = 1;
    return;
  }
  // Highest index first, the order the delete needs; each nested copy is
  // finished before g_wszName is refilled by the next enumeration.
  for (dwIndex = dwSubKeyCount; dwIndex > 0 && !pState->bBudgetReached; dwIndex--) {
    cSubKeyName = NAME_SIZE;
    if (RegEnumKeyExW(srcKey, dwIndex - 1, g_wszName, &cSubKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
      continue;
    CopySubkey(srcKey, destKey, nDepth, pState);
  }
}

// Walks szDestPath (the program's own) below hDestRoot name by name as the
// destination. 1 with *phKey open only when every name of it was reached: a
// key that cannot be opened ends the walk with nothing open, never with its
// parent taken for it.
static int OpenDestPath(HKEY hDestRoot, const char *szDestPath, HKEY *phKey, CopyState *pState)
{
  WCHAR awName[NAME_SIZE];
  HKEY hParent = hDestRoot;
  HKEY hKey = NULL;
  const char *pszNext = szDestPath;
  int bReached = 1;

  while (bReached && NextPathName(&pszNext, awName)) {
    bReached = OpenDestKey(hParent, awName, &hKey, pState);
    if (hParent != hDestRoot)
      RegCloseKey(hParent);
    hParent = bReached ? hKey : hDestRoot;
    hKey = NULL;
  }
  if (bReached && hParent != hDestRoot && *pszNext == '\0') {
    *phKey = hParent;
    return 1;
  }
  if (hParent != hDestRoot)
    RegCloseKey(hParent);
  return 0;
}

static int CopyShownKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
                        int bRecursive)
{
  HKEY srcKey = NULL;
  HKEY destKey = NULL;
  CopyState state = {1, 0, 0, 0, 0, 0};
  int nWalk = OpenPathNoLink(hSourceRoot, szSourcePath, KEY_READ, 0, &srcKey);

  if (IS_LINK_WALK(nWalk))
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_LINK);
  if (nWalk != WALK_OPENED)
    return nWalk == WALK_ABSENT || nWalk == WALK_LINK;  // no snapshot of a missing source, nor of a link
  if (OpenDestPath(hDestRoot, szDestPath, &destKey, &state)) {
    CopyKeyBelow(srcKey, destKey, bRecursive, 0, &state);
    RegCloseKey(destKey);
  }
  RegCloseKey(srcKey);
  if (state.bBudgetReached)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_BUDGET);
  else if (state.bDepthReached)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_DEPTH);
  return !state.bBudgetReached && !state.bDepthReached && !state.bLinkLeft && !state.bUnread;
}

int CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
               int bRecursive)
{
  StartNamePath(&s_sourcePath, RootLabel(hSourceRoot), szSourcePath);
  StartNamePath(&s_destPath, RootLabel(hDestRoot), szDestPath);
  return CopyShownKey(hSourceRoot, szSourcePath, hDestRoot, szDestPath, bRecursive);
}

static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth);

// Deletes every subkey of rootKey, highest index first; 1 when all are gone.
static int DeleteSubkeys(HKEY rootKey, int nDepth)
{
  DWORD dwSubKeyCount = 0;
  DWORD dwIndex;
  DWORD cKeyName;
  WCHAR keyName[NAME_SIZE];  // one per level: the callee's deletes shift indexes
  FILETIME ft;
  int bAllGone = 1;

  // An unreadable count leaves the subkeys; the delete of their parent then
  // fails and says so.
  if (RegQueryInfoKeyW(rootKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
      ERROR_SUCCESS)
    return 1;
  for (dwIndex = dwSubKeyCount; dwIndex > 0; dwIndex--) {
    cKeyName = NAME_SIZE;
    if (RegEnumKeyExW(rootKey, dwIndex - 1, keyName, &cKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
      continue;
    if (!DeleteKeyBelow(rootKey, keyName, nDepth + 1))
      bAllGone = 0;
  }
  return bAllGone;
}

static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth)
{
  HKEY rootKey = NULL;
  int nWalk = OpenKeyNoLink(hParent, wszKeyName, KEY_READ | DELETE, &rootKey);
  size_t nMark;
  int bGone = 0;
  int bSubkeysGone = 1;
  LONG lResult;

  // Not there to begin with, or deleted since the enumeration: gone.
  if (nWalk == WALK_ABSENT)
    return 1;
  nMark = PushName(&s_deletePath, wszKeyName);
  if (nWalk == WALK_LINK) {
    bGone = RemoveStoreLink(rootKey, &s_deletePath);
    RegCloseKey(rootKey);
  } else if (nWalk == WALK_OPENED) {
    if (nDepth < DELETE_DEPTH_MAX)
      bSubkeysGone = DeleteSubkeys(rootKey, nDepth);
    RegCloseKey(rootKey);
    // Proved no link just now; refused while a subkey is left, and then the
    // key stays, as do those above it.
    lResult = RegDeleteKeyW(hParent, wszKeyName);
    bGone = lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
    if (!bGone && bSubkeysGone) {
      PopName(&s_deletePath, nMark);
      AddNoteBelow(NOTE_KEY_NOT_DELETED, &s_deletePath, wszKeyName, NOTE_REASON_NONE);
      return 0;
    }
  } else {
    // Not opened, or not told from a link: left, with what is below it.
    if (rootKey != NULL)
      RegCloseKey(rootKey);
    PopName(&s_deletePath, nMark);
    AddNoteBelow(NOTE_KEY_NOT_DELETED, &s_deletePath, wszKeyName, NOTE_REASON_NONE);
    return 0;
  }
  PopName(&s_deletePath, nMark);
  return bGone;
}

int DeleteRegKeyTree(HKEY hParent, const char *szKeyName)
{
  WCHAR awKeyName[NAME_SIZE];

  StartNamePath(&s_deletePath, RootLabel(hParent), "");
  return WidenText(szKeyName, awKeyName, NAME_SIZE) && DeleteKeyBelow(hParent, awKeyName, 0);
}

static int TakeSnapshots(HKEY hBackup, const Snapshot *pSnapshots, size_t cSnapshots)
{
  size_t i;
  int bComplete = 1;

  for (i = 0; i < cSnapshots; i++) {
    WCHAR awName[NAME_SIZE];
    StartNamePath(&s_sourcePath, RootLabel(pSnapshots[i].hRoot), pSnapshots[i].szSourcePath);
    StartNamePath(&s_destPath, "HKLM", g_szBackupKey);
    if (WidenText(pSnapshots[i].szName, awName, NAME_SIZE))
      PushName(&s_destPath, awName);
    if (!CopyShownKey(pSnapshots[i].hRoot, pSnapshots[i].szSourcePath, hBackup, pSnapshots[i].szName, 1))
      bComplete = 0;
  }
  return bComplete;
}

int SnapshotOleRpcKeys(HKEY hBackup)
{
  return TakeSnapshots(hBackup, s_oleRpcSnapshots, sizeof(s_oleRpcSnapshots) / sizeof(s_oleRpcSnapshots[0]));
}

int SnapshotProtocolKeys(HKEY hBackup)
{
  return TakeSnapshots(hBackup, s_protocolSnapshots, sizeof(s_protocolSnapshots) / sizeof(s_protocolSnapshots[0]));
}

int DeleteBackup(HKEY hBase)
{
  StartNamePath(&s_deletePath, "HKLM", g_szBaseKey);
  return DeleteKeyBelow(hBase, WIDE("Backup"), 0);
}
