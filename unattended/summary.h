// /summary:F: where each computer of a shared log stands, read from the
// blocks that many computers, and this and older versions, appended to it.
// Reads F and nothing else: no store, no service manager, no run mutex.
//
// A block begins at a line beginning "velmora version=" (also one glued to
// the end of a cut line, where a computer stopped mid-write) and ends at a
// line beginning "outcome="; only those two lines give its fields (computer,
// time, mode, keep; outcome, exit), so that text in between never passes for
// an outcome. NUL bytes are skipped (inside a block, a NUL within the words
// "velmora version=" or "outcome=" themselves hides that line: the middle
// lines of a block are skimmed for those words, not read); a first or last
// line longer than LOG_LINE_MAX (runlog.h: the longest the program writes),
// or a first line whose keep= is longer than any kept list can be
// (LOG_KEEP_LIST_MAX), is skipped. A computer stands where its last block of /level, /check or a bad
// command line (exit 87, or mode=usage) left it; blocks of 170 (another copy
// ran, and wrote its own block), /export and /summary say nothing of it. A
// block without its last line that another block follows is "unfinished";
// one still open at the end of what was read may be being written and is
// left out. Per computer, in the order of their names (ASCII case ignored):
//   computer=C time=T mode=M outcome=W exit=N [keep=K]
//   computer=C time=T mode=M outcome=unfinished [keep=K]
// W the category of the exit code: good (0, 3010, 1641), differs (3),
// partial (1), none (2), refused (5), usage (87), other (any other, or a
// last line without a number, then "exit=?"). Then one last line:
//   total computers=N good=A differs=B partial=C none=D refused=E usage=F unfinished=G other=H skipped=K lost=L
// skipped: lines outside every block, and first and last lines too long to
// be taken; lost: computers past
// SUMMARY_COMPUTERS_MAX, counted by a hash of the name (two such names can,
// rarely, count once).
#pragma once

#include "platform.h"

#define SUMMARY_COMPUTERS_MAX 65536
// The most lines of the block appended to /log:G, its first and last line
// counted; the computers past it are left out there and counted in a line
// "cut omitted=N". The standard output has no such limit.
#define SUMMARY_LOG_LINES_MAX 65536
// The most different keep= lists told apart; a computer's list past them is
// written "keep=?".
#define SUMMARY_KEEP_LISTS_MAX 4096

// Summarizes the log at pwszPath (made full first; a device or a folder is
// refused) up to the size it had when it was opened, opened for reading with
// every sharing mode, read in pieces. The lines go to the standard output;
// with pwszLog (the full path of /log:G, else NULL) also as one block
// (mode=summary), appended with one WriteFile to G, which is opened only then.
// EXIT_COMPLETE when every computer is good and none was lost, EXIT_PARTIAL
// when not or when the block did not reach G whole (the standard output then
// ends "log=unavailable error=E", "log=refused" or "log=failed error=E"),
// EXIT_LOG_FAILED when F cannot be opened or read (nothing but that is
// written, on the standard output and to G).
int SummarizeLog(LPCWSTR pwszPath, LPCWSTR pwszLog);
