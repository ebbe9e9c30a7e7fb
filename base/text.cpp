#include "text.h"

#include <string.h>

void AppendText(char *szBuffer, size_t cbBuffer, const char *szText)
{
  size_t cch = strlen(szBuffer);

  if (cch + 1 < cbBuffer)
    strncat(szBuffer, szText, cbBuffer - 1 - cch);
}

void AppendDecimal(char *szBuffer, size_t cbBuffer, DWORD dwNumber, int cMinDigits)
{
  char szDigits[12];  // a DWORD has at most ten, and room for the zero
  char *pch = szDigits + sizeof(szDigits) - 1;

  *pch = '\0';
  do {
    *--pch = (char)('0' + dwNumber % 10);
    dwNumber /= 10;
    cMinDigits--;
  } while ((dwNumber != 0 || cMinDigits > 0) && pch > szDigits);
  AppendText(szBuffer, cbBuffer, pch);
}

void AppendIsoDate(char *szBuffer, size_t cbBuffer, const SYSTEMTIME *pst)
{
  AppendDecimal(szBuffer, cbBuffer, pst->wYear, 4);
  AppendText(szBuffer, cbBuffer, "-");
  AppendDecimal(szBuffer, cbBuffer, pst->wMonth, 2);
  AppendText(szBuffer, cbBuffer, "-");
  AppendDecimal(szBuffer, cbBuffer, pst->wDay, 2);
}

#define ESCAPED_UNIT_MAX 6  // "\u" and four hex digits
#define ANSI_NAME_UNITS 1024

int AppendEscapedName(char *sz, size_t cb, LPCWSTR pwchName, size_t cchName)
{
  static const char s_szHex[] = "0123456789ABCDEF";
  size_t cchStart = strlen(sz);
  size_t cch = cchStart;
  size_t i;

  for (i = 0; i < cchName; i++) {
    WCHAR wch = pwchName[i];
    if (cch + 1 + ESCAPED_UNIT_MAX > cb) {
      sz[cchStart] = '\0';
      return 0;
    }
    if (wch > ' ' && wch <= '~' && wch != '=' && wch != '\\') {
      sz[cch++] = (char)wch;
      continue;
    }
    sz[cch++] = '\\';
    sz[cch++] = 'u';
    sz[cch++] = s_szHex[(wch >> 12) & 0xF];
    sz[cch++] = s_szHex[(wch >> 8) & 0xF];
    sz[cch++] = s_szHex[(wch >> 4) & 0xF];
    sz[cch++] = s_szHex[wch & 0xF];
  }
  sz[cch] = '\0';
  return 1;
}

int AppendEscapedText(char *sz, size_t cb, const char *szName)
{
  WCHAR awName[ANSI_NAME_UNITS];
  int cwch = MultiByteToWideChar(CP_ACP, 0, szName, -1, awName, ANSI_NAME_UNITS);

  // cwch counts the terminating zero.
  return cwch > 0 && AppendEscapedName(sz, cb, awName, (size_t)(cwch - 1));
}

void AppendEscapedPath(char *sz, size_t cb, const char *szPath)
{
  char szName[ANSI_NAME_UNITS];
  size_t cch;

  while (*szPath) {
    for (cch = 0; szPath[cch] && szPath[cch] != '\\' && cch + 1 < sizeof(szName); cch++)
      szName[cch] = szPath[cch];
    szName[cch] = '\0';
    if (!AppendEscapedText(sz, cb, szName))
      return;
    szPath += cch;
    if (*szPath == '\\') {
      AppendText(sz, cb, "\\");
      szPath++;
    }
  }
}

int AppendEscapedFilePath(char *sz, size_t cb, LPCWSTR pwchPath, size_t cchPath)
{
  size_t iStart = 0;
  size_t i;

  for (i = 0; i <= cchPath; i++) {
    if (i < cchPath && pwchPath[i] != '\\')
      continue;
    if (!AppendEscapedName(sz, cb, pwchPath + iStart, i - iStart))
      return 0;
    if (i == cchPath)
      break;
    if (strlen(sz) + 2 > cb)
      return 0;
    AppendText(sz, cb, "\\");
    iStart = i + 1;
  }
  return 1;
}

void AppendComputerName(char *sz, size_t cb)
{
  WCHAR awComputer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD cchComputer = MAX_COMPUTERNAME_LENGTH + 1;

  if (!GetComputerNameW(awComputer, &cchComputer) || cchComputer > MAX_COMPUTERNAME_LENGTH ||
      !AppendEscapedName(sz, cb, awComputer, cchComputer))
    AppendText(sz, cb, "?");
}

int CompareAsciiNoCase(const char *szA, const char *szB)
{
  for (; *szA && FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB); szA++, szB++) {
  }
  if (FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB))
    return 0;
  return FoldAscii((unsigned char)*szA) < FoldAscii((unsigned char)*szB) ? -1 : 1;
}

int EqualAsciiNoCase(const char *szA, const char *szB)
{
  return CompareAsciiNoCase(szA, szB) == 0;
}

int EqualWideAsciiNoCase(const WCHAR *pwchName, size_t cchName, const char *szKnown)
{
  size_t i;

  for (i = 0; i < cchName; i++) {
    if (szKnown[i] == '\0' || FoldAscii(pwchName[i]) != FoldAscii((unsigned char)szKnown[i]))
      return 0;
  }
  return szKnown[cchName] == '\0';
}

size_t WideLength(LPCWSTR wsz)
{
  size_t cch = 0;

  while (wsz[cch] != 0)
    cch++;
  return cch;
}
