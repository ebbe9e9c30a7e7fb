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

// 1 when the full paths pwszA and pwszB (MakeFilePath's, MAX_PATH units) name
// one file. When both files exist (each opened with no data access and every
// sharing mode, so that nobody's work is held up and nothing is read) and
// GetFileInformationByHandle gives both a file index that is not 0: the same
// volume serial and index, which sees through every second name of a file (a
// hard link, a share's path of a local file, a short 8.3 name, a \\?\ path).
// Otherwise the names: the long path (GetLongPathNameW) of the folder, or of
// the whole path where the file exists, and the last name, compared whole
// with case ignored (CharUpperBuffW, as the file systems fold names). Opens
// nothing it does not close; changes nothing.
int IsSameFile(LPCWSTR pwszA, LPCWSTR pwszB);

// A switch that names a file, and its path as the command line gave it ("":
// not given).
#define FILE_SWITCHES_MAX 8
struct FileSwitch {
  const char *szSwitch;  // "/out", "/log", "/summary"
  LPCWSTR pwszPath;
};
// The first pair of the cSwitches (at most FILE_SWITCHES_MAX) switches of aSwitches whose paths, each
// made full (MakeFilePath; one that cannot be a file's is skipped, its own
// refusal says why), name one file (IsSameFile): 1 with *piFirst < *piSecond
// their indexes; 0 when no two name one file.
int FindFileNamedTwice(const FileSwitch *aSwitches, int cSwitches, int *piFirst, int *piSecond);

// A new empty file beside the full path pwszPath (GetTempFileNameW in its
// folder, prefix "vel"), its name in wszTemp of MAX_PATH units: what a file
// replaced whole is written to before it is moved over the old one, so that
// a failed write leaves the old one as it was. 0 when pwszPath has no folder
// or none can be made there.
int MakeFileBeside(LPCWSTR pwszPath, WCHAR *wszTemp);
