// The file-path rules of /log, /out and /summary: which paths may be a
// file's. A device would take the report or the template anywhere but into
// a file (a serial port, a disk's sectors), a folder is none, and a
// read-only file is none to replace.
#pragma once

#include <stddef.h>

#include "platform.h"

// Answers of MakeFilePath.
#define PATH_FILE 0       // *pwszFull is the full path of a file or of none yet
#define PATH_DEVICE 1     // the full path names a device, not a file
#define PATH_FOLDER 2     // an existing folder
#define PATH_FAILED 3     // no full path: *pdwError says why
#define PATH_READ_ONLY 4  // an existing read-only file (only with bReplaced)
// Makes pwszGiven full (GetFullPathNameW) into pwszFull, MAX_PATH units. A
// full path beginning \\.\ or \\?\ is a device or a name that bypasses the
// file system's rules: every DOS device name (NUL, AUX, CON, PRN, COM1-9,
// LPT1-9) in any folder and with any extension becomes one, as do
// \\.\PhysicalDrive0, \\.\C: and pipes. An existing folder is refused
// (GetFileAttributesW), and with bReplaced (a file replaced whole, as /out's)
// a read-only file too: Windows would refuse to move the new one over it
// (Wine's MoveFileExW replaces it), so both refuse it before anything is
// written. Opens and changes nothing.
int MakeFilePath(LPCWSTR pwszGiven, int bReplaced, WCHAR *pwszFull, DWORD *pdwError);

// MakeFilePath of pwszPath (MAX_PATH units) into pwszPath itself: made full
// in place for PATH_FILE, left as given for every other answer. PATH_*.
int TakeFullPath(WCHAR *pwszPath, int bReplaced, DWORD *pdwError);

// Appends to szLine why a path is no file's, for each PATH_* but PATH_FILE:
// "unavailable error=E", "refused: a device, not a file", "refused: a folder,
// not a file", "refused: read-only".
void AppendPathRefusal(char *szLine, size_t cbLine, int nPath, DWORD dwError);
