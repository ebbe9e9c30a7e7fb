#include "notes.h"

#include <string.h>

#include "language.h"
#include "resource.h"
#include "values.h"

#define UNREADABLE_NAME_SIZE 64

char g_aszNotes[NOTE_KINDS][NOTE_LIST_SIZE];
static char s_szUnreadableName[UNREADABLE_NAME_SIZE];

static const char s_szSeparator[] = ", ";
static const char s_szMore[] = ", ...";
static const char s_szMoreAlone[] = "...";  // for a list whose first name does not fit
static int s_abNotesFull[NOTE_KINDS];

void ClearNotes(void)
{
  int nKind;

  for (nKind = 0; nKind < NOTE_KINDS; nKind++) {
    g_aszNotes[nKind][0] = '\0';
    s_abNotesFull[nKind] = 0;
  }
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

void AddNote(int nKind, const char *szName, const char *szSuffix)
{
  char szEntry[NOTE_LIST_SIZE];

  strncpy(szEntry, szName, sizeof(szEntry) - 1);
  szEntry[sizeof(szEntry) - 1] = '\0';
  if (szSuffix != NULL)
    strncat(szEntry, szSuffix, sizeof(szEntry) - 1 - strlen(szEntry));
  AppendListName(g_aszNotes[nKind], NOTE_LIST_SIZE, &s_abNotesFull[nKind], szEntry);
}

int AnyNotes(void)
{
  int nKind;

  for (nKind = 0; nKind < NOTE_KINDS; nKind++) {
    if (g_aszNotes[nKind][0])
      return 1;
  }
  return 0;
}

const char *UnreadableName(void)
{
  if (s_szUnreadableName[0] == '\0')
    LoadProgramString(IDS_NAME_UNREADABLE, s_szUnreadableName, UNREADABLE_NAME_SIZE);
  return s_szUnreadableName;
}
