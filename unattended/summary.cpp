#include "summary.h"

#include <stdlib.h>
#include <string.h>

#include "exitcodes.h"
#include "fleet.h"
#include "modes.h"
#include "paths.h"
#include "runlog.h"
#include "skim.h"
#include "standing.h"
#include "text.h"

#define PIECE_SIZE 65536
// A first or last line of LOG_LINE_MAX bytes and its CR; one byte more tells
// a longer line, which is no line of the log.
#define CARRY_SIZE (LOG_LINE_MAX + 2)
// A computer's line: its fields, the longest outcome and exit code, the
// longest kept list, the busy time (runlog.h holds it to LOG_LINE_MAX).
#define OUTPUT_LINE_SIZE (COMPUTER_SIZE + 3 * FIELD_SIZE + LOG_KEEP_LIST_MAX + 128)

static const char s_szFirstLine[] = LOG_FIRST_LINE_BEGINS;
#define FIRST_LINE_CCH (sizeof(s_szFirstLine) - 1)
static const char s_szLastLine[] = LOG_LAST_LINE_BEGINS;
#define LAST_LINE_CCH (sizeof(s_szLastLine) - 1)

static DWORD s_cSkipped;
static BlockHead s_aHeads[2];
static BlockHead *s_pOpen = &s_aHeads[0];  // the block being read
static BlockHead *s_pNext = &s_aHeads[1];  // a first line being parsed
static int s_bOpen;

// Each with LINE_PAD bytes more than it fills: a line in either is read 16
// bytes at a time.
static char s_achPiece[PIECE_SIZE + LINE_PAD];
static char s_achCarry[CARRY_SIZE + LINE_PAD];
static size_t s_cchCarry;
static int s_bCarryTooLong;
static int s_bSse2;  // the skim and the fields may use SSE2: asked once a summary
static LineMasks s_masks;  // of the first or last line being read, with SSE2

static void StartSummary(const CommandLine *pCommandLine)
{
  StartStandings(pCommandLine->szSince);
  s_cSkipped = 0;
  s_bOpen = 0;
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
  s_bSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
}

// --- the fields -------------------------------------------------------------------

// The first blank of the cch bytes at pch, or cch: a word of a first or last
// line is a few bytes, fewer than a call into another file costs.
static size_t FindBlank(const char *pch, size_t cch)
{
  size_t i;

  for (i = 0; i < cch && pch[i] != ' '; i++) {
  }
  return i;
}

// Copies the cch bytes at pch into szField (cbField bytes) while they are
// as the log's escaping writes them: '!' to '~' but '=', a '\' only as
// \uXXXX (upper-case hex digits). 1 when all were and fit; one pass, the
// copy made as the bytes are looked at.
static int CopyEscapedAlready(const char *pch, size_t cch, char *szField, size_t cbField)
{
  size_t i;
  size_t j;

  if (cch >= cbField)
    return 0;
  for (i = 0; i < cch; i++) {
    if (pch[i] < '!' || pch[i] > '~' || pch[i] == '=')
      return 0;
    szField[i] = pch[i];
    if (pch[i] != '\\')
      continue;
    if (i + 5 >= cch)
      return 0;
    for (j = i + 2; j < i + 6 && ((pch[j] >= '0' && pch[j] <= '9') || (pch[j] >= 'A' && pch[j] <= 'F')); j++) {
    }
    if (pch[i + 1] != 'u' || j < i + 6)
      return 0;
    memcpy(szField + i + 1, pch + i + 1, 5);
    i += 5;
  }
  szField[cch] = '\0';
  return 1;
}

// The value (cch bytes at pch) into szField of cbField bytes, escaped as the
// log escapes: as it is when it is so already, else read in this computer's
// ANSI code page (an older version wrote names so) and escaped. 0 when it
// does not fit.
static int TakeEscaped(const char *pch, size_t cch, char *szField, size_t cbField)
{
  WCHAR awValue[LOG_KEEP_LIST_MAX + 1];
  int cwch;

  if (CopyEscapedAlready(pch, cch, szField, cbField))
    return 1;
  szField[0] = '\0';
  if (cch >= cbField || cch > LOG_KEEP_LIST_MAX)
    return 0;
  cwch = cch == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, pch, (int)cch, awValue, LOG_KEEP_LIST_MAX + 1);
  return cwch > 0 && AppendEscapedName(szField, cbField, awValue, (size_t)cwch);
}

// The field of *pHead a name of the first line fills, and its size; NULL for
// any other name.
static char *FieldOf(const char *pchName, size_t cchName, BlockHead *pHead, size_t *pcbField)
{
  if (cchName == 8 && BeginsWith(pchName, cchName, "computer", 8)) {
    *pcbField = sizeof(pHead->szComputer);
    return pHead->szComputer;
  }
  *pcbField = FIELD_SIZE;
  if (cchName == 4 && BeginsWith(pchName, cchName, "time", 4))
    return pHead->szTime;
  if (cchName == 4 && BeginsWith(pchName, cchName, "mode", 4))
    return pHead->szMode;
  if (cchName == 4 && BeginsWith(pchName, cchName, "with", 4)) {
    *pcbField = sizeof(pHead->szWith);
    return pHead->szWith;
  }
  *pcbField = sizeof(pHead->szKeep);
  return cchName == 4 && BeginsWith(pchName, cchName, "keep", 4) ? pHead->szKeep : NULL;
}

// The end of the word of the line pch (cch bytes) at i: its next blank, or cch.
static size_t WordEnd(const char *pch, size_t i, size_t cch, const LineMasks *pMasks)
{
  return pMasks != NULL ? NextMarked(pMasks->afBlank, i, cch) : i + FindBlank(pch + i, cch - i);
}

// The cch bytes at pch (a line of a buffer with LINE_PAD bytes more) into
// szField of cbField bytes, more than cch. 16 bytes a copy where the field
// has room, of a size the compiler copies in place: a call of memcpy costs
// more than the few bytes of a value.
static void CopyValue(const char *pch, size_t cch, char *szField, size_t cbField)
{
  size_t i;

  for (i = 0; i < cch && i + 16 <= cbField; i += 16)
    memcpy(szField + i, pch + i, 16);
  for (; i < cch; i++)
    szField[i] = pch[i];
  szField[cch] = '\0';
}

// TakeEscaped of the bytes i to iEnd of the line pch. With the line's masks,
// a value no byte of which needs escaping is copied as it is without a look
// at each byte.
static int TakeValue(const char *pch, size_t i, size_t iEnd, const LineMasks *pMasks, char *szField, size_t cbField)
{
  size_t cch = iEnd - i;

  if (pMasks == NULL || NextMarked(pMasks->afOdd, i, iEnd) < iEnd || NextMarked(pMasks->afEquals, i, iEnd) < iEnd)
    return TakeEscaped(pch + i, cch, szField, cbField);
  if (cch >= cbField)
    return 0;
  CopyValue(pch + i, cch, szField, cbField);
  return 1;
}

// The field of the token NAME=VALUE from i to iEnd of the line pch into
// *pHead unless it has one already (the first counts). 0 when the value is
// too long.
static int TakeToken(const char *pch, size_t i, size_t iEnd, const LineMasks *pMasks, BlockHead *pHead)
{
  size_t iEquals = i;
  size_t cbField = 0;
  char *szField;

  while (iEquals < iEnd && pch[iEquals] != '=')
    iEquals++;
  szField = iEquals < iEnd ? FieldOf(pch + i, iEquals - i, pHead, &cbField) : NULL;
  if (szField == NULL || szField[0] != '\0')
    return 1;
  return TakeValue(pch, iEquals + 1, iEnd, pMasks, szField, cbField);
}

// The first line's fields, blank-separated NAME=VALUE, into *pHead; 0 when
// a value is too long for its field. pMasks: the line's, or NULL.
static int TakeHead(const char *pch, size_t cch, const LineMasks *pMasks, BlockHead *pHead)
{
  size_t i = 0;
  size_t iEnd;

  pHead->szComputer[0] = pHead->szTime[0] = pHead->szMode[0] = pHead->szKeep[0] = pHead->szWith[0] = '\0';
  for (; i < cch; i = iEnd + 1) {
    iEnd = WordEnd(pch, i, cch, pMasks);
    // Only computer=, time=, mode=, keep= and with= are read: a look at the first letter first.
    if ((pch[i] == 'c' || pch[i] == 't' || pch[i] == 'm' || pch[i] == 'k' || pch[i] == 'w') &&
        !TakeToken(pch, i, iEnd, pMasks, pHead))
      return 0;
  }
  return 1;
}

// The number of exit=N, at most ten digits below 2^32; EXIT_UNKNOWN else.
static DWORD NumberOf(const char *pch, size_t cch)
{
  DWORD dwExit = 0;
  size_t i;

  if (cch == 0)
    return EXIT_UNKNOWN;
  for (i = 0; i < cch; i++) {
    if (pch[i] < '0' || pch[i] > '9' || dwExit > (0xFFFFFFFEUL - (DWORD)(pch[i] - '0')) / 10)
      return EXIT_UNKNOWN;
    dwExit = dwExit * 10 + (DWORD)(pch[i] - '0');
  }
  return dwExit;
}

// The word from i to iEnd of the last line pch, NAME=VALUE, into *pEnd and its outcome.
static void TakeEndWord(const char *pch, size_t i, size_t iEnd, const LineMasks *pMasks, BlockEnd *pEnd,
                        const char **ppchOutcome, size_t *pcchOutcome, int *pbSkipped)
{
  const char *pchWord = pch + i;
  size_t cch = iEnd - i;

  if (BeginsWith(pchWord, cch, s_szLastLine, LAST_LINE_CCH) && *ppchOutcome == NULL) {
    *ppchOutcome = pchWord + LAST_LINE_CCH;
    *pcchOutcome = cch - LAST_LINE_CCH;
  } else if (BeginsWith(pchWord, cch, "exit=", 5) && pEnd->dwExit == EXIT_UNKNOWN) {
    pEnd->dwExit = NumberOf(pchWord + 5, cch - 5);
  } else if (BeginsWith(pchWord, cch, "computer=", 9) && pEnd->szComputer[0] == '\0') {
    TakeValue(pch, i + 9, iEnd, pMasks, pEnd->szComputer, sizeof(pEnd->szComputer));
  } else if (cch == 15 && BeginsWith(pchWord, cch, "restart=skipped", 15)) {
    *pbSkipped = 1;
  }
}

// The last line's words: the outcome, exit=, computer=, restart=skipped.
// pMasks: the line's, or NULL.
static void ReadEnd(const char *pch, size_t cch, const LineMasks *pMasks, BlockEnd *pEnd)
{
  const char *pchOutcome = NULL;
  size_t cchOutcome = 0;
  int bSkipped = 0;
  size_t i = 0;
  size_t iEnd;

  pEnd->dwExit = EXIT_UNKNOWN;
  pEnd->szComputer[0] = '\0';
  for (; i < cch; i = iEnd + 1) {
    iEnd = WordEnd(pch, i, cch, pMasks);
    TakeEndWord(pch, i, iEnd, pMasks, pEnd, &pchOutcome, &cchOutcome, &bSkipped);
  }
  pEnd->nCategory = pEnd->dwExit == EXIT_UNKNOWN
                        ? CATEGORY_OTHER
                        : CategoryOfEnd(pchOutcome != NULL ? pchOutcome : "", cchOutcome, pEnd->dwExit, bSkipped);
}

// --- the lines ------------------------------------------------------------------

static int IsSameComputer(const char *szA, const char *szB)
{
  for (; *szA && FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB); szA++, szB++) {
  }
  return *szA == '\0' && *szB == '\0';
}

// A line that is no first or last line: it belongs to the open block, or
// to none.
static void TakeMiddleLine(void)
{
  if (!s_bOpen)
    s_cSkipped++;
}

static void TakeFirstLine(const char *pch, size_t cch, const LineMasks *pMasks)
{
  BlockHead *pHead = s_pNext;

  if (!TakeHead(pch, cch, pMasks, pHead)) {
    s_cSkipped++;  // no name or mode of this log is that long
    return;
  }
  if (pHead->szComputer[0] == '\0')
    memcpy(pHead->szComputer, "?", 2);
  if (pHead->szTime[0] == '\0')
    memcpy(pHead->szTime, "?", 2);
  if (pHead->szMode[0] == '\0')
    memcpy(pHead->szMode, "?", 2);
  if (s_bOpen)
    SettleBlock(s_pOpen, NULL);
  s_pNext = s_pOpen;
  s_pOpen = pHead;
  s_bOpen = 1;
}

// A last line naming another computer than its block's ends that block
// unfinished and is skipped: the block it ends lost its first line (a
// computer stopped mid-write just before it), and no exit code of one
// computer is credited to another.
static void TakeLastLine(const char *pch, size_t cch, const LineMasks *pMasks)
{
  BlockEnd end;

  if (!s_bOpen) {
    s_cSkipped++;
    return;
  }
  ReadEnd(pch, cch, pMasks, &end);
  if (end.szComputer[0] != '\0' && !IsSameComputer(end.szComputer, s_pOpen->szComputer)) {
    SettleBlock(s_pOpen, NULL);
    s_cSkipped++;
  } else {
    SettleBlock(s_pOpen, &end);
  }
  s_bOpen = 0;
}

// One line without its LF and NULs. bWhole: its line end was read; a last
// line without it may still be being written and ends nothing. A first line
// is one only at a line's start: a name inside an older version's line
// (which wrote blanks unescaped) cannot start a block. A first or last line
// longer than the log's lines is skipped; a middle line is never looked at.
static void TakeLine(const char *pch, size_t cch, int bWhole)
{
  const LineMasks *pMasks = NULL;
  int bFirst;

  if (cch > 0 && pch[cch - 1] == '\r')
    cch--;
  bFirst = BeginsWith(pch, cch, s_szFirstLine, FIRST_LINE_CCH);
  if (!bFirst && !(bWhole && BeginsWith(pch, cch, s_szLastLine, LAST_LINE_CCH))) {
    TakeMiddleLine();
    return;
  }
  if (cch > LOG_LINE_MAX) {
    s_cSkipped++;
    return;
  }
  if (s_bSse2) {
    MaskLineSse2(pch, cch, &s_masks);
    pMasks = &s_masks;
  }
  if (bFirst)
    TakeFirstLine(pch, cch, pMasks);
  else
    TakeLastLine(pch, cch, pMasks);
}

// Keeps a piece of a line that goes on in the next piece, or has NULs: its
// first CARRY_SIZE bytes without NULs, which tell a line too long.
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
  TakeLine(s_achCarry, s_cchCarry, bWhole);
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
}

// A whole line of the piece, its LF not counted; bNul: it may hold NULs.
static void TakeWholeLine(const char *pch, size_t cch, int bNul)
{
  if (bNul && memchr(pch, '\0', cch) != NULL) {
    CarryLine(pch, cch);
    TakeCarried(1);
  } else {
    TakeLine(pch, cch, 1);
  }
}

// The line at pch read whole, or what of it the piece holds: every line
// outside a block, and inside one the line a piece ends in. Where it ended.
static const char *TakeNextLine(const char *pch, const char *pchEnd)
{
  const char *pLf = pch + FindLfOrNul(pch, (size_t)(pchEnd - pch), s_bSse2);
  int bNul = pLf < pchEnd && *pLf == '\0';

  // A line with NULs is taken without them, through the carry.
  if (bNul)
    pLf = (const char *)memchr(pLf, '\n', (size_t)(pchEnd - pLf));
  else if (pLf == pchEnd)
    pLf = NULL;
  if (s_cchCarry != 0 || s_bCarryTooLong || pLf == NULL) {
    CarryLine(pch, (size_t)((pLf != NULL ? pLf : pchEnd) - pch));
    if (pLf == NULL)
      return pchEnd;
    TakeCarried(1);
  } else {
    TakeWholeLine(pch, (size_t)(pLf - pch), bNul);
  }
  return pLf + 1;
}

// Inside a block, from a line's start up to pWhole (after the piece's last
// LF): on to the next first or last line, which is taken. Where it ended:
// pWhole when no such line begins before it.
static const char *SkimBlock(const char *pch, const char *pWhole)
{
  const char *pWord = pch + FindWordLine(pch, (size_t)(pWhole - pch), s_bSse2);
  const char *pLf;
  int bNul;

  if (pWord >= pWhole)
    return pWhole;
  pLf = pWord + FindLfOrNul(pWord, (size_t)(pWhole - pWord), s_bSse2);
  bNul = *pLf == '\0';
  if (bNul)
    pLf = (const char *)memchr(pLf, '\n', (size_t)(pWhole - pLf));
  TakeWholeLine(pWord, (size_t)(pLf - pWord), bNul);
  return pLf + 1;
}

// The lines of cb bytes of the log, a line cut at the end kept for the next.
static void SummarizePiece(const char *pch, size_t cb)
{
  const char *pchEnd = pch + cb;
  const char *pWhole = pchEnd;  // after the piece's last LF: found once a piece
  const char *pSkimmed;

  while (pWhole > pch && pWhole[-1] != '\n')
    pWhole--;
  while (pch < pchEnd) {
    pSkimmed = s_bOpen && s_cchCarry == 0 && !s_bCarryTooLong && pch < pWhole ? SkimBlock(pch, pWhole) : pch;
    pch = pSkimmed != pch ? pSkimmed : TakeNextLine(pch, pchEnd);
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

HANDLE OpenSharedFile(LPCWSTR pwszPath, const char *szName, char *szWhy, size_t cbWhy)
{
  WCHAR wszFull[MAX_PATH];
  DWORD dwError = 0;
  HANDLE hFile;
  int nPath = MakeFilePath(pwszPath, 0, wszFull, &dwError);

  AppendText(szWhy, cbWhy, szName);
  if (nPath == PATH_DEVICE || nPath == PATH_FOLDER) {
    AppendText(szWhy, cbWhy, "=");
    AppendPathRefusal(szWhy, cbWhy, nPath, dwError);
    return INVALID_HANDLE_VALUE;
  }
  // Every sharing mode: the computers appending meanwhile are not held up.
  hFile = nPath != PATH_FILE ? INVALID_HANDLE_VALUE
                             : CreateFileW(wszFull, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) {
    if (nPath == PATH_FILE)
      dwError = GetLastError();
    AppendText(szWhy, cbWhy, "=unavailable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
    return INVALID_HANDLE_VALUE;
  }
  if (GetFileType(hFile) == FILE_TYPE_DISK) {
    szWhy[0] = '\0';
    return hFile;
  }
  AppendText(szWhy, cbWhy, "=refused: not a file on a disk");
  CloseHandle(hFile);
  return INVALID_HANDLE_VALUE;
}

// Opens and reads the log; 1, or 0 with the line that says why in szWhy.
static int SummarizeFile(LPCWSTR pwszPath, char *szWhy, size_t cbWhy)
{
  HANDLE hFile = OpenSharedFile(pwszPath, "summary", szWhy, cbWhy);
  DWORD dwError = 0;
  int bRead;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  bRead = ReadLog(hFile, &dwError);
  if (!bRead) {
    AppendText(szWhy, cbWhy, "summary=unreadable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
  }
  CloseHandle(hFile);
  return bRead;
}

// --- writing ----------------------------------------------------------------------

// Line i of the summary with its CRLF: a computer's below cShown, then the total.
static size_t FormatLine(int i, int cShown, char *szLine)
{
  if (i >= cShown)
    FormatTotal(szLine, OUTPUT_LINE_SIZE, s_cSkipped);
  else
    FormatStanding(ShownStanding(i), szLine, OUTPUT_LINE_SIZE);
  AppendText(szLine, OUTPUT_LINE_SIZE, "\r\n");
  return strlen(szLine);
}

// Every line to the standard output or console, in pieces of PIECE_SIZE at most.
static void WriteLines(int cShown)
{
  char szLine[OUTPUT_LINE_SIZE];
  size_t cchPiece = 0;
  size_t cchLine;
  int i;

  for (i = 0; i <= cShown; i++) {
    cchLine = FormatLine(i, cShown, szLine);
    if (cchPiece + cchLine > PIECE_SIZE) {
      WriteToOutput(s_achPiece, (DWORD)cchPiece);
      cchPiece = 0;
    }
    memcpy(s_achPiece + cchPiece, szLine, cchLine);
    cchPiece += cchLine;
  }
  WriteToOutput(s_achPiece, (DWORD)cchPiece);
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
static size_t ComposeLogBlock(char *pchBlock, int cShownAll, const char *szHead, const char *szTail)
{
  char szLine[OUTPUT_LINE_SIZE];
  // The first, the total and the last line, and the cut line when needed.
  int cShown = cShownAll + 3 <= SUMMARY_LOG_LINES_MAX ? cShownAll : SUMMARY_LOG_LINES_MAX - 4;
  size_t cch = 0;
  int i;

  cch = PutText(pchBlock, cch, szHead, strlen(szHead));
  for (i = 0; i < cShown; i++)
    cch = PutText(pchBlock, cch, szLine, FormatLine(i, cShownAll, szLine));
  if (cShown < cShownAll) {
    szLine[0] = '\0';
    AppendText(szLine, sizeof(szLine), "cut omitted=");
    AppendDecimal(szLine, sizeof(szLine), (DWORD)(cShownAll - cShown), 1);
    AppendText(szLine, sizeof(szLine), "\r\n");
    cch = PutText(pchBlock, cch, szLine, strlen(szLine));
  }
  cch = PutText(pchBlock, cch, szLine, FormatLine(cShownAll, cShownAll, szLine));
  return PutText(pchBlock, cch, szTail, strlen(szTail));
}

// Appends the block (first line mode=summary, the lines, the outcome) to the
// log pwszLog with one WriteFile, the log opened only now, as every run's is:
// LOG_*, with *pdwError where the answer names one.
static int WriteLogBlock(LPCWSTR pwszLog, int cShown, const char *szOutcome, int nExitCode, DWORD *pdwError)
{
  char szHead[LOG_LINE_MAX + 3];
  const char *szTail;
  char *pchBlock;
  size_t cch;
  int nLog;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  szHead[0] = '\0';
  AppendText(szHead, sizeof(szHead), g_szRunBlock);
  EndRunBlock(szOutcome, (DWORD)nExitCode);
  szTail = g_szRunBlock + strlen(szHead);
  cch = ComposeLogBlock(NULL, cShown, szHead, szTail);
  pchBlock = (char *)malloc(cch);
  if (pchBlock == NULL) {
    *pdwError = ERROR_NOT_ENOUGH_MEMORY;
    return LOG_FAILED;
  }
  ComposeLogBlock(pchBlock, cShown, szHead, szTail);
  nLog = AppendToLog(pwszLog, pchBlock, (DWORD)cch, pdwError);
  free(pchBlock);
  return nLog;
}

// A file could not be read or is refused: that line alone, and as a block
// to the log, ending szOutcome with nExitCode.
static int EndsUnread(LPCWSTR pwszLog, const char *szWhy, const char *szOutcome, int nExitCode)
{
  char szLine[LOG_LINE_MAX + 3] = "";
  DWORD dwError;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  AppendFreeLine(szWhy);
  EndRunBlock(szOutcome, (DWORD)nExitCode);
  if (pwszLog != NULL)
    AppendBlockToLog(pwszLog, &dwError);
  AppendText(szLine, sizeof(szLine), szWhy);
  AppendText(szLine, sizeof(szLine), "\r\n");
  WriteToOutput(szLine, (DWORD)strlen(szLine));
  return nExitCode;
}

// /csv:G's path, made full into pwszCsv: "" when fine, else why not.
static void RefuseSheetPath(const CommandLine *pCommandLine, WCHAR *pwszCsv, char *szWhy, size_t cbWhy)
{
  DWORD dwError = 0;
  int nPath = MakeFilePath(pCommandLine->wszCsv, 1, pwszCsv, &dwError);

  if (nPath == PATH_FILE)
    return;
  AppendText(szWhy, cbWhy, "csv=");
  AppendPathRefusal(szWhy, cbWhy, nPath, dwError);
}

// The line of what the log lost, or of a sheet not written, with its CRLF.
static void AppendWhy(char *szWhy, size_t cbWhy, const char *szLine)
{
  AppendText(szWhy, cbWhy, szLine);
  AppendText(szWhy, cbWhy, "\r\n");
}

int SummarizeLog(const CommandLine *pCommandLine, LPCWSTR pwszLog)
{
  char szWhy[LOG_LINE_MAX + 1] = "";
  char szLost[LOG_LINE_MAX + 1] = "";
  WCHAR wszCsv[MAX_PATH];
  DWORD dwError = 0;
  int nExitCode;
  int nLog = LOG_WRITTEN;
  int cShown;

  StartSummary(pCommandLine);
  if (pCommandLine->wszCsv[0])
    RefuseSheetPath(pCommandLine, wszCsv, szWhy, sizeof(szWhy));
  if (szWhy[0])
    return EndsUnread(pwszLog, szWhy, "out-failed", EXIT_OUT_FAILED);
  if (pCommandLine->wszComputers[0] && !ReadComputerList(pCommandLine->wszComputers, szWhy, sizeof(szWhy), &s_cSkipped))
    return EndsUnread(pwszLog, szWhy, "read-failed", EXIT_LOG_FAILED);
  if (!SummarizeFile(pCommandLine->wszSummary, szWhy, sizeof(szWhy)))
    return EndsUnread(pwszLog, szWhy, "read-failed", EXIT_LOG_FAILED);
  cShown = OrderStandings();
  nExitCode = EveryComputerIsGood() ? EXIT_COMPLETE : EXIT_PARTIAL;
  if (pCommandLine->wszCsv[0] && !WriteSheet(wszCsv, szLost, sizeof(szLost)))
    nExitCode = EXIT_OUT_FAILED;
  if (pwszLog != NULL)
    nLog = WriteLogBlock(pwszLog, cShown, nExitCode == EXIT_COMPLETE ? "good" : "not-good", nExitCode, &dwError);
  if (szLost[0])
    AppendText(szLost, sizeof(szLost), "\r\n");
  if (nLog != LOG_WRITTEN) {
    nExitCode = nExitCode == EXIT_COMPLETE ? EXIT_PARTIAL : nExitCode;
    szWhy[0] = '\0';
    AppendLogLost(szWhy, sizeof(szWhy), nLog, dwError);
    AppendWhy(szLost, sizeof(szLost), szWhy);
  }
  WriteLines(cShown);
  if (szLost[0])
    WriteToOutput(szLost, (DWORD)strlen(szLost));
  return nExitCode;
}
