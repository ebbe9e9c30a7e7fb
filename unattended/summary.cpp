#include "summary.h"

#include <stdlib.h>
#include <string.h>

#include "exitcodes.h"
#include "modes.h"
#include "runlog.h"
#include "text.h"

#define PIECE_SIZE 65536
// A cut line with the next block's first line glued to it, each at most
// LOG_LINE_MAX and a CR: a longer line is no line of the log.
#define CARRY_SIZE (2 * (LOG_LINE_MAX + 1))
// A computer's name of 15 characters, each written \uXXXX when it is not
// printable ASCII, fits.
#define COMPUTER_SIZE 96
#define FIELD_SIZE 32
#define KEEP_POOL_SIZE (1 << 20)
#define HASH_SIZE (2 * SUMMARY_COMPUTERS_MAX)  // a power of two
#define LOST_BITS (1 << 23)
#define OUTPUT_LINE_SIZE (COMPUTER_SIZE + 2 * FIELD_SIZE + LOG_LINE_MAX + 96)

#define KEEP_NONE (-1)
#define KEEP_UNKNOWN (-2)
#define EXIT_UNKNOWN 0xFFFFFFFF  // a last line without a number in exit=

static const char s_szFirstLine[] = "velmora version=";
#define FIRST_LINE_CCH (sizeof(s_szFirstLine) - 1)
static const char s_szLastLine[] = "outcome=";
#define LAST_LINE_CCH (sizeof(s_szLastLine) - 1)

#define CATEGORY_GOOD 0
#define CATEGORY_DIFFERS 1
#define CATEGORY_PARTIAL 2
#define CATEGORY_NONE 3
#define CATEGORY_REFUSED 4
#define CATEGORY_USAGE 5
#define CATEGORY_UNFINISHED 6
#define CATEGORY_OTHER 7
#define CATEGORIES 8
static const char *const s_aszCategories[CATEGORIES] = {"good",    "differs", "partial",    "none",
                                                        "refused", "usage",   "unfinished", "other"};

// The fields of a block's first line.
struct BlockHead {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  char szKeep[LOG_LINE_MAX + 1];  // "" without keep=
};

// Where a computer stands: the fields of its last block that counts.
struct Standing {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  int iKeep;  // into s_aiKeepStart, or KEEP_NONE, KEEP_UNKNOWN
  int nCategory;
  DWORD dwExit;
};

static Standing s_aStandings[SUMMARY_COMPUTERS_MAX];
static int s_cStandings;
static int s_aiHash[HASH_SIZE];  // index into s_aStandings + 1; 0 free
static int s_aiOrder[SUMMARY_COMPUTERS_MAX];
static unsigned char s_abLost[LOST_BITS / 8];
static DWORD s_cLost;
static DWORD s_cSkipped;

static char s_achKeepPool[KEEP_POOL_SIZE];
static size_t s_cchKeepPool;
static size_t s_aiKeepStart[SUMMARY_KEEP_LISTS_MAX];
static int s_cKeeps;

static BlockHead s_open;  // the block being read
static BlockHead s_next;  // a first line being parsed
static int s_bOpen;

static char s_achPiece[PIECE_SIZE];
static char s_achCarry[CARRY_SIZE];
static size_t s_cchCarry;
static int s_bCarryTooLong;

static void StartSummary(void)
{
  s_cStandings = 0;
  memset(s_aiHash, 0, sizeof(s_aiHash));
  memset(s_abLost, 0, sizeof(s_abLost));
  s_cLost = 0;
  s_cSkipped = 0;
  s_cchKeepPool = 0;
  s_cKeeps = 0;
  s_bOpen = 0;
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
}

// --- the table of computers ---------------------------------------------------

static unsigned FoldAscii(unsigned ch)
{
  return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
}

static int CompareNoCase(const char *szA, const char *szB)
{
  for (; *szA && FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB); szA++, szB++) {
  }
  return (int)FoldAscii((unsigned char)*szA) - (int)FoldAscii((unsigned char)*szB);
}

// FNV-1a of the name, ASCII case folded: names of one computer meet.
static unsigned long HashName(const char *szName)
{
  unsigned long dwHash = 2166136261UL;

  for (; *szName; szName++)
    dwHash = ((dwHash ^ FoldAscii((unsigned char)*szName)) * 16777619UL) & 0xFFFFFFFFUL;
  return dwHash;
}

// A computer past the table, once per name as far as its hash tells.
static void CountLost(const char *szName)
{
  unsigned long iBit = HashName(szName) & (LOST_BITS - 1);

  if (s_abLost[iBit / 8] & (1 << (iBit % 8)))
    return;
  s_abLost[iBit / 8] |= (unsigned char)(1 << (iBit % 8));
  s_cLost++;
}

// The computer's standing, made empty when it is new; NULL when the table is full.
static Standing *FindStanding(const char *szName)
{
  unsigned long iSlot = HashName(szName) & (HASH_SIZE - 1);

  while (s_aiHash[iSlot] != 0) {
    if (CompareNoCase(s_aStandings[s_aiHash[iSlot] - 1].szComputer, szName) == 0)
      return &s_aStandings[s_aiHash[iSlot] - 1];
    iSlot = (iSlot + 1) & (HASH_SIZE - 1);
  }
  if (s_cStandings >= SUMMARY_COMPUTERS_MAX)
    return NULL;
  s_aiHash[iSlot] = ++s_cStandings;
  return &s_aStandings[s_cStandings - 1];
}

// The keep= list's number, the lists told apart kept once each.
static int KeepIndex(const char *szKeep)
{
  size_t cb = strlen(szKeep) + 1;
  int i;

  if (szKeep[0] == '\0')
    return KEEP_NONE;
  for (i = s_cKeeps - 1; i >= 0; i--)
    if (strcmp(s_achKeepPool + s_aiKeepStart[i], szKeep) == 0)
      return i;
  if (s_cKeeps >= SUMMARY_KEEP_LISTS_MAX || s_cchKeepPool + cb > KEEP_POOL_SIZE)
    return KEEP_UNKNOWN;
  memcpy(s_achKeepPool + s_cchKeepPool, szKeep, cb);
  s_aiKeepStart[s_cKeeps] = s_cchKeepPool;
  s_cchKeepPool += cb;
  return s_cKeeps++;
}

static int CategoryOf(DWORD dwExit)
{
  switch (dwExit) {
  case EXIT_COMPLETE:
  case EXIT_RESTART_NEEDED:
  case EXIT_RESTART_STARTED:
    return CATEGORY_GOOD;
  case EXIT_DIFFERS:
    return CATEGORY_DIFFERS;
  case EXIT_PARTIAL:
    return CATEGORY_PARTIAL;
  case EXIT_NONE:
    return CATEGORY_NONE;
  case EXIT_UNTRUSTED:
    return CATEGORY_REFUSED;
  case EXIT_BAD_COMMAND_LINE:
    return CATEGORY_USAGE;
  }
  return CATEGORY_OTHER;
}

static int IsModeOf(const char *szMode, const char *szName)
{
  size_t cch = strlen(szName);

  return strncmp(szMode, szName, cch) == 0 && (szMode[cch] == '\0' || szMode[cch] == ':');
}

// Only a run of /level or /check, or a bad command line, says where a
// computer stands; an unfinished block has no exit code to tell by.
static int SaysWhereItStands(const BlockHead *pHead, int bFinished, DWORD dwExit)
{
  if (bFinished && dwExit == EXIT_ALREADY_RUNNING)
    return 0;
  if (IsModeOf(pHead->szMode, "level") || IsModeOf(pHead->szMode, "check") || strcmp(pHead->szMode, "usage") == 0)
    return 1;
  return bFinished && dwExit == EXIT_BAD_COMMAND_LINE;
}

// The block ends: with its last line (bFinished) or cut by the next one.
static void SettleBlock(const BlockHead *pHead, int bFinished, DWORD dwExit)
{
  Standing *pStanding;

  if (!SaysWhereItStands(pHead, bFinished, dwExit))
    return;
  pStanding = FindStanding(pHead->szComputer);
  if (pStanding == NULL) {
    CountLost(pHead->szComputer);
    return;
  }
  memcpy(pStanding->szComputer, pHead->szComputer, sizeof(pStanding->szComputer));
  memcpy(pStanding->szTime, pHead->szTime, sizeof(pStanding->szTime));
  memcpy(pStanding->szMode, pHead->szMode, sizeof(pStanding->szMode));
  pStanding->iKeep = KeepIndex(pHead->szKeep);
  pStanding->nCategory = bFinished ? CategoryOf(dwExit) : CATEGORY_UNFINISHED;
  pStanding->dwExit = dwExit;
}

// --- the lines ------------------------------------------------------------------

static int BeginsWith(const char *pch, size_t cch, const char *szPrefix, size_t cchPrefix)
{
  return cch >= cchPrefix && memcmp(pch, szPrefix, cchPrefix) == 0;
}

// Where the last first line glued to the end of a cut line begins, or cch.
static size_t GluedFirstLine(const char *pch, size_t cch)
{
  size_t iFound = cch;
  size_t i = 1;
  const char *p;

  while (i + FIRST_LINE_CCH <= cch) {
    p = (const char *)memchr(pch + i, 'v', cch - FIRST_LINE_CCH + 1 - i);
    if (p == NULL)
      break;
    i = (size_t)(p - pch);
    if (memcmp(p, s_szFirstLine, FIRST_LINE_CCH) == 0)
      iFound = i;
    i++;
  }
  return iFound;
}

// The value of the first field "NAME=" among the blank-separated ones of the
// line into szValue; 0 when it is longer than cbValue - 1 (szValue then ""),
// 1 else, "" when there is none.
static int TakeField(const char *pch, size_t cch, const char *szName, char *szValue, size_t cbValue)
{
  size_t cchName = strlen(szName);
  size_t i = 0;
  size_t cchValue;

  szValue[0] = '\0';
  for (;;) {
    if (BeginsWith(pch + i, cch - i, szName, cchName)) {
      for (cchValue = 0; i + cchName + cchValue < cch && pch[i + cchName + cchValue] != ' '; cchValue++) {
      }
      if (cchValue >= cbValue)
        return 0;
      memcpy(szValue, pch + i + cchName, cchValue);
      szValue[cchValue] = '\0';
      return 1;
    }
    while (i < cch && pch[i] != ' ')
      i++;
    if (i++ >= cch)
      return 1;
  }
}

static void TakeMiddleLine(size_t cch)
{
  if (!s_bOpen || cch > LOG_LINE_MAX)
    s_cSkipped++;
}

static void TakeFirstLine(const char *pch, size_t cch)
{
  if (!TakeField(pch, cch, "computer=", s_next.szComputer, sizeof(s_next.szComputer)) ||
      !TakeField(pch, cch, "time=", s_next.szTime, sizeof(s_next.szTime)) ||
      !TakeField(pch, cch, "mode=", s_next.szMode, sizeof(s_next.szMode)) ||
      !TakeField(pch, cch, "keep=", s_next.szKeep, sizeof(s_next.szKeep))) {
    s_cSkipped++;  // no name or mode of this log is that long
    return;
  }
  if (s_next.szComputer[0] == '\0')
    memcpy(s_next.szComputer, "?", 2);
  if (s_next.szTime[0] == '\0')
    memcpy(s_next.szTime, "?", 2);
  if (s_next.szMode[0] == '\0')
    memcpy(s_next.szMode, "?", 2);
  if (s_bOpen)
    SettleBlock(&s_open, 0, EXIT_UNKNOWN);
  s_open = s_next;
  s_bOpen = 1;
}

static void TakeLastLine(const char *pch, size_t cch)
{
  char szExit[FIELD_SIZE];
  DWORD dwExit = 0;
  size_t i;

  if (!s_bOpen) {
    s_cSkipped++;
    return;
  }
  // Ten digits at most, below 2^32: anything else is no exit code.
  if (!TakeField(pch, cch, "exit=", szExit, 11) || szExit[0] == '\0')
    dwExit = EXIT_UNKNOWN;
  for (i = 0; dwExit != EXIT_UNKNOWN && szExit[i]; i++) {
    if (szExit[i] < '0' || szExit[i] > '9' || dwExit > (0xFFFFFFFEUL - (szExit[i] - '0')) / 10)
      dwExit = EXIT_UNKNOWN;
    else
      dwExit = dwExit * 10 + (DWORD)(szExit[i] - '0');
  }
  SettleBlock(&s_open, 1, dwExit);
  s_bOpen = 0;
}

// One line without its LF and NULs. bWhole: its line end was read; a last
// line without it may still be being written and ends nothing.
static void TakeLine(const char *pch, size_t cch, int bWhole)
{
  int bFirst;
  size_t iGlued;

  if (cch > 0 && pch[cch - 1] == '\r')
    cch--;
  bFirst = BeginsWith(pch, cch, s_szFirstLine, FIRST_LINE_CCH);
  iGlued = bFirst ? cch : GluedFirstLine(pch, cch);
  if (iGlued < cch) {
    TakeMiddleLine(iGlued);  // the cut line, of the block it cut
    pch += iGlued;
    cch -= iGlued;
    bFirst = 1;
  }
  if (cch > LOG_LINE_MAX)
    s_cSkipped++;
  else if (bFirst)
    TakeFirstLine(pch, cch);
  else if (bWhole && BeginsWith(pch, cch, s_szLastLine, LAST_LINE_CCH))
    TakeLastLine(pch, cch);
  else
    TakeMiddleLine(cch);
}

// Keeps a piece of a line that goes on in the next piece, or has NULs.
static void CarryLine(const char *pch, size_t cch)
{
  size_t i;

  for (i = 0; i < cch; i++) {
    if (pch[i] == '\0')
      continue;
    if (s_cchCarry >= CARRY_SIZE)
      s_bCarryTooLong = 1;
    else
      s_achCarry[s_cchCarry++] = pch[i];
  }
}

static void TakeCarried(int bWhole)
{
  if (s_bCarryTooLong)
    s_cSkipped++;
  else
    TakeLine(s_achCarry, s_cchCarry, bWhole);
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
}

// The lines of cb bytes of the log, a line cut at the end kept for the next.
static void SummarizePiece(const char *pch, size_t cb)
{
  const char *pEnd;
  size_t cch;

  while (cb > 0) {
    pEnd = (const char *)memchr(pch, '\n', cb);
    cch = pEnd != NULL ? (size_t)(pEnd - pch) : cb;
    if (pEnd != NULL && s_cchCarry == 0 && cch <= CARRY_SIZE && memchr(pch, '\0', cch) == NULL) {
      TakeLine(pch, cch, 1);
    } else {
      CarryLine(pch, cch);
      if (pEnd != NULL)
        TakeCarried(1);
    }
    if (pEnd == NULL)
      return;
    pch += cch + 1;
    cb -= cch + 1;
  }
}

static void EndSummary(void)
{
  if (s_cchCarry != 0 || s_bCarryTooLong)
    TakeCarried(0);
}

// --- reading ----------------------------------------------------------------------

// Reads the file up to the size it had when opened. 1, or 0 with *pdwError.
static int ReadLog(HANDLE hFile, DWORD *pdwError)
{
  unsigned long long cbLeft;
  DWORD dwHigh = 0;
  DWORD dwLow;
  DWORD cbRead;

  SetLastError(ERROR_SUCCESS);
  dwLow = GetFileSize(hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    *pdwError = GetLastError();
    return 0;
  }
  cbLeft = ((unsigned long long)dwHigh << 32) | dwLow;
  while (cbLeft > 0) {
    cbRead = 0;
    if (!ReadFile(hFile, s_achPiece, cbLeft < PIECE_SIZE ? (DWORD)cbLeft : PIECE_SIZE, &cbRead, NULL)) {
      *pdwError = GetLastError();
      return 0;
    }
    if (cbRead == 0)
      break;  // it became shorter meanwhile
    SummarizePiece(s_achPiece, cbRead);
    cbLeft -= cbRead;
  }
  EndSummary();
  return 1;
}

// Opens and reads the log; 1, or 0 with the line that says why in szWhy.
static int SummarizeFile(LPCWSTR pwszPath, char *szWhy, size_t cbWhy)
{
  WCHAR wszFull[MAX_PATH];
  DWORD dwError = 0;
  HANDLE hFile;
  int nPath = MakeFilePath(pwszPath, 1, wszFull, &dwError);
  int bRead;

  if (nPath == PATH_DEVICE || nPath == PATH_FOLDER) {
    AppendText(szWhy, cbWhy, nPath == PATH_DEVICE ? "summary=refused: a device, not a file"
                                                  : "summary=refused: a folder, not a file");
    return 0;
  }
  // Every sharing mode: the computers appending meanwhile are not held up.
  hFile = nPath != PATH_FILE ? INVALID_HANDLE_VALUE
                             : CreateFileW(wszFull, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) {
    if (nPath == PATH_FILE)
      dwError = GetLastError();
    AppendText(szWhy, cbWhy, "summary=unavailable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
    return 0;
  }
  bRead = 0;
  if (GetFileType(hFile) != FILE_TYPE_DISK)
    AppendText(szWhy, cbWhy, "summary=refused: not a file on a disk");
  else if (!(bRead = ReadLog(hFile, &dwError))) {
    AppendText(szWhy, cbWhy, "summary=unreadable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
  }
  CloseHandle(hFile);
  return bRead;
}

// --- writing ----------------------------------------------------------------------

static int CompareOrder(const void *pA, const void *pB)
{
  const Standing *pStandingA = &s_aStandings[*(const int *)pA];
  const Standing *pStandingB = &s_aStandings[*(const int *)pB];
  int nOrder = CompareNoCase(pStandingA->szComputer, pStandingB->szComputer);

  return nOrder != 0 ? nOrder : strcmp(pStandingA->szComputer, pStandingB->szComputer);
}

static void AppendCount(char *szLine, const char *szName, DWORD dwCount)
{
  AppendText(szLine, OUTPUT_LINE_SIZE, szName);
  AppendDecimal(szLine, OUTPUT_LINE_SIZE, dwCount, 1);
}

static void FormatTotal(char *szLine)
{
  DWORD acCategories[CATEGORIES] = {0};
  int i;

  for (i = 0; i < s_cStandings; i++)
    acCategories[s_aStandings[i].nCategory]++;
  szLine[0] = '\0';
  AppendCount(szLine, "total computers=", (DWORD)s_cStandings);
  for (i = 0; i < CATEGORIES; i++) {
    AppendText(szLine, OUTPUT_LINE_SIZE, " ");
    AppendText(szLine, OUTPUT_LINE_SIZE, s_aszCategories[i]);
    AppendCount(szLine, "=", acCategories[i]);
  }
  AppendCount(szLine, " skipped=", s_cSkipped);
  AppendCount(szLine, " lost=", s_cLost);
}

// Line i of the summary with its CRLF: a computer's below s_cStandings, then the total.
static size_t FormatLine(int i, char *szLine)
{
  const Standing *pStanding;

  if (i >= s_cStandings) {
    FormatTotal(szLine);
  } else {
    pStanding = &s_aStandings[s_aiOrder[i]];
    szLine[0] = '\0';
    AppendText(szLine, OUTPUT_LINE_SIZE, "computer=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szComputer);
    AppendText(szLine, OUTPUT_LINE_SIZE, " time=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szTime);
    AppendText(szLine, OUTPUT_LINE_SIZE, " mode=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szMode);
    AppendText(szLine, OUTPUT_LINE_SIZE, " outcome=");
    AppendText(szLine, OUTPUT_LINE_SIZE, s_aszCategories[pStanding->nCategory]);
    if (pStanding->nCategory != CATEGORY_UNFINISHED && pStanding->dwExit == EXIT_UNKNOWN)
      AppendText(szLine, OUTPUT_LINE_SIZE, " exit=?");
    else if (pStanding->nCategory != CATEGORY_UNFINISHED)
      AppendCount(szLine, " exit=", pStanding->dwExit);
    if (pStanding->iKeep != KEEP_NONE)
      AppendText(szLine, OUTPUT_LINE_SIZE, " keep=");
    if (pStanding->iKeep != KEEP_NONE)
      AppendText(szLine, OUTPUT_LINE_SIZE,
                 pStanding->iKeep == KEEP_UNKNOWN ? "?" : s_achKeepPool + s_aiKeepStart[pStanding->iKeep]);
  }
  AppendText(szLine, OUTPUT_LINE_SIZE, "\r\n");
  return strlen(szLine);
}

// Every line to the standard output, in pieces of PIECE_SIZE at most.
static void WriteLines(HANDLE hOutput)
{
  char szLine[OUTPUT_LINE_SIZE];
  size_t cchPiece = 0;
  size_t cchLine;
  int i;

  for (i = 0; i <= s_cStandings; i++) {
    cchLine = FormatLine(i, szLine);
    if (cchPiece + cchLine > PIECE_SIZE) {
      WriteToHandle(hOutput, s_achPiece, (DWORD)cchPiece);
      cchPiece = 0;
    }
    memcpy(s_achPiece + cchPiece, szLine, cchLine);
    cchPiece += cchLine;
  }
  WriteToHandle(hOutput, s_achPiece, (DWORD)cchPiece);
}

// Puts cchText bytes at pchBlock + cch unless pchBlock is NULL; the length then.
static size_t PutText(char *pchBlock, size_t cch, const char *pchText, size_t cchText)
{
  if (pchBlock != NULL)
    memcpy(pchBlock + cch, pchText, cchText);
  return cch + cchText;
}

// The block for the log: the first line, the computers that fit, the cut
// line when some did not, the total and the last line, into pchBlock
// (NULL: only counted). Its length.
static size_t ComposeLogBlock(char *pchBlock, const char *szHead, const char *szTail)
{
  char szLine[OUTPUT_LINE_SIZE];
  // The first, the total and the last line, and the cut line when needed.
  int cShown = s_cStandings + 3 <= SUMMARY_LOG_LINES_MAX ? s_cStandings : SUMMARY_LOG_LINES_MAX - 4;
  size_t cch = 0;
  int i;

  cch = PutText(pchBlock, cch, szHead, strlen(szHead));
  for (i = 0; i < cShown; i++)
    cch = PutText(pchBlock, cch, szLine, FormatLine(i, szLine));
  if (cShown < s_cStandings) {
    szLine[0] = '\0';
    AppendCount(szLine, "cut omitted=", (DWORD)(s_cStandings - cShown));
    AppendText(szLine, sizeof(szLine), "\r\n");
    cch = PutText(pchBlock, cch, szLine, strlen(szLine));
  }
  cch = PutText(pchBlock, cch, szLine, FormatLine(s_cStandings, szLine));
  return PutText(pchBlock, cch, szTail, strlen(szTail));
}

// Appends the block (first line mode=summary, the lines, the outcome) to
// hLog with one WriteFile. 1, or 0 with *pdwError.
static int WriteLogBlock(HANDLE hLog, const char *szOutcome, int nExitCode, DWORD *pdwError)
{
  char szHead[LOG_LINE_MAX + 3];
  const char *szTail;
  char *pchBlock;
  size_t cch;
  DWORD cbWritten = 0;
  int bWritten;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  szHead[0] = '\0';
  AppendText(szHead, sizeof(szHead), g_szRunBlock);
  EndRunBlock(szOutcome, (DWORD)nExitCode);
  szTail = g_szRunBlock + strlen(szHead);
  cch = ComposeLogBlock(NULL, szHead, szTail);
  pchBlock = (char *)malloc(cch);
  if (pchBlock == NULL) {
    *pdwError = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  ComposeLogBlock(pchBlock, szHead, szTail);
  bWritten = WriteFile(hLog, pchBlock, (DWORD)cch, &cbWritten, NULL);
  *pdwError = !bWritten ? GetLastError() : ERROR_DISK_FULL;
  free(pchBlock);
  return bWritten && cbWritten == (DWORD)cch;
}

static int EveryComputerIsGood(void)
{
  int i;

  for (i = 0; i < s_cStandings; i++)
    if (s_aStandings[i].nCategory != CATEGORY_GOOD)
      return 0;
  return s_cLost == 0;
}

// F could not be read: that line alone, and as a block to the log.
static int EndsUnread(HANDLE hLog, const char *szWhy)
{
  HANDLE hOutput = GetStandardOutput();
  char szLine[LOG_LINE_MAX + 3] = "";
  DWORD dwError;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  AppendFreeLine(szWhy);
  EndRunBlock("read-failed", EXIT_LOG_FAILED);
  if (hLog != NULL)
    WriteRunLog(hLog, &dwError);
  AppendText(szLine, sizeof(szLine), szWhy);
  AppendText(szLine, sizeof(szLine), "\r\n");
  if (hOutput != NULL)
    WriteToHandle(hOutput, szLine, (DWORD)strlen(szLine));
  return EXIT_LOG_FAILED;
}

int SummarizeLog(LPCWSTR pwszPath, HANDLE hLog)
{
  char szWhy[LOG_LINE_MAX + 1] = "";
  HANDLE hOutput;
  DWORD dwError = 0;
  int nExitCode;
  int i;

  StartSummary();
  if (!SummarizeFile(pwszPath, szWhy, sizeof(szWhy)))
    return EndsUnread(hLog, szWhy);
  for (i = 0; i < s_cStandings; i++)
    s_aiOrder[i] = i;
  qsort(s_aiOrder, (size_t)s_cStandings, sizeof(s_aiOrder[0]), CompareOrder);
  nExitCode = EveryComputerIsGood() ? EXIT_COMPLETE : EXIT_PARTIAL;
  if (hLog != NULL && !WriteLogBlock(hLog, nExitCode == EXIT_COMPLETE ? "good" : "not-good", nExitCode, &dwError)) {
    nExitCode = EXIT_PARTIAL;
    szWhy[0] = '\0';
    AppendText(szWhy, sizeof(szWhy), "log=failed error=");
    AppendDecimal(szWhy, sizeof(szWhy), dwError, 1);
    AppendText(szWhy, sizeof(szWhy), "\r\n");
  }
  hOutput = GetStandardOutput();
  if (hOutput != NULL)
    WriteLines(hOutput);
  if (hOutput != NULL && szWhy[0])
    WriteToHandle(hOutput, szWhy, (DWORD)strlen(szWhy));
  return nExitCode;
}
