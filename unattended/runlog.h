// The report channel of an unattended run: the log file named by /log:F and
// the standard output (or the prompt's console: console.h). One run is one
// block of text in g_szRunBlock (ANSI code page, CRLF line ends), written with
// a single WriteFile to the log and to a standard output: runs of many
// computers appending to one shared log file then never interleave their lines.
//
// The block, one item a line, numbers as numbers:
//   velmora version=1.0.0.1 computer=WS01 windows=5.1.2600 sp=3 mode=level:2 time=2026-12-22T16:53:03
//   DHCP before=2 target=3 written
//   Spooler before=3 target=3 unchanged
//   Nla before=4 target=3 failed error=1072
//   ALG absent
//   any free line, as given
//   cut omitted=17
//   outcome=partial exit=1
// The first line: windows= is major.minor.build, sp= the service pack's
// number (both "?" when Windows does not say; computer=? likewise), mode= the
// command line's mode as typed without its slash (level:D, check, check:D,
// export:D, and usage for a rejected line), time= the local time. Every name
// in a line (a service, the computer, a key) is escaped by AppendEscapedName
// (text.h), so that it stays one word and brings no "x=" word of its own. A service line names the service, the
// start type it had (left out when it could not be read), the target and what
// happened: written, unchanged (it had the target already), absent (no such
// service), failed error=N (the Windows error). "cut omitted=N" appears only
// when N lines did not fit; the last line, the outcome in a word and the exit
// code, is always there.
#pragma once

#include "console.h"
#include "platform.h"
#include "table.h"
#include "values.h"

#define RUN_BLOCK_SIZE 8192
// The longest kept list a line can name: every service of the policy table,
// each escaped (AppendEscapedText), a "," between them; 678 bytes for the 75
// names the table has now, a unit test holds the table to this bound.
#define LOG_KEEP_LIST_MAX 768
// The longest template name a first line gives after with=: the file's name
// without its folder, escaped (60 units that are not printable ASCII fit);
// a longer one is written "with=?".
#define LOG_WITH_NAME_MAX 360
// The longest line of the log, its CRLF not counted: one bound for every
// line of every block, /summary's too, and what /summary reads of a first or
// last line. Each kind's longest, from the table, path and name limits:
//   the first line: "velmora version=" and the version (at most 23), the
//     computer (" computer=" and 15 units, escaped 6 bytes each), " windows="
//     and three numbers (at most 10, 10 and 5 digits), " sp=" and 6 digits,
//     " mode=summary", " time=" and 19, " keep=" and LOG_KEEP_LIST_MAX:
//     997; with a template's name beside it (" with=" and LOG_WITH_NAME_MAX,
//     " with-lines=" and 4 digits): 1379
//   a service line, kept or not: a name of SERVICE_NAME_MAX units escaped
//     (1530) and " kept before=N target=N failed error=N": 1595; an export
//     line: the name, " mode=N left-out: " and a reason (at most 64),
//     " error=N": 1638
//   a note line: its kind (14), its path as the log writes it (at most
//     543 bytes, unattended.cpp's NOTE_LINE_SIZE: names that do not fit are left out whole, "..."
//     standing for them), " reason=" and a word, " error=N": 595; the list
//     of values that are no records: at most LOG_LINE_MAX, "..." standing
//     for the names that do not fit
//   "stored-level=none stored-keep=" and the kept list: 798; "stored-with: "
//     and the services of a template, each a name of the table as /keep's
//     are (a later change adds it): 781
//   a usage error: "usage-error: ", 64 units escaped, "..." and a reason: 423
//   the last line: at most 254 (runlog.cpp keeps that room for it)
//   /summary's line of a computer: "computer=" and 95, " time=" and 31,
//     " mode=" and 31, " outcome=unfinished", " exit=" and 10, " keep=" and
//     LOG_KEEP_LIST_MAX, " with=" and LOG_WITH_NAME_MAX: 1353
// A line that would pass it is cut there; none of the lines above can.
#define LOG_LINE_MAX 4095
// How a block's first and last line begin, and nothing else does.
#define LOG_FIRST_LINE_BEGINS "velmora version="
#define LOG_LAST_LINE_BEGINS "outcome="
extern char g_szRunBlock[RUN_BLOCK_SIZE];  // the block composed so far, zero-terminated

// A sharing violation (another computer appending right now) is retried every
// LOG_RETRY_STEP_MS for LOG_RETRY_MS by the tick count.
#define LOG_RETRY_MS 10000
#define LOG_RETRY_STEP_MS 250

// Writes cb bytes with one WriteFile. 1 when all of them were written.
int WriteToHandle(HANDLE hFile, const char *pch, DWORD cb);

// Opens pwszPath (UTF-16) for appending (created when missing, never
// truncated), shared for reading and writing. Retries a sharing violation as
// above; any other failure gives up at once. The handle, which the caller
// closes, or NULL after giving up, with the last error of the final attempt.
// Reads and changes nothing else, so a run calls it before anything else.
HANDLE OpenRunLog(LPCWSTR pwszPath);

// Empties the block and writes its first line for mode nMode (MODE_LEVEL,
// MODE_CHECK, MODE_EXPORT or MODE_SUMMARY of modes.h) and nLevel (LEVEL_NOT_GIVEN for
// /check alone); with services kept (pKeep not NULL, not empty) it ends
// " keep=A,B" in the order given. The computer and the mode are kept for the
// last line.
void StartRunBlock(int nMode, int nLevel, const KeepList *pKeep);
// The same with szWith (NULL: none) after keep=: " with=FILE with-lines=N"
// of a run joined to a template, its name escaped already.
void StartRunBlockWith(int nMode, int nLevel, const KeepList *pKeep, const char *szWith);
// Appends the names of *pKeep separated by ",", each escaped as every name
// of a line is (AppendEscapedText), in the order they stand, each whole with
// its "," or not at all: a list that does not fit ends after the last name
// that does, never with a cut name or an empty entry. 1 when every name was
// appended (always, for cbLine of LOG_KEEP_LIST_MAX + 1 bytes left).
int AppendKeepNames(char *szLine, size_t cbLine, const KeepList *pKeep);

// What happened to a service.
#define SERVICE_LINE_WRITTEN 0
#define SERVICE_LINE_UNCHANGED 1
#define SERVICE_LINE_ABSENT 2
#define SERVICE_LINE_FAILED 3
#define SERVICE_LINE_DIFFERS 4  // a check: it has another start type than the target
#define SERVICE_LINE_MATCHES 5  // a check: it has the target
#define SERVICE_LINE_EXPORTED 6  // an export: its line is in the template
#define SERVICE_LINE_LEFT_OUT 7  // an export: left out of the template
#define SERVICE_LINE_NOT_IN_LEVEL 8  // kept: this level and edition do not set it
#define SERVICE_LINE_NOT_EXPORTED 9  // kept: it gets no line in the template

// Appends a service line; dwError is written for SERVICE_LINE_FAILED only,
// dwBefore (unless NO_START_TYPE: it could not be read) and dwTarget for
// every result but SERVICE_LINE_ABSENT. Names
// longer than 255 characters are cut.
void AppendServiceLine(const char *szService, DWORD dwBefore, DWORD dwTarget, int nResult, DWORD dwError);
// The same for a service the run keeps, "Name kept" and then as above (the
// target, its record, left out when NO_START_TYPE: it has none), or
// "Name kept not-in-level", "Name kept not-exported"; an absent one is
// "Name absent" as any other.
void AppendKeptLine(const char *szService, DWORD dwBefore, DWORD dwTarget, int nResult, DWORD dwError);
// The line of either with szRole after the name (" kept", " with-removed",
// or "") and szEnd at its end (" with": the template set its target; or "").
void AppendTaggedLine(const char *szService, const char *szRole, DWORD dwBefore, DWORD dwTarget, int nResult,
                      DWORD dwError, const char *szEnd);
// "Name kept not-in-level" for each service of *pKeep that a run of nLevel on
// nEdition does not set: said, since the run's walk never meets it.
void AppendKeptOutsideLevel(int nLevel, int nEdition, const KeepList *pKeep);

// Appends an export's service line, "Name mode=N exported" or, for
// SERVICE_LINE_LEFT_OUT, "Name mode=N left-out: WHY" with " error=E" after
// it when dwError is not 0; an absent service takes AppendServiceLine's
// line. Names are cut as there.
void AppendExportLine(const char *szService, DWORD dwMode, int nResult, const char *szWhy, DWORD dwError);

// Appends szText as one line (at most LOG_LINE_MAX characters): the program's own
// words, with every name in it escaped already (AppendEscapedName, text.h;
// nothing else escapes here). A CR or LF in it becomes a blank, so that every
// item stays one line whatever a caller passes.
void AppendFreeLine(const char *szText);

// Appends szText followed by dwNumber in decimal as one line ("error=5").
void AppendNumberLine(const char *szText, DWORD dwNumber);

// Adds " WORD" to the last line of the block being composed, after its
// computer and mode: the word /summary reads a run's standing from when the
// outcome and the exit code alone do not tell it ("restart=skipped": the
// start types Windows was restarted for did not hold). At most 31 bytes of
// words a block.
void AppendLastLineWord(const char *szWord);

// Ends the block: the cut line when lines were left out, then the last line
// "outcome=WORD exit=N computer=C mode=M [WORDS]" with szOutcome (a word, at most 31
// characters), dwExitCode and the first line's computer and mode, so that a
// search of a shared log for "outcome=" says whose each is. Once a block.
void EndRunBlock(const char *szOutcome, DWORD dwExitCode);

// What became of the block on its way to the log (AppendBlockToLog).
#define LOG_WRITTEN 0
#define LOG_UNAVAILABLE 1  // it could not be opened: error=E
#define LOG_REFUSED 2      // it opened as no file on a disk (a pipe, a device)
#define LOG_FAILED 3       // it was not written whole: error=E

// After a report the log lost (LOG_UNAVAILABLE, LOG_REFUSED, LOG_FAILED):
// writes the ended block's end again, the last line then ending
// " log=unavailable error=E", " log=refused" or " log=failed error=E", for the
// standard output to tell what the log lost.
void EndRunBlockLogLost(const char *szOutcome, DWORD dwExitCode, int nLog, DWORD dwLogError);

// Opens the log pwszPath as OpenRunLog does (waiting out another computer's
// write), writes the cb bytes of pch with one WriteFile and closes it: LOG_*,
// with *pdwError the Windows error where the answer names one. A handle that
// is no file on a disk (a name the path rules let through can still open a
// pipe, as \\server\pipe\x does) gets nothing.
int AppendToLog(LPCWSTR pwszPath, const char *pch, DWORD cb, DWORD *pdwError);
// AppendToLog of the block.
int AppendBlockToLog(LPCWSTR pwszPath, DWORD *pdwError);
// Appends to szLine what the log lost (LOG_UNAVAILABLE, LOG_REFUSED,
// LOG_FAILED): "log=unavailable error=E", "log=refused" or "log=failed error=E".
void AppendLogLost(char *szLine, size_t cbLine, int nLog, DWORD dwLogError);

// Ends the block with szOutcome and nExitCode and writes it: to the log
// pwszLog (a full path MakeFilePath took; NULL: none) first, then as one
// event (ReportBlockEvent, events.h: none unless the run asked for one), then
// to the standard output. A report the log lost is no success: 0 and 3010
// become 1, every other code stays, and the last line says why; an event
// that could not be reported ends the standard output's last line
// " event=unavailable error=N" and changes no exit code. The exit code.
int FinishRunBlock(LPCWSTR pwszLog, const char *szOutcome, int nExitCode);

// Writes the block with one WriteFile to hLog (unless NULL) and to the
// standard output or the console (WriteToOutput, when there is either). 1
// when every write was complete.
int WriteRunBlock(HANDLE hLog);
