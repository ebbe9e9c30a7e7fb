#include "paths.h"

#include <string.h>

#include "text.h"

int MakeFilePath(LPCWSTR pwszGiven, int bReplaced, WCHAR *pwszFull, DWORD *pdwError)
{
  DWORD cch = GetFullPathNameW(pwszGiven, MAX_PATH, pwszFull, NULL);
  DWORD dwAttributes;

  // A result of MAX_PATH or more is the size needed, with pwszFull not filled; that sets no last
  // error, hence the fixed code.
  if (cch == 0 || cch >= MAX_PATH) {
    *pdwError = cch == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return PATH_FAILED;
  }
  if (pwszFull[0] == '\\' && pwszFull[1] == '\\' && (pwszFull[2] == '.' || pwszFull[2] == '?') &&
      pwszFull[3] == '\\')
    return PATH_DEVICE;
  dwAttributes = GetFileAttributesW(pwszFull);
  // Any failure to read attributes counts as a file, so a missing folder shows only when the file
  // is opened.
  if (dwAttributes == INVALID_FILE_ATTRIBUTES)
    return PATH_FILE;
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return PATH_FOLDER;
  return bReplaced && (dwAttributes & FILE_ATTRIBUTE_READONLY) ? PATH_READ_ONLY : PATH_FILE;
}

int TakeFullPath(WCHAR *pwszPath, int bReplaced, DWORD *pdwError)
{
  WCHAR wszFull[MAX_PATH];
  int nPath = MakeFilePath(pwszPath, bReplaced, wszFull, pdwError);

  // pdwError is set only for PATH_FAILED.
  if (nPath == PATH_FILE)
    memcpy(pwszPath, wszFull, sizeof(wszFull));
  return nPath;
}

void AppendPathRefusal(char *szLine, size_t cbLine, int nPath, DWORD dwError)
{
  if (nPath == PATH_FAILED) {
    AppendText(szLine, cbLine, "unavailable error=");
    AppendDecimal(szLine, cbLine, dwError, 1);
    return;
  }
  AppendText(szLine, cbLine, nPath == PATH_DEVICE   ? "refused: a device, not a file"
                             : nPath == PATH_FOLDER ? "refused: a folder, not a file"
                                                    : "refused: read-only");
}

// The volume serial and file index of the existing file pwszPath into *pInfo:
// 1, or 0 when it cannot be opened or has no index.
static int ReadFileIdentity(LPCWSTR pwszPath, BY_HANDLE_FILE_INFORMATION *pInfo)
{
  HANDLE hFile = CreateFileW(pwszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  int bRead;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  bRead = GetFileInformationByHandle(hFile, pInfo) && (pInfo->nFileIndexHigh != 0 || pInfo->nFileIndexLow != 0);
  CloseHandle(hFile);
  return bRead;
}

// The long name of the folder of the full path pwszPath, and its last name
// as given, into pwszLong (MAX_PATH units): 0 when the folder has none.
static int LongFolderAndName(LPCWSTR pwszPath, WCHAR *pwszLong)
{
  WCHAR wszFolder[MAX_PATH];
  size_t cch = WideLength(pwszPath);
  size_t cchFolder = cch;
  DWORD cchLong;

  while (cchFolder > 0 && pwszPath[cchFolder - 1] != '\\')
    cchFolder--;
  if (cchFolder == 0)
    return 0;
  memcpy(wszFolder, pwszPath, cchFolder * sizeof(WCHAR));
  wszFolder[cchFolder] = 0;
  cchLong = GetLongPathNameW(wszFolder, pwszLong, MAX_PATH);
  // The folder's long name ends in a backslash as its short one did; room for the name.
  if (cchLong == 0 || pwszLong[cchLong - 1] != '\\' || cchLong + (cch - cchFolder) >= MAX_PATH)
    return 0;
  memcpy(pwszLong + cchLong, pwszPath + cchFolder, (cch - cchFolder + 1) * sizeof(WCHAR));
  return 1;
}

// The long form of the full path pwszPath into pwszLong (MAX_PATH units),
// upper-cased: the whole path's long name where it exists, else its folder's
// and the last name as given (a file not made yet has no short name), else
// the path as it is.
static void LongUpperPath(LPCWSTR pwszPath, WCHAR *pwszLong)
{
  DWORD cchLong = GetLongPathNameW(pwszPath, pwszLong, MAX_PATH);

  if ((cchLong == 0 || cchLong >= MAX_PATH) && !LongFolderAndName(pwszPath, pwszLong))
    memcpy(pwszLong, pwszPath, (WideLength(pwszPath) + 1) * sizeof(WCHAR));
  CharUpperBuffW(pwszLong, (DWORD)WideLength(pwszLong));
}

static int IsSameText(LPCWSTR pwszA, LPCWSTR pwszB)
{
  for (; *pwszA && *pwszA == *pwszB; pwszA++, pwszB++) {
  }
  return *pwszA == *pwszB;
}

int IsSameFile(LPCWSTR pwszA, LPCWSTR pwszB)
{
  BY_HANDLE_FILE_INFORMATION infoA;
  BY_HANDLE_FILE_INFORMATION infoB;
  WCHAR wszLongA[MAX_PATH];
  WCHAR wszLongB[MAX_PATH];

  if (ReadFileIdentity(pwszA, &infoA) && ReadFileIdentity(pwszB, &infoB))
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
  LongUpperPath(pwszA, wszLongA);
  LongUpperPath(pwszB, wszLongB);
  return IsSameText(wszLongA, wszLongB);
}

// The full paths of the switches that may name a file, one a switch.
static WCHAR s_awFull[FILE_SWITCHES_MAX][MAX_PATH];
static int s_abFile[FILE_SWITCHES_MAX];

// The first switch after i naming i's file, or -1.
static int FindSameAfter(int i, int cSwitches)
{
  int j;

  for (j = i + 1; j < cSwitches; j++)
    if (s_abFile[j] && IsSameFile(s_awFull[i], s_awFull[j]))
      return j;
  return -1;
}

int FindFileNamedTwice(const FileSwitch *aSwitches, int cSwitches, int *piFirst, int *piSecond)
{
  DWORD dwError;
  int i;

  if (cSwitches > FILE_SWITCHES_MAX)
    cSwitches = FILE_SWITCHES_MAX;
  for (i = 0; i < cSwitches; i++)
    s_abFile[i] = aSwitches[i].pwszPath[0] != 0 && MakeFilePath(aSwitches[i].pwszPath, 0, s_awFull[i], &dwError) == PATH_FILE;
  for (i = 0; i < cSwitches; i++) {
    *piSecond = s_abFile[i] ? FindSameAfter(i, cSwitches) : -1;
    if (*piSecond >= 0) {
      *piFirst = i;
      return 1;
    }
  }
  return 0;
}

int MakeFileBeside(LPCWSTR pwszPath, WCHAR *wszTemp)
{
  WCHAR wszFolder[MAX_PATH];
  size_t cchFolder = 0;
  size_t i;

  // The folder with its last backslash ("C:\" for a file at the root).
  for (i = 0; pwszPath[i] && i < MAX_PATH - 1; i++) {
    wszFolder[i] = pwszPath[i];
    if (pwszPath[i] == '\\')
      cchFolder = i + 1;
  }
  wszFolder[cchFolder] = 0;
  return cchFolder != 0 && GetTempFileNameW(wszFolder, WIDE("vel"), 0, wszTemp) != 0;
}
