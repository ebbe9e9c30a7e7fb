#include "notes.h"

#include <string.h>

#include "regwalk.h"
#include "store.h"
#include "text.h"

#define BOX_NAME_SIZE (2 * NAME_PATH_UNITS)  // a double-byte code page takes two bytes a unit
#define ENTRY_SIZE 1024

Note g_aNotes[NOTES_MAX];
int g_cNotes;
int g_cNotesLost;

static const char s_szSeparator[] = ", ";
static const char s_szMore[] = ", ...";
static const char s_szMoreAlone[] = "...";  // for a list whose first name does not fit
static const WCHAR s_awCut[] = {'.', '.', '.', 0};

static size_t WideLength(LPCWSTR wsz)
{
  size_t cch = 0;

  while (wsz[cch] != 0)
    cch++;
  return cch;
}

// Appends wszName and its zero at *pcch of aw (room for cchRoom units and
// the path's final zero); 0 when it does not fit.
static int AppendName(WCHAR *aw, size_t cchRoom, size_t *pcch, LPCWSTR wszName)
{
  size_t cchName = WideLength(wszName);

  if (*pcch + cchName + 2 > cchRoom)
    return 0;
  memcpy(aw + *pcch, wszName, cchName * sizeof(WCHAR));
  *pcch += cchName;
  aw[(*pcch)++] = 0;
  aw[*pcch] = 0;
  return 1;
}

void StartNamePath(NamePath *pPath, const char *szRoot, const char *szPath)
{
  WCHAR awName[NAME_SIZE];
  const char *pszNext = szPath;

  pPath->aw[0] = 0;
  pPath->cch = 0;
  pPath->cLost = 0;
  if (szRoot[0] && WidenText(szRoot, awName, NAME_SIZE))
    PushName(pPath, awName);
  while (NextPathName(&pszNext, awName))
    PushName(pPath, awName);
}

size_t PushName(NamePath *pPath, LPCWSTR wszName)
{
  size_t nMark = pPath->cch;

  // Once a name is lost, every deeper one is too: the marks stay nested.
  // Room for "..." stays at the end for the note that names a lost key.
  if (pPath->cLost || !AppendName(pPath->aw, NAME_PATH_UNITS - 4, &pPath->cch, wszName))
    pPath->cLost++;
  return nMark;
}

void PopName(NamePath *pPath, size_t nMark)
{
  if (pPath->cLost) {
    pPath->cLost--;
    return;
  }
  pPath->cch = nMark;
  pPath->aw[nMark] = 0;
}

void ClearNotes(void)
{
  g_cNotes = 0;
  g_cNotesLost = 0;
}

static Note *NewNote(int nKind, int nReason)
{
  Note *pNote;

  if (g_cNotes >= NOTES_MAX) {
    g_cNotesLost++;
    return NULL;
  }
  pNote = &g_aNotes[g_cNotes++];
  pNote->nKind = nKind;
  pNote->nReason = nReason;
  pNote->dwError = 0;
  pNote->nSubject = NOTE_SUBJECT_KEY;
  pNote->awPath[0] = 0;
  pNote->awPath[1] = 0;
  return pNote;
}

static Note *AddPathNote(int nKind, const NamePath *pPath, int nReason)
{
  Note *pNote = NewNote(nKind, nReason);
  size_t cch;

  if (pNote == NULL || pPath == NULL)
    return pNote;
  memcpy(pNote->awPath, pPath->aw, (pPath->cch + 1) * sizeof(WCHAR));
  cch = pPath->cch;
  if (pPath->cLost)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut);
  return pNote;
}

void AddNote(int nKind, const NamePath *pPath, int nReason)
{
  AddPathNote(nKind, pPath, nReason);
}

void AddErrorNote(int nKind, const NamePath *pPath, int nReason, DWORD dwError)
{
  Note *pNote = AddPathNote(nKind, pPath, nReason);

  if (pNote != NULL)
    pNote->dwError = dwError;
}

// Takes the last name off the path of *pcch units in aw.
static void DropLastName(WCHAR *aw, size_t *pcch)
{
  size_t cch = *pcch;

  if (cch == 0)
    return;
  for (cch--; cch > 0 && aw[cch - 1] != 0; cch--) {
  }
  aw[cch] = 0;
  *pcch = cch;
}

static Note *AddNoteBelowPath(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason)
{
  Note *pNote = NewNote(nKind, nReason);
  size_t cch = pPath->cch;
  size_t cchName = WideLength(wszName) + 1;
  int bCut = pPath->cLost != 0;

  if (pNote == NULL)
    return NULL;
  memcpy(pNote->awPath, pPath->aw, (pPath->cch + 1) * sizeof(WCHAR));
  // The key the note is about keeps its name: names above it give way, and
  // "..." stands for every name left out.
  while (cch > 0 && cch + cchName + 4 + 1 > NAME_PATH_UNITS) {
    DropLastName(pNote->awPath, &cch);
    bCut = 1;
  }
  if (bCut)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut);
  if (!AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, wszName) && !bCut)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut);
  return pNote;
}

void AddNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason)
{
  AddNoteBelowPath(nKind, pPath, wszName, nReason);
}

#define ZERO_UNIT_SHOWN 0x2400  // SYMBOL FOR NULL: a zero unit cannot stand in a zero-ended name

void ShowZeroUnits(WCHAR *awName, DWORD cch)
{
  DWORD i;

  for (i = 0; i < cch; i++) {
    if (awName[i] == 0)
      awName[i] = ZERO_UNIT_SHOWN;
  }
}

void AddValueNote(int nKind, const NamePath *pPath, const WCHAR *awName, DWORD cchName, int nReason,
                  DWORD dwError)
{
  WCHAR awShown[NOTE_VALUE_UNITS + 4];
  size_t cchHead = cchName > NOTE_VALUE_UNITS ? NOTE_VALUE_UNITS / 2 : cchName;
  size_t cchShown = 0;
  size_t i;
  Note *pNote;

  if (awName == NULL || cchName == 0) {
    pNote = AddPathNote(nKind, pPath, nReason);
    if (pNote != NULL) {
      pNote->nSubject = NOTE_SUBJECT_VALUE_UNREAD;
      pNote->dwError = dwError;
    }
    return;
  }
  // A long name keeps its beginning and its end, as a path keeps its root
  // and its last name.
  for (i = 0; i < cchHead; i++)
    awShown[cchShown++] = awName[i];
  if (cchHead < cchName) {
    memcpy(awShown + cchShown, s_awCut, 3 * sizeof(WCHAR));
    cchShown += 3;
    for (i = cchName - NOTE_VALUE_UNITS / 2; i < cchName; i++)
      awShown[cchShown++] = awName[i];
  }
  ShowZeroUnits(awShown, (DWORD)cchShown);
  awShown[cchShown] = 0;
  pNote = AddNoteBelowPath(nKind, pPath, awShown, nReason);
  if (pNote != NULL) {
    pNote->nSubject = NOTE_SUBJECT_VALUE;
    pNote->dwError = dwError;
  }
}

int AnyNotes(void)
{
  return g_cNotes != 0 || g_cNotesLost != 0;
}

static void AppendBounded(char *sz, size_t cb, const char *szMore)
{
  size_t cch = strlen(sz);

  if (cch + 1 < cb)
    strncat(sz, szMore, cb - 1 - cch);
}

// One name of a path as a renderer writes it, into sz of cb bytes; 0 when
// it does not fit.
typedef int (*NameRenderer)(LPCWSTR wszName, const char *szUnrepresentable, char *sz, size_t cb);

static int RenderBoxName(LPCWSTR wszName, const char *szUnrepresentable, char *sz, size_t cb)
{
  char szName[BOX_NAME_SIZE];
  BOOL bUsedDefault = FALSE;
  const char *pszShown = szName;

  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wszName, -1, szName, sizeof(szName), NULL,
                          &bUsedDefault) == 0 ||
      bUsedDefault)
    pszShown = szUnrepresentable;
  if (strlen(pszShown) + 1 > cb)
    return 0;
  memcpy(sz, pszShown, strlen(pszShown) + 1);
  return 1;
}

// One name as the log writes it: the one escaping of every name a report
// line holds (text.h), so that no name becomes two words of its line.
static int RenderLogName(LPCWSTR wszName, const char *szUnrepresentable, char *sz, size_t cb)
{
  (void)szUnrepresentable;
  sz[0] = '\0';
  return AppendEscapedName(sz, cb, wszName, WideLength(wszName));
}

// Renders pNote's names joined by "\" into sz of cb bytes. What does not fit
// becomes "...", and the last name (the key the note is about) is kept
// behind it when it fits.
static void RenderPath(const Note *pNote, NameRenderer pfnRender, const char *szUnrepresentable, char *sz, size_t cb)
{
  char szLast[BOX_NAME_SIZE];
  char szName[BOX_NAME_SIZE];
  LPCWSTR pwszLast = pNote->awPath;
  LPCWSTR pwsz;
  size_t cchLast = 0;

  sz[0] = '\0';
  if (cb < 4)
    return;
  for (pwsz = pNote->awPath; *pwsz != 0; pwsz += WideLength(pwsz) + 1)
    pwszLast = pwsz;
  if (pfnRender(pwszLast, szUnrepresentable, szLast, sizeof(szLast)))
    cchLast = strlen(szLast);
  for (pwsz = pNote->awPath; *pwsz != 0; pwsz += WideLength(pwsz) + 1) {
    size_t cch = strlen(sz);
    int bLast = pwsz == pwszLast;
    // Room behind every name but the last for "\...\" and the last one.
    size_t cbRoom = bLast ? cb - cch : cb - cch - (cchLast + 5 < cb - cch ? cchLast + 5 : 0);
    if (pwsz != pNote->awPath && cbRoom > 1) {
      sz[cch++] = '\\';
      sz[cch] = '\0';
      cbRoom--;
    }
    if (pfnRender(pwsz, szUnrepresentable, szName, sizeof(szName)) && strlen(szName) < cbRoom) {
      memcpy(sz + cch, szName, strlen(szName) + 1);
      continue;
    }
    AppendBounded(sz, cb, "...");
    if (!bLast && cchLast && strlen(sz) + 1 + cchLast < cb) {
      AppendBounded(sz, cb, "\\");
      AppendBounded(sz, cb, szLast);
    }
    return;
  }
}

// Renders the path of pNote and, for a value, szJoin and the value's name
// (szUnread for one that could not be read) behind it.
static void RenderNote(const Note *pNote, NameRenderer pfnRender, const char *szUnrepresentable,
                       const char *szUnread, const char *szJoin, char *sz, size_t cb)
{
  static Note s_keyNote;  // the value's key alone; one rendering at a time
  char szValue[BOX_NAME_SIZE];
  LPCWSTR pwszValue = NULL;
  LPCWSTR pwsz;
  size_t cch = 0;
  size_t cchValue;

  if (pNote->awPath[0] == 0) {
    sz[0] = '\0';
    AppendBounded(sz, cb, szUnread);
    return;
  }
  if (pNote->nSubject == NOTE_SUBJECT_KEY) {
    RenderPath(pNote, pfnRender, szUnrepresentable, sz, cb);
    return;
  }
  s_keyNote = *pNote;
  for (pwsz = pNote->awPath; *pwsz != 0; pwsz += WideLength(pwsz) + 1)
    cch = (size_t)(pwsz - pNote->awPath) + WideLength(pwsz) + 1;
  if (pNote->nSubject == NOTE_SUBJECT_VALUE) {
    DropLastName(s_keyNote.awPath, &cch);
    pwszValue = pNote->awPath + cch;
  }
  if (pwszValue == NULL || !pfnRender(pwszValue, szUnrepresentable, szValue, sizeof(szValue))) {
    szValue[0] = '\0';
    AppendBounded(szValue, sizeof(szValue), szUnread);
  }
  // The value's name keeps its room; the key's path is cut before it.
  cchValue = strlen(szJoin) + strlen(szValue);
  RenderPath(&s_keyNote, pfnRender, szUnrepresentable, sz, cchValue + 16 < cb ? cb - cchValue : cb);
  AppendBounded(sz, cb, szJoin);
  AppendBounded(sz, cb, szValue);
}

void FormatNoteForBox(const Note *pNote, const char *szUnrepresentable, char *sz, size_t cb)
{
  RenderNote(pNote, RenderBoxName, szUnrepresentable, szUnrepresentable, ": ", sz, cb);
}

void FormatNoteForLog(const Note *pNote, char *sz, size_t cb)
{
  RenderNote(pNote, RenderLogName, "", "?", " value=", sz, cb);
}

static int IsSingleName(const Note *pNote)
{
  return pNote->awPath[WideLength(pNote->awPath) + 1] == 0;
}

void ComposeNoteList(int nKind, const char *const *aszSuffixes, const char *szUnrepresentable, char *szList,
                     size_t cbList)
{
  char szEntry[ENTRY_SIZE];
  int bFull = 0;
  int i;

  szList[0] = '\0';
  for (i = 0; i < g_cNotes; i++) {
    if (g_aNotes[i].nKind != nKind)
      continue;
    // A path is cut to what the list can take as its first name
    // (AppendListName keeps room behind it for ", ..." and the zero), its
    // last name kept; a single name too long for the list fills it.
    FormatNoteForBox(&g_aNotes[i], szUnrepresentable, szEntry,
                     IsSingleName(&g_aNotes[i]) || cbList - 5 > sizeof(szEntry) ? sizeof(szEntry) : cbList - 5);
    if (aszSuffixes != NULL && aszSuffixes[g_aNotes[i].nReason] != NULL)
      AppendBounded(szEntry, sizeof(szEntry), aszSuffixes[g_aNotes[i].nReason]);
    AppendListName(szList, cbList, &bFull, szEntry);
  }
  if (g_cNotesLost && szList[0] && !bFull)
    AppendListName(szList, cbList, &bFull, "...");
}

void AppendListName(char *szList, size_t cbList, int *pbFull, const char *szName)
{
  size_t cchList = strlen(szList);
  size_t cchSeparator = cchList ? sizeof(s_szSeparator) - 1 : 0;

  if (*pbFull)
    return;
  // Room is kept behind every name for ", ..." and the terminating zero.
  if (cchList + cchSeparator + strlen(szName) + sizeof(s_szMore) > cbList) {
    strncat(szList, cchList ? s_szMore : s_szMoreAlone, cbList - 1 - cchList);
    *pbFull = 1;
    return;
  }
  if (cchList)
    strncat(szList, s_szSeparator, cbList - 1 - cchList);
  strncat(szList, szName, cbList - 1 - cchList - cchSeparator);
}
