// The standings /summary gathers from a shared log (summary.cpp), and a
// list of the fleet (computers.cpp) adds to, for its lines, its log block
// and its sheet (sheet.cpp): one entry a computer, told apart by its escaped
// name with ASCII case ignored, in a balanced tree (sumindex.h). Process-wide
// tables: one summary a process.
#pragma once

#include <stddef.h>

#include "platform.h"
#include "runlog.h"
#include "summary.h"

// A computer's name of 15 characters, each written \uXXXX when it is not
// printable ASCII, fits.
#define COMPUTER_SIZE 96
#define FIELD_SIZE 32
// A first line's keep= or with= text without one, or past what is told apart.
#define TEXT_NONE (-1)
#define TEXT_UNKNOWN (-2)
#define EXIT_UNKNOWN 0xFFFFFFFF  // a last line without a number in exit=

// The fields of a block's first line, each escaped as the log escapes.
struct BlockHead {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  char szKeep[LOG_KEEP_LIST_MAX + 1];  // "" without keep=
  char szWith[LOG_WITH_NAME_MAX + 1];  // the template's name, "" without with=
};

// What a block's last line says.
struct BlockEnd {
  DWORD dwExit;           // EXIT_UNKNOWN without a number
  int nCategory;          // CATEGORY_* (standing.h)
  char szComputer[COMPUTER_SIZE];  // its computer=, escaped; "" without one
};

// Where a computer stands: the fields of its last block that counts.
struct Standing {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  char szBusyTime[FIELD_SIZE];  // its latest block is 170, of this time; "" else
  int iKeep;                    // PooledText's number, or TEXT_NONE, TEXT_UNKNOWN
  int iWith;                    // the same for the template's name
  int nCategory;                // CATEGORY_*; CATEGORY_MISSING while no block stands
  DWORD dwExit;
  int bListed;                  // named by /computers
};

// Empties the tables; szSince ("YYYY-MM-DD" or "") leaves out older blocks.
void StartStandings(const char *szSince);

// A listed computer (escaped): 1, or 0 when the table is full.
int AddListedComputer(const char *szComputer);

// The block of pHead ends with *pEnd (NULL: cut by the next block's first
// line, unfinished). Blocks of /export and /summary say nothing; a 170 marks
// the computer busy and keeps its standing.
void SettleBlock(const BlockHead *pHead, const BlockEnd *pEnd);

// After the log: the computers the summary shows, in the order of their
// names (those with a block, and the listed ones), into an order of their
// own. Their count.
int OrderStandings(void);
// The shown computer i (0 to OrderStandings() - 1).
const Standing *ShownStanding(int i);
// The text of a kept list's or a template's number.
const char *PooledText(int iText);
// "total computers=N good=..." into szLine of cbLine bytes.
void FormatTotal(char *szLine, size_t cbLine, DWORD cSkipped);
// 1 when every shown computer is good and none was lost.
int EveryComputerIsGood(void);

// The standing's fields as a line "computer=C time=T mode=M outcome=W
// exit=N keep=K with=F last=busy time=T" (what it has of them) into szLine.
void FormatStanding(const Standing *pStanding, char *szLine, size_t cbLine);

// Opens pwszPath (made full first; a device or a folder is refused) for
// reading with every sharing mode, as a file on a disk: the handle, which the
// caller closes, or INVALID_HANDLE_VALUE after "NAME=unavailable error=E",
// "NAME=refused: ..." into szWhy (szName "summary", "computers").
HANDLE OpenSharedFile(LPCWSTR pwszPath, const char *szName, char *szWhy, size_t cbWhy);

// /computers:L: every name of the list (computers.cpp) added as listed. 1, or
// 0 with the line that says why in szWhy. *pcSkipped counts the names too
// long to be a computer's.
int ReadComputerList(LPCWSTR pwszPath, char *szWhy, size_t cbWhy, DWORD *pcSkipped);

// /csv:G: the shown standings as a sheet (sheet.cpp), G replaced whole. 1,
// or 0 with the line that says why in szWhy.
int WriteSheet(LPCWSTR pwszPath, char *szWhy, size_t cbWhy);
