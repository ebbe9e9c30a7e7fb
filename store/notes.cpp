#include "notes.h"

#include <string.h>

#include "regwalk.h"
#include "store.h"

Note g_aNotes[NOTES_MAX];
int g_cNotes;
int g_cNotesLost;

static const WCHAR s_awCut[] = {'.', '.', '.', 0};

// Appends the cchName units of pwchName and a zero at *pcch of aw (room for
// cchRoom units and the path's final zero), a zero unit among them kept as
// NOTE_ESCAPE_UNIT and '0', that unit itself as two of it (notetext.h); 0
// when it does not fit, aw as it was.
static int AppendName(WCHAR *aw, size_t cchRoom, size_t *pcch, const WCHAR *pwchName, size_t cchName)
{
  size_t cch = *pcch;
  size_t i;

  for (i = 0; i < cchName; i++) {
    if (cch + 2 + 2 > cchRoom)
      return 0;
    if (pwchName[i] == 0 || pwchName[i] == NOTE_ESCAPE_UNIT)
      aw[cch++] = NOTE_ESCAPE_UNIT;
    aw[cch++] = pwchName[i] == 0 ? (WCHAR)'0' : pwchName[i];
  }
  if (cch + 2 > cchRoom)
    return 0;
  aw[cch++] = 0;
  aw[cch] = 0;
  *pcch = cch;
  return 1;
}

// The units the cchName units of pwchName take in a path, their zero not counted.
static size_t KeptLength(const WCHAR *pwchName, size_t cchName)
{
  size_t cch = cchName;
  size_t i;

  for (i = 0; i < cchName; i++)
    if (pwchName[i] == 0 || pwchName[i] == NOTE_ESCAPE_UNIT)
      cch++;
  return cch;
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
  return PushCountedName(pPath, wszName, WideLength(wszName));
}

size_t PushCountedName(NamePath *pPath, const WCHAR *awName, size_t cchName)
{
  size_t nMark = pPath->cch;

  // Once a name is lost, every deeper one is too: the marks stay nested.
  // Room for "..." stays at the end for the note that names a lost key.
  if (pPath->cLost || !AppendName(pPath->aw, NAME_PATH_UNITS - 4, &pPath->cch, awName, cchName))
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

NoteMark MarkNotes(void)
{
  NoteMark mark = {g_cNotes, g_cNotesLost};

  return mark;
}

void DropNotesSince(NoteMark mark)
{
  g_cNotes = mark.cNotes;
  g_cNotesLost = mark.cLost;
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
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut, 3);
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

static Note *AddNoteBelowPath(int nKind, const NamePath *pPath, const WCHAR *awName, size_t cchName, int nReason)
{
  Note *pNote = NewNote(nKind, nReason);
  size_t cch = pPath->cch;
  size_t cchShown = KeptLength(awName, cchName) + 1;
  int bCut = pPath->cLost != 0;

  if (pNote == NULL)
    return NULL;
  memcpy(pNote->awPath, pPath->aw, (pPath->cch + 1) * sizeof(WCHAR));
  // The key the note is about keeps its name: names above it give way, and
  // "..." stands for every name left out.
  while (cch > 0 && cch + cchShown + 4 + 1 > NAME_PATH_UNITS) {
    DropLastName(pNote->awPath, &cch);
    bCut = 1;
  }
  if (bCut)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut, 3);
  if (!AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, awName, cchName) && !bCut)
    AppendName(pNote->awPath, NAME_PATH_UNITS, &cch, s_awCut, 3);
  return pNote;
}

void AddNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason)
{
  AddNoteBelowPath(nKind, pPath, wszName, WideLength(wszName), nReason);
}

void AddErrorNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason, DWORD dwError)
{
  Note *pNote = AddNoteBelowPath(nKind, pPath, wszName, WideLength(wszName), nReason);

  if (pNote != NULL)
    pNote->dwError = dwError;
}

void AddCountedNoteBelow(int nKind, const NamePath *pPath, const WCHAR *awName, size_t cchName, int nReason)
{
  AddNoteBelowPath(nKind, pPath, awName, cchName, nReason);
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
  pNote = AddNoteBelowPath(nKind, pPath, awShown, cchShown, nReason);
  if (pNote != NULL) {
    pNote->nSubject = NOTE_SUBJECT_VALUE;
    pNote->dwError = dwError;
  }
}

int AnyNotes(void)
{
  return g_cNotes != 0 || g_cNotesLost != 0;
}
