// Files and the standard output: CreateFileA and CreateFileW (OPEN_ALWAYS and
// CREATE_ALWAYS), WriteFile, GetStdHandle, GetFileType and the file part of
// CloseHandle.
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_internal.h"

struct FakeFile {
  std::string strPath;  // as first given
  std::string strContents;
  size_t cbLimit = (size_t)-1;  // a full disk: no write goes beyond it
  std::string strGrowOnRead;    // appended after the first read that returns bytes
  DWORD nIndex = 0;             // its file index, given at the first question
};

struct Refusal {
  DWORD dwError;
  bool bForever;
  DWORD dwStart;  // tick count when it was set
  DWORD dwForMs;
};

struct OpenFile {
  std::string strPath;  // as passed to CreateFileA or CreateFileW: every logged call names it
  std::string strKey;   // the file's entry
  DWORD dwAccess;
  size_t nPosition;     // where a handle with FILE_WRITE_DATA writes next, or a reading one reads
};

#define STD_OUTPUT_NAME "<stdout>"

static std::map<std::string, FakeFile> s_files;  // by upper-cased path
static std::map<std::string, Refusal> s_refusals;
static std::set<std::string> s_folders;  // by key, as s_files
static std::set<std::string> s_charDevices;  // by key: opens as FILE_TYPE_CHAR
static std::set<std::string> s_readOnly;     // by key: files with FILE_ATTRIBUTE_READONLY
static std::map<std::string, std::string> s_secondNames;  // by key: the key of the file it also names
static std::map<std::string, std::string> s_longNames;    // by key of a short path: its long last name
static std::set<std::string> s_noIndex;      // by key: files whose index reads 0
static DWORD s_nNextIndex;
static std::map<std::string, std::string> s_fileSecurity;  // by key: SDDL, FakeSetFileSecurity's
static std::u16string s_wstrCurrentFolder;
static std::map<uintptr_t, OpenFile> s_openFiles;
static HANDLE s_hStdOutput;  // NULL, INVALID_HANDLE_VALUE or a handle of its own
static DWORD s_dwStdOutputType;
static std::string s_szStdOutText;

// Windows compares paths without regard to case; so does the fake, by key.
static std::string PathKey(const std::string &strPath)
{
  std::string strKey = strPath;
  for (size_t i = 0; i < strKey.size(); i++)
    if (strKey[i] >= 'a' && strKey[i] <= 'z')
      strKey[i] = (char)(strKey[i] - ('a' - 'A'));
  return strKey;
}

// The path with each short name (FakeSetShortName) made its long one.
static std::string LongPath(const std::string &strPath)
{
  std::string strLong;
  std::string strName;

  for (size_t i = 0; i <= strPath.size(); i++) {
    if (i < strPath.size() && strPath[i] != '\\') {
      strName.push_back(strPath[i]);
      continue;
    }
    // A short name is its folder's: looked up below the long names before it.
    std::map<std::string, std::string>::const_iterator it = s_longNames.find(PathKey(strLong + strName));
    strLong += it != s_longNames.end() ? it->second : strName;
    if (i < strPath.size())
      strLong.push_back('\\');
    strName.clear();
  }
  return strLong;
}

// The key of the file a path names: a short name leads to the long one, and
// another name of a file (a hard link, a share's path of a local file) to the
// file's own.
static std::string FileKey(const std::string &strPath)
{
  const std::string strKey = PathKey(LongPath(strPath));
  std::map<std::string, std::string>::const_iterator it = s_secondNames.find(strKey);

  return it != s_secondNames.end() ? it->second : strKey;
}

void FakeResetFiles()
{
  s_files.clear();
  s_refusals.clear();
  s_folders.clear();
  s_charDevices.clear();
  s_readOnly.clear();
  s_secondNames.clear();
  s_longNames.clear();
  s_noIndex.clear();
  s_nNextIndex = 1;
  s_fileSecurity.clear();
  s_wstrCurrentFolder = u"C:\\";
  s_openFiles.clear();
  s_hStdOutput = NULL;
  s_dwStdOutputType = FILE_TYPE_UNKNOWN;
  s_szStdOutText.clear();
}

static bool IsStdOutput(HANDLE hFile)
{
  return hFile != NULL && hFile != INVALID_HANDLE_VALUE && hFile == s_hStdOutput;
}

static std::string FileSubject(HANDLE hFile)
{
  std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)hFile);

  if (IsStdOutput(hFile))
    return STD_OUTPUT_NAME;
  if (FakeIsConsoleHandle(hFile))
    return "CONOUT$";
  return it != s_openFiles.end() ? it->second.strPath : "<invalid handle>";
}

// --- standard output ------------------------------------------------------

HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
  return FakeAnswer(FakeInvalidHandle(), [&]() -> HANDLE {
    DWORD dwError;
    const char *szSubject = nStdHandle == STD_OUTPUT_HANDLE  ? "STD_OUTPUT_HANDLE"
                            : nStdHandle == STD_INPUT_HANDLE ? "STD_INPUT_HANDLE"
                            : nStdHandle == STD_ERROR_HANDLE ? "STD_ERROR_HANDLE"
                                                             : "<unknown>";

    if (FakeEnterCall("GetStdHandle", szSubject, &dwError)) {
      SetLastError(dwError);
      return INVALID_HANDLE_VALUE;
    }
    // The console an attach made the standard output takes the place of none.
    if (nStdHandle == STD_OUTPUT_HANDLE && FakeStdConsole() != NULL &&
        (s_hStdOutput == NULL || s_hStdOutput == INVALID_HANDLE_VALUE || s_dwStdOutputType == FILE_TYPE_UNKNOWN))
      return FakeStdConsole();
    if (nStdHandle == STD_OUTPUT_HANDLE)
      return s_hStdOutput;
    if (nStdHandle == STD_INPUT_HANDLE || nStdHandle == STD_ERROR_HANDLE)
      return NULL;  // the program has neither
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  });
}

// "\\SERVER\PIPE\NAME": a named pipe opened by its server's name.
static bool IsRemotePipe(const std::string &strKey)
{
  size_t iShare = strKey.compare(0, 2, "\\\\") == 0 ? strKey.find('\\', 2) : std::string::npos;

  return iShare != std::string::npos && strKey.compare(iShare, 6, "\\PIPE\\") == 0;
}

DWORD WINAPI GetFileType(HANDLE hFile)
{
  return FakeAnswer(FakeUnknownFileType(), [&]() -> DWORD {
    DWORD dwError;

    if (FakeEnterCall("GetFileType", FileSubject(hFile), &dwError)) {
      SetLastError(dwError);
      return FILE_TYPE_UNKNOWN;
    }
    if (IsStdOutput(hFile)) {
      SetLastError(ERROR_SUCCESS);  // FILE_TYPE_UNKNOWN then means "no file", not a failure
      return s_dwStdOutputType;
    }
    if (FakeIsConsoleHandle(hFile))
      return FILE_TYPE_CHAR;
    if (s_openFiles.count((uintptr_t)hFile) && s_charDevices.count(s_openFiles[(uintptr_t)hFile].strKey))
      return FILE_TYPE_CHAR;
    if (s_openFiles.count((uintptr_t)hFile))
      return IsRemotePipe(s_openFiles[(uintptr_t)hFile].strKey) ? FILE_TYPE_PIPE : FILE_TYPE_DISK;
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  });
}

void FakeSetStdOutput(DWORD dwFileType)
{
  s_hStdOutput = (HANDLE)FakeNextHandleValue();
  s_dwStdOutputType = dwFileType;
}

void FakeClearStdOutText()
{
  s_szStdOutText.clear();
}

void FakeSetNoStdOutput(bool bInvalid)
{
  s_hStdOutput = bInvalid ? INVALID_HANDLE_VALUE : NULL;
  s_dwStdOutputType = FILE_TYPE_UNKNOWN;
}

std::string FakeStdOutText()
{
  return s_szStdOutText;
}

// --- files ----------------------------------------------------------------

static bool IsRefused(const std::string &strKey, DWORD *pdwError)
{
  std::map<std::string, Refusal>::iterator it = s_refusals.find(strKey);

  if (it == s_refusals.end())
    return false;
  // Unsigned difference: right across the tick count's wrap after 49.7 days.
  if (!it->second.bForever && FakeTickCount() - it->second.dwStart >= it->second.dwForMs) {
    s_refusals.erase(it);
    return false;
  }
  *pdwError = it->second.dwError;
  return true;
}

static HANDLE OpenFakeFile(const char *szCall, const std::string &strPath, DWORD dwDesiredAccess,
                           DWORD dwCreationDisposition, HANDLE hTemplateFile)
{
  std::string strKey = FileKey(strPath);
  DWORD dwError;
  OpenFile file;
  uintptr_t n;
  bool bExisted;

  if (FakeEnterCall(szCall, strPath, &dwError) || IsRefused(strKey, &dwError)) {
    SetLastError(dwError);
    return INVALID_HANDLE_VALUE;
  }
  if (strPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (FakeIsConsoleName(strPath))
    return FakeOpenConsole(dwDesiredAccess, dwCreationDisposition);
  if ((dwCreationDisposition != OPEN_ALWAYS && dwCreationDisposition != CREATE_ALWAYS &&
       dwCreationDisposition != OPEN_EXISTING) ||
      hTemplateFile != NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (s_folders.count(strKey)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bExisted = s_files.count(strKey) != 0;
  if (!bExisted && dwCreationDisposition == OPEN_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!bExisted)
    s_files[strKey].strPath = strPath;
  if (dwCreationDisposition == CREATE_ALWAYS)
    s_files[strKey].strContents.clear();  // replaced
  file.strPath = strPath;
  file.strKey = strKey;
  file.dwAccess = dwDesiredAccess;
  file.nPosition = 0;
  n = FakeNextHandleValue();
  s_openFiles[n] = file;
  // Both succeed either way; the last error tells which happened.
  SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return (HANDLE)n;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
  (void)dwShareMode;  // the program opens each file once; sharing between its own handles is not modelled
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  return FakeAnswer(FakeAlways(), [&]() -> HANDLE {
    return OpenFakeFile("CreateFileA", lpFileName != NULL ? lpFileName : "", dwDesiredAccess, dwCreationDisposition,
                        hTemplateFile);
  });
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  // Sharing is not modelled (each file is opened once), only noted.
  FakeNoteAccess("CreateFileW", FakeNarrow(lpFileName), dwShareMode);
  return FakeAnswer(FakeAlways(), [&]() -> HANDLE {
    return OpenFakeFile("CreateFileW", FakeNarrow(lpFileName), dwDesiredAccess, dwCreationDisposition,
                        hTemplateFile);
  });
}

static bool MayWrite(DWORD dwAccess)
{
  return (dwAccess & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

// The bytes written, fewer than cb when the file's limit stops them.
static DWORD WriteToFile(OpenFile *pFile, const char *pch, DWORD cb)
{
  FakeFile &file = s_files[pFile->strKey];
  std::string &strContents = file.strContents;
  size_t nAt = (pFile->dwAccess & (GENERIC_WRITE | FILE_WRITE_DATA)) ? pFile->nPosition : strContents.size();

  cb = (DWORD)std::min((size_t)cb, file.cbLimit > nAt ? file.cbLimit - nAt : 0);

  // Append-only handles write at the end whatever the position says.
  if (!(pFile->dwAccess & (GENERIC_WRITE | FILE_WRITE_DATA))) {
    strContents.append(pch, cb);
    return cb;
  }
  if (pFile->nPosition > strContents.size())
    strContents.resize(pFile->nPosition, '\0');
  strContents.replace(pFile->nPosition, std::min((size_t)cb, strContents.size() - pFile->nPosition), pch, cb);
  pFile->nPosition += cb;
  return cb;
}

BOOL WINAPI WriteFile(HANDLE hFile, const void *lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)hFile);
    DWORD dwError;

    if (lpNumberOfBytesWritten != NULL)
      *lpNumberOfBytesWritten = 0;
    if (FakeEnterCall("WriteFile", FileSubject(hFile), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    // Without an OVERLAPPED record the count is required.
    if (lpOverlapped != NULL || lpNumberOfBytesWritten == NULL || (lpBuffer == NULL && nNumberOfBytesToWrite != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (IsStdOutput(hFile) && s_dwStdOutputType != FILE_TYPE_UNKNOWN) {
      s_szStdOutText.append((const char *)lpBuffer, nNumberOfBytesToWrite);
    } else if (FakeIsConsoleHandle(hFile)) {
      FakeWriteConsoleBytes((const char *)lpBuffer, nNumberOfBytesToWrite);
    } else if (it != s_openFiles.end()) {
      if (!MayWrite(it->second.dwAccess)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      *lpNumberOfBytesWritten = WriteToFile(&it->second, (const char *)lpBuffer, nNumberOfBytesToWrite);
      return TRUE;
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    return TRUE;
  });
}

BOOL WINAPI ReadFile(HANDLE hFile, void *lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)hFile);
    DWORD dwError;
    size_t cb;

    if (lpNumberOfBytesRead != NULL)
      *lpNumberOfBytesRead = 0;
    if (FakeEnterCall("ReadFile", FileSubject(hFile), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (lpOverlapped != NULL || lpNumberOfBytesRead == NULL || lpBuffer == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (it == s_openFiles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!(it->second.dwAccess & GENERIC_READ)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    FakeFile &file = s_files[it->second.strKey];
    cb = it->second.nPosition < file.strContents.size() ? file.strContents.size() - it->second.nPosition : 0;
    cb = std::min(cb, (size_t)nNumberOfBytesToRead);
    memcpy(lpBuffer, file.strContents.data() + it->second.nPosition, cb);
    it->second.nPosition += cb;
    *lpNumberOfBytesRead = (DWORD)cb;
    if (cb != 0 && !file.strGrowOnRead.empty()) {
      file.strContents += file.strGrowOnRead;
      file.strGrowOnRead.clear();
    }
    return TRUE;
  });
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
  return FakeAnswer([](DWORD dw) { return dw == INVALID_FILE_SIZE; }, [&]() -> DWORD {
    std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)hFile);
    unsigned long long cb;
    DWORD dwError;

    if (FakeEnterCall("GetFileSize", FileSubject(hFile), &dwError)) {
      SetLastError(dwError);
      return INVALID_FILE_SIZE;
    }
    if (it == s_openFiles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_FILE_SIZE;
    }
    cb = s_files[it->second.strKey].strContents.size();
    if (lpFileSizeHigh != NULL)
      *lpFileSizeHigh = (DWORD)(cb >> 32);
    // A size whose low half is INVALID_FILE_SIZE is no failure: the last error says so.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)cb;
  });
}

void FakeGrowFileOnRead(const std::string &strPath, const std::string &strMore)
{
  FakeFile &file = s_files[PathKey(strPath)];

  if (file.strPath.empty())
    file.strPath = strPath;
  file.strGrowOnRead = strMore;
}

bool FakeCloseFile(HANDLE hObject)
{
  return s_openFiles.erase((uintptr_t)hObject) != 0;
}

void FakeSetFile(const std::string &strPath, const std::string &strContents)
{
  FakeFile &file = s_files[PathKey(strPath)];

  if (file.strPath.empty())
    file.strPath = strPath;
  file.strContents = strContents;
}

std::vector<std::string> FakeFiles()
{
  std::vector<std::string> paths;

  for (const auto &entry : s_files)
    paths.push_back(entry.second.strPath);
  return paths;
}

void FakeSetFolder(const std::string &strPath)
{
  s_folders.insert(PathKey(strPath));
}

void FakeSetCurrentFolder(const std::string &strPath)
{
  s_wstrCurrentFolder = FakeWiden(strPath);
}

bool FakeGetFile(const std::string &strPath, std::string *pContents)
{
  std::map<std::string, FakeFile>::iterator it = s_files.find(PathKey(strPath));

  if (it == s_files.end())
    return false;
  if (pContents != NULL)
    *pContents = it->second.strContents;
  return true;
}

void FakeRefuseFile(const std::string &strPath, DWORD dwError, DWORD dwForMs)
{
  Refusal refusal;

  refusal.dwError = dwError;
  refusal.bForever = dwForMs == INFINITE;
  refusal.dwStart = FakeTickCount();
  refusal.dwForMs = dwForMs;
  s_refusals[PathKey(strPath)] = refusal;
}

void FakeSetCharDevice(const std::string &strPath)
{
  s_charDevices.insert(PathKey(strPath));
}

void FakeSetReadOnly(const std::string &strPath)
{
  FakeFile &file = s_files[PathKey(strPath)];

  if (file.strPath.empty())
    file.strPath = strPath;
  s_readOnly.insert(PathKey(strPath));
}

void FakeLimitFile(const std::string &strPath, size_t cbMax)
{
  FakeFile &file = s_files[PathKey(strPath)];

  if (file.strPath.empty())
    file.strPath = strPath;
  file.cbLimit = cbMax;
}

void FakeSetSecondName(const std::string &strSecond, const std::string &strPath)
{
  FakeFile &file = s_files[PathKey(strPath)];

  if (file.strPath.empty())
    file.strPath = strPath;
  s_secondNames[PathKey(strSecond)] = PathKey(strPath);
}

void FakeSetShortName(const std::string &strShortPath, const std::string &strLongName)
{
  s_longNames[PathKey(strShortPath)] = strLongName;
}

void FakeSetNoFileIndex(const std::string &strPath)
{
  s_noIndex.insert(FileKey(strPath));
}

int FakeOpenFileHandles()
{
  return (int)s_openFiles.size();
}

#define FILE_DEFAULT_SDDL "O:BAG:SYD:(A;;0x1f01ff;;;BA)(A;;0x1f01ff;;;SY)(A;;0x1200a9;;;BU)"

void FakeSetFileSecurity(const std::string &strPath, const std::string &strSddl)
{
  FakeRequireSddl(strSddl);
  s_fileSecurity[PathKey(strPath)] = strSddl;
}

BOOL WINAPI GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                                    PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)Handle);
    std::map<std::string, std::string>::iterator itSddl;
    std::vector<BYTE> descriptor;
    DWORD dwError;

    if (FakeEnterCall("GetKernelObjectSecurity", FileSubject(Handle), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (it == s_openFiles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!(it->second.dwAccess & (READ_CONTROL | GENERIC_READ | GENERIC_ALL))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    itSddl = s_fileSecurity.find(it->second.strKey);
    descriptor = FakePackDescriptor(FakeRequireSddl(itSddl != s_fileSecurity.end() ? itSddl->second : FILE_DEFAULT_SDDL),
                                    RequestedInformation);
    *lpnLengthNeeded = (DWORD)descriptor.size();
    if (pSecurityDescriptor == NULL || nLength < descriptor.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(pSecurityDescriptor, descriptor.data(), descriptor.size());
    return TRUE;
  });
}

// Code page 1252 above 0x7F: the 32 characters of 0x80 to 0x9F that are not
// Latin-1 (0 where 1252 has none); the rest is Latin-1 itself.
static const WCHAR s_awCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               WCHAR *lpWideCharStr, int cchWideChar)
{
  int cb;
  int i;

  (void)dwFlags;
  if (CodePage != CP_ACP || lpMultiByteStr == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cb = cbMultiByte < 0 ? (int)strlen(lpMultiByteStr) + 1 : cbMultiByte;
  if (cchWideChar == 0)
    return cb;
  if (cchWideChar < cb) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (i = 0; i < cb; i++) {
    BYTE b = (BYTE)lpMultiByteStr[i];
    WCHAR wch = b >= 0x80 && b < 0xA0 ? s_awCp1252High[b - 0x80] : b;
    lpWideCharStr[i] = wch != 0 || b == 0 ? wch : 0xFFFD;
  }
  return cb;
}

// The 1252 byte of wch, or -1 when the code page has none (no best fit: a
// look-alike is never taken).
static int Cp1252Byte(WCHAR wch)
{
  int i;

  if (wch < 0x80 || (wch >= 0xA0 && wch <= 0xFF))
    return wch;
  for (i = 0; i < 32; i++) {
    if (s_awCp1252High[i] != 0 && s_awCp1252High[i] == wch)
      return 0x80 + i;
  }
  return -1;
}

// Best fit, as Windows takes it for 1252 without WC_NO_BEST_FIT_CHARS: a
// character the code page lacks becomes its look-alike, and no default
// character is reported used. Modelled for the look-alikes that matter to a
// name: of "\" (fullwidth, small and mathematical reverse solidus, set
// minus), of ASCII (the fullwidth forms) and of ASCII letters (Latin
// Extended-A: the letter without its mark). -1 for none.
static const char s_szLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKk?LlLlLlLlLlNnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUu"
    "UuUuWwYy?ZzZz??s";

static int BestFitByte(WCHAR wch)
{
  if (wch == 0x2216 || wch == 0x29F5 || wch == 0xFE68 || wch == 0xFF3C)
    return '\\';
  if (wch >= 0xFF01 && wch <= 0xFF5E)
    return wch - 0xFF01 + '!';
  if (wch >= 0x0100 && wch <= 0x017F && s_szLatinExtendedA[wch - 0x0100] != '?')
    return s_szLatinExtendedA[wch - 0x0100];
  return -1;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
  int cch;
  int i;

  if (CodePage != CP_ACP || lpWideCharStr == NULL || lpDefaultChar != NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (cch = 0; cchWideChar < 0 && lpWideCharStr[cch] != 0; cch++) {
  }
  cch = cchWideChar < 0 ? cch + 1 : cchWideChar;
  if (lpUsedDefaultChar != NULL)
    *lpUsedDefaultChar = FALSE;
  if (cbMultiByte == 0)
    return cch;
  if (cbMultiByte < cch) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (i = 0; i < cch; i++) {
    int b = Cp1252Byte(lpWideCharStr[i]);
    if (b < 0 && !(dwFlags & WC_NO_BEST_FIT_CHARS))
      b = BestFitByte(lpWideCharStr[i]);
    if (b < 0 && lpUsedDefaultChar != NULL)
      *lpUsedDefaultChar = TRUE;
    lpMultiByteStr[i] = (char)(b < 0 ? '?' : b);
  }
  return cch;
}

// --- full paths, attributes, temporary files, moves -------------------------

static char16_t UpperUnit(char16_t wch)
{
  return wch >= 'a' && wch <= 'z' ? (char16_t)(wch - ('a' - 'A')) : wch;
}

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength)
{
  DWORD i;

  for (i = 0; i < cchLength; i++) {
    char16_t wch = lpsz[i];
    if ((wch >= 0xE0 && wch <= 0xFE && wch != 0xF7) || (wch >= 0x430 && wch <= 0x44F) || (wch >= 0x3B1 && wch <= 0x3C9 && wch != 0x3C2))
      lpsz[i] = (WCHAR)(wch - 0x20);
    else
      lpsz[i] = UpperUnit(wch);
  }
  return cchLength;
}

// The DOS device a last name stands for ("nul.txt", "COM1 .log", "aux:"),
// upper-cased, or "" for a file's name.
static std::u16string DosDeviceOf(const std::u16string &wstrName)
{
  static const char *const s_aszDevices[] = {"NUL", "AUX", "CON", "PRN"};
  std::u16string wstrBase;
  size_t i;

  for (i = 0; i < wstrName.size() && wstrName[i] != '.' && wstrName[i] != ':'; i++)
    wstrBase.push_back(UpperUnit(wstrName[i]));
  while (!wstrBase.empty() && wstrBase.back() == ' ')
    wstrBase.pop_back();
  for (const char *szDevice : s_aszDevices)
    if (wstrBase == FakeWiden(szDevice))
      return wstrBase;
  if (wstrBase.size() == 4 && (wstrBase.compare(0, 3, u"COM") == 0 || wstrBase.compare(0, 3, u"LPT") == 0) &&
      wstrBase[3] >= '1' && wstrBase[3] <= '9')
    return wstrBase;
  return u"";
}

// Resolves "." and ".." in the names after wstrRoot (which ends in '\'),
// drops empty names and the trailing dots and blanks of the last one; a
// trailing '\' stays.
static std::u16string Resolve(const std::u16string &wstrRoot, const std::u16string &wstrRest)
{
  std::vector<std::u16string> names;
  std::u16string wstrName;
  std::u16string wstrFull = wstrRoot;
  bool bTrailing = !wstrRest.empty() && wstrRest.back() == '\\';
  size_t i;

  for (i = 0; i <= wstrRest.size(); i++) {
    if (i < wstrRest.size() && wstrRest[i] != '\\') {
      wstrName.push_back(wstrRest[i]);
      continue;
    }
    if (wstrName == u"..") {
      if (!names.empty())
        names.pop_back();
    } else if (!wstrName.empty() && wstrName != u".") {
      names.push_back(wstrName);
    }
    wstrName.clear();
  }
  if (!bTrailing && !names.empty()) {
    while (!names.back().empty() && (names.back().back() == '.' || names.back().back() == ' '))
      names.back().pop_back();
  }
  for (i = 0; i < names.size(); i++)
    wstrFull += names[i] + (i + 1 < names.size() || bTrailing ? u"\\" : u"");
  return wstrFull;
}

static std::u16string FullPath(std::u16string wstrPath)
{
  std::u16string wstrDevice;
  size_t iShare;

  for (char16_t &wch : wstrPath)
    if (wch == '/')
      wch = '\\';
  if (wstrPath.compare(0, 4, u"\\\\?\\") == 0)
    return wstrPath;
  if (wstrPath.compare(0, 4, u"\\\\.\\") == 0)
    return Resolve(u"\\\\.\\", wstrPath.substr(4));
  wstrDevice = DosDeviceOf(wstrPath.substr(wstrPath.find_last_of(u"\\:") == std::u16string::npos
                                               ? 0
                                               : wstrPath.find_last_of(u"\\:") + 1));
  if (!wstrDevice.empty())
    return u"\\\\.\\" + wstrDevice;
  if (wstrPath.compare(0, 2, u"\\\\") == 0) {  // \\server\share\...
    iShare = wstrPath.find('\\', 2);
    iShare = iShare == std::u16string::npos ? std::u16string::npos : wstrPath.find('\\', iShare + 1);
    if (iShare == std::u16string::npos)
      return wstrPath;
    return Resolve(wstrPath.substr(0, iShare + 1), wstrPath.substr(iShare + 1));
  }
  if (wstrPath.size() >= 2 && wstrPath[1] == ':') {
    if (wstrPath.size() >= 3 && wstrPath[2] == '\\')
      return Resolve(wstrPath.substr(0, 3), wstrPath.substr(3));
    if (UpperUnit(wstrPath[0]) == UpperUnit(s_wstrCurrentFolder[0]))
      return Resolve(s_wstrCurrentFolder.substr(0, 3), s_wstrCurrentFolder.substr(3) + u"\\" + wstrPath.substr(2));
    return Resolve(wstrPath.substr(0, 2) + u"\\", wstrPath.substr(2));
  }
  if (!wstrPath.empty() && wstrPath[0] == '\\')
    return Resolve(s_wstrCurrentFolder.substr(0, 3), wstrPath.substr(1));
  return Resolve(s_wstrCurrentFolder.substr(0, 3), s_wstrCurrentFolder.substr(3) + u"\\" + wstrPath);
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR *lpFilePart)
{
  return FakeAnswer([](DWORD cch) { return cch == 0; }, [&]() -> DWORD {
    std::u16string wstrGiven;
    std::u16string wstrFull;
    DWORD dwError;
    size_t iLast;

    for (LPCWSTR p = lpFileName; p != NULL && *p; p++)
      wstrGiven.push_back(*p);
    if (FakeEnterCall("GetFullPathNameW", FakeNarrow(wstrGiven), &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (wstrGiven.empty()) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    wstrFull = FullPath(wstrGiven);
    if (wstrFull.size() + 1 > nBufferLength)
      return (DWORD)wstrFull.size() + 1;
    std::copy(wstrFull.begin(), wstrFull.end(), lpBuffer);
    lpBuffer[wstrFull.size()] = 0;
    if (lpFilePart != NULL) {
      iLast = wstrFull.find_last_of(u'\\');
      *lpFilePart = iLast + 1 < wstrFull.size() ? lpBuffer + iLast + 1 : NULL;
    }
    return (DWORD)wstrFull.size();
  });
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
  return FakeAnswer([](DWORD dw) { return dw == INVALID_FILE_ATTRIBUTES; }, [&]() -> DWORD {
    const std::string strPath = FakeNarrow(lpFileName);
    DWORD dwError;

    if (FakeEnterCall("GetFileAttributesW", strPath, &dwError)) {
      SetLastError(dwError);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (s_folders.count(PathKey(strPath)))
      return FILE_ATTRIBUTE_DIRECTORY;
    if (s_files.count(FileKey(strPath)))
      return s_readOnly.count(FileKey(strPath)) ? FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY
                                                : FILE_ATTRIBUTE_ARCHIVE;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  });
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName)
{
  return FakeAnswer([](UINT u) { return u == 0; }, [&]() -> UINT {
    std::string strFolder = FakeNarrow(lpPathName);
    std::string strPrefix = FakeNarrow(lpPrefixString).substr(0, 3);
    std::string strPath;
    std::u16string wstrPath;
    DWORD dwError;
    UINT u;

    if (FakeEnterCall("GetTempFileNameW", strFolder, &dwError) || IsRefused(PathKey(strFolder), &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (uUnique != 0 || lpTempFileName == NULL || s_files.count(PathKey(strFolder))) {
      SetLastError(uUnique != 0 || lpTempFileName == NULL ? ERROR_INVALID_PARAMETER : ERROR_DIRECTORY);
      return 0;
    }
    if (!strFolder.empty() && strFolder.back() != '\\')
      strFolder += "\\";
    for (u = 1; u < 0x10000; u++) {
      char szUnique[8];
      snprintf(szUnique, sizeof(szUnique), "%X", u);
      strPath = strFolder + strPrefix + szUnique + ".TMP";
      if (!s_files.count(PathKey(strPath)))
        break;
    }
    wstrPath = FakeWiden(strPath);
    if (wstrPath.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    s_files[PathKey(strPath)].strPath = strPath;
    std::copy(wstrPath.begin(), wstrPath.end(), lpTempFileName);
    lpTempFileName[wstrPath.size()] = 0;
    return u;
  });
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const std::string strFrom = FakeNarrow(lpExistingFileName);
    const std::string strTo = FakeNarrow(lpNewFileName);
    DWORD dwError;

    if (FakeEnterCall("MoveFileExW", strFrom + " > " + strTo, &dwError) || IsRefused(PathKey(strTo), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (!s_files.count(PathKey(strFrom))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // Windows refuses to replace a read-only file (Wine replaces it).
    if (s_folders.count(PathKey(strTo)) || s_readOnly.count(PathKey(strTo))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (s_files.count(PathKey(strTo)) && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    FakeFile moved = s_files[PathKey(strFrom)];
    s_files.erase(PathKey(strFrom));
    moved.strPath = s_files.count(PathKey(strTo)) ? s_files[PathKey(strTo)].strPath : strTo;
    s_files[PathKey(strTo)] = moved;
    return TRUE;
  });
}

// The volume a key's file lies on: its drive, or its \\server\share.
static DWORD VolumeSerialOf(const std::string &strKey)
{
  size_t cchRoot = strKey.compare(0, 2, "\\\\") == 0 ? strKey.find('\\', strKey.find('\\', 2) + 1) : 2;
  DWORD dwSerial = 0x1B2C3D4E;

  for (size_t i = 0; i < cchRoot && i < strKey.size(); i++)
    dwSerial = (dwSerial ^ (unsigned char)strKey[i]) * 16777619UL;
  return dwSerial;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    std::map<uintptr_t, OpenFile>::iterator it = s_openFiles.find((uintptr_t)hFile);
    DWORD dwError;

    if (FakeEnterCall("GetFileInformationByHandle", FileSubject(hFile), &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (it == s_openFiles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    FakeFile &file = s_files[it->second.strKey];
    if (file.nIndex == 0)
      file.nIndex = s_nNextIndex++;
    memset(lpFileInformation, 0, sizeof(*lpFileInformation));
    lpFileInformation->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    lpFileInformation->dwVolumeSerialNumber = VolumeSerialOf(it->second.strKey);
    lpFileInformation->nFileSizeLow = (DWORD)file.strContents.size();
    lpFileInformation->nNumberOfLinks = 1;
    lpFileInformation->nFileIndexLow = s_noIndex.count(it->second.strKey) ? 0 : file.nIndex;
    return TRUE;
  });
}

// Whether the full path names an existing file or folder: every folder a
// path names exists in the fake, one ending in a backslash among them.
static bool PathExists(const std::string &strPath)
{
  const std::string strKey = PathKey(LongPath(strPath));

  if (s_files.count(FileKey(strPath)) || s_folders.count(strKey) || strKey.empty() || strKey.back() == '\\')
    return true;
  for (const auto &entry : s_files)
    if (entry.first.size() > strKey.size() && entry.first.compare(0, strKey.size(), strKey) == 0 &&
        entry.first[strKey.size()] == '\\')
      return true;
  return false;
}

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer)
{
  return FakeAnswer([](DWORD cch) { return cch == 0; }, [&]() -> DWORD {
    const std::string strShort = FakeNarrow(lpszShortPath);
    std::string strLong;
    std::u16string wstrLong;
    DWORD dwError;

    if (FakeEnterCall("GetLongPathNameW", strShort, &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (!PathExists(strShort)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    strLong = LongPath(strShort);
    wstrLong = FakeWiden(strLong);
    if (wstrLong.size() + 1 > cchBuffer)
      return (DWORD)wstrLong.size() + 1;
    std::copy(wstrLong.begin(), wstrLong.end(), lpszLongPath);
    lpszLongPath[wstrLong.size()] = 0;
    return (DWORD)wstrLong.size();
  });
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const std::string strPath = FakeNarrow(lpFileName);
    DWORD dwError;

    if (FakeEnterCall("DeleteFileW", strPath, &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (s_files.erase(PathKey(strPath)) == 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    return TRUE;
  });
}
