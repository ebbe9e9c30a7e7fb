#include "runlog.h"

#include <string.h>

#include "checks.h"
#include "events.h"
#include "exitcodes.h"
#include "modes.h"
#include "resource.h"
#include "text.h"

char g_szRunBlock[RUN_BLOCK_SIZE];

#define LINE_SIZE (LOG_LINE_MAX + 1)
#define OUTCOME_MAX 31
// Room kept at the end of the block for the cut line ("cut omitted=" and ten
// digits, 24 with its CRLF) and the last line ("outcome=", the word, " exit=",
// ten digits, " computer=" and 15 units escaped to six bytes each,
// " mode=check:2", " restart=skipped", a lost log's " log=unavailable error="
// and ten digits, a lost event's " event=unavailable error=" and ten digits,
// CRLF: 254): a block always ends with them.
#define TAIL_RESERVE 300
#define BODY_LIMIT (RUN_BLOCK_SIZE - 1 - TAIL_RESERVE)
// A bound on the attempts, should the tick count ever stand still.
#define LOG_MAX_ATTEMPTS (2 * (LOG_RETRY_MS / LOG_RETRY_STEP_MS) + 1)

static size_t s_cchBlock;
static size_t s_cchBody;  // where the end EndRunBlock wrote begins
static DWORD s_cOmitted;

int WriteToHandle(HANDLE hFile, const char *pch, DWORD cb)
{
  DWORD cbWritten = 0;

  return WriteFile(hFile, pch, cb, &cbWritten, NULL) && cbWritten == cb;
}

HANDLE OpenRunLog(LPCWSTR pwszPath)
{
  DWORD dwStart = GetTickCount();
  DWORD dwError;
  HANDLE hFile;
  int nAttempt;

  for (nAttempt = 0; nAttempt < LOG_MAX_ATTEMPTS; nAttempt++) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
    // whoever else appends meanwhile, and nothing before it is overwritten.
    hFile = CreateFileW(pwszPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile != INVALID_HANDLE_VALUE)
      return hFile;
    dwError = GetLastError();
    // Unsigned difference: right across the tick count's wrap after 49.7 days.
    if (dwError != ERROR_SHARING_VIOLATION || GetTickCount() - dwStart >= LOG_RETRY_MS)
      break;
    Sleep(LOG_RETRY_STEP_MS);
  }
  // The last error is still the final attempt's: neither GetTickCount nor
  // Sleep sets one.
  return NULL;
}

// --- composing lines ------------------------------------------------------

// The program's own words (a free line, a reason, the outcome), at most
// cchMax characters of them, CR and LF blanked: never a name, which the one
// escaping (AppendEscapedName) writes.
static void AppendPlain(char *szLine, const char *szText, size_t cchMax)
{
  size_t cchLine = strlen(szLine);
  size_t i;

  for (i = 0; szText[i] && i < cchMax && cchLine < LINE_SIZE - 1; i++)
    szLine[cchLine++] = szText[i] == '\r' || szText[i] == '\n' ? ' ' : szText[i];
  szLine[cchLine] = '\0';
}

// szLine and CR LF at the end of the block in g_szRunBlock, or left out (and
// counted) when the block's body would pass BODY_LIMIT.
static void AppendBlockLine(const char *szLine)
{
  size_t cchLine = strlen(szLine);

  // Once a line is left out, every later one is too: the block stays in order.
  if (s_cOmitted != 0 || s_cchBlock + cchLine + 2 > BODY_LIMIT) {
    s_cOmitted++;
    return;
  }
  memcpy(g_szRunBlock + s_cchBlock, szLine, cchLine);
  memcpy(g_szRunBlock + s_cchBlock + cchLine, "\r\n", 3);
  s_cchBlock += cchLine + 2;
}

// The tail is written past BODY_LIMIT into the room kept for it.
static void AppendTailLine(const char *szLine)
{
  size_t cchLine = strlen(szLine);

  if (s_cchBlock + cchLine + 2 > RUN_BLOCK_SIZE - 1)
    return;  // cannot happen: TAIL_RESERVE holds both tail lines
  memcpy(g_szRunBlock + s_cchBlock, szLine, cchLine);
  memcpy(g_szRunBlock + s_cchBlock + cchLine, "\r\n", 3);
  s_cchBlock += cchLine + 2;
}

// --- the first line -------------------------------------------------------

// The first number in szText ("Service Pack 2" gives 2), or -1 without one.
static long FirstNumber(const char *szText)
{
  long nNumber = -1;

  while (*szText && (*szText < '0' || *szText > '9'))
    szText++;
  for (; *szText >= '0' && *szText <= '9' && nNumber < 100000; szText++)
    nNumber = (nNumber < 0 ? 0 : nNumber * 10) + (*szText - '0');
  return nNumber;
}

static void AppendWindowsVersion(char *szLine)
{
  OSVERSIONINFOEXA osvi;
  long nServicePack;

  switch (ReadWindowsVersion(&osvi)) {
  case VERSION_NONE:
    AppendText(szLine, LINE_SIZE, " windows=? sp=?");
    return;
  case VERSION_EXTENDED:
    nServicePack = osvi.wServicePackMajor;
    break;
  default:  // the basic record: the number is in the text
    osvi.szCSDVersion[sizeof(osvi.szCSDVersion) - 1] = '\0';
    nServicePack = osvi.szCSDVersion[0] ? FirstNumber(osvi.szCSDVersion) : 0;
  }
  AppendText(szLine, LINE_SIZE, " windows=");
  AppendDecimal(szLine, LINE_SIZE, osvi.dwMajorVersion, 1);
  AppendText(szLine, LINE_SIZE, ".");
  AppendDecimal(szLine, LINE_SIZE, osvi.dwMinorVersion, 1);
  AppendText(szLine, LINE_SIZE, ".");
  AppendDecimal(szLine, LINE_SIZE, osvi.dwBuildNumber & 0xFFFF, 1);  // the 9x line keeps more in the high word
  AppendText(szLine, LINE_SIZE, " sp=");
  if (nServicePack < 0)
    AppendText(szLine, LINE_SIZE, "?");
  else
    AppendDecimal(szLine, LINE_SIZE, (DWORD)nServicePack, 1);
}

static void AppendMode(char *szLine, int nMode, int nLevel)
{
  AppendText(szLine, LINE_SIZE, nMode == MODE_LEVEL ? " mode=level" : nMode == MODE_CHECK ? " mode=check"
                                                         : nMode == MODE_EXPORT ? " mode=export"
                                                         : nMode == MODE_USAGE  ? " mode=usage"
                                                         : nMode == MODE_SUMMARY ? " mode=summary"
                                                                                : " mode=?");
  if (nLevel >= 0) {
    AppendText(szLine, LINE_SIZE, ":");
    AppendDecimal(szLine, LINE_SIZE, (DWORD)nLevel, 1);
  }
}

static void AppendLocalTime(char *szLine)
{
  SYSTEMTIME st;

  GetLocalTime(&st);
  AppendText(szLine, LINE_SIZE, " time=");
  AppendIsoDate(szLine, LINE_SIZE, &st);
  AppendText(szLine, LINE_SIZE, "T");
  AppendDecimal(szLine, LINE_SIZE, st.wHour, 2);
  AppendText(szLine, LINE_SIZE, ":");
  AppendDecimal(szLine, LINE_SIZE, st.wMinute, 2);
  AppendText(szLine, LINE_SIZE, ":");
  AppendDecimal(szLine, LINE_SIZE, st.wSecond, 2);
}

// " computer=C mode=M" of the first line, for the last one.
static char s_szWhose[LINE_SIZE];
// The run's words for its last line after them (" restart=skipped").
#define LAST_WORDS_SIZE 32
static char s_szLastWords[LAST_WORDS_SIZE];

int AppendKeepNames(char *szLine, size_t cbLine, const KeepList *pKeep)
{
  size_t cchBefore;
  int i;

  for (i = 0; i < pKeep->cNames; i++) {
    cchBefore = strlen(szLine);
    if (i)
      AppendText(szLine, cbLine, ",");
    // A name with its "," or neither: no cut name, no empty entry.
    if (strlen(szLine) == cchBefore + (i ? 1 : 0) && AppendEscapedText(szLine, cbLine, pKeep->apszNames[i]))
      continue;
    szLine[cchBefore] = '\0';
    return 0;
  }
  return 1;
}

static void AppendKeep(char *szLine, const KeepList *pKeep)
{
  if (pKeep == NULL || pKeep->cNames == 0)
    return;
  AppendText(szLine, LINE_SIZE, " keep=");
  AppendKeepNames(szLine, LINE_SIZE, pKeep);
}

void StartRunBlock(int nMode, int nLevel, const KeepList *pKeep)
{
  StartRunBlockWith(nMode, nLevel, pKeep, NULL);
}

void StartRunBlockWith(int nMode, int nLevel, const KeepList *pKeep, const char *szWith)
{
  char szLine[LINE_SIZE] = LOG_FIRST_LINE_BEGINS VELMORA_VERSION;

  g_szRunBlock[0] = '\0';
  s_cchBlock = 0;
  s_cOmitted = 0;
  s_szWhose[0] = '\0';
  s_szLastWords[0] = '\0';
  AppendText(s_szWhose, LINE_SIZE, " computer=");
  AppendComputerName(s_szWhose, LINE_SIZE);
  AppendText(szLine, LINE_SIZE, s_szWhose);
  AppendWindowsVersion(szLine);
  AppendMode(szLine, nMode, nLevel);
  AppendLocalTime(szLine);
  AppendKeep(szLine, pKeep);
  if (szWith != NULL)
    AppendText(szLine, LINE_SIZE, szWith);
  AppendBlockLine(szLine);
  AppendMode(s_szWhose, nMode, nLevel);
}

// --- the other lines ------------------------------------------------------

// A service's name as the first word of its line, cut to SERVICE_NAME_MAX
// characters and escaped as every name is.
static void AppendServiceName(char *szLine, const char *szService)
{
  char szName[SERVICE_NAME_MAX + 1];

  strncpy(szName, szService, SERVICE_NAME_MAX);
  szName[SERVICE_NAME_MAX] = '\0';
  if (!AppendEscapedText(szLine, LINE_SIZE, szName))
    AppendText(szLine, LINE_SIZE, "?");
}

static void AppendLineOf(const char *szService, int bKept, DWORD dwBefore, DWORD dwTarget, int nResult,
                         DWORD dwError)
{
  AppendTaggedLine(szService, bKept ? " kept" : "", dwBefore, dwTarget, nResult, dwError, "");
}

void AppendTaggedLine(const char *szService, const char *szRole, DWORD dwBefore, DWORD dwTarget, int nResult,
                      DWORD dwError, const char *szEnd)
{
  char szLine[LINE_SIZE] = "";

  AppendServiceName(szLine, szService);
  if (nResult == SERVICE_LINE_ABSENT) {
    AppendText(szLine, LINE_SIZE, " absent");
    AppendBlockLine(szLine);
    return;
  }
  AppendText(szLine, LINE_SIZE, szRole);
  if (nResult == SERVICE_LINE_NOT_IN_LEVEL || nResult == SERVICE_LINE_NOT_EXPORTED) {
    AppendText(szLine, LINE_SIZE, nResult == SERVICE_LINE_NOT_IN_LEVEL ? " not-in-level" : " not-exported");
    AppendBlockLine(szLine);
    return;
  }
  if (dwBefore != NO_START_TYPE) {
    AppendText(szLine, LINE_SIZE, " before=");
    AppendDecimal(szLine, LINE_SIZE, dwBefore, 1);
  }
  if (dwTarget != NO_START_TYPE) {
    AppendText(szLine, LINE_SIZE, " target=");
    AppendDecimal(szLine, LINE_SIZE, dwTarget, 1);
  }
  if (nResult == SERVICE_LINE_WRITTEN) {
    AppendText(szLine, LINE_SIZE, " written");
  } else if (nResult == SERVICE_LINE_UNCHANGED) {
    AppendText(szLine, LINE_SIZE, " unchanged");
  } else if (nResult == SERVICE_LINE_DIFFERS) {
    AppendText(szLine, LINE_SIZE, " differs");
  } else if (nResult == SERVICE_LINE_MATCHES) {
    AppendText(szLine, LINE_SIZE, " matches");
  } else {
    AppendText(szLine, LINE_SIZE, " failed error=");
    AppendDecimal(szLine, LINE_SIZE, dwError, 1);
  }
  AppendText(szLine, LINE_SIZE, szEnd);
  AppendBlockLine(szLine);
}

void AppendServiceLine(const char *szService, DWORD dwBefore, DWORD dwTarget, int nResult, DWORD dwError)
{
  AppendLineOf(szService, 0, dwBefore, dwTarget, nResult, dwError);
}

void AppendKeptLine(const char *szService, DWORD dwBefore, DWORD dwTarget, int nResult, DWORD dwError)
{
  AppendLineOf(szService, 1, dwBefore, dwTarget, nResult, dwError);
}

void AppendKeptOutsideLevel(int nLevel, int nEdition, const KeepList *pKeep)
{
  int i;

  for (i = 0; i < pKeep->cNames; i++)
    if (!IsLevelService(nLevel, nEdition, pKeep->apszNames[i]))
      AppendKeptLine(pKeep->apszNames[i], NO_START_TYPE, NO_START_TYPE, SERVICE_LINE_NOT_IN_LEVEL, 0);
}

void AppendExportLine(const char *szService, DWORD dwMode, int nResult, const char *szWhy, DWORD dwError)
{
  char szLine[LINE_SIZE] = "";

  AppendServiceName(szLine, szService);
  AppendText(szLine, LINE_SIZE, " mode=");
  AppendDecimal(szLine, LINE_SIZE, dwMode, 1);
  if (nResult == SERVICE_LINE_EXPORTED) {
    AppendText(szLine, LINE_SIZE, " exported");
  } else {
    AppendText(szLine, LINE_SIZE, " left-out: ");
    AppendPlain(szLine, szWhy, LINE_SIZE - 1);
    if (dwError != 0) {
      AppendText(szLine, LINE_SIZE, " error=");
      AppendDecimal(szLine, LINE_SIZE, dwError, 1);
    }
  }
  AppendBlockLine(szLine);
}

void AppendFreeLine(const char *szText)
{
  char szLine[LINE_SIZE] = "";

  AppendPlain(szLine, szText, LINE_SIZE - 1);
  AppendBlockLine(szLine);
}

void AppendNumberLine(const char *szText, DWORD dwNumber)
{
  char szLine[LINE_SIZE] = "";

  AppendText(szLine, LINE_SIZE, szText);
  AppendDecimal(szLine, LINE_SIZE, dwNumber, 1);
  AppendBlockLine(szLine);
}

void AppendLogLost(char *szLine, size_t cbLine, int nLog, DWORD dwLogError)
{
  if (nLog == LOG_REFUSED) {
    AppendText(szLine, cbLine, "log=refused");
    return;
  }
  AppendText(szLine, cbLine, nLog == LOG_UNAVAILABLE ? "log=unavailable error=" : "log=failed error=");
  AppendDecimal(szLine, cbLine, dwLogError, 1);
}

void AppendLastLineWord(const char *szWord)
{
  AppendText(s_szLastWords, sizeof(s_szLastWords), " ");
  AppendText(s_szLastWords, sizeof(s_szLastWords), szWord);
}

// What the log and the event lost, for the last line.
struct Losses {
  int nLog;  // LOG_*
  DWORD dwLogError;
  int bEventLost;
  DWORD dwEventError;
};

static void WriteBlockEnd(const char *szOutcome, DWORD dwExitCode, const Losses *pLosses)
{
  char szLine[LINE_SIZE] = "cut omitted=";

  s_cchBlock = s_cchBody;
  g_szRunBlock[s_cchBlock] = '\0';
  if (s_cOmitted != 0) {
    AppendDecimal(szLine, LINE_SIZE, s_cOmitted, 1);
    AppendTailLine(szLine);
  }
  szLine[0] = '\0';
  AppendText(szLine, LINE_SIZE, LOG_LAST_LINE_BEGINS);
  AppendPlain(szLine, szOutcome, OUTCOME_MAX);
  AppendText(szLine, LINE_SIZE, " exit=");
  AppendDecimal(szLine, LINE_SIZE, dwExitCode, 1);
  AppendText(szLine, LINE_SIZE, s_szWhose);
  AppendText(szLine, LINE_SIZE, s_szLastWords);
  if (pLosses->nLog != LOG_WRITTEN) {
    AppendText(szLine, LINE_SIZE, " ");
    AppendLogLost(szLine, LINE_SIZE, pLosses->nLog, pLosses->dwLogError);
  }
  if (pLosses->bEventLost) {
    AppendText(szLine, LINE_SIZE, " event=unavailable error=");
    AppendDecimal(szLine, LINE_SIZE, pLosses->dwEventError, 1);
  }
  AppendTailLine(szLine);
}

void EndRunBlock(const char *szOutcome, DWORD dwExitCode)
{
  const Losses none = {LOG_WRITTEN, 0, 0, 0};

  s_cchBody = s_cchBlock;
  WriteBlockEnd(szOutcome, dwExitCode, &none);
}

void EndRunBlockLogLost(const char *szOutcome, DWORD dwExitCode, int nLog, DWORD dwLogError)
{
  const Losses losses = {nLog, dwLogError, 0, 0};

  WriteBlockEnd(szOutcome, dwExitCode, &losses);
}

// Writes cb bytes of pch with one WriteFile: 1, or 0 with *pdwError
// WriteFile's error, or ERROR_DISK_FULL for a write shorter than cb.
static int WriteWhole(HANDLE hFile, const char *pch, DWORD cb, DWORD *pdwError)
{
  DWORD cbWritten = 0;

  if (!WriteFile(hFile, pch, cb, &cbWritten, NULL)) {
    *pdwError = GetLastError();
    return 0;
  }
  if (cbWritten != cb) {
    *pdwError = ERROR_DISK_FULL;
    return 0;
  }
  return 1;
}

int WriteRunBlock(HANDLE hLog)
{
  int bComplete = 1;

  if (hLog != NULL && !WriteToHandle(hLog, g_szRunBlock, (DWORD)s_cchBlock))
    bComplete = 0;
  if (WriteToOutput(g_szRunBlock, (DWORD)s_cchBlock) == OUTPUT_INCOMPLETE)
    bComplete = 0;
  return bComplete;
}

int AppendToLog(LPCWSTR pwszPath, const char *pch, DWORD cb, DWORD *pdwError)
{
  HANDLE hLog = OpenRunLog(pwszPath);
  int nLog = LOG_WRITTEN;

  if (hLog == NULL) {
    *pdwError = GetLastError();
    return LOG_UNAVAILABLE;
  }
  if (GetFileType(hLog) != FILE_TYPE_DISK)
    nLog = LOG_REFUSED;
  else if (!WriteWhole(hLog, pch, cb, pdwError))
    nLog = LOG_FAILED;
  CloseHandle(hLog);
  return nLog;
}

int AppendBlockToLog(LPCWSTR pwszPath, DWORD *pdwError)
{
  return AppendToLog(pwszPath, g_szRunBlock, (DWORD)s_cchBlock, pdwError);
}

int FinishRunBlock(LPCWSTR pwszLog, const char *szOutcome, int nExitCode)
{
  Losses losses = {LOG_WRITTEN, 0, 0, 0};

  EndRunBlock(szOutcome, (DWORD)nExitCode);
  if (pwszLog != NULL)
    losses.nLog = AppendBlockToLog(pwszLog, &losses.dwLogError);
  if (losses.nLog != LOG_WRITTEN) {
    if (nExitCode == EXIT_COMPLETE || nExitCode == EXIT_RESTART_NEEDED)
      nExitCode = EXIT_PARTIAL;
    WriteBlockEnd(szOutcome, (DWORD)nExitCode, &losses);
  }
  // The event holds the block as the log got it, or as the log lost it.
  losses.bEventLost = !ReportBlockEvent(g_szRunBlock, s_cchBlock, losses.nLog != LOG_WRITTEN, &losses.dwEventError);
  if (losses.bEventLost)
    WriteBlockEnd(szOutcome, (DWORD)nExitCode, &losses);
  WriteRunBlock(NULL);
  return nExitCode;
}
