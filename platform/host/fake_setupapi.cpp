// setupapi.dll as the host layer models it: LoadLibraryW of its full path in
// the system folder, and the INF calls a reader of a security template makes,
// over a small parser of our own. The rules it follows are the format's as
// Windows documents them, checked against Wine's setupapi by the contract
// table (tests/contract/template_contract.h):
// - UTF-16LE behind the mark FF FE, else bytes of the ANSI code page (1252);
//   lines end at LF, a CR before it dropped; a Ctrl-Z ends nothing.
// - ';' outside quotes begins a comment; blank lines are skipped; "[name]"
//   begins a section (names without regard to ASCII case; a section named
//   twice is one), lines before the first section belong to none.
// - A line is fields separated by ',' outside quotes; a first '=' outside
//   quotes makes what stands before it the key. Quotes are removed, "" inside
//   them is one '"'; blanks around an unquoted part go, blanks inside it stay.
// - INF_STYLE_WIN4 needs [Version] with Signature "$Chicago$", "$Windows NT$"
//   or "$Windows 95$" (any case), else ERROR_WRONG_INF_STYLE.
// - SetupGetIntField reads a field as strtol with base 0 does, the whole of it.
// Strings substitution (%name%) is not modelled: no template the program reads
// needs it.
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_internal.h"

#define SETUPAPI_MODULE ((HMODULE)(uintptr_t)0x76670000)
#define SYSTEM_FOLDER u"C:\\WINDOWS\\system32"

struct InfLine {
  std::u16string strKey;  // empty without '='
  std::vector<std::u16string> fields;
};
struct InfSection {
  std::u16string strName;
  std::vector<InfLine> lines;
};
struct InfFile {
  std::vector<InfSection> sections;
};

static std::map<uintptr_t, std::shared_ptr<InfFile>> s_infs;
static int s_cLoaded;

void FakeResetSetupapi()
{
  s_infs.clear();
  s_cLoaded = 0;
}

int FakeOpenInfHandles()
{
  return (int)s_infs.size();
}

int FakeLoadedModules()
{
  return s_cLoaded;
}

HMODULE FakeSetupapiModule()
{
  return SETUPAPI_MODULE;
}

static char16_t FoldUnit(char16_t wch)
{
  return wch >= 'a' && wch <= 'z' ? (char16_t)(wch - 'a' + 'A') : wch;
}

static bool SameNoCase(const std::u16string &a, const std::u16string &b)
{
  size_t i;

  if (a.size() != b.size())
    return false;
  for (i = 0; i < a.size(); i++)
    if (FoldUnit(a[i]) != FoldUnit(b[i]))
      return false;
  return true;
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
  return FakeAnswer([](UINT u) { return u == 0; }, [&]() -> UINT {
    std::u16string strFolder = SYSTEM_FOLDER;
    DWORD dwError;

    if (FakeEnterCall("GetSystemDirectoryW", "", &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (lpBuffer == NULL || uSize <= strFolder.size())
      return (UINT)strFolder.size() + 1;
    memcpy(lpBuffer, strFolder.c_str(), (strFolder.size() + 1) * sizeof(WCHAR));
    return (UINT)strFolder.size();
  });
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
  return FakeAnswer(FakeNull(), [&]() -> HMODULE {
    std::u16string strPath = lpLibFileName != NULL ? lpLibFileName : u"";
    DWORD dwError;

    if (FakeEnterCall("LoadLibraryW", FakeNarrow(lpLibFileName), &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    // Only the full path: a bare name would be searched along the path.
    if (!SameNoCase(strPath, std::u16string(SYSTEM_FOLDER) + u"\\setupapi.dll")) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return NULL;
    }
    s_cLoaded++;
    return SETUPAPI_MODULE;
  });
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (FakeEnterCall("FreeLibrary", hLibModule == SETUPAPI_MODULE ? "setupapi.dll" : "<invalid handle>", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (hLibModule != SETUPAPI_MODULE || s_cLoaded == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    s_cLoaded--;
    return TRUE;
  });
}

// --- the parser ----------------------------------------------------------------

static std::u16string DecodeText(const std::string &strBytes)
{
  std::u16string strText;
  size_t i;

  if (strBytes.size() >= 2 && (BYTE)strBytes[0] == 0xFF && (BYTE)strBytes[1] == 0xFE) {
    for (i = 2; i + 1 < strBytes.size(); i += 2)
      strText += (char16_t)((BYTE)strBytes[i] | ((BYTE)strBytes[i + 1] << 8));
    return strText;
  }
  for (i = 0; i < strBytes.size(); i++) {
    WCHAR wch = 0;
    MultiByteToWideChar(CP_ACP, 0, &strBytes[i], 1, &wch, 1);
    strText += wch;
  }
  return strText;
}

static bool IsBlankUnit(char16_t wch)
{
  return wch == ' ' || wch == '\t' || wch == '\r';
}

// One field's text: quoted parts as they are, unquoted ones without the
// blanks at either end of the field.
struct FieldBuilder {
  std::u16string strText;
  size_t cchKept = 0;  // up to the end of the last quoted unit or non-blank
  bool bStarted = false;

  void Add(char16_t wch, bool bQuoted)
  {
    if (!bQuoted && !bStarted && IsBlankUnit(wch))
      return;
    bStarted = true;
    strText += wch;
    if (bQuoted || !IsBlankUnit(wch))
      cchKept = strText.size();
  }
  std::u16string Take()
  {
    std::u16string strField = strText.substr(0, cchKept);
    strText.clear();
    cchKept = 0;
    bStarted = false;
    return strField;
  }
};

static InfLine ParseLine(const std::u16string &strLine)
{
  InfLine line;
  FieldBuilder field;
  bool bQuoted = false;
  bool bKeyTaken = false;
  size_t i;

  for (i = 0; i < strLine.size(); i++) {
    char16_t wch = strLine[i];
    if (wch == '"' && bQuoted && i + 1 < strLine.size() && strLine[i + 1] == '"') {
      field.Add('"', true);
      i++;
    } else if (wch == '"') {
      bQuoted = !bQuoted;
      field.bStarted = true;
      field.cchKept = field.strText.size();
    } else if (bQuoted) {
      field.Add(wch, true);
    } else if (wch == ';') {
      break;
    } else if (wch == '=' && !bKeyTaken && line.fields.empty()) {
      line.strKey = field.Take();
      bKeyTaken = true;
    } else if (wch == ',') {
      line.fields.push_back(field.Take());
    } else {
      field.Add(wch, false);
    }
  }
  line.fields.push_back(field.Take());
  return line;
}

static InfSection *SectionNamed(InfFile *pInf, const std::u16string &strName)
{
  for (InfSection &section : pInf->sections)
    if (SameNoCase(section.strName, strName))
      return &section;
  return NULL;
}

static bool IsSkipped(const std::u16string &strLine)
{
  size_t i = 0;

  while (i < strLine.size() && IsBlankUnit(strLine[i]))
    i++;
  return i == strLine.size() || strLine[i] == ';';
}

// The section a header line "[name]" opens, made when it is new.
static InfSection *OpenSection(InfFile *pInf, const std::u16string &strLine)
{
  size_t iStart = strLine.find(u'[') + 1;
  size_t iEnd = strLine.find(u']', iStart);
  std::u16string strName = strLine.substr(iStart, iEnd == std::u16string::npos ? std::u16string::npos : iEnd - iStart);
  InfSection *pSection = SectionNamed(pInf, strName);

  if (pSection != NULL)
    return pSection;
  pInf->sections.push_back(InfSection{strName, {}});
  return &pInf->sections.back();
}

static void ParseInf(const std::u16string &strText, InfFile *pInf)
{
  std::u16string strLine;
  size_t iSection = (size_t)-1;
  size_t iStart = 0;

  while (iStart <= strText.size()) {
    size_t iEnd = strText.find(u'\n', iStart);
    strLine = strText.substr(iStart, iEnd == std::u16string::npos ? std::u16string::npos : iEnd - iStart);
    iStart = iEnd == std::u16string::npos ? strText.size() + 1 : iEnd + 1;
    if (IsSkipped(strLine))
      continue;
    if (strLine[strLine.find_first_not_of(u" \t")] == '[') {
      InfSection *pSection = OpenSection(pInf, strLine);
      iSection = (size_t)(pSection - pInf->sections.data());
    } else if (iSection != (size_t)-1) {
      pInf->sections[iSection].lines.push_back(ParseLine(strLine));
    }
  }
}

static bool HasWin4Signature(InfFile *pInf)
{
  static const char16_t *const s_apwszSignatures[] = {u"$Chicago$", u"$Windows NT$", u"$Windows 95$"};
  InfSection *pVersion = SectionNamed(pInf, u"Version");

  if (pVersion == NULL)
    return false;
  for (const InfLine &line : pVersion->lines) {
    if (!SameNoCase(line.strKey, u"Signature") || line.fields.empty())
      continue;
    for (const char16_t *pwszSignature : s_apwszSignatures)
      if (SameNoCase(line.fields[0], pwszSignature))
        return true;
  }
  return false;
}

// --- the calls -----------------------------------------------------------------

static HINF WINAPI FakeSetupOpenInfFileW(LPCWSTR FileName, LPCWSTR InfClass, DWORD InfStyle, UINT *ErrorLine)
{
  return FakeAnswer(FakeInvalidHandle(), [&]() -> HINF {
    std::string strPath = FakeNarrow(FileName);
    std::shared_ptr<InfFile> pInf = std::make_shared<InfFile>();
    std::string strBytes;
    DWORD dwError;
    HANDLE hFile;
    uintptr_t n;

    if (ErrorLine != NULL)
      *ErrorLine = 0;
    if (FakeEnterCall("SetupOpenInfFileW", strPath, &dwError)) {
      SetLastError(dwError);
      return INVALID_HANDLE_VALUE;
    }
    // The file is opened as any reader opens it: refusals and folders hold.
    hFile = CreateFileW(FileName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
      return INVALID_HANDLE_VALUE;
    CloseHandle(hFile);
    FakeGetFile(strPath, &strBytes);
    ParseInf(DecodeText(strBytes), pInf.get());
    if (InfClass != NULL || ((InfStyle & INF_STYLE_WIN4) && !HasWin4Signature(pInf.get()))) {
      SetLastError(InfClass != NULL ? ERROR_INVALID_PARAMETER : ERROR_WRONG_INF_STYLE);
      return INVALID_HANDLE_VALUE;
    }
    n = FakeNextHandleValue();
    s_infs[n] = pInf;
    SetLastError(ERROR_SUCCESS);
    return (HINF)n;
  });
}

static InfFile *InfOf(HINF hInf)
{
  std::map<uintptr_t, std::shared_ptr<InfFile>>::iterator it = s_infs.find((uintptr_t)hInf);

  return it == s_infs.end() ? NULL : it->second.get();
}

// The line a context stands at, or NULL after the last error was set.
static const InfLine *LineOf(const INFCONTEXT *pContext)
{
  InfFile *pInf = pContext != NULL ? InfOf(pContext->Inf) : NULL;

  if (pInf == NULL || pContext->Section >= pInf->sections.size() ||
      pContext->Line >= pInf->sections[pContext->Section].lines.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  return &pInf->sections[pContext->Section].lines[pContext->Line];
}

static BOOL WINAPI FakeSetupFindFirstLineW(HINF InfHandle, LPCWSTR Section, LPCWSTR Key, PINFCONTEXT Context)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    InfFile *pInf = InfOf(InfHandle);
    InfSection *pSection;
    DWORD dwError;

    if (FakeEnterCall("SetupFindFirstLineW", FakeNarrow(Section), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (pInf == NULL || Section == NULL || Key != NULL || Context == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a key is never looked for here
      return FALSE;
    }
    pSection = SectionNamed(pInf, Section);
    if (pSection == NULL || pSection->lines.empty()) {
      SetLastError(ERROR_LINE_NOT_FOUND);
      return FALSE;
    }
    Context->Inf = Context->CurrentInf = InfHandle;
    Context->Section = (UINT)(pSection - pInf->sections.data());
    Context->Line = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

static BOOL WINAPI FakeSetupFindNextLine(const INFCONTEXT *ContextIn, PINFCONTEXT ContextOut)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;
    INFCONTEXT next;

    if (FakeEnterCall("SetupFindNextLine", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (LineOf(ContextIn) == NULL || ContextOut == NULL)
      return FALSE;
    next = *ContextIn;
    next.Line++;
    if (next.Line >= InfOf(next.Inf)->sections[next.Section].lines.size()) {
      SetLastError(ERROR_LINE_NOT_FOUND);
      return FALSE;
    }
    *ContextOut = next;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

// Field n of the line: 0 the key, then the values.
static bool FieldOf(const INFCONTEXT *pContext, DWORD n, std::u16string *pstrField)
{
  const InfLine *pLine = LineOf(pContext);

  if (pLine == NULL)
    return false;
  if (n == 0) {
    *pstrField = pLine->strKey;
    return true;
  }
  if (n > pLine->fields.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *pstrField = pLine->fields[n - 1];
  return true;
}

// The fields after the key; 0 for a context that stands at no line.
static DWORD WINAPI FakeSetupGetFieldCount(const INFCONTEXT *Context)
{
  return FakeAnswer([](DWORD c) { return c == 0; }, [&]() -> DWORD {
    const InfLine *pLine;
    DWORD dwError;

    if (FakeEnterCall("SetupGetFieldCount", "", &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    pLine = LineOf(Context);
    if (pLine == NULL)
      return 0;
    SetLastError(ERROR_SUCCESS);
    return (DWORD)pLine->fields.size();
  });
}

static BOOL WINAPI FakeSetupGetStringFieldW(const INFCONTEXT *Context, DWORD FieldIndex, LPWSTR ReturnBuffer,
                                            DWORD ReturnBufferSize, LPDWORD RequiredSize)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::u16string strField;
    DWORD dwError;

    if (FakeEnterCall("SetupGetStringFieldW", std::to_string(FieldIndex), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (!FieldOf(Context, FieldIndex, &strField))
      return FALSE;
    if (RequiredSize != NULL)
      *RequiredSize = (DWORD)strField.size() + 1;
    if (ReturnBuffer == NULL) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    if (ReturnBufferSize <= strField.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(ReturnBuffer, strField.c_str(), (strField.size() + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

// strtol with base 0 over the whole text: a sign, then 0x hex, 0 octal or
// decimal digits, nothing after them.
static bool ParseWholeInt(const std::u16string &strField, int *pnValue)
{
  size_t i = 0;
  long lValue = 0;
  int nBase = 10;
  bool bNegative = false;
  size_t iDigits;

  if (i < strField.size() && (strField[i] == '-' || strField[i] == '+'))
    bNegative = strField[i++] == '-';
  if (i + 1 < strField.size() && strField[i] == '0' && FoldUnit(strField[i + 1]) == 'X' ) {
    nBase = 16;
    i += 2;
  } else if (i < strField.size() && strField[i] == '0') {
    nBase = 8;
  }
  for (iDigits = i; i < strField.size(); i++) {
    char16_t wch = FoldUnit(strField[i]);
    int nDigit = wch >= '0' && wch <= '9' ? wch - '0' : wch >= 'A' && wch <= 'F' ? wch - 'A' + 10 : 99;
    if (nDigit >= nBase)
      return false;
    lValue = lValue * nBase + nDigit;
  }
  if (i == iDigits)
    return false;
  *pnValue = (int)(bNegative ? -lValue : lValue);
  return true;
}

static BOOL WINAPI FakeSetupGetIntField(const INFCONTEXT *Context, DWORD FieldIndex, int *IntegerValue)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::u16string strField;
    DWORD dwError;

    if (FakeEnterCall("SetupGetIntField", std::to_string(FieldIndex), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (!FieldOf(Context, FieldIndex, &strField))
      return FALSE;
    if (!ParseWholeInt(strField, IntegerValue)) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

static void WINAPI FakeSetupCloseInfFile(HINF InfHandle)
{
  DWORD dwError;

  FakeEnterCall("SetupCloseInfFile", "", &dwError);
  s_infs.erase((uintptr_t)InfHandle);
}

FARPROC FakeSetupapiProc(const std::string &strName)
{
  if (strName == "SetupOpenInfFileW")
    return (FARPROC)(void (*)(void))FakeSetupOpenInfFileW;
  if (strName == "SetupFindFirstLineW")
    return (FARPROC)(void (*)(void))FakeSetupFindFirstLineW;
  if (strName == "SetupFindNextLine")
    return (FARPROC)(void (*)(void))FakeSetupFindNextLine;
  if (strName == "SetupGetFieldCount")
    return (FARPROC)(void (*)(void))FakeSetupGetFieldCount;
  if (strName == "SetupGetStringFieldW")
    return (FARPROC)(void (*)(void))FakeSetupGetStringFieldW;
  if (strName == "SetupGetIntField")
    return (FARPROC)(void (*)(void))FakeSetupGetIntField;
  if (strName == "SetupCloseInfFile")
    return (FARPROC)(void (*)(void))FakeSetupCloseInfFile;
  return NULL;
}
