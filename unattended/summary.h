// /summary:F: where each computer of a shared log stands, read from the
// blocks that many computers, and this and older versions, appended to it.
// Reads F (and the list of /computers:L) and nothing else: no store, no
// service manager, no run mutex, no event.
//
// A block begins at a line beginning "velmora version=" and ends at a line
// beginning "outcome=", each only at a line's start (NULs before it
// skipped): a name inside an older version's line, which wrote blanks
// unescaped, cannot start a block. A block cut by a computer stopped
// mid-write so swallows the next one's first line; its last line, naming
// another computer (computer=), then ends the cut block unfinished and is
// skipped, so no computer's exit code is credited to another. Only the first
// and last lines give fields (computer, time, mode, keep; outcome, exit,
// restart=skipped), so that text in between never passes for an outcome.
// NUL bytes are skipped (a NUL within the words themselves hides that line:
// the middle lines are skimmed for them, not read, skim.h); a first or last
// line longer than LOG_LINE_MAX (runlog.h), or a first line whose values do
// not fit their fields (a keep= longer than LOG_KEEP_LIST_MAX), is skipped.
// Every field is written as the log escapes (AppendEscapedName): a value
// that is not so already (an older version wrote names in the code page) is
// read in this computer's ANSI code page and escaped, so one computer is one
// line whichever version wrote it. A computer stands where its last block of
// /level, /check or a bad command line (exit 87, or mode=usage) left it,
// blocks older than /since:D left out; a 170 (another copy ran) keeps that
// standing and adds "last=busy time=T"; /export and /summary blocks say
// nothing of it. A block without its last line that another block follows is
// "unfinished"; one still open at the end of what was read may be being
// written and is left out. Per computer, in the order of their names (ASCII
// case ignored):
//   computer=C time=T mode=M outcome=W exit=N [keep=K] [last=busy time=T]
//   computer=C time=T mode=M outcome=unfinished [keep=K] [last=busy time=T]
//   computer=C outcome=missing [last=busy time=T]
// W the category of the last line (standing.h): good (0), restart (3010,
// 1641), not-holding (restart=skipped), differs (3), partial (1), none (2),
// refused (5), unsupported and with-error (by the outcome word), usage (87),
// other (any other, or a last line without a number, then "exit=?"); missing
// for a computer of /computers:L without a block. Then one last line:
//   total computers=N good= restart= not-holding= differs= partial= none=
//     refused= unsupported= with-error= usage= unfinished= other= missing=
//     unlisted= busy= skipped= lost=
// unlisted: computers of F that L does not name (0 without L); busy: those
// whose latest block is 170; skipped: lines outside every block, first and
// last lines too long to be taken, last lines of another computer, names of
// L too long to be one; lost: computers past SUMMARY_COMPUTERS_MAX, counted
// by a hash of the name (two such names can, rarely, count once).
#pragma once

#include "cmdline.h"
#include "platform.h"

#define SUMMARY_COMPUTERS_MAX 65536
// The most lines of the block appended to /log:G, its first and last line
// counted; the computers past it are left out there and counted in a line
// "cut omitted=N". The standard output has no such limit.
#define SUMMARY_LOG_LINES_MAX 65536
// The most different keep= lists and with= names told apart, together; a
// computer's list or name past them is written "keep=?", "with=?".
#define SUMMARY_KEEP_LISTS_MAX 4096

// Summarizes the log pCommandLine->wszSummary (made full first; a device or
// a folder is refused) up to the size it had when it was opened, opened for
// reading with every sharing mode, read in pieces; with wszComputers the
// list of the fleet first (the same rules), with wszCsv the sheet (replaced
// whole; a path /out could not take is refused before anything is read).
// The lines go to the standard output; with pwszLog (the full path of /log:G,
// else NULL) also as one block (mode=summary), appended with one WriteFile
// to G, which is opened only then. EXIT_COMPLETE when every computer is good
// and none was lost or missing, EXIT_PARTIAL when not or when the block did
// not reach G whole (the standard output then ends "log=unavailable
// error=E", "log=refused" or "log=failed error=E"), EXIT_LOG_FAILED when F
// or L cannot be opened or read, EXIT_OUT_FAILED when the sheet's path is
// refused (nothing but that line is written, on the standard output and to
// G) or the sheet could not be written ("csv=unavailable ...").
int SummarizeLog(const CommandLine *pCommandLine, LPCWSTR pwszLog);
