#include "keycopy.h"

#include <string.h>

#include "notes.h"
#include "regwalk.h"
#include "values.h"

// The copy's name buffer, shared by every level of it: the name of the value or subkey being enumerated.
static WCHAR s_wszName[VALUE_NAME_SIZE];

// The data buffer a copy starts with, and the bytes behind its data that a
// write may look at (see WriteValue).
#define DATA_START_SIZE 32768
#define DATA_GUARD_SIZE 2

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

// What a copy reads of a source key; no other right can make it unreadable.
#define SOURCE_ACCESS (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)

// One copy's running count against its budget, and its data buffer
// (cbBuffer bytes and DATA_GUARD_SIZE behind them, from LocalAlloc).
struct CopyState {
  DWORD cKeys;
  DWORD cbData;
  BYTE *pbData;
  DWORD cbBuffer;
  int bBudgetReached;
  int bDepthReached;
  int bLinkLeft;
  int bMissing;  // something was left out and named: the copy is not whole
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

// Names the source key being copied as left out, and the copy as not whole.
static void NoteKeyMissing(CopyState *pState, int nReason, DWORD dwError)
{
  AddErrorNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, nReason, dwError);
  pState->bMissing = 1;
}

// Names the value of the source key whose name is the cchName units of
// s_wszName (0: unread) as left out.
static void NoteValueMissing(CopyState *pState, DWORD cchName, int nReason, DWORD dwError)
{
  AddValueNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, s_wszName, cchName, nReason, dwError);
  pState->bMissing = 1;
}

// The reason a source key that could not be opened is named with.
static int SourceReason(int nWalk)
{
  if (nWalk == WALK_FAILED && g_dwWalkError == ERROR_ACCESS_DENIED)
    return NOTE_REASON_DENIED;
  return NOTE_REASON_UNREADABLE;
}

// Opens or creates szName below hParent in the destination, removing a link
// found there first; bParentNew when the copy made hParent new, *pbNew when
// it made this key new. 1 with *phKey open; else the source is named as not
// copied (or the link that stayed is).
static int OpenDestKey(HKEY hParent, LPCWSTR wszName, int bParentNew, HKEY *phKey, int *pbNew, CopyState *pState)
{
  int nWalk = MakeKeyNoLink(hParent, wszName, KEY_WRITE | DELETE, NULL, bParentNew, phKey, pbNew);

  if (nWalk == WALK_LINK) {
    int bRemoved = RemoveStoreLink(*phKey, &s_destPath);
    RegCloseKey(*phKey);
    *phKey = NULL;
    if (!bRemoved) {
      pState->bLinkLeft = 1;
      return 0;
    }
    nWalk = MakeKeyNoLink(hParent, wszName, KEY_WRITE | DELETE, NULL, 0, phKey, pbNew);
  }
  if (nWalk == WALK_OPENED)
    return 1;
  // Not told from a link, planted again at once, or not to be made: neither
  // written through nor removed.
  if (nWalk == WALK_LINK)
    pState->bLinkLeft = 1;
  else
    NoteKeyMissing(pState, NOTE_REASON_UNWRITABLE, g_dwWalkError);
  if (*phKey != NULL)
    RegCloseKey(*phKey);
  *phKey = NULL;
  return 0;
}

// Makes the data buffer hold cbNeeded bytes (and the guard behind them); 0
// when that cannot be allocated, the buffer staying as it was.
static int GrowData(CopyState *pState, DWORD cbNeeded)
{
  BYTE *pbData;

  if (cbNeeded <= pState->cbBuffer)
    return 1;
  pbData = (BYTE *)LocalAlloc(LMEM_FIXED, cbNeeded + DATA_GUARD_SIZE);
  if (pbData == NULL)
    return 0;
  LocalFree(pState->pbData);
  pState->pbData = pbData;
  pState->cbBuffer = cbNeeded;
  return 1;
}

// What ReadValue found.
#define READ_VALUE 0        // name, type and data are read
#define READ_END 1          // no more values
#define READ_LEFT_OUT 2     // this value is named as left out; the next ones are read
#define READ_FAILED 3       // the enumeration failed: named, the key's values end
#define READ_OVER_BUDGET 4  // the value would pass the copy's data budget

// Reads value dwIndex of srcKey in one call: its name into s_wszName
// (*pcchName units, as counted), its type and its data into the buffer,
// grown once when the value is larger. ERROR_MORE_DATA does not say which
// buffer was short, so both counts are set again for the second call.
static int ReadValue(HKEY srcKey, DWORD dwIndex, CopyState *pState, DWORD *pcchName, DWORD *pType, DWORD *pcbData)
{
  LONG lResult;
  int nCall;

  for (nCall = 0; nCall < 2; nCall++) {
    *pcchName = VALUE_NAME_SIZE;
    *pcbData = pState->cbBuffer;
    lResult = RegEnumValueW(srcKey, dwIndex, s_wszName, pcchName, NULL, pType, pState->pbData, pcbData);
    if (lResult == ERROR_NO_MORE_ITEMS)
      return READ_END;
    if (lResult == ERROR_SUCCESS)
      return READ_VALUE;
    if (lResult != ERROR_MORE_DATA) {
      NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, (DWORD)lResult);
      return READ_FAILED;
    }
    if (*pcbData <= pState->cbBuffer)
      continue;  // the data fits: the name may not
    if (pState->cbData + *pcbData > COPY_DATA_MAX)
      return READ_OVER_BUDGET;
    if (!GrowData(pState, *pcbData)) {
      NoteValueMissing(pState, 0, NOTE_REASON_UNREADABLE, ERROR_NOT_ENOUGH_MEMORY);
      return READ_LEFT_OUT;
    }
  }
  // Still too large: a name past the buffer, or data grown since the first call.
  if (*pcbData <= pState->cbBuffer)
    NoteValueMissing(pState, 0, NOTE_REASON_NAME_TOO_LONG, 0);
  else
    NoteValueMissing(pState, 0, NOTE_REASON_UNREADABLE, ERROR_MORE_DATA);
  return READ_LEFT_OUT;
}

// Writes the value just read to destKey, exactly its bytes: RegSetValueExW
// takes a zero unit lying right after string data for its terminator and
// stores it too, so the two bytes behind the data are made non-zero first.
static void WriteValue(HKEY destKey, DWORD cchName, DWORD type, DWORD cbData, CopyState *pState)
{
  LONG lResult;

  pState->pbData[cbData] = 0xFF;
  pState->pbData[cbData + 1] = 0xFF;
  lResult = RegSetValueExW(destKey, s_wszName, 0, type, pState->pbData, cbData);
  if (lResult != ERROR_SUCCESS)
    NoteValueMissing(pState, cchName, NOTE_REASON_UNWRITABLE, (DWORD)lResult);
}

// Copies the cValues values of srcKey (as its counts were read when it was
// opened: one added since is not in this snapshot) through s_wszName and the
// data buffer. A value that cannot be read or written is named and left out,
// and so is one whose name holds a zero unit; the values after it are still
// copied.
static void CopyValues(HKEY srcKey, DWORD cValues, HKEY destKey, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cchName;
  DWORD type;
  DWORD cbData;
  int nRead = READ_VALUE;

  for (dwIndex = 0; dwIndex < cValues && nRead != READ_END && nRead != READ_FAILED; dwIndex++) {
    nRead = ReadValue(srcKey, dwIndex, pState, &cchName, &type, &cbData);
    if (nRead == READ_VALUE && pState->cbData + cbData > COPY_DATA_MAX)
      nRead = READ_OVER_BUDGET;
    if (nRead == READ_OVER_BUDGET) {
      pState->bBudgetReached = 1;
      return;
    }
    if (nRead != READ_VALUE)
      continue;
    if (HasZeroUnit(s_wszName, cchName)) {
      NoteValueMissing(pState, cchName, NOTE_REASON_BAD_NAME, 0);
      continue;
    }
    pState->cbData += cbData;
    WriteValue(destKey, cchName, type, cbData, pState);
  }
}

static void CopyKeyBelow(HKEY srcKey, const KeyCounts *pCounts, HKEY destKey, int bDestNew, int bRecursive,
                         int nDepth, CopyState *pState);

// Copies the subkey named in the cchName units of s_wszName of srcParent
// below destParent. A name gone since the enumeration (deleted meanwhile)
// has nothing to copy; one holding a zero unit is never opened under the
// shorter name.
static void CopySubkey(HKEY srcParent, HKEY destParent, int bDestParentNew, DWORD cchName, int nDepth,
                       CopyState *pState)
{
  HKEY srcKey = NULL;
  HKEY destKey = NULL;
  KeyCounts counts;
  int bDestNew = 0;
  int bBadName = HasZeroUnit(s_wszName, cchName);
  int nWalk = bBadName ? WALK_FAILED : OpenCountedKeyNoLink(srcParent, s_wszName, SOURCE_ACCESS, &srcKey, &counts);
  size_t nSourceMark;
  size_t nDestMark;

  nSourceMark = PushCountedName(&s_sourcePath, s_wszName, cchName);
  nDestMark = PushCountedName(&s_destPath, s_wszName, cchName);
  if (bBadName)
    NoteKeyMissing(pState, NOTE_REASON_BAD_NAME, 0);
  else if (nWalk == WALK_LINK)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_LINK);
  else if (nWalk == WALK_UNTOLD || nWalk == WALK_FAILED)
    NoteKeyMissing(pState, SourceReason(nWalk), g_dwWalkError);
  if (nWalk == WALK_OPENED && pState->cKeys >= COPY_KEYS_MAX)
    pState->bBudgetReached = 1;
  else if (nWalk == WALK_OPENED && OpenDestKey(destParent, s_wszName, bDestParentNew, &destKey, &bDestNew, pState)) {
    pState->cKeys++;
    CopyKeyBelow(srcKey, &counts, destKey, bDestNew, 1, nDepth + 1, pState);
    RegCloseKey(destKey);
  }
  if (srcKey != NULL)
    RegCloseKey(srcKey);
  PopName(&s_sourcePath, nSourceMark);
  PopName(&s_destPath, nDestMark);
}

// Copies what srcKey holds (its counts as read when it was opened) to
// destKey, which the copy made new when bDestNew.
static void CopyKeyBelow(HKEY srcKey, const KeyCounts *pCounts, HKEY destKey, int bDestNew, int bRecursive,
                         int nDepth, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cSubKeyName;
  DWORD dwSubKeyCount = pCounts->cSubKeys;
  FILETIME ft;
  LONG lResult;

  CopyValues(srcKey, pCounts->cValues, destKey, pState);
  if (!bRecursive || pState->bBudgetReached)
    return;
  // Keys below the deepest level copied are left, and the source says so.
  if (nDepth >= COPY_DEPTH_MAX) {
    if (dwSubKeyCount != 0)
      pState->bDepthReached = 1;
    return;
  }
  // Highest index first, the order the delete needs; each nested copy is
  // finished before s_wszName is refilled by the next enumeration. An
  // enumeration that fails ends this key's subkeys, named.
  for (dwIndex = dwSubKeyCount; dwIndex > 0 && !pState->bBudgetReached; dwIndex--) {
    cSubKeyName = KEY_NAME_SIZE;
    lResult = RegEnumKeyExW(srcKey, dwIndex - 1, s_wszName, &cSubKeyName, NULL, NULL, NULL, &ft);
    if (lResult == ERROR_MORE_DATA) {
      NoteKeyMissing(pState, NOTE_REASON_NAME_TOO_LONG, 0);  // a subkey of it
      continue;
    }
    if (lResult != ERROR_SUCCESS) {
      NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, (DWORD)lResult);
      return;
    }
    CopySubkey(srcKey, destKey, bDestNew, cSubKeyName, nDepth, pState);
  }
}

// Walks szDestPath (the program's own) below hDestRoot name by name as the
// destination. 1 with *phKey open only when every name of it was reached
// (*pbNew when the walk made its last key new): a key that cannot be opened
// ends the walk with nothing open, never with its parent taken for it.
static int OpenDestPath(HKEY hDestRoot, const char *szDestPath, HKEY *phKey, int *pbNew, CopyState *pState)
{
  WCHAR awName[NAME_SIZE];
  HKEY hParent = hDestRoot;
  HKEY hKey = NULL;
  const char *pszNext = szDestPath;
  int bReached = 1;

  *pbNew = 0;
  while (bReached && NextPathName(&pszNext, awName)) {
    bReached = OpenDestKey(hParent, awName, *pbNew, &hKey, pbNew, pState);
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
  KeyCounts counts;
  int bDestNew = 0;
  CopyState state = {1, 0, NULL, DATA_START_SIZE, 0, 0, 0, 0};
  int nWalk = OpenCountedPathNoLink(hSourceRoot, szSourcePath, SOURCE_ACCESS, &srcKey, &counts);

  // No snapshot of a missing source, nor of a link.
  if (nWalk == WALK_ABSENT)
    return 1;
  if (nWalk == WALK_LINK)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_LINK);
  if (nWalk == WALK_UNTOLD || nWalk == WALK_FAILED)
    NoteKeyMissing(&state, SourceReason(nWalk), g_dwWalkError);
  if (nWalk != WALK_OPENED)
    return nWalk == WALK_LINK;
  state.pbData = (BYTE *)LocalAlloc(LMEM_FIXED, DATA_START_SIZE + DATA_GUARD_SIZE);
  if (state.pbData == NULL)
    NoteKeyMissing(&state, NOTE_REASON_UNREADABLE, ERROR_NOT_ENOUGH_MEMORY);
  else if (OpenDestPath(hDestRoot, szDestPath, &destKey, &bDestNew, &state)) {
    CopyKeyBelow(srcKey, &counts, destKey, bDestNew, bRecursive, 0, &state);
    RegCloseKey(destKey);
  }
  if (state.pbData != NULL)
    LocalFree(state.pbData);
  RegCloseKey(srcKey);
  if (state.bBudgetReached)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_BUDGET);
  else if (state.bDepthReached)
    AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_DEPTH);
  return !state.bBudgetReached && !state.bDepthReached && !state.bLinkLeft && !state.bMissing;
}

int CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
               int bRecursive)
{
  StartNamePath(&s_sourcePath, RootLabel(hSourceRoot), szSourcePath);
  StartNamePath(&s_destPath, RootLabel(hDestRoot), szDestPath);
  return CopyShownKey(hSourceRoot, szSourcePath, hDestRoot, szDestPath, bRecursive);
}

static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth);

// Deletes the dwSubKeyCount subkeys of rootKey, highest index first; 1 when
// all are gone.
static int DeleteSubkeys(HKEY rootKey, DWORD dwSubKeyCount, int nDepth)
{
  DWORD dwIndex;
  DWORD cKeyName;
  WCHAR keyName[KEY_NAME_SIZE];  // one per level: the callee's deletes shift indexes
  FILETIME ft;
  int bAllGone = 1;

  for (dwIndex = dwSubKeyCount; dwIndex > 0; dwIndex--) {
    cKeyName = KEY_NAME_SIZE;
    if (RegEnumKeyExW(rootKey, dwIndex - 1, keyName, &cKeyName, NULL, NULL, NULL, &ft) != ERROR_SUCCESS)
      continue;
    // Under its shorter name another key would be deleted: this one stays.
    if (HasZeroUnit(keyName, cKeyName)) {
      AddCountedNoteBelow(NOTE_KEY_NOT_DELETED, &s_deletePath, keyName, cKeyName, NOTE_REASON_BAD_NAME);
      bAllGone = 0;
      continue;
    }
    if (!DeleteKeyBelow(rootKey, keyName, nDepth + 1))
      bAllGone = 0;
  }
  return bAllGone;
}

static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth)
{
  HKEY rootKey = NULL;
  KeyCounts counts;
  int nWalk = OpenCountedKeyNoLink(hParent, wszKeyName, KEY_READ | DELETE, &rootKey, &counts);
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
      bSubkeysGone = DeleteSubkeys(rootKey, counts.cSubKeys, nDepth);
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
