#include "keycopy.h"

#include <string.h>

#include "language.h"
#include "notes.h"
#include "regwalk.h"
#include "resource.h"
#include "values.h"

char g_szName[NAME_SIZE];
BYTE g_abData[DATA_SIZE];

#define SHOWN_SIZE 1024
#define SUFFIX_SIZE 128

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
  int bLinkLeft;
};

// The key the walk is at, as the notes name it (cut when a path is deeper
// than the report could show anyway).
static char s_szSourceShown[SHOWN_SIZE];
static char s_szDestShown[SHOWN_SIZE];

// Appends "\" and szName, cut to the buffer; returns the length before, to
// which the caller cuts it back.
static size_t PushName(char *szShown, const char *szName)
{
  size_t cchShown = strlen(szShown);
  size_t cchAt = cchShown;
  size_t cchName = strlen(szName);

  if (cchAt && cchAt < SHOWN_SIZE - 1)
    szShown[cchAt++] = '\\';
  if (cchName > SHOWN_SIZE - 1 - cchAt)
    cchName = SHOWN_SIZE - 1 - cchAt;
  memcpy(szShown + cchAt, szName, cchName);
  szShown[cchAt + cchName] = '\0';
  return cchShown;
}

static void StartShown(char *szShown, const char *szLabel, const char *szPath)
{
  szShown[0] = '\0';
  PushName(szShown, szLabel);
  PushName(szShown, szPath);
}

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

static void NoteWithString(int nKind, const char *szShown, UINT uSuffix)
{
  char szSuffix[SUFFIX_SIZE];

  szSuffix[0] = '\0';
  LoadProgramString(uSuffix, szSuffix, SUFFIX_SIZE);
  AddNote(nKind, szShown, szSuffix);
}

// A link in Velmora's own store is removed itself; its target is never
// touched. 1 when it is gone, noted either way.
static int RemoveStoreLink(HKEY hLink, const char *szShown)
{
  int bRemoved = RemoveLinkKey(hLink);

  AddNote(bRemoved ? NOTE_LINK_REMOVED : NOTE_LINK_LEFT, szShown, NULL);
  return bRemoved;
}

// Opens or creates szName below hParent in the destination, removing a link
// found there first. 1 with *phKey open.
static int OpenDestKey(HKEY hParent, const char *szName, HKEY *phKey, CopyState *pState)
{
  int nWalk = CreateKeyNoLink(hParent, szName, KEY_WRITE | DELETE, NULL, phKey);

  if (nWalk == WALK_LINK) {
    int bRemoved = RemoveStoreLink(*phKey, s_szDestShown);
    RegCloseKey(*phKey);
    *phKey = NULL;
    if (!bRemoved) {
      pState->bLinkLeft = 1;
      return 0;
    }
    nWalk = CreateKeyNoLink(hParent, szName, KEY_WRITE | DELETE, NULL, phKey);
  }
  if (nWalk == WALK_OPENED)
    return 1;
  if (*phKey != NULL)
    RegCloseKey(*phKey);
  *phKey = NULL;
  return 0;
}

// Copies the values of srcKey through g_szName and g_abData. A value that
// cannot be read or written is left out; one whose name is too long for
// g_szName ends the values of this key, not the copy.
static void CopyValues(HKEY srcKey, HKEY destKey, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cValueName;
  DWORD type;
  DWORD bytesCopied;

  for (dwIndex = 0;; dwIndex++) {
    cValueName = NAME_SIZE;
    if (RegEnumValueA(srcKey, dwIndex, g_szName, &cValueName, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
      return;
    bytesCopied = DATA_SIZE;
    if (RegQueryValueExA(srcKey, g_szName, NULL, &type, g_abData, &bytesCopied) != ERROR_SUCCESS)
      continue;
    if (pState->cbData + bytesCopied > COPY_DATA_MAX) {
      pState->bBudgetReached = 1;
      return;
    }
    pState->cbData += bytesCopied;
    RegSetValueExA(destKey, g_szName, 0, type, g_abData, bytesCopied);
  }
}

static void CopyKeyBelow(HKEY srcKey, HKEY destKey, int bRecursive, int nDepth, CopyState *pState);

// Copies the subkey named in g_szName of srcParent below destParent.
static void CopySubkey(HKEY srcParent, HKEY destParent, int nDepth, CopyState *pState)
{
  HKEY srcKey = NULL;
  HKEY destKey = NULL;
  int nWalk = OpenKeyNoLink(srcParent, g_szName, KEY_READ, &srcKey);
  // Absent right after the enumeration: the name came back as look-alikes.
  size_t cchSource = PushName(s_szSourceShown, nWalk == WALK_ABSENT ? UnreadableName() : g_szName);
  size_t cchDest = PushName(s_szDestShown, g_szName);

  if (nWalk == WALK_LINK)
    NoteWithString(NOTE_KEY_NOT_COPIED, s_szSourceShown, IDS_NOTE_LINK_NOT_FOLLOWED);
  else if (nWalk == WALK_ABSENT)
    AddNote(NOTE_KEY_NOT_COPIED, s_szSourceShown, NULL);
  else if (nWalk == WALK_OPENED && pState->cKeys >= COPY_KEYS_MAX)
    pState->bBudgetReached = 1;
  else if (nWalk == WALK_OPENED && OpenDestKey(destParent, g_szName, &destKey, pState)) {
    pState->cKeys++;
    CopyKeyBelow(srcKey, destKey, 1, nDepth + 1, pState);
    RegCloseKey(destKey);
  }
  if (srcKey != NULL)
    RegCloseKey(srcKey);
  s_szSourceShown[cchSource] = '\0';
  s_szDestShown[cchDest] = '\0';
}

static void CopyKeyBelow(HKEY srcKey, HKEY destKey, int bRecursive, int nDepth, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cSubKeyName;
  DWORD dwSubKeyCount = 0;
  FILETIME ft;

  CopyValues(srcKey, destKey, pState);
  if (!bRecursive || nDepth >= COPY_DEPTH_MAX || pState->bBudgetReached)
    return;
  if (RegQueryInfoKeyA(srcKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
      ERROR_SUCCESS)
    return;
  // Highest index first, the order the delete needs; each nested copy is
  // finished before g_szName is refilled by the next enumeration.
  for (dwIndex = dwSubKeyCount; dwIndex > 0 && !pState->bBudgetReached; dwIndex--) {
    cSubKeyName = NAME_SIZE;
    if (RegEnumKeyExA(srcKey, dwIndex - 1, g_szName, &cSubKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
      continue;
    CopySubkey(srcKey, destKey, nDepth, pState);
  }
}

// Walks szDestPath below hDestRoot name by name as the destination.
static int OpenDestPath(HKEY hDestRoot, const char *szDestPath, HKEY *phKey, CopyState *pState)
{
  char szName[NAME_SIZE];
  HKEY hParent = hDestRoot;
  HKEY hKey = NULL;
  const char *pszNext = szDestPath;
  size_t cch;

  for (;;) {
    while (*pszNext == '\\')
      pszNext++;
    for (cch = 0; pszNext[cch] != '\0' && pszNext[cch] != '\\'; cch++) {
    }
    if (cch == 0 || cch >= NAME_SIZE)
      break;
    memcpy(szName, pszNext, cch);
    szName[cch] = '\0';
    pszNext += cch;
    if (!OpenDestKey(hParent, szName, &hKey, pState))
      break;
    if (hParent != hDestRoot)
      RegCloseKey(hParent);
    hParent = hKey;
    hKey = NULL;
  }
  if (hParent != hDestRoot && *pszNext == '\0') {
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
  CopyState state = {1, 0, 0, 0};
  int nWalk = OpenPathNoLink(hSourceRoot, szSourcePath, KEY_READ, 0, &srcKey);

  if (nWalk == WALK_LINK)
    NoteWithString(NOTE_KEY_NOT_COPIED, s_szSourceShown, IDS_NOTE_LINK_NOT_FOLLOWED);
  if (nWalk != WALK_OPENED)
    return 1;  // nothing to copy: no snapshot of a missing source
  if (OpenDestPath(hDestRoot, szDestPath, &destKey, &state)) {
    CopyKeyBelow(srcKey, destKey, bRecursive, 0, &state);
    RegCloseKey(destKey);
  }
  RegCloseKey(srcKey);
  if (state.bBudgetReached)
    NoteWithString(NOTE_KEY_NOT_COPIED, s_szSourceShown, IDS_NOTE_BUDGET_REACHED);
  return !state.bBudgetReached && !state.bLinkLeft;
}

int CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
               int bRecursive)
{
  // The paths may be g_szName: shown before anything refills it.
  StartShown(s_szSourceShown, RootLabel(hSourceRoot), szSourcePath);
  StartShown(s_szDestShown, RootLabel(hDestRoot), szDestPath);
  return CopyShownKey(hSourceRoot, szSourcePath, hDestRoot, szDestPath, bRecursive);
}

static int DeleteKeyBelow(HKEY hParent, const char *szKeyName, int bEnumerated, int nDepth);

static char s_szDeleteShown[SHOWN_SIZE];

// Deletes every subkey of rootKey, highest index first; 1 when all are gone.
static int DeleteSubkeys(HKEY rootKey, int nDepth)
{
  DWORD dwSubKeyCount = 0;
  DWORD dwIndex;
  DWORD cKeyName;
  char keyName[NAME_SIZE];  // one per level: the callee's deletes shift indexes
  FILETIME ft;
  int bAllGone = 1;

  // An unreadable count leaves the subkeys; the delete of their parent then
  // fails and says so.
  if (RegQueryInfoKeyA(rootKey, NULL, NULL, NULL, &dwSubKeyCount, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
      ERROR_SUCCESS)
    return 1;
  for (dwIndex = dwSubKeyCount; dwIndex > 0; dwIndex--) {
    cKeyName = NAME_SIZE;
    if (RegEnumKeyExA(rootKey, dwIndex - 1, keyName, &cKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
      continue;
    if (!DeleteKeyBelow(rootKey, keyName, 1, nDepth + 1))
      bAllGone = 0;
  }
  return bAllGone;
}

static int DeleteKeyBelow(HKEY hParent, const char *szKeyName, int bEnumerated, int nDepth)
{
  HKEY rootKey = NULL;
  int nWalk = OpenKeyNoLink(hParent, szKeyName, KEY_READ | DELETE, &rootKey);
  size_t cchShown;
  int bGone = 0;
  int bSubkeysGone = 1;
  LONG lResult;

  if (nWalk == WALK_ABSENT && !bEnumerated)
    return 1;  // not there to begin with
  // Absent right after the enumeration: the name came back as look-alikes.
  cchShown = PushName(s_szDeleteShown, nWalk == WALK_ABSENT ? UnreadableName() : szKeyName);
  if (nWalk == WALK_LINK) {
    bGone = RemoveStoreLink(rootKey, s_szDeleteShown);
    RegCloseKey(rootKey);
  } else if (nWalk == WALK_OPENED) {
    if (nDepth < DELETE_DEPTH_MAX)
      bSubkeysGone = DeleteSubkeys(rootKey, nDepth);
    RegCloseKey(rootKey);
    // Proved no link just now; refused while a subkey is left, and then the
    // key stays, as do those above it.
    lResult = RegDeleteKeyA(hParent, szKeyName);
    bGone = lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
    if (!bGone && bSubkeysGone)
      AddNote(NOTE_KEY_NOT_DELETED, s_szDeleteShown, NULL);
  } else {
    AddNote(NOTE_KEY_NOT_DELETED, s_szDeleteShown, NULL);
  }
  s_szDeleteShown[cchShown] = '\0';
  return bGone;
}

int DeleteRegKeyTree(HKEY hParent, const char *szKeyName)
{
  StartShown(s_szDeleteShown, RootLabel(hParent), "");
  return DeleteKeyBelow(hParent, szKeyName, 0, 0);
}

static int TakeSnapshots(HKEY hBackup, const Snapshot *pSnapshots, size_t cSnapshots)
{
  size_t i;
  int bComplete = 1;

  for (i = 0; i < cSnapshots; i++) {
    StartShown(s_szSourceShown, RootLabel(pSnapshots[i].hRoot), pSnapshots[i].szSourcePath);
    StartShown(s_szDestShown, "HKLM", g_szBackupKey);
    PushName(s_szDestShown, pSnapshots[i].szName);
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
  StartShown(s_szDeleteShown, "HKLM", g_szBaseKey);
  return DeleteKeyBelow(hBase, "Backup", 0, 0);
}
