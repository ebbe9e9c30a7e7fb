// /computers:L, the fleet as a directory export lists it: one name a line,
// in ANSI, UTF-8 or UTF-16 (each with its byte-order mark), each escaped as
// the log escapes a computer's name so that it meets the log's spelling.
#include <stdlib.h>
#include <string.h>

#include "fleet.h"
#include "text.h"

// No list of 65,536 names, each with its quotes, "\\", "$" and a comment,
// comes near it.
#define LIST_FILE_MAX (16 * 1024 * 1024)

// The text of the list as UTF-16 into a new buffer (freed by the caller),
// *pcwch units: by its byte-order mark, else in the ANSI code page.
static WCHAR *DecodeList(const unsigned char *pb, DWORD cb, size_t *pcwch);

// UTF-8 to UTF-16; a byte that begins no character stands for U+FFFD.
static size_t DecodeUtf8(const unsigned char *pb, size_t cb, WCHAR *pwch)
{
  size_t cwch = 0;
  size_t i = 0;
  unsigned long ch;
  size_t cMore;

  while (i < cb) {
    ch = pb[i++];
    cMore = ch >= 0xF0 ? 3 : ch >= 0xE0 ? 2 : ch >= 0xC0 ? 1 : 0;
    if (ch >= 0x80 && ch < 0xC0)
      ch = 0xFFFD;
    ch &= cMore == 3 ? 0x07 : cMore == 2 ? 0x0F : cMore == 1 ? 0x1F : 0xFFFF;
    for (; cMore > 0 && i < cb && (pb[i] & 0xC0) == 0x80; cMore--)
      ch = (ch << 6) | (pb[i++] & 0x3F);
    if (cMore > 0 || ch > 0x10FFFF)
      ch = 0xFFFD;
    if (ch >= 0x10000) {
      pwch[cwch++] = (WCHAR)(0xD800 + ((ch - 0x10000) >> 10));
      ch = 0xDC00 + ((ch - 0x10000) & 0x3FF);
    }
    pwch[cwch++] = (WCHAR)ch;
  }
  return cwch;
}

static WCHAR *DecodeList(const unsigned char *pb, DWORD cb, size_t *pcwch)
{
  WCHAR *pwch = (WCHAR *)malloc(((size_t)cb + 1) * sizeof(WCHAR));
  size_t i;

  *pcwch = 0;
  if (pwch == NULL)
    return NULL;
  if (cb >= 2 && pb[0] == 0xFF && pb[1] == 0xFE) {
    for (i = 2; i + 1 < cb; i += 2)
      pwch[(*pcwch)++] = (WCHAR)(pb[i] | (pb[i + 1] << 8));
  } else if (cb >= 3 && pb[0] == 0xEF && pb[1] == 0xBB && pb[2] == 0xBF) {
    *pcwch = DecodeUtf8(pb + 3, cb - 3, pwch);
  } else if (cb > 0) {
    *pcwch = (size_t)MultiByteToWideChar(CP_ACP, 0, (const char *)pb, (int)cb, pwch, (int)cb + 1);
  }
  return pwch;
}

static int IsTrimmed(WCHAR wch)
{
  return wch == ' ' || wch == '\t' || wch == '\r' || wch == '"' || wch == 0xFEFF;
}

// One line of the list (pwch, cwch units): its name as a directory export
// writes it, made bare, and added. 0 when the table is full.
static int TakeListLine(const WCHAR *pwch, size_t cwch, DWORD *pcSkipped)
{
  char szName[COMPUTER_SIZE] = "";
  size_t i;

  for (i = 0; i < cwch && pwch[i] != '#'; i++) {
  }
  cwch = i;
  while (cwch > 0 && IsTrimmed(pwch[cwch - 1]))
    cwch--;
  while (cwch > 0 && IsTrimmed(pwch[0])) {
    pwch++;
    cwch--;
  }
  if (cwch >= 2 && pwch[0] == '\\' && pwch[1] == '\\') {
    pwch += 2;
    cwch -= 2;
  }
  if (cwch > 0 && pwch[cwch - 1] == '$')
    cwch--;
  if (cwch == 0)
    return 1;
  if (!AppendEscapedName(szName, sizeof(szName), pwch, cwch)) {
    (*pcSkipped)++;
    return 1;
  }
  return AddListedComputer(szName);
}

// Every line of the decoded list; 0 when more names than the table holds.
static int TakeList(const WCHAR *pwch, size_t cwch, DWORD *pcSkipped)
{
  size_t iLine = 0;
  size_t i;

  for (i = 0; i <= cwch; i++) {
    if (i < cwch && pwch[i] != '\n')
      continue;
    if (!TakeListLine(pwch + iLine, i - iLine, pcSkipped))
      return 0;
    iLine = i + 1;
  }
  return 1;
}

// The whole file into a new buffer (freed by the caller), *pcb bytes; NULL
// with the reason in szWhy.
static unsigned char *ReadWholeFile(HANDLE hFile, DWORD *pcb, char *szWhy, size_t cbWhy)
{
  DWORD dwHigh = 0;
  DWORD cb = GetFileSize(hFile, &dwHigh);
  DWORD cbRead = 0;
  unsigned char *pb;

  if (dwHigh != 0 || cb > LIST_FILE_MAX) {
    AppendText(szWhy, cbWhy, "computers=refused: larger than 16 MiB");
    return NULL;
  }
  pb = (unsigned char *)malloc(cb + 1);
  if (pb != NULL && ReadFile(hFile, pb, cb, &cbRead, NULL)) {
    *pcb = cbRead;
    return pb;
  }
  AppendText(szWhy, cbWhy, "computers=unreadable error=");
  AppendDecimal(szWhy, cbWhy, pb == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError(), 1);
  free(pb);
  return NULL;
}

int ReadComputerList(LPCWSTR pwszPath, char *szWhy, size_t cbWhy, DWORD *pcSkipped)
{
  HANDLE hFile = OpenSharedFile(pwszPath, "computers", szWhy, cbWhy);
  unsigned char *pb;
  WCHAR *pwch = NULL;
  size_t cwch = 0;
  DWORD cb = 0;
  int bTaken = 0;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  pb = ReadWholeFile(hFile, &cb, szWhy, cbWhy);
  CloseHandle(hFile);
  if (pb != NULL)
    pwch = DecodeList(pb, cb, &cwch);
  if (pb != NULL && pwch == NULL)
    AppendText(szWhy, cbWhy, "computers=unreadable error=8");
  if (pwch != NULL)
    bTaken = TakeList(pwch, cwch, pcSkipped);
  if (pwch != NULL && !bTaken)
    AppendText(szWhy, cbWhy, "computers=refused: more than 65536 names");
  free(pwch);
  free(pb);
  return bTaken;
}
