#include "notes.h"

#include <string.h>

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
  WCHAR awName[NAME_PATH_UNITS];
  char szName[NAME_PATH_UNITS];
  const char *pszNext = szPath;

  pPath->aw[0] = 0;
  pPath->cch = 0;
  pPath->cLost = 0;
  if (szRoot[0] && MultiByteToWideChar(CP_ACP, 0, szRoot, -1, awName, NAME_PATH_UNITS) > 0)
    PushName(pPath, awName);
  while (*pszNext) {
    size_t cch = 0;
    while (*pszNext == '\\')
      pszNext++;
    while (pszNext[cch] != '\0' && pszNext[cch] != '\\')
      cch++;
    if (cch == 0 || cch >= sizeof(szName))
      break;
    memcpy(szName, pszNext, cch);
    szName[cch] = '\0';
    pszNext += cch;
    if (MultiByteToWideChar(CP_ACP, 0, szName, -1, awName, NAME_PATH_UNITS) > 0)
      PushName(pPath, awName);
  }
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
  pNote->awPath[0] = 0;
  pNote->awPath[1] = 0;
  return pNote;
}

void AddNote(int nKind, const NamePath *pPath, int nReason)
{
  Note *pNote = NewNote(nKind, nReason);
  size_t cch;

  if (pNote == NULL || pPath == NULL)
    return;
  memcpy(pNote->awPath, pPath->aw, (pPath->cch + 1) * sizeof(WCHAR));
  cch = pPath->cch;
  if (pPath->cLost)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut);
}

void AddNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason)
{
  Note *pNote = NewNote(nKind, nReason);
  size_t cch = pPath->cch;

  if (pNote == NULL)
    return;
  memcpy(pNote->awPath, pPath->aw, (pPath->cch + 1) * sizeof(WCHAR));
  if (!AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, wszName)) {
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut);
    if (pPath->cch + 4 < NAME_PATH_UNITS)
      cch = pPath->cch;  // no room for the key's own name: the cut shows it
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

void FormatNoteForBox(const Note *pNote, const char *szUnrepresentable, char *sz, size_t cb)
{
  char szName[BOX_NAME_SIZE];
  LPCWSTR pwsz = pNote->awPath;

  sz[0] = '\0';
  if (*pwsz == 0)
    AppendBounded(sz, cb, szUnrepresentable);
  for (; *pwsz != 0; pwsz += WideLength(pwsz) + 1) {
    BOOL bUsedDefault = FALSE;
    if (pwsz != pNote->awPath)
      AppendBounded(sz, cb, "\\");
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, pwsz, -1, szName, sizeof(szName), NULL, &bUsedDefault) ==
            0 ||
        bUsedDefault)
      AppendBounded(sz, cb, szUnrepresentable);
    else
      AppendBounded(sz, cb, szName);
  }
}

// Appends one unit of a name as the log writes it; 0 when it does not fit.
static int AppendLogUnit(char *sz, size_t cb, size_t *pcch, WCHAR wch)
{
  static const char s_szHex[] = "0123456789ABCDEF";

  if (wch >= 0x20 && wch < 0x7F && wch != '\\') {
    if (*pcch + 2 > cb)
      return 0;
    sz[(*pcch)++] = (char)wch;
  } else {
    if (*pcch + 7 > cb)
      return 0;
    sz[(*pcch)++] = '\\';
    sz[(*pcch)++] = 'u';
    sz[(*pcch)++] = s_szHex[(wch >> 12) & 0xF];
    sz[(*pcch)++] = s_szHex[(wch >> 8) & 0xF];
    sz[(*pcch)++] = s_szHex[(wch >> 4) & 0xF];
    sz[(*pcch)++] = s_szHex[wch & 0xF];
  }
  sz[*pcch] = '\0';
  return 1;
}

void FormatNoteForLog(const Note *pNote, char *sz, size_t cb)
{
  LPCWSTR pwsz = pNote->awPath;
  size_t cch = 0;

  sz[0] = '\0';
  if (cb < 4)
    return;
  if (*pwsz == 0) {
    sz[0] = '?';
    sz[1] = '\0';
    return;
  }
  for (; *pwsz != 0; pwsz++) {
    // A zero ends a name; the next name, if any, follows a separator.
    int bFits = AppendLogUnit(sz, cb - 3, &cch, *pwsz);
    if (bFits && pwsz[1] == 0 && pwsz[2] != 0) {
      bFits = cch + 2 <= cb - 3;
      if (bFits) {
        sz[cch++] = '\\';
        sz[cch] = '\0';
      }
      pwsz++;
    }
    if (!bFits) {
      AppendBounded(sz, cb, "...");
      return;
    }
  }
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
    FormatNoteForBox(&g_aNotes[i], szUnrepresentable, szEntry, sizeof(szEntry));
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
