// The names a run's report gives beside its services: what the store walks
// left undone or did on their own (a link removed, a key not copied),
// collected here as the walks go; what a note is and how the box and the log
// render it is notetext.h's. Whether a note leaves a run incomplete is told
// by the result of the call that made it, not here.
#pragma once

#include <stddef.h>

#include "notetext.h"
#include "platform.h"

#define NOTE_VALUE_NOT_RESTORED 0  // a REG_DWORD under Backup that is no record, or unreadable
#define NOTE_KEY_NOT_COPIED 1      // a snapshot key or value left out, and why
#define NOTE_KEY_NOT_DELETED 2     // a key of the backup that stayed
#define NOTE_LINK_REMOVED 3        // a link found in the store and removed (its target untouched)
#define NOTE_LINK_LEFT 4           // a link in the store that could not be removed
#define NOTE_KINDS 5

// Why, where a kind has more than one reason.
#define NOTE_REASON_NONE 0
#define NOTE_REASON_LINK 1           // not copied: a link, not followed
#define NOTE_REASON_BUDGET 2         // not copied: the source's budget of keys or data was reached
#define NOTE_REASON_DEPTH 3          // not copied: keys below COPY_DEPTH_MAX were left
#define NOTE_REASON_NOT_A_RECORD 4   // not restored: another type, size, number or name
#define NOTE_REASON_NAME_TOO_LONG 5  // the name does not fit the name buffer
#define NOTE_REASON_UNREADABLE 6     // not copied: it could not be read (or told from a link)
#define NOTE_REASON_DENIED 7         // not copied: it refused to be opened (access denied)
#define NOTE_REASON_UNWRITABLE 8     // not copied: its copy could not be opened, made or written
#define NOTE_REASON_BAD_NAME 9       // its name holds a zero unit, so no call can name it whole
#define NOTE_REASON_OLD_COPY_KEPT 10 // not copied: the snapshot of an earlier run could not be deleted whole
#define NOTE_REASON_CHANGING 11      // not copied as one moment: the key changed at every attempt
#define NOTE_REASONS 12

// A path being walked, in the form of a note's path (notetext.h).
struct NamePath {
  WCHAR aw[NAME_PATH_UNITS];
  size_t cch;   // units used, the final zero not counted
  int cLost;    // names pushed that did not fit
};

// Starts pPath with szRoot ("HKLM") and the names of szPath, a path of the
// program's own in the ANSI code page ("SOFTWARE\Microsoft\Ole"; may be "").
void StartNamePath(NamePath *pPath, const char *szRoot, const char *szPath);
// Adds one name as the registry handed it back (any "\" in it is part of it);
// returns the mark PopName takes to remove it again. Pushes and pops nest.
size_t PushName(NamePath *pPath, LPCWSTR wszName);
// The same for a name of cchName units as counted, zero units among them
// kept (notetext.h), so that the log names the key as the registry holds it.
size_t PushCountedName(NamePath *pPath, const WCHAR *awName, size_t cchName);
void PopName(NamePath *pPath, size_t nMark);

#define NOTES_MAX 64
// The notes of the run so far, in the order made; g_cNotesLost counts those
// that did not fit behind NOTES_MAX.
extern Note g_aNotes[NOTES_MAX];
extern int g_cNotes;
extern int g_cNotesLost;

// Forgets every note.
void ClearNotes(void);
// How many notes there are (and were lost), and back to that: a reading
// taken again drops what the first reading noted.
struct NoteMark {
  int cNotes;
  int cLost;
};
NoteMark MarkNotes(void);
void DropNotesSince(NoteMark mark);
// Notes pPath (NULL: a name that could not be read) with its kind and reason.
void AddNote(int nKind, const NamePath *pPath, int nReason);
// As AddNote, for the key wszName below pPath, which pPath may have lost.
void AddNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason);
// As AddNoteBelow, with the error of the call that failed.
void AddErrorNoteBelow(int nKind, const NamePath *pPath, LPCWSTR wszName, int nReason, DWORD dwError);
// The same for a key name of cchName units as counted, zero units among them.
void AddCountedNoteBelow(int nKind, const NamePath *pPath, const WCHAR *awName, size_t cchName, int nReason);
// As AddNote, with the error of the call that failed.
void AddErrorNote(int nKind, const NamePath *pPath, int nReason, DWORD dwError);
// Notes the value of the key pPath whose name is the cchName units of
// awName, as counted (zero units among them kept; NULL or 0 units: a name
// that could not be read). A name longer than NOTE_VALUE_UNITS keeps its
// beginning and its end with "..." between.
#define NOTE_VALUE_UNITS 64
void AddValueNote(int nKind, const NamePath *pPath, const WCHAR *awName, DWORD cchName, int nReason,
                  DWORD dwError);
// 1 when any note was made.
int AnyNotes(void);
