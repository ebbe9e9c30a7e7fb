// /with:F read: a security template's [Service General Setting] lines through
// setupapi's own INF parser, so that F is read as secedit and Group Policy
// read it. setupapi.dll is loaded only here, by LoadLibraryW with the full
// path in GetSystemDirectoryW's folder (it is not among the DLLs Windows
// always takes from there, and the program may run from a share), and its
// functions found by GetProcAddress: the import list holds no setupapi.dll.
// F is outside input that can switch services on: it is trusted as the store
// is (CheckFileTrust, trust.h), and held open without write or delete
// sharing from that check until setupapi has read it.
#pragma once

#include "platform.h"
#include "runlog.h"
#include "with.h"

// Answers of ReadWithFile, with the exit code the run ends with.
#define WITH_FILE_READ 0         // *pPolicy holds F's lines, indexed
#define WITH_FILE_UNAVAILABLE 1  // 4: F cannot be opened, or setupapi cannot be loaded
#define WITH_FILE_REFUSED 2      // 4: no file's path, a device, not an INF, no section, not trusted
#define WITH_FILE_BAD_LINES 3    // 87: lines of F that cannot be taken, each named

// What a read found wrong, for the report.
#define WITH_FAULTS_MAX 64
struct WithFault {
  int nLine;  // the line in F's section, 1 for the first
  char szName[SERVICE_NAME_MAX * 6 + 1];  // escaped as every name of a line, "" when it has none
  int nReason;  // WITH_LINE_*
};
struct WithReading {
  int nAnswer;            // WITH_FILE_*
  char szRefusal[512];    // for UNAVAILABLE and REFUSED: "with=unavailable error=2", "with=refused: ..."
  int cFaults;            // every bad line; the first WITH_FAULTS_MAX are in aFaults
  WithFault aFaults[WITH_FAULTS_MAX];
  // " with=NAME with-lines=N" for the first line: NAME escaped, without its
  // folder, "?" when longer than LOG_WITH_NAME_MAX.
  char szWords[sizeof(" with=") + LOG_WITH_NAME_MAX + sizeof(" with-lines=") + 10];
};

// Reads the template pwszGiven (the command line's /with:F) into *pPolicy,
// and what became of it into *pReading: the path made full and refused as
// /log's is (a device, a folder, too long); F opened to read, sharing only
// reading, and refused unless it is a file on a disk whose descriptor passes
// CheckFileTrust ("with=refused: writable by S-1-1-0", "owned by SID"); a
// UTF-8 byte-order mark refused (setupapi of Windows 2000 and XP reads such a
// file as ANSI, the mark a part of its first line); then SetupOpenInfFileW
// with INF_STYLE_WIN4 (no INF, ERROR_WRONG_INF_STYLE among them: refused),
// and every line of [Service General Setting] (none: refused) as
// "NAME",MODE[,"SDDL"]: a bad name or mode, a name twice or the line past
// WITH_LINES_MAX is a fault, and every fault is named. Changes nothing;
// every handle and the library are released on every path.
void ReadWithFile(LPCWSTR pwszGiven, WithPolicy *pPolicy, WithReading *pReading);
