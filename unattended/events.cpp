#include "events.h"

#include <string.h>

#include "regwalk.h"
#include "runlog.h"
#include "standing.h"
#include "text.h"

#define TYPES_SUPPORTED (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)

static int s_nEvents = EVENTS_NONE;

void SetRunEvents(int nEvents)
{
  s_nEvents = nEvents;
}

// --- the source's key ------------------------------------------------------------

// 1 when the value pwszName of hKey is a string equal to pwszPath (ASCII
// case ignored, as the file systems fold a path).
static int IsPathValue(HKEY hKey, LPCWSTR pwszName, LPCWSTR pwszPath)
{
  WCHAR wszValue[MAX_PATH + 1];
  DWORD cbValue = sizeof(wszValue) - sizeof(WCHAR);
  DWORD dwType = REG_NONE;
  size_t cchValue;
  size_t i;

  if (RegQueryValueExW(hKey, pwszName, NULL, &dwType, (LPBYTE)wszValue, &cbValue) != ERROR_SUCCESS)
    return 0;
  if (dwType != REG_EXPAND_SZ && dwType != REG_SZ)
    return 0;
  cchValue = cbValue / sizeof(WCHAR);
  if (cchValue > 0 && wszValue[cchValue - 1] == 0)
    cchValue--;
  wszValue[cchValue] = 0;
  for (i = 0; pwszPath[i] && FoldAscii(wszValue[i]) == FoldAscii(pwszPath[i]); i++) {
  }
  return pwszPath[i] == 0 && wszValue[i] == 0;
}

static int IsDwordValue(HKEY hKey, LPCWSTR pwszName, DWORD dwWanted)
{
  DWORD dwValue = 0;
  DWORD cbValue = sizeof(dwValue);
  DWORD dwType = REG_NONE;

  return RegQueryValueExW(hKey, pwszName, NULL, &dwType, (LPBYTE)&dwValue, &cbValue) == ERROR_SUCCESS &&
         dwType == REG_DWORD && cbValue == sizeof(dwValue) && dwValue == dwWanted;
}

// Both values of an open source key: 1 when written, 0 with the error.
static int WriteSourceValues(HKEY hKey, LPCWSTR pwszExe, DWORD *pdwError)
{
  const DWORD dwTypes = TYPES_SUPPORTED;
  LONG lResult = RegSetValueExW(hKey, WIDE("EventMessageFile"), 0, REG_EXPAND_SZ, (const BYTE *)pwszExe,
                                (DWORD)((WideLength(pwszExe) + 1) * sizeof(WCHAR)));

  if (lResult == ERROR_SUCCESS)
    lResult = RegSetValueExW(hKey, WIDE("TypesSupported"), 0, REG_DWORD, (const BYTE *)&dwTypes, sizeof(dwTypes));
  *pdwError = (DWORD)lResult;
  return lResult == ERROR_SUCCESS;
}

static void AppendUnregistered(DWORD dwError)
{
  AppendNumberLine("event-source=unregistered error=", dwError);
}

// The key of the source opened below a link: the walk's path up to it.
static void AppendLinkLeft(void)
{
  char szLine[LOG_LINE_MAX + 1] = "event-source=link-left key=HKLM\\";
  char szReached[sizeof(EVENT_SOURCE_KEY)];

  memcpy(szReached, EVENT_SOURCE_KEY, g_cchWalkReached < sizeof(szReached) ? g_cchWalkReached : 0);
  szReached[g_cchWalkReached < sizeof(szReached) ? g_cchWalkReached : 0] = '\0';
  AppendEscapedPath(szLine, sizeof(szLine), szReached);
  AppendFreeLine(szLine);
}

void RegisterRunSource(void)
{
  WCHAR wszExe[MAX_PATH];
  DWORD dwError = 0;
  DWORD cchExe = GetModuleFileNameW(NULL, wszExe, MAX_PATH);
  HKEY hKey = NULL;
  int nWalk;

  if (cchExe == 0 || cchExe >= MAX_PATH) {
    AppendUnregistered(cchExe == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    return;
  }
  nWalk = OpenPathNoLink(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, KEY_QUERY_VALUE | KEY_SET_VALUE, 1, &hKey);
  if (nWalk == WALK_LINK || nWalk == WALK_UNTOLD) {
    AppendLinkLeft();
    return;
  }
  if (nWalk != WALK_OPENED) {
    AppendUnregistered(g_dwWalkError);
    return;
  }
  if (IsPathValue(hKey, WIDE("EventMessageFile"), wszExe) && IsDwordValue(hKey, WIDE("TypesSupported"), TYPES_SUPPORTED))
    dwError = ERROR_SUCCESS;
  else if (WriteSourceValues(hKey, wszExe, &dwError))
    AppendFreeLine("event-source=registered");
  else
    AppendUnregistered(dwError);
  RegCloseKey(hKey);
}

// 1 when the source's key is there (not through a link): read only.
static int IsSourceRegistered(void)
{
  HKEY hKey = NULL;
  int nWalk = OpenPathNoLink(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, KEY_QUERY_VALUE, 0, &hKey);

  if (hKey != NULL)
    RegCloseKey(hKey);
  return nWalk == WALK_OPENED;
}

// --- the event -------------------------------------------------------------------

// Each string of an event: a line of the block, at most LOG_LINE_MAX bytes.
static WCHAR s_awFirst[LOG_LINE_MAX + 1];
static WCHAR s_awLast[LOG_LINE_MAX + 1];

// The cch bytes at pch (ASCII: every line is) as UTF-16 into awLine.
static void WidenLine(const char *pch, size_t cch, WCHAR *awLine)
{
  size_t i;

  if (cch > LOG_LINE_MAX)
    cch = LOG_LINE_MAX;
  for (i = 0; i < cch; i++)
    awLine[i] = (unsigned char)pch[i];
  awLine[cch] = 0;
}

// Where the last line of the block begins: after the CRLF before its own.
static size_t LastLineStart(const char *pchBlock, size_t cchBlock)
{
  size_t i = cchBlock >= 2 ? cchBlock - 2 : 0;

  while (i > 0 && pchBlock[i - 1] != '\n')
    i--;
  return i;
}

// The value of the word NAME= of a line (pch, cch), its length in *pcchValue; NULL without it.
static const char *ValueOf(const char *pch, size_t cch, const char *szName, size_t *pcchValue)
{
  size_t cchName = strlen(szName);
  size_t i = 0;
  size_t iEnd;

  for (; i < cch; i = iEnd + 1) {
    for (iEnd = i; iEnd < cch && pch[iEnd] != ' '; iEnd++) {
    }
    if (iEnd - i >= cchName && memcmp(pch + i, szName, cchName) == 0) {
      *pcchValue = iEnd - i - cchName;
      return pch + i + cchName;
    }
  }
  return NULL;
}

static DWORD NumberOf(const char *pch, size_t cch)
{
  DWORD dwNumber = 0;
  size_t i;

  for (i = 0; i < cch && pch[i] >= '0' && pch[i] <= '9'; i++)
    dwNumber = dwNumber * 10 + (DWORD)(pch[i] - '0');
  return dwNumber;
}

// The event's ID and type from the last line (pch, cch bytes, no CRLF).
static void DescribeEnd(const char *pch, size_t cch, int bLogLost, DWORD *pdwId, WORD *pwType)
{
  size_t cchOutcome = 0;
  size_t cchExit = 0;
  size_t cchRestart = 0;
  const char *pchOutcome = ValueOf(pch, cch, "outcome=", &cchOutcome);
  const char *pchExit = ValueOf(pch, cch, "exit=", &cchExit);
  const char *pchRestart = ValueOf(pch, cch, "restart=", &cchRestart);
  int bSkipped = pchRestart != NULL && cchRestart == 7 && memcmp(pchRestart, "skipped", 7) == 0;

  *pdwId = pchExit != NULL ? NumberOf(pchExit, cchExit) : 0;
  *pwType = bLogLost ? (WORD)EVENTLOG_ERROR_TYPE
                     : EventTypeOf(CategoryOfEnd(pchOutcome != NULL ? pchOutcome : "", cchOutcome, *pdwId, bSkipped));
}

int ReportBlockEvent(const char *pchBlock, size_t cchBlock, int bLogLost, DWORD *pdwError)
{
  LPCWSTR apwszStrings[2] = {s_awFirst, s_awLast};
  size_t cchFirst = 0;
  size_t iLast;
  HANDLE hSource;
  DWORD dwId;
  WORD wType;
  BOOL bReported;

  if (s_nEvents == EVENTS_NONE || (s_nEvents == EVENTS_IF_REGISTERED && !IsSourceRegistered()))
    return 1;
  while (cchFirst < cchBlock && pchBlock[cchFirst] != '\r')
    cchFirst++;
  iLast = LastLineStart(pchBlock, cchBlock);
  WidenLine(pchBlock, cchFirst, s_awFirst);
  WidenLine(pchBlock + iLast, cchBlock - iLast - (cchBlock - iLast >= 2 ? 2 : 0), s_awLast);
  DescribeEnd(pchBlock + iLast, cchBlock - iLast - (cchBlock - iLast >= 2 ? 2 : 0), bLogLost, &dwId, &wType);
  hSource = RegisterEventSourceW(NULL, WIDE("Velmora"));
  if (hSource == NULL) {
    *pdwError = GetLastError();
    return 0;
  }
  bReported = ReportEventW(hSource, wType, 0, dwId, NULL, 2, (DWORD)(cchBlock < EVENT_DATA_MAX ? cchBlock : EVENT_DATA_MAX),
                           apwszStrings, (LPVOID)pchBlock);
  *pdwError = bReported ? ERROR_SUCCESS : GetLastError();
  DeregisterEventSource(hSource);
  return bReported != 0;
}
