// What a note of a run is, and how it reads: the box shows its path in the
// ANSI code page, the log in the one escaping of text.h. A note keeps its key
// or value path as the registry spells it, in UTF-16, name by name, so that a
// "\" inside a name never reads as a separator. The store collects the notes
// (notes.h); this is only their text.
#pragma once

#include <stddef.h>

#include "platform.h"
#include "text.h"

// A path: names, each ended by a zero, the last followed by a second zero.
// A path that does not fit ends in the name "..." (and, for the key a note is
// about, that key's own name after it). A zero unit inside a name (which the
// registry allows and no zero-ended call can name) is kept as
// NOTE_ESCAPE_UNIT followed by '0', and NOTE_ESCAPE_UNIT itself as two of
// it: the log then writes the one as \u0000 and the other as \u2400, never
// the same text for two names.
#define NAME_PATH_UNITS 1024
#define NOTE_ESCAPE_UNIT 0x2400  // SYMBOL FOR NULL, which the box shows for a zero unit

struct Note {
  int nKind;                      // what happened, as its maker numbers it
  int nReason;                    // why, as its maker numbers it; indexes the box's suffixes
  DWORD dwError;                  // the error of the call that failed; 0 for none
  int nSubject;                   // NOTE_SUBJECT_*
  WCHAR awPath[NAME_PATH_UNITS];  // a path as above; empty for a name that could not be read
};
// What a note's path names: a key; a value, its name the path's last; a
// value whose name could not be read, the path its key's.
#define NOTE_SUBJECT_KEY 0
#define NOTE_SUBJECT_VALUE 1
#define NOTE_SUBJECT_VALUE_UNREAD 2

// Takes the last name off the path of *pcch units in aw (the final zero not
// counted), leaving its second zero behind the name before.
void DropLastName(WCHAR *aw, size_t *pcch);

// The note's path for a message box: each name in the ANSI code page,
// converted without best fit (a zero unit as U+2400); a name the code page cannot carry (or none)
// shows as szUnrepresentable. Names joined by "\", cut to cb; a value's
// name follows its key's path after ": ".
void FormatNoteForBox(const Note *pNote, const char *szUnrepresentable, char *sz, size_t cb);
// The note's path for the log, ASCII only: each name escaped as every name
// of a report line is (AppendEscapedName of text.h: a blank, "=", a "\"
// inside a name and all but printable ASCII as \uXXXX); "?" for a name that
// could not be read. Names joined by "\"; a path that does not fit ends in "...".
// A value's name follows its key's path after " value=".
void FormatNoteForLog(const Note *pNote, char *sz, size_t cb);

#define NOTE_LIST_SIZE 512  // the box's list of one kind

// The box's list of those of the cNotes notes of aNotes that are of nKind:
// each path followed by the suffix of its reason (aszSuffixes[nReason], may
// be NULL), in the one list format; cNotesLost, the notes that were not kept,
// show as a last "..." behind a list that names any.
void ComposeNoteList(const Note *aNotes, int cNotes, int cNotesLost, int nKind, const char *const *aszSuffixes,
                     const char *szUnrepresentable, char *szList, size_t cbList);

// Appends szName to the list szList of cbList bytes: ", " between names, and
// ", ..." ("..." alone for the first) instead of a name that would leave no
// room for it behind; *pbFull is then set and nothing more is added until the
// caller clears it with the list. The one list format of every report.
void AppendListName(char *szList, size_t cbList, int *pbFull, const char *szName);
