// Bounded text for the reports, the log and the template: every append stops
// at the buffer's end and always leaves it terminated.
#pragma once

#include <stddef.h>

#include "platform.h"

// The longest name of a service: its key's under ...\Services, and a key's
// name holds at most 255 characters. A /keep name longer is refused whole; a
// log line cuts a name to it; a template line takes no more of one.
#define SERVICE_NAME_MAX 255

// Appends szText to the zero-terminated szBuffer of cbBuffer bytes.
void AppendText(char *szBuffer, size_t cbBuffer, const char *szText);

// Appends dwNumber in decimal, with leading zeros to at least cMinDigits.
void AppendDecimal(char *szBuffer, size_t cbBuffer, DWORD dwNumber, int cMinDigits);

// Appends the date of *pst as ISO 8601, "2026-12-22".
void AppendIsoDate(char *szBuffer, size_t cbBuffer, const SYSTEMTIME *pst);

// The one escaping of a name (a key, a value, a service, a computer, a word
// of the command line) in every line a script or a person reads: the log, the
// standard output and the template's comment line. Appends the cchName
// UTF-16 units of pwchName to the zero-terminated sz of cb bytes, '!' to '~'
// as they are but for '=' and '\', every other unit (a blank, a control
// character, anything above '~', a lone surrogate) as \uXXXX. A name is so
// always one word of its line and can bring no "name=" word of its own, and
// the line stays printable ASCII. All or nothing: 0 with sz as it was when the
// whole name does not fit.
int AppendEscapedName(char *sz, size_t cb, LPCWSTR pwchName, size_t cchName);
// The same for a name of the program's own in the ANSI code page (a service of
// the policy table), read as the code page reads it; 0 also when it cannot be.
int AppendEscapedText(char *sz, size_t cb, const char *szName);
// A key path of the program's own in the ANSI code page ("Software\Wirp"):
// each name escaped as above, the '\' between them kept; what does not fit is
// left out whole, name by name.
void AppendEscapedPath(char *sz, size_t cb, const char *szPath);
// The cchPath UTF-16 units of a file's path: each name escaped as above, every
// '\' kept (a file's name holds none, so each one is a separator), as a
// usage-error line shows a path. What does not fit is left out whole, name by
// name; 0 then.
int AppendEscapedFilePath(char *sz, size_t cb, LPCWSTR pwchPath, size_t cchPath);
// The computer's name (GetComputerNameW) escaped as above, "?" when Windows
// does not tell it.
void AppendComputerName(char *sz, size_t cb);

// ch with an ASCII lower-case letter made upper-case, every other unit as it
// is: how the service manager compares the table's names, and how a shared
// log's computer names meet whatever their case. Inline: /summary folds
// every byte of a computer's name once a block.
inline unsigned FoldAscii(unsigned ch)
{
  return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
}
// The one ASCII case-insensitive comparison of names, unit by unit through
// FoldAscii, whole names only: switch and service names are ASCII, and a name
// of other letters (fullwidth ones, say) is never one of them, whatever the
// code page would make of it. -1, 0 or 1 as szA sorts before, with or after
// szB.
int CompareAsciiNoCase(const char *szA, const char *szB);
// 1 when szA and szB are one name, ASCII case ignored; else 0.
int EqualAsciiNoCase(const char *szA, const char *szB);
// 1 when the cchName UTF-16 units of pwchName (no zero needed) are szKnown,
// ASCII case ignored; else 0.
int EqualWideAsciiNoCase(const WCHAR *pwchName, size_t cchName, const char *szKnown);

// The units of the zero-ended wsz, its zero not counted.
size_t WideLength(LPCWSTR wsz);
