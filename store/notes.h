// The names a run's report gives beside its services: what the store walks
// left undone or did on their own (a link removed, a key not copied). Each
// kind is one list of names separated by ", ", bounded, ending in ", ..."
// when the next name would not fit. Whether a note leaves a run incomplete is
// told by the result of the call that made it, not here.
#pragma once

#include <stddef.h>

#define NOTE_VALUE_NOT_RESTORED 0  // a REG_DWORD under Backup that is no record, or unreadable
#define NOTE_KEY_NOT_COPIED 1      // a snapshot key left out: a link, a budget reached, an unreadable name
#define NOTE_KEY_NOT_DELETED 2     // a key of the backup that stayed
#define NOTE_LINK_REMOVED 3        // a link found in the store and removed (its target untouched)
#define NOTE_LINK_LEFT 4           // a link in the store that could not be removed
#define NOTE_KINDS 5

#define NOTE_LIST_SIZE 512
extern char g_aszNotes[NOTE_KINDS][NOTE_LIST_SIZE];

// Empties every list.
void ClearNotes(void);
// Adds szName, followed by szSuffix (may be NULL), to the list of nKind.
void AddNote(int nKind, const char *szName, const char *szSuffix);
// 1 when any list holds a name.
int AnyNotes(void);

// Appends szName to the list szList of cbList bytes: ", " between names, and
// ", ..." ("..." alone for the first) instead of a name that would leave no
// room for it behind; *pbFull is then set and nothing more is added until the
// caller clears it with the list. The one list format of every report.
void AppendListName(char *szList, size_t cbList, int *pbFull, const char *szName);

// The words shown for a name the ANSI calls cannot carry: characters outside
// the code page come back as look-alikes that no key or value has.
const char *UnreadableName(void);
