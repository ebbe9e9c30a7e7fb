/*
 * Sorts a path into file, device, folder or failure by its full form first and its attributes on
 * disk second, then words the refusal for a report line.
 */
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
