/*
 * Numbers and dates are built on AppendText, which alone writes to the caller's buffer and cuts
 * what does not fit.
 */
#include "text.h"

#include <string.h>

void AppendText(char *szBuffer, size_t cbBuffer, const char *szText)
{
  size_t cch = strlen(szBuffer);

  // Without this test, a cch of cbBuffer or more would wrap the unsigned room to a huge count.
  if (cch + 1 < cbBuffer)
    strncat(szBuffer, szText, cbBuffer - 1 - cch);
}

void AppendDecimal(char *szBuffer, size_t cbBuffer, DWORD dwNumber, int cMinDigits)
{
  char szDigits[12];  // a DWORD has at most ten, and room for the zero
  char *pch = szDigits + sizeof(szDigits) - 1;

  *pch = '\0';
  // Digits come last first: 7 with cMinDigits 2 gives "07", and 0 still gives "0".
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

unsigned FoldAscii(unsigned ch)
{
  return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
}
