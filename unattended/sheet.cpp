// /csv:G: the standings as a sheet Excel opens by a double click, in the
// list separator of the computer that writes it (Excel reads a CSV file with
// the regional setting's separator: ';' on a German Windows).
#include <string.h>

#include "fleet.h"
#include "paths.h"
#include "standing.h"
#include "text.h"

#define SHEET_PIECE_SIZE 65536
#define ROW_SIZE (4 * (COMPUTER_SIZE + 3 * FIELD_SIZE + LOG_KEEP_LIST_MAX) + 256)

static char s_achSheet[SHEET_PIECE_SIZE];
static size_t s_cchSheet;
static char s_chSeparator;

// The user's list separator (GetLocaleInfoW, LOCALE_SLIST) when it is one
// printable ASCII character that quoting leaves alone; ',' otherwise.
static char ListSeparator(void)
{
  WCHAR wszList[8];
  int cwch = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, wszList, 8);

  if (cwch != 2 || wszList[0] <= ' ' || wszList[0] > '~' || wszList[0] == '"' || wszList[0] == '\'')
    return ',';
  return (char)wszList[0];
}

static int HasByte(const char *sz, char ch)
{
  for (; *sz && *sz != ch; sz++) {
  }
  return *sz == ch && ch != '\0';
}

// A field as RFC 4180 quotes it: in quotes when it holds the separator, a
// quote or a line end, each quote doubled; a field that Excel would take for
// a formula (beginning '=', '+', '-' or '@') behind a "'".
static void AppendCell(char *szRow, size_t cbRow, const char *szField, int bLast)
{
  size_t cch = strlen(szRow);
  int bQuoted = HasByte(szField, s_chSeparator) || HasByte(szField, '"') || HasByte(szField, '\r') ||
                HasByte(szField, '\n');
  const char *pch;

  if (bQuoted && cch + 1 < cbRow)
    szRow[cch++] = '"';
  if (HasByte("=+-@", szField[0]) && cch + 1 < cbRow)
    szRow[cch++] = '\'';
  for (pch = szField; *pch && cch + 2 < cbRow; pch++) {
    if (*pch == '"')
      szRow[cch++] = '"';
    szRow[cch++] = *pch;
  }
  if (bQuoted && cch + 1 < cbRow)
    szRow[cch++] = '"';
  szRow[cch] = '\0';
  AppendText(szRow, cbRow, bLast ? "\r\n" : "");
  if (!bLast && cch + 1 < cbRow) {
    szRow[cch++] = s_chSeparator;
    szRow[cch] = '\0';
  }
}

// A keep= or with= cell: the text, "?" past those told apart, "" without one.
static const char *CellText(int iText)
{
  return iText >= 0 ? PooledText(iText) : iText == TEXT_UNKNOWN ? "?" : "";
}

static void FormatRow(const Standing *pStanding, char *szRow)
{
  char szExit[16] = "";
  int bEnded = pStanding->nCategory != CATEGORY_UNFINISHED && pStanding->nCategory != CATEGORY_MISSING;

  if (bEnded && pStanding->dwExit == EXIT_UNKNOWN)
    AppendText(szExit, sizeof(szExit), "?");
  else if (bEnded)
    AppendDecimal(szExit, sizeof(szExit), pStanding->dwExit, 1);
  szRow[0] = '\0';
  AppendCell(szRow, ROW_SIZE, pStanding->szComputer, 0);
  AppendCell(szRow, ROW_SIZE, pStanding->nCategory != CATEGORY_MISSING ? pStanding->szTime : "", 0);
  AppendCell(szRow, ROW_SIZE, pStanding->nCategory != CATEGORY_MISSING ? pStanding->szMode : "", 0);
  AppendCell(szRow, ROW_SIZE, CategoryName(pStanding->nCategory), 0);
  AppendCell(szRow, ROW_SIZE, szExit, 0);
  AppendCell(szRow, ROW_SIZE, CellText(pStanding->iKeep), 0);
  AppendCell(szRow, ROW_SIZE, CellText(pStanding->iWith), 0);
  AppendCell(szRow, ROW_SIZE, pStanding->szBusyTime[0] ? "busy" : "", 1);
}

// Appends a row to the sheet's piece, the piece written first when full: 1,
// or 0 when a write failed.
static int PutRow(HANDLE hFile, const char *szRow)
{
  size_t cch = strlen(szRow);

  if (s_cchSheet + cch > SHEET_PIECE_SIZE) {
    if (!WriteToHandle(hFile, s_achSheet, (DWORD)s_cchSheet))
      return 0;
    s_cchSheet = 0;
  }
  memcpy(s_achSheet + s_cchSheet, szRow, cch);
  s_cchSheet += cch;
  return 1;
}

// Every row into the new file pwszPath: 1 when every byte was written.
static int WriteSheetFile(LPCWSTR pwszPath)
{
  static char s_szRow[ROW_SIZE];
  HANDLE hFile = CreateFileW(pwszPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  int cShown = OrderStandings();
  int bWritten = 1;
  int i;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  s_cchSheet = 0;
  s_szRow[0] = '\0';
  AppendCell(s_szRow, ROW_SIZE, "computer", 0);
  AppendCell(s_szRow, ROW_SIZE, "time", 0);
  AppendCell(s_szRow, ROW_SIZE, "mode", 0);
  AppendCell(s_szRow, ROW_SIZE, "outcome", 0);
  AppendCell(s_szRow, ROW_SIZE, "exit", 0);
  AppendCell(s_szRow, ROW_SIZE, "keep", 0);
  AppendCell(s_szRow, ROW_SIZE, "with", 0);
  AppendCell(s_szRow, ROW_SIZE, "last", 1);
  bWritten = PutRow(hFile, s_szRow);
  for (i = 0; i < cShown && bWritten; i++) {
    FormatRow(ShownStanding(i), s_szRow);
    bWritten = PutRow(hFile, s_szRow);
  }
  if (bWritten)
    bWritten = WriteToHandle(hFile, s_achSheet, (DWORD)s_cchSheet);
  CloseHandle(hFile);
  return bWritten;
}

// G replaced whole or not at all, as /out's template is: written to a new
// file in its folder, then moved over it.
int WriteSheet(LPCWSTR pwszPath, char *szWhy, size_t cbWhy)
{
  WCHAR wszTemp[MAX_PATH];

  s_chSeparator = ListSeparator();
  if (!MakeFileBeside(pwszPath, wszTemp)) {
    AppendText(szWhy, cbWhy, "csv=unavailable: the sheet could not be written");
    return 0;
  }
  if (WriteSheetFile(wszTemp) && MoveFileExW(wszTemp, pwszPath, MOVEFILE_REPLACE_EXISTING))
    return 1;
  AppendText(szWhy, cbWhy, "csv=unavailable error=");
  AppendDecimal(szWhy, cbWhy, GetLastError(), 1);
  DeleteFileW(wszTemp);
  return 0;
}
