#include "console.h"

// The most text one WriteConsoleW takes here; longer text goes in pieces
// ending at a line's end where one is near.
#define CONSOLE_PIECE 2048

typedef BOOL(WINAPI *AttachConsoleProc)(DWORD dwProcessId);

static WCHAR s_awPiece[CONSOLE_PIECE];

HANDLE GetStandardOutput(void)
{
  HANDLE hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD dwType;

  if (hOutput == NULL || hOutput == INVALID_HANDLE_VALUE)
    return NULL;
  // A GUI program started from a console can hold a handle value that leads
  // nowhere; only a real file, pipe or device counts.
  dwType = GetFileType(hOutput);
  if (dwType != FILE_TYPE_DISK && dwType != FILE_TYPE_PIPE && dwType != FILE_TYPE_CHAR)
    return NULL;
  return hOutput;
}

// A console answers GetConsoleMode; NUL, a serial port and every file do not.
static int IsConsole(HANDLE hOutput)
{
  DWORD dwMode = 0;

  return GetConsoleMode(hOutput, &dwMode) != 0;
}

// The length of the piece at pch of cb bytes: all of it when it fits, else up
// to and with the last LF within CONSOLE_PIECE bytes (a line of the code page
// never ends inside a character), else CONSOLE_PIECE bytes.
static DWORD PieceLength(const char *pch, DWORD cb)
{
  DWORD cbPiece = CONSOLE_PIECE;

  if (cb <= CONSOLE_PIECE)
    return cb;
  while (cbPiece > 0 && pch[cbPiece - 1] != '\n')
    cbPiece--;
  return cbPiece > 0 ? cbPiece : CONSOLE_PIECE;
}

static int WriteToConsole(HANDLE hConsole, const char *pch, DWORD cb)
{
  DWORD cbPiece;
  DWORD cchWritten;
  int cch;

  for (; cb > 0; pch += cbPiece, cb -= cbPiece) {
    cbPiece = PieceLength(pch, cb);
    cch = MultiByteToWideChar(CP_ACP, 0, pch, (int)cbPiece, s_awPiece, CONSOLE_PIECE);
    cchWritten = 0;
    if (cch <= 0 || !WriteConsoleW(hConsole, s_awPiece, (DWORD)cch, &cchWritten, NULL) || cchWritten != (DWORD)cch)
      return OUTPUT_INCOMPLETE;
  }
  return OUTPUT_WRITTEN;
}

// Attaches to the parent's console where kernel32 can. A process attached
// already is refused (ERROR_ACCESS_DENIED) and stays attached: whether there
// is a console, CONOUT$ tells.
static void AttachParentConsole(void)
{
  HMODULE hKernel32 = GetModuleHandleA("kernel32.dll");
  AttachConsoleProc pfnAttachConsole = NULL;

  if (hKernel32 != NULL)
    pfnAttachConsole = (AttachConsoleProc)(void *)GetProcAddress(hKernel32, "AttachConsole");
  if (pfnAttachConsole != NULL)
    pfnAttachConsole(ATTACH_PARENT_PROCESS);
}

static int WriteToParentConsole(const char *pch, DWORD cb)
{
  HANDLE hConsole;
  int nWritten;

  AttachParentConsole();
  hConsole = CreateFileW(WIDE("CONOUT$"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (hConsole == INVALID_HANDLE_VALUE)
    return OUTPUT_NOWHERE;
  nWritten = WriteToConsole(hConsole, pch, cb);
  CloseHandle(hConsole);
  return nWritten;
}

int WriteToOutput(const char *pch, DWORD cb)
{
  HANDLE hOutput = GetStandardOutput();
  DWORD cbWritten = 0;

  if (hOutput == NULL)
    return WriteToParentConsole(pch, cb);
  if (IsConsole(hOutput))
    return WriteToConsole(hOutput, pch, cb);
  if (!WriteFile(hOutput, pch, cb, &cbWritten, NULL) || cbWritten != cb)
    return OUTPUT_INCOMPLETE;
  return OUTPUT_WRITTEN;
}
