#include "notetext.h"

#include <string.h>

#include "text.h"

#define BOX_NAME_SIZE (2 * NAME_PATH_UNITS)  // a double-byte code page takes two bytes a unit
#define ENTRY_SIZE 1024

static const char s_szSeparator[] = ", ";
static const char s_szMore[] = ", ...";
static const char s_szMoreAlone[] = "...";  // for a list whose first name does not fit

void DropLastName(WCHAR *aw, size_t *pcch)
{
  size_t cch = *pcch;

  if (cch == 0)
    return;
  for (cch--; cch > 0 && aw[cch - 1] != 0; cch--) {
  }
  aw[cch] = 0;
  *pcch = cch;
}

// One name of a path as a renderer writes it, into sz of cb bytes; 0 when
// it does not fit.
typedef int (*NameRenderer)(LPCWSTR wszName, const char *szUnrepresentable, char *sz, size_t cb);

// The units a name of a path stands for (notetext.h) into aw of
// NAME_PATH_UNITS, each zero unit as wchZero: their count. aw is zero-ended.
static size_t TakeKeptName(LPCWSTR wszName, WCHAR wchZero, WCHAR *aw)
{
  size_t cch = 0;
  size_t i;

  for (i = 0; wszName[i] != 0 && cch < NAME_PATH_UNITS - 1; i++) {
    int bPair = wszName[i] == NOTE_ESCAPE_UNIT && (wszName[i + 1] == '0' || wszName[i + 1] == NOTE_ESCAPE_UNIT);
    aw[cch++] = bPair && wszName[i + 1] == '0' ? wchZero : wszName[i];
    i += bPair;
  }
  aw[cch] = 0;
  return cch;
}

static int RenderBoxName(LPCWSTR wszName, const char *szUnrepresentable, char *sz, size_t cb)
{
  WCHAR awName[NAME_PATH_UNITS];
  char szName[BOX_NAME_SIZE];
  BOOL bUsedDefault = FALSE;
  const char *pszShown = szName;

  TakeKeptName(wszName, NOTE_ESCAPE_UNIT, awName);
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, awName, -1, szName, sizeof(szName), NULL,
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
  WCHAR awName[NAME_PATH_UNITS];
  size_t cchName = TakeKeptName(wszName, 0, awName);

  (void)szUnrepresentable;
  sz[0] = '\0';
  return AppendEscapedName(sz, cb, awName, cchName);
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
    AppendText(sz, cb, "...");
    if (!bLast && cchLast && strlen(sz) + 1 + cchLast < cb) {
      AppendText(sz, cb, "\\");
      AppendText(sz, cb, szLast);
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
    AppendText(sz, cb, szUnread);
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
    AppendText(szValue, sizeof(szValue), szUnread);
  }
  // The value's name keeps its room; the key's path is cut before it.
  cchValue = strlen(szJoin) + strlen(szValue);
  RenderPath(&s_keyNote, pfnRender, szUnrepresentable, sz, cchValue + 16 < cb ? cb - cchValue : cb);
  AppendText(sz, cb, szJoin);
  AppendText(sz, cb, szValue);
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

void ComposeNoteList(const Note *aNotes, int cNotes, int cNotesLost, int nKind, const char *const *aszSuffixes,
                     const char *szUnrepresentable, char *szList, size_t cbList)
{
  char szEntry[ENTRY_SIZE];
  int bFull = 0;
  int i;

  szList[0] = '\0';
  for (i = 0; i < cNotes; i++) {
    if (aNotes[i].nKind != nKind)
      continue;
    // A path is cut to what the list can take as its first name
    // (AppendListName keeps room behind it for ", ..." and the zero), its
    // last name kept; a single name too long for the list fills it.
    FormatNoteForBox(&aNotes[i], szUnrepresentable, szEntry,
                     IsSingleName(&aNotes[i]) || cbList - 5 > sizeof(szEntry) ? sizeof(szEntry) : cbList - 5);
    if (aszSuffixes != NULL && aszSuffixes[aNotes[i].nReason] != NULL)
      AppendText(szEntry, sizeof(szEntry), aszSuffixes[aNotes[i].nReason]);
    AppendListName(szList, cbList, &bFull, szEntry);
  }
  if (cNotesLost && szList[0] && !bFull)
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
    AppendText(szList, cbList, cchList ? s_szMore : s_szMoreAlone);
    *pbFull = 1;
    return;
  }
  if (cchList)
    AppendText(szList, cbList, s_szSeparator);
  AppendText(szList, cbList, szName);
}
