// Where the lines of an unattended run and the usage go: the standard output
// when the program has one, else the console of the command prompt that
// started it. velmora.exe is a GUI program: Windows gives it no console, and
// from a prompt no standard output either unless the line redirects one.
#pragma once

#include "platform.h"

// The standard output when there is one: GetStdHandle's handle, neither NULL
// nor INVALID_HANDLE_VALUE, of type disk, pipe or character device. NULL
// otherwise (a program started from Explorer, or from cmd without a
// redirection). The handle belongs to the process: never close it.
// Wine differs: there the program's standard output is the Unix one it was
// started with, so `wine velmora.exe /?` prints to the terminal, and a
// program started by CreateProcess without STARTF_USESTDHANDLES gets its
// parent's standard output (Windows gives a GUI program none).
HANDLE GetStandardOutput(void);

// Answers of WriteToOutput.
#define OUTPUT_NOWHERE 0    // neither a standard output nor a console: nothing written
#define OUTPUT_WRITTEN 1    // every byte
#define OUTPUT_INCOMPLETE 2  // a write failed or was short

// Writes the cb bytes of pch, text in the ANSI code page with CRLF line ends:
// - to the standard output as it is, byte for byte with one WriteFile, when
//   it is a disk file, a pipe or a character device such as NUL;
// - as UTF-16 with WriteConsoleW when it is a console, so that German text
//   shows right in any console code page (850 of a German prompt among them);
// - else to the console of the parent process: attached with
//   AttachConsole(ATTACH_PARENT_PROCESS), which kernel32 exports from
//   Windows XP on and is looked up (Windows 2000 lacks it and would refuse to
//   load an exe importing it), then CONOUT$ opened for this write, written as
//   above and closed. Once attached, a later write finds the console the
//   same way: as the standard output where the attach made it that (Wine 8.0
//   does; GetStdHandle then answers a console handle of FILE_TYPE_CHAR, which
//   WriteFile would fill with code-page bytes), else through CONOUT$ again.
//   Whether Windows XP sets the standard output so was not seen here; either
//   way every write reaches the console in UTF-16.
// OUTPUT_NOWHERE when there is no console to attach to either (Explorer,
// Windows 2000 without a redirection): the caller may show a box instead.
int WriteToOutput(const char *pch, DWORD cb);
