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

// How often one key's values and subkey list are taken before the key is
// named as changing.
#define COPY_ATTEMPTS_MAX 3
// The clock's step when GetSystemTimeAdjustment cannot tell it: the longest
// Windows 2000 and XP use, 15.625 ms.
#define CLOCK_STEP_FALLBACK 156250

// One copy's running count against its budget, its data buffer (cbBuffer
// bytes and DATA_GUARD_SIZE behind them, from LocalAlloc), its stack of
// subkey names, and the clock it proves moments against.
struct CopyState {
  DWORD cKeys;
  DWORD cbData;
  BYTE *pbData;
  DWORD cbBuffer;
  int bBudgetReached;
  int bDepthReached;
  int bLinkLeft;
  int bMissing;  // something was left out and named: the copy is not whole
  // The names of the subkeys still to copy, of every level being copied: each
  // a unit holding its length and then its units, cNames of them in
  // cchNamesUsed of cchNames units (from LocalAlloc, grown by doubling).
  WCHAR *pwNames;
  DWORD cchNames;
  DWORD cchNamesUsed;
  DWORD cNames;
  int bNamesCut;  // a list was cut at COPY_KEYS_MAX names: the budget is reached once they are copied
  // The system time as last read (every key read after it is proved against
  // it), and the clock's step in milliseconds, 0 until it is needed.
  FILETIME ftClock;
  DWORD dwStepMs;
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
  int bRemoved = DeleteOpenKey(hLink) == DELETE_GONE;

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

// Copies the cValues values of srcKey (as its counts were read) through
// s_wszName and the data buffer. A value that cannot be read or written is
// named and left out, and so is one whose name holds a zero unit; the values
// after it are still copied. A value that would pass COPY_DATA_MAX ends the
// copy there.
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

// Deletes each value of destKey that srcKey no longer holds (a value an
// earlier reading of the key copied), highest index first so that a delete
// moves no value still to be looked at. One that stays is named.
static void PruneValues(HKEY srcKey, HKEY destKey, CopyState *pState)
{
  KeyCounts counts;
  DWORD dwIndex;
  DWORD cchName;

  if (ReadKeyCounts(destKey, &counts) != ERROR_SUCCESS)
    return;
  for (dwIndex = counts.cValues; dwIndex > 0; dwIndex--) {
    cchName = VALUE_NAME_SIZE;
    if (RegEnumValueW(destKey, dwIndex - 1, s_wszName, &cchName, NULL, NULL, NULL, NULL) != ERROR_SUCCESS ||
        HasZeroUnit(s_wszName, cchName))
      continue;
    if (RegQueryValueExW(srcKey, s_wszName, NULL, NULL, NULL, NULL) != ERROR_FILE_NOT_FOUND)
      continue;
    if (RegDeleteValueW(destKey, s_wszName) != ERROR_SUCCESS) {
      AddValueNote(NOTE_KEY_NOT_DELETED, &s_destPath, s_wszName, cchName, NOTE_REASON_NONE, 0);
      pState->bMissing = 1;
    }
  }
}

static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth);

// Deletes each subkey of destKey (which was there before the copy) that
// srcKey no longer holds, by the store's delete.
static int PruneSubkeys(HKEY srcKey, HKEY destKey, int nDepth, CopyState *pState)
{
  KeyCounts counts;
  DWORD dwIndex;
  DWORD cchName;
  HKEY hProbe = NULL;
  LONG lOpen;
  int bAllGone = 1;

  if (ReadKeyCounts(destKey, &counts) != ERROR_SUCCESS)
    return 0;
  s_deletePath = s_destPath;
  for (dwIndex = counts.cSubKeys; dwIndex > 0; dwIndex--) {
    cchName = KEY_NAME_SIZE;
    if (RegEnumKeyExW(destKey, dwIndex - 1, s_wszName, &cchName, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      continue;
    lOpen = RegOpenKeyExW(srcKey, s_wszName, REG_OPTION_OPEN_LINK, SOURCE_ACCESS, &hProbe);
    if (lOpen == ERROR_SUCCESS)
      RegCloseKey(hProbe);
    if (lOpen == ERROR_FILE_NOT_FOUND && !DeleteKeyBelow(destKey, s_wszName, nDepth + 1))
      bAllGone = 0;
  }
  if (!bAllGone)
    pState->bMissing = 1;
  return bAllGone;
}

// Puts the cch units of awName on the name stack; 0 when it cannot (the
// stack holds COPY_KEYS_MAX names, so many keys still to copy that the
// source passes the key budget; or its buffer cannot grow), with the cut
// marked or the key named.
static int PushListedName(CopyState *pState, const WCHAR *awName, DWORD cch)
{
  DWORD cchNeeded = pState->cchNamesUsed + 1 + cch;
  DWORD cchGrown = pState->cchNames != 0 ? pState->cchNames : 4096;
  WCHAR *pwGrown;

  if (pState->cNames >= COPY_KEYS_MAX) {
    pState->bNamesCut = 1;
    return 0;
  }
  while (cchGrown < cchNeeded)
    cchGrown *= 2;
  if (cchGrown != pState->cchNames) {
    pwGrown = (WCHAR *)LocalAlloc(LMEM_FIXED, cchGrown * sizeof(WCHAR));
    if (pwGrown == NULL) {
      NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if (pState->pwNames != NULL) {
      memcpy(pwGrown, pState->pwNames, pState->cchNamesUsed * sizeof(WCHAR));
      LocalFree(pState->pwNames);
    }
    pState->pwNames = pwGrown;
    pState->cchNames = cchGrown;
  }
  pState->pwNames[pState->cchNamesUsed] = (WCHAR)cch;
  memcpy(pState->pwNames + pState->cchNamesUsed + 1, awName, cch * sizeof(WCHAR));
  pState->cchNamesUsed = cchNeeded;
  pState->cNames++;
  return 1;
}

// Takes the names of the cSubKeys subkeys of srcKey (as counted), highest
// index first, onto the name stack. The names come first and are copied
// after the key's time is read again: an enumeration by index skips or
// repeats a name when a subkey is added or deleted meanwhile, and only a
// list whose key did not change meanwhile is known to be whole. A name
// longer than a key name can be is named and skipped; an enumeration that
// fails ends the list, named.
static void ListSubkeys(HKEY srcKey, DWORD cSubKeys, CopyState *pState)
{
  DWORD dwIndex;
  DWORD cchName;
  LONG lResult;

  for (dwIndex = cSubKeys; dwIndex > 0; dwIndex--) {
    cchName = KEY_NAME_SIZE;
    lResult = RegEnumKeyExW(srcKey, dwIndex - 1, s_wszName, &cchName, NULL, NULL, NULL, NULL);
    if (lResult == ERROR_MORE_DATA) {
      NoteKeyMissing(pState, NOTE_REASON_NAME_TOO_LONG, 0);  // a subkey of it
      continue;
    }
    if (lResult == ERROR_NO_MORE_ITEMS)
      continue;  // fewer than counted: deleted meanwhile, which the key's time shows
    if (lResult != ERROR_SUCCESS) {
      NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, (DWORD)lResult);
      return;
    }
    if (!PushListedName(pState, s_wszName, cchName))
      return;
  }
}

// Takes the names from cchStart off the name stack again.
static void DropListedNames(CopyState *pState, DWORD cchStart)
{
  DWORD cch;

  for (cch = cchStart; cch < pState->cchNamesUsed; cch += 1 + pState->pwNames[cch])
    pState->cNames--;
  pState->cchNamesUsed = cchStart;
}

// 1 when ft is earlier than ftThan.
static int EarlierTime(const FILETIME *pft, const FILETIME *pftThan)
{
  if (pft->dwHighDateTime != pftThan->dwHighDateTime)
    return pft->dwHighDateTime < pftThan->dwHighDateTime;
  return pft->dwLowDateTime < pftThan->dwLowDateTime;
}

static int SameTime(const FILETIME *pft, const FILETIME *pftOther)
{
  return pft->dwHighDateTime == pftOther->dwHighDateTime && pft->dwLowDateTime == pftOther->dwLowDateTime;
}

// The clock's step in whole milliseconds, rounded up, read once a copy.
static DWORD ClockStepMs(CopyState *pState)
{
  DWORD dwAdjustment = 0;
  DWORD dwIncrement = 0;
  BOOL bDisabled = FALSE;

  if (pState->dwStepMs != 0)
    return pState->dwStepMs;
  if (!GetSystemTimeAdjustment(&dwAdjustment, &dwIncrement, &bDisabled) || dwIncrement == 0)
    dwIncrement = CLOCK_STEP_FALLBACK;
  pState->dwStepMs = (dwIncrement + 9999) / 10000;
  return pState->dwStepMs;
}

// What one reading of a key found.
#define MOMENT_HELD 0   // its values and subkey list are of one moment
#define MOMENT_MOVED 1  // it changed meanwhile, or its time proves nothing
#define MOMENT_LOST 2   // its counts could not be read again: named

// Whether a reading of srcKey that starts now is proved by an unchanged
// time, *pCounts's: only when that is older than the clock read before the
// counts were. Two writes within one step of the clock share a time, so a
// key written in the step its reading begins in could change again unseen.
// Then the clock is read (again after a step's sleep when the time is of
// its current step) and the counts after it. MOMENT_HELD when the time
// proves the reading, MOMENT_MOVED when it still does not, MOMENT_LOST when
// the counts cannot be read. Wine's clock moves in 100-ns units, not in
// steps: there this waits only for a key written in that instant.
static int TimeProves(HKEY srcKey, KeyCounts *pCounts, CopyState *pState)
{
  LONG lResult;

  if (EarlierTime(&pCounts->ftLastWrite, &pState->ftClock))
    return MOMENT_HELD;
  GetSystemTimeAsFileTime(&pState->ftClock);
  if (!EarlierTime(&pCounts->ftLastWrite, &pState->ftClock)) {
    Sleep(ClockStepMs(pState));
    GetSystemTimeAsFileTime(&pState->ftClock);
  }
  lResult = ReadKeyCounts(srcKey, pCounts);
  if (lResult != ERROR_SUCCESS) {
    NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, (DWORD)lResult);
    return MOMENT_LOST;
  }
  return EarlierTime(&pCounts->ftLastWrite, &pState->ftClock) ? MOMENT_HELD : MOMENT_MOVED;
}

// One reading of srcKey as of *pCounts: its values copied to destKey (and,
// when bAgain, the values and subkeys of destKey it no longer holds
// deleted), the names of its subkeys listed, and its time read again.
// MOMENT_MOVED leaves the counts read last in *pCounts.
static int ReadMoment(HKEY srcKey, KeyCounts *pCounts, HKEY destKey, int bDestNew, int bRecursive, int nDepth,
                      int bAgain, CopyState *pState)
{
  KeyCounts after;
  int nProof = TimeProves(srcKey, pCounts, pState);
  LONG lResult;

  if (nProof == MOMENT_LOST)
    return MOMENT_LOST;
  CopyValues(srcKey, pCounts->cValues, destKey, pState);
  if (bAgain)
    PruneValues(srcKey, destKey, pState);
  if (pState->bBudgetReached)
    return MOMENT_HELD;  // the copy ends here, named
  // Keys below the deepest level copied are left, and the source says so.
  if (bRecursive && nDepth >= COPY_DEPTH_MAX && pCounts->cSubKeys != 0)
    pState->bDepthReached = 1;
  if (bRecursive && nDepth < COPY_DEPTH_MAX)
    ListSubkeys(srcKey, pCounts->cSubKeys, pState);
  if (bAgain && bRecursive && !bDestNew)
    PruneSubkeys(srcKey, destKey, nDepth, pState);
  lResult = ReadKeyCounts(srcKey, &after);
  if (lResult != ERROR_SUCCESS) {
    NoteKeyMissing(pState, NOTE_REASON_UNREADABLE, (DWORD)lResult);
    return MOMENT_LOST;
  }
  if (nProof == MOMENT_HELD && SameTime(&after.ftLastWrite, &pCounts->ftLastWrite))
    return MOMENT_HELD;
  *pCounts = after;
  return MOMENT_MOVED;
}

// Before a key is read again: what its last reading counted, noted and
// listed is forgotten, as it stood before the first.
static void RestartReading(const CopyState *pBefore, NoteMark mark, DWORD cchStart, CopyState *pState)
{
  pState->cbData = pBefore->cbData;
  pState->bBudgetReached = pBefore->bBudgetReached;
  pState->bDepthReached = pBefore->bDepthReached;
  pState->bMissing = pBefore->bMissing;
  pState->bNamesCut = pBefore->bNamesCut;
  DropNotesSince(mark);
  DropListedNames(pState, cchStart);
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

// Copies the subkeys whose names the stack holds from cchStart to cchEnd,
// in that order; each nested copy is finished before s_wszName is refilled.
// The stack may move as nested copies grow it, so names are found by place.
static void CopyListedSubkeys(HKEY srcKey, HKEY destKey, int bDestNew, int nDepth, DWORD cchStart, DWORD cchEnd,
                              CopyState *pState)
{
  DWORD cch;
  DWORD cchName;

  for (cch = cchStart; cch < cchEnd && !pState->bBudgetReached; cch += 1 + cchName) {
    cchName = pState->pwNames[cch];
    memcpy(s_wszName, pState->pwNames + cch + 1, cchName * sizeof(WCHAR));
    s_wszName[cchName] = 0;
    CopySubkey(srcKey, destKey, bDestNew, cchName, nDepth, pState);
  }
}

// Copies what srcKey holds (its counts as read when it was opened) to
// destKey, which the copy made new when bDestNew: its values and the list
// of its subkeys as of one moment, read again while the key changed
// meanwhile (up to COPY_ATTEMPTS_MAX readings; a later reading keeps only
// what the key still holds, and the budget counts only that), then each
// subkey as its own moment.
static void CopyKeyBelow(HKEY srcKey, const KeyCounts *pCounts, HKEY destKey, int bDestNew, int bRecursive,
                         int nDepth, CopyState *pState)
{
  KeyCounts counts = *pCounts;
  CopyState before = *pState;
  NoteMark mark = MarkNotes();
  DWORD cchStart = pState->cchNamesUsed;
  int nMoment = MOMENT_MOVED;
  int nAttempt;

  for (nAttempt = 0; nAttempt < COPY_ATTEMPTS_MAX && nMoment == MOMENT_MOVED; nAttempt++) {
    if (nAttempt > 0)
      RestartReading(&before, mark, cchStart, pState);
    nMoment = ReadMoment(srcKey, &counts, destKey, bDestNew, bRecursive, nDepth, nAttempt > 0, pState);
  }
  if (nMoment == MOMENT_MOVED)
    NoteKeyMissing(pState, NOTE_REASON_CHANGING, 0);
  CopyListedSubkeys(srcKey, destKey, bDestNew, nDepth, cchStart, pState->cchNamesUsed, pState);
  DropListedNames(pState, cchStart);
  if (pState->bNamesCut)
    pState->bBudgetReached = 1;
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
  CopyState state;
  int nWalk;

  memset(&state, 0, sizeof(state));
  state.cKeys = 1;
  // Read before the source is: every key read after it whose time is older
  // was last written before its reading began.
  GetSystemTimeAsFileTime(&state.ftClock);
  nWalk = OpenCountedPathNoLink(hSourceRoot, szSourcePath, SOURCE_ACCESS, &srcKey, &counts);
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
  if (state.pbData != NULL)
    state.cbBuffer = DATA_START_SIZE;
  else
    NoteKeyMissing(&state, NOTE_REASON_UNREADABLE, ERROR_NOT_ENOUGH_MEMORY);
  if (state.pbData != NULL && OpenDestPath(hDestRoot, szDestPath, &destKey, &bDestNew, &state)) {
    CopyKeyBelow(srcKey, &counts, destKey, bDestNew, bRecursive, 0, &state);
    RegCloseKey(destKey);
  }
  if (state.pbData != NULL)
    LocalFree(state.pbData);
  if (state.pwNames != NULL)
    LocalFree(state.pwNames);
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

// What the delete opens each key with: the link test's query, the
// enumeration of its subkeys, and the delete of the key itself, by this
// handle. No other right: none is used.
#define DELETE_ACCESS (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | DELETE)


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

// Empties the key of hKey, proved no link, and deletes it through hKey: the
// key emptied is the key deleted, even when another process renamed it away
// and planted a link at its name meanwhile (a delete by name would follow
// that link). A DELETE_* answer; *pbSubkeysGone when every subkey it had
// went (or the delete was not to descend further).
static int EmptyAndDelete(HKEY hKey, DWORD cSubKeys, int nDepth, int *pbSubkeysGone)
{
  *pbSubkeysGone = 1;
  if (nDepth < DELETE_DEPTH_MAX)
    *pbSubkeysGone = DeleteSubkeys(hKey, cSubKeys, nDepth);
  return DeleteOpenKey(hKey);
}

// The error a key that stayed is named with: none when it was not opened or
// not told from a link, nor when it was refused for a subkey added since it
// was emptied; else the one g_dwWalkError holds.
static DWORD ErrorOfStayed(int nWalk, int nDelete)
{
  if (nWalk != WALK_OPENED || nDelete == DELETE_HAS_SUBKEYS)
    return 0;
  return g_dwWalkError;
}

// Deletes wszKeyName below hParent with all below it; 1 when it is gone. The
// key is held from its opening until it is deleted through that handle,
// then closed once. A key that stays is named once, here, unless a subkey
// that stayed is named for it.
static int DeleteKeyBelow(HKEY hParent, LPCWSTR wszKeyName, int nDepth)
{
  HKEY hKey = NULL;
  KeyCounts counts;
  int nWalk = OpenCountedKeyNoLink(hParent, wszKeyName, DELETE_ACCESS, &hKey, &counts);
  int nDelete = DELETE_FAILED;
  int bSubkeysGone = 1;
  size_t nMark;

  // Not there to begin with, or deleted since the enumeration: gone.
  if (nWalk == WALK_ABSENT)
    return 1;
  nMark = PushName(&s_deletePath, wszKeyName);
  if (nWalk == WALK_LINK)
    nDelete = RemoveStoreLink(hKey, &s_deletePath) ? DELETE_GONE : DELETE_FAILED;
  else if (nWalk == WALK_OPENED)
    nDelete = EmptyAndDelete(hKey, counts.cSubKeys, nDepth, &bSubkeysGone);
  PopName(&s_deletePath, nMark);
  if (hKey != NULL)
    RegCloseKey(hKey);
  // A link that stayed is named by RemoveStoreLink.
  if (nWalk != WALK_LINK && nDelete != DELETE_GONE && bSubkeysGone)
    AddErrorNoteBelow(NOTE_KEY_NOT_DELETED, &s_deletePath, wszKeyName, NOTE_REASON_NONE,
                      ErrorOfStayed(nWalk, nDelete));
  return nDelete == DELETE_GONE;
}

int DeleteRegKeyTree(HKEY hParent, const char *szKeyName)
{
  WCHAR awKeyName[NAME_SIZE];

  StartNamePath(&s_deletePath, RootLabel(hParent), "");
  return WidenText(szKeyName, awKeyName, NAME_SIZE) && DeleteKeyBelow(hParent, awKeyName, 0);
}

// Deletes the old copy awName of a snapshot below hBackup whole, by the
// delete of the undo; 1 when it is gone. What stays is named, and the source
// too: nothing is copied over what is left of an older run.
static int DeleteOldCopy(HKEY hBackup, LPCWSTR awName)
{
  StartNamePath(&s_deletePath, "HKLM", g_szBackupKey);
  if (DeleteKeyBelow(hBackup, awName, 0))
    return 1;
  AddNote(NOTE_KEY_NOT_COPIED, &s_sourcePath, NOTE_REASON_OLD_COPY_KEPT);
  return 0;
}

// Each snapshot replaces the last one whole: its old copy is deleted before
// the source is copied, so that a key or value the source no longer holds
// does not stay beside the new ones.
static int TakeSnapshots(HKEY hBackup, const Snapshot *pSnapshots, size_t cSnapshots)
{
  size_t i;
  int bComplete = 1;

  for (i = 0; i < cSnapshots; i++) {
    WCHAR awName[NAME_SIZE];
    StartNamePath(&s_sourcePath, RootLabel(pSnapshots[i].hRoot), pSnapshots[i].szSourcePath);
    StartNamePath(&s_destPath, "HKLM", g_szBackupKey);
    if (!WidenText(pSnapshots[i].szName, awName, NAME_SIZE) || !DeleteOldCopy(hBackup, awName)) {
      bComplete = 0;
      continue;
    }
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
