#include "withfile.h"

#include <string.h>

#include "paths.h"
#include "text.h"
#include "trust.h"

#define SECTION_NAME WIDE("Service General Setting")

// setupapi's INF calls as GetProcAddress hands them out.
typedef HINF(WINAPI *OpenInfFileFn)(LPCWSTR FileName, LPCWSTR InfClass, DWORD InfStyle, UINT *ErrorLine);
typedef BOOL(WINAPI *FindFirstLineFn)(HINF InfHandle, LPCWSTR Section, LPCWSTR Key, PINFCONTEXT Context);
typedef BOOL(WINAPI *FindNextLineFn)(const INFCONTEXT *ContextIn, PINFCONTEXT ContextOut);
typedef BOOL(WINAPI *GetStringFieldFn)(const INFCONTEXT *Context, DWORD FieldIndex, LPWSTR ReturnBuffer,
                                       DWORD ReturnBufferSize, LPDWORD RequiredSize);
typedef BOOL(WINAPI *GetIntFieldFn)(const INFCONTEXT *Context, DWORD FieldIndex, int *IntegerValue);
typedef void(WINAPI *CloseInfFileFn)(HINF InfHandle);

struct InfCalls {
  OpenInfFileFn pfnOpen;
  FindFirstLineFn pfnFindFirst;
  FindNextLineFn pfnFindNext;
  GetStringFieldFn pfnGetString;
  GetIntFieldFn pfnGetInt;
  CloseInfFileFn pfnClose;
};

// A name's field: one unit more than a service's name, so that a longer one
// is told from one that fits.
#define NAME_FIELD_UNITS (SERVICE_NAME_MAX + 2)

static void Refuse(WithReading *pReading, int nAnswer, const char *szWhy)
{
  pReading->nAnswer = nAnswer;
  pReading->szRefusal[0] = '\0';
  AppendText(pReading->szRefusal, sizeof(pReading->szRefusal), szWhy);
}

static void RefuseWithError(WithReading *pReading, const char *szWhy, DWORD dwError)
{
  Refuse(pReading, WITH_FILE_UNAVAILABLE, szWhy);
  AppendDecimal(pReading->szRefusal, sizeof(pReading->szRefusal), dwError, 1);
}

// "S-1-5-32-544": revision, the authority (its low 32 bits; every account
// Windows names has a small one), the subauthorities.
static void AppendSid(char *sz, size_t cb, PSID pSid)
{
  const BYTE *pb = (const BYTE *)pSid;
  DWORD dwAuthority = ((DWORD)pb[4] << 24) | ((DWORD)pb[5] << 16) | ((DWORD)pb[6] << 8) | pb[7];
  int i;

  AppendText(sz, cb, "S-");
  AppendDecimal(sz, cb, pb[0], 1);
  AppendText(sz, cb, "-");
  AppendDecimal(sz, cb, dwAuthority, 1);
  for (i = 0; i < pb[1]; i++) {
    const BYTE *pbSub = pb + 8 + 4 * i;
    AppendText(sz, cb, "-");
    AppendDecimal(sz, cb, (DWORD)pbSub[0] | ((DWORD)pbSub[1] << 8) | ((DWORD)pbSub[2] << 16) | ((DWORD)pbSub[3] << 24),
                  1);
  }
}

// 1 when the open file may be read as a template: a file on a disk, trusted,
// not UTF-8 behind a mark; else 0 after the refusal.
static int JudgeOpenFile(HANDLE hFile, WithReading *pReading)
{
  static const char *const s_aszTrust[TRUST_ANSWERS] = {"", "", "with=refused: writable by ", "with=refused: owned by ",
                                                        "with=refused: its permissions cannot be read", ""};
  BYTE abStart[3] = {0, 0, 0};
  DWORD cbRead = 0;
  PSID pAccount = NULL;
  int nTrust;

  if (GetFileType(hFile) != FILE_TYPE_DISK) {
    Refuse(pReading, WITH_FILE_REFUSED, "with=refused: a device, not a file");
    return 0;
  }
  nTrust = CheckFileTrust(hFile, &pAccount);
  if (nTrust != TRUST_OK) {
    Refuse(pReading, WITH_FILE_REFUSED, s_aszTrust[nTrust]);
    if (nTrust == TRUST_PERMISSIONS && pAccount == NULL)
      AppendText(pReading->szRefusal, sizeof(pReading->szRefusal), "everyone (no DACL)");
    else if (pAccount != NULL)
      AppendSid(pReading->szRefusal, sizeof(pReading->szRefusal), pAccount);
    return 0;
  }
  if (!ReadFile(hFile, abStart, sizeof(abStart), &cbRead, NULL)) {
    RefuseWithError(pReading, "with=unavailable error=", GetLastError());
    return 0;
  }
  // Wine's setupapi reads such a file as UTF-8 (the template contract skips
  // that check under Wine): the refusal is Windows' answer, on both.
  if (cbRead == 3 && abStart[0] == 0xEF && abStart[1] == 0xBB && abStart[2] == 0xBF) {
    Refuse(pReading, WITH_FILE_REFUSED,
           "with=refused: UTF-8 with a byte-order mark, which setupapi of Windows 2000 and XP reads as ANSI; "
           "save it as Unicode (UTF-16) or ANSI");
    return 0;
  }
  return 1;
}

// setupapi.dll from the system folder and its six calls: the module, or
// NULL after the refusal.
static HMODULE LoadInfCalls(InfCalls *pCalls, WithReading *pReading)
{
  static const WCHAR s_wszDll[] = WIDE("\\setupapi.dll");
  WCHAR wszPath[MAX_PATH];
  UINT cch = GetSystemDirectoryW(wszPath, MAX_PATH);
  HMODULE hModule;

  if (cch == 0 || cch + sizeof(s_wszDll) / sizeof(WCHAR) > MAX_PATH) {
    RefuseWithError(pReading, "with=unavailable: no system folder error=", GetLastError());
    return NULL;
  }
  memcpy(wszPath + cch, s_wszDll, sizeof(s_wszDll));
  hModule = LoadLibraryW(wszPath);
  if (hModule == NULL) {
    RefuseWithError(pReading, "with=unavailable: setupapi.dll error=", GetLastError());
    return NULL;
  }
  // void (*)(void) carries each pointer across types.
  pCalls->pfnOpen = (OpenInfFileFn)(void (*)(void))GetProcAddress(hModule, "SetupOpenInfFileW");
  pCalls->pfnFindFirst = (FindFirstLineFn)(void (*)(void))GetProcAddress(hModule, "SetupFindFirstLineW");
  pCalls->pfnFindNext = (FindNextLineFn)(void (*)(void))GetProcAddress(hModule, "SetupFindNextLine");
  pCalls->pfnGetString = (GetStringFieldFn)(void (*)(void))GetProcAddress(hModule, "SetupGetStringFieldW");
  pCalls->pfnGetInt = (GetIntFieldFn)(void (*)(void))GetProcAddress(hModule, "SetupGetIntField");
  pCalls->pfnClose = (CloseInfFileFn)(void (*)(void))GetProcAddress(hModule, "SetupCloseInfFile");
  if (pCalls->pfnOpen && pCalls->pfnFindFirst && pCalls->pfnFindNext && pCalls->pfnGetString && pCalls->pfnGetInt &&
      pCalls->pfnClose)
    return hModule;
  RefuseWithError(pReading, "with=unavailable: setupapi.dll error=", GetLastError());
  FreeLibrary(hModule);
  return NULL;
}

static void AddFault(WithReading *pReading, int nLine, const WCHAR *pwchName, size_t cchName, int nReason)
{
  WithFault *pFault;

  pReading->nAnswer = WITH_FILE_BAD_LINES;
  if (pReading->cFaults++ >= WITH_FAULTS_MAX)
    return;
  pFault = &pReading->aFaults[pReading->cFaults - 1];
  pFault->nLine = nLine;
  pFault->nReason = nReason;
  pFault->szName[0] = '\0';
  if (cchName > SERVICE_NAME_MAX)
    cchName = SERVICE_NAME_MAX;
  if (pwchName != NULL)
    AppendEscapedName(pFault->szName, sizeof(pFault->szName), pwchName, cchName);
}

// One line of the section into *pPolicy, or its fault.
static void TakeLine(const InfCalls *pCalls, const INFCONTEXT *pContext, int nLine, WithPolicy *pPolicy,
                     WithReading *pReading)
{
  WCHAR awName[NAME_FIELD_UNITS];
  DWORD cchNeeded = 0;
  DWORD cchSddl = 0;
  int nMode = -1;
  int nReason;

  if (!pCalls->pfnGetString(pContext, 1, awName, NAME_FIELD_UNITS, &cchNeeded)) {
    // Longer than the buffer, or no field at all.
    AddFault(pReading, nLine, NULL, 0, WITH_LINE_NAME);
    return;
  }
  if (!pCalls->pfnGetInt(pContext, 2, &nMode)) {
    AddFault(pReading, nLine, awName, WideLength(awName), WITH_LINE_FIELDS);
    return;
  }
  // A third field longer than its zero is a descriptor, never applied.
  if (!pCalls->pfnGetString(pContext, 3, NULL, 0, &cchSddl))
    cchSddl = 0;
  nReason = AddWithEntry(pPolicy, awName, WideLength(awName), nMode, cchSddl > 1, nLine);
  if (nReason != WITH_LINE_OK)
    AddFault(pReading, nLine, awName, WideLength(awName), nReason);
}

// The lines of the section; the faults of repeated names after them.
static void ReadSection(const InfCalls *pCalls, HINF hInf, WithPolicy *pPolicy, WithReading *pReading)
{
  INFCONTEXT context;
  WCHAR awName[SERVICE_NAME_MAX + 1];
  int nLine = 1;
  int i;

  if (!pCalls->pfnFindFirst(hInf, SECTION_NAME, NULL, &context)) {
    Refuse(pReading, WITH_FILE_REFUSED, "with=refused: no lines in [Service General Setting]");
    return;
  }
  do {
    if (nLine > WITH_LINES_MAX) {
      AddFault(pReading, nLine, NULL, 0, WITH_LINE_TOO_MANY);
      break;
    }
    TakeLine(pCalls, &context, nLine++, pPolicy, pReading);
  } while (pCalls->pfnFindNext(&context, &context));
  if (IndexWithPolicy(pPolicy) == 0)
    return;
  for (i = 0; i < pPolicy->cEntries; i++) {
    const WithEntry *pEntry = &pPolicy->aEntries[i];
    size_t cch = strlen(pEntry->szName);
    size_t k;
    if (!pEntry->bRepeat)
      continue;
    for (k = 0; k < cch; k++)
      awName[k] = (WCHAR)(unsigned char)pEntry->szName[k];
    AddFault(pReading, pEntry->nLine, awName, cch, WITH_LINE_TWICE);
  }
}

// F's name without its folder, escaped, and the count of its lines.
static void ComposeWords(LPCWSTR pwszFull, const WithPolicy *pPolicy, WithReading *pReading)
{
  size_t iName = 0;
  size_t i;

  for (i = 0; pwszFull[i]; i++)
    if (pwszFull[i] == '\\' || pwszFull[i] == '/' || pwszFull[i] == ':')
      iName = i + 1;
  AppendText(pReading->szWords, sizeof(pReading->szWords), " with=");
  if (!AppendEscapedName(pReading->szWords, sizeof(" with=") + LOG_WITH_NAME_MAX, pwszFull + iName, i - iName))
    AppendText(pReading->szWords, sizeof(pReading->szWords), "?");
  AppendText(pReading->szWords, sizeof(pReading->szWords), " with-lines=");
  AppendDecimal(pReading->szWords, sizeof(pReading->szWords), (DWORD)pPolicy->cEntries, 1);
}

// The template read by setupapi, the file held open meanwhile.
static void ReadThroughSetupapi(LPCWSTR pwszFull, WithPolicy *pPolicy, WithReading *pReading)
{
  InfCalls calls;
  HMODULE hModule = LoadInfCalls(&calls, pReading);
  UINT uErrorLine = 0;
  HINF hInf;

  if (hModule == NULL)
    return;
  hInf = calls.pfnOpen(pwszFull, NULL, INF_STYLE_WIN4, &uErrorLine);
  if (hInf == INVALID_HANDLE_VALUE) {
    Refuse(pReading, WITH_FILE_REFUSED, "with=refused: not an INF that setupapi reads error=");
    AppendDecimal(pReading->szRefusal, sizeof(pReading->szRefusal), GetLastError(), 1);
  } else {
    ReadSection(&calls, hInf, pPolicy, pReading);
    calls.pfnClose(hInf);
  }
  FreeLibrary(hModule);
}

void ReadWithFile(LPCWSTR pwszGiven, WithPolicy *pPolicy, WithReading *pReading)
{
  WCHAR wszFull[MAX_PATH];
  DWORD dwError = 0;
  HANDLE hFile;
  int nPath;

  StartWithPolicy(pPolicy);
  pReading->nAnswer = WITH_FILE_READ;
  pReading->cFaults = 0;
  pReading->szWords[0] = '\0';
  Refuse(pReading, WITH_FILE_READ, "");
  nPath = MakeFilePath(pwszGiven, 0, wszFull, &dwError);
  if (nPath != PATH_FILE) {
    Refuse(pReading, nPath == PATH_FAILED ? WITH_FILE_UNAVAILABLE : WITH_FILE_REFUSED, "with=");
    AppendPathRefusal(pReading->szRefusal, sizeof(pReading->szRefusal), nPath, dwError);
    return;
  }
  // Read, not written, deleted or renamed by anyone while it is judged and read.
  hFile = CreateFileW(wszFull, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) {
    RefuseWithError(pReading, "with=unavailable error=", GetLastError());
    return;
  }
  if (JudgeOpenFile(hFile, pReading))
    ReadThroughSetupapi(wszFull, pPolicy, pReading);
  CloseHandle(hFile);
  ComposeWords(wszFull, pPolicy, pReading);
  if (pReading->nAnswer != WITH_FILE_READ)
    StartWithPolicy(pPolicy);
}
