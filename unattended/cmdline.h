// The command line of unattended runs, for startup scripts and many computers:
//   velmora.exe                                 the dialogs
//   velmora.exe /level:D [/restart] [/keep:NAMES] [/with:T] [/anyedition] [/noevent] [/log:F]
//   velmora.exe /check[:D] [/keep:NAMES] [/with:T] [/anyedition] [/noevent] [/log:F]
//   velmora.exe /export:D /out:F [/keep:NAMES] [/with:T] [/noacl] [/noevent] [/log:F]
//   velmora.exe /summary:F [/computers:L] [/since:YYYY-MM-DD] [/csv:G] [/log:G]
//   velmora.exe /?
// The arguments are the UTF-16 command line split as msvcrt splits it
// (quotes removed, /log:"C:\a b\v.log" is one). Switch names are ASCII and
// ignore case, and '-' stands for '/'; no other character stands for either
// (a fullwidth solidus U+FF0F is no '/'). D is one ASCII character, 0, 1 or 2.
// F is not empty and shorter than MAX_PATH UTF-16 units; it stays UTF-16
// (U+FF3C is a character of the name, no '\\'). /? stands alone; /restart
// goes only with /level; /level, /check and /export exclude each other; /out
// goes with /export and /export with /out; no switch comes twice. /keep
// goes with /level, /check and /export of level 1 or 2 only (not with D 0,
// nor with /check without D): NAMES are services of the policy table (any
// level, any edition, ASCII case ignored), separated by commas, no blanks,
// none twice, at least one. /with:T (a security template's path, a path as
// F) goes where /keep goes. /noacl goes with /export only, /anyedition with
// /level and /check only. /noevent goes with /level, /check and /export.
// /summary goes with no switch but /log, /computers, /since and /csv, and
// those three with /summary only; /since takes a day YYYY-MM-DD (ASCII
// digits, month 01-12, day 01-31). Anything else is rejected.
#pragma once

#include "exitcodes.h"
#include "modes.h"
#include "paths.h"
#include "platform.h"
#include "table.h"

// StartFromCommandLine's answers when the dialogs, or an unattended mode of
// its command line, are to follow.
#define CONTINUE_WITH_DIALOGS (-1)
#define CONTINUE_UNATTENDED (-2)

// Why a command line was rejected: the first rule that failed, in the
// parser's order, and the word it refused (an argument as given, or a /keep
// name within one).
#define USAGE_UNKNOWN_SWITCH 0   // no switch, an unknown one, a look-alike of one
#define USAGE_TWICE 1            // a switch given again
#define USAGE_BAD_VALUE 2        // a value the switch does not take
#define USAGE_MISSING_VALUE 3    // no value, or an empty one, where one must be
#define USAGE_UNKNOWN_SERVICE 4  // a /keep name the table lacks, empty or repeated
#define USAGE_TOO_LONG 5         // a path of MAX_PATH units or more
#define USAGE_NOT_WITH_MODE 6    // a switch that does not go with the mode
#define USAGE_MISSING_MODE 7     // none of /level, /check and /export
#define USAGE_TWO_MODES 8        // the second of them
#define USAGE_MISSING_OUT 9      // /export without /out, or /out without /export
struct UsageError {
  int nReason;             // USAGE_*
  const WCHAR *pwchToken;  // into the arguments
  size_t cchToken;
};

struct CommandLine {
  int nMode;              // MODE_*
  int nLevel;             // 0..2, or LEVEL_NOT_GIVEN
  int bRestart;           // /restart
  WCHAR wszLog[MAX_PATH];  // /log:F, or "" without it
  WCHAR wszOut[MAX_PATH];  // /out:F, or "" without it
  WCHAR wszSummary[MAX_PATH];  // /summary:F, or "" without it
  WCHAR wszWith[MAX_PATH];     // /with:T, or "" without it
  WCHAR wszComputers[MAX_PATH];  // /computers:L, or "" without it
  WCHAR wszCsv[MAX_PATH];  // /csv:G, or "" without it
  char szSince[11];        // /since: "YYYY-MM-DD", or "" without it
  int bNoEvent;            // /noevent: no event reported, no source registered
  KeepList keep;           // /keep: the table's spellings in the order given; none without it
  int bNoAcl;              // /noacl: the template sets start modes alone
  int bAnyEdition;         // /anyedition: /level goes on where the edition is not supported
  UsageError refused;      // why, when the line was rejected
};

// The switches of *pCommandLine that name a file, each with its path ("" when
// not given), into aSwitches (FILE_SWITCHES_MAX of them), in the order their
// pairs are compared (FindFileNamedTwice): /out, /log, /summary, /computers,
// /csv. A switch that
// names a file joins here, so that no two of them ever name one. The count.
int ListFileSwitches(const CommandLine *pCommandLine, FileSwitch *aSwitches);

// Parses argv[1] to argv[argc - 1] into *pCommandLine, writing every field.
// 1 when the command line is valid; 0 when it is rejected, with refused
// saying why and every other field unspecified. Touches nothing but
// *pCommandLine.
int ParseCommandLine(int argc, const WCHAR *const *argv, CommandLine *pCommandLine);

// The most arguments SplitCommandLine hands out, the program's name counted:
// more than any valid line has.
#define ARGS_MAX 16
// Splits a command line as msvcrt.dll splits it for main: the program's name
// ends at the next '"' when it begins with one, else at a blank or tab; then
// arguments are separated by blanks and tabs outside quotes, 2N backslashes
// before a '"' give N and the '"' opens or closes a quoted part, 2N+1 give N
// and a literal '"', backslashes before anything else stand for themselves,
// and "" inside a quoted part gives a literal '"' and closes the part.
// Writes the arguments' text to one process-wide buffer and a pointer to
// each into apwszArgv (then NULL). The count, argv[0] included; -1 when there
// are more than cArgvMax - 1 arguments, apwszArgv then holding (and NULL
// ending) the first cArgvMax - 2.
int SplitCommandLine(LPCWSTR pwszLine, const WCHAR **apwszArgv, int cArgvMax);

// Shows the usage (CRLF line ends, in one piece) where WriteToOutput
// (console.h) finds a standard output or a console, else in a message box
// titled g_szCaption with the information icon.
void ShowUsage(void);

// Reads GetCommandLineW, split as above, into *pCommandLine and deals with
// what needs no run: /? shows the usage and answers 0; a rejected command
// line (too many arguments among them) writes a block (mode=usage, a line
// "usage-error: TOKEN reason=WORD", outcome=usage-error) to the first /log:F
// of the line when that switch is well formed and F may be a file's path,
// and to the standard output or console, then the usage there (no box), and answers
// EXIT_BAD_COMMAND_LINE, whatever became of the log;
// the unattended modes answer CONTINUE_UNATTENDED; no arguments answer
// CONTINUE_WITH_DIALOGS. Reads nothing from the
// registry or the service manager and keeps nothing that needs releasing.
int StartFromCommandLine(CommandLine *pCommandLine);
