// Files and the standard output: CreateFileA (OPEN_ALWAYS), WriteFile,
// GetStdHandle, GetFileType and the file part of CloseHandle.
#include <string.h>

#include <algorithm>
#include <map>

#include "fake_internal.h"

struct FakeFile {
  std::string strContents;
  size_t cbLimit = (size_t)-1;  // a full disk: no write goes beyond it
};

struct Refusal {
  DWORD dwError;
  bool bForever;
  DWORD dwStart;  // tick count when it was set
  DWORD dwForMs;
};

struct OpenFile {
  std::string strPath;  // as passed to CreateFileA: every logged call names it
  std::string strKey;   // the file's entry
  DWORD dwAccess;
  size_t nPosition;     // where a handle with FILE_WRITE_DATA writes next
};

#define STD_OUTPUT_NAME "<stdout>"

static std::map<std::string, FakeFile> s_files;  // by upper-cased path
static std::map<std::string, Refusal> s_refusals;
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

void FakeResetFiles()
{
  s_files.clear();
  s_refusals.clear();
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
    if (nStdHandle == STD_OUTPUT_HANDLE)
      return s_hStdOutput;
    if (nStdHandle == STD_INPUT_HANDLE || nStdHandle == STD_ERROR_HANDLE)
      return NULL;  // the program has neither
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  });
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
    if (s_openFiles.count((uintptr_t)hFile))
      return FILE_TYPE_DISK;
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  });
}

void FakeSetStdOutput(DWORD dwFileType)
{
  s_hStdOutput = (HANDLE)FakeNextHandleValue();
  s_dwStdOutputType = dwFileType;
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

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
  return FakeAnswer(FakeAlways(), [&]() -> HANDLE {
    std::string strPath = lpFileName != NULL ? lpFileName : "";
    std::string strKey = PathKey(strPath);
    DWORD dwError;
    OpenFile file;
    uintptr_t n;
    bool bExisted;

    (void)dwShareMode;  // the program opens each file once; sharing between its own handles is not modelled
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    if (FakeEnterCall("CreateFileA", strPath, &dwError) || IsRefused(strKey, &dwError)) {
      SetLastError(dwError);
      return INVALID_HANDLE_VALUE;
    }
    if (strPath.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if ((dwCreationDisposition != OPEN_ALWAYS && dwCreationDisposition != CREATE_ALWAYS) || hTemplateFile != NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    bExisted = s_files.count(strKey) != 0;
    s_files[strKey];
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

bool FakeCloseFile(HANDLE hObject)
{
  return s_openFiles.erase((uintptr_t)hObject) != 0;
}

void FakeSetFile(const std::string &strPath, const std::string &strContents)
{
  s_files[PathKey(strPath)].strContents = strContents;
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

void FakeLimitFile(const std::string &strPath, size_t cbMax)
{
  s_files[PathKey(strPath)].cbLimit = cbMax;
}

int FakeOpenFileHandles()
{
  return (int)s_openFiles.size();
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
