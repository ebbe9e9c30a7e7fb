#include "pathdword.h"

#include "regwalk.h"

int ReadDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, int nDefault)
{
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  DWORD result = (DWORD)nDefault;

  if (OpenPathNoLink(hRoot, szKeyPath, KEY_READ, 0, &theKey) != WALK_OPENED)
    return nDefault;
  if (WidenText(szName, awName, NAME_SIZE))
    result = GetStoreDword(theKey, awName, (DWORD)nDefault);
  RegCloseKey(theKey);
  return (int)result;
}

int WriteDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, DWORD dwValue)
{
  WCHAR awName[NAME_SIZE];
  HKEY theKey = NULL;
  int nResult;

  if (!WidenText(szName, awName, NAME_SIZE) || OpenPathNoLink(hRoot, szKeyPath, KEY_WRITE, 1, &theKey) != WALK_OPENED)
    return 0;
  nResult = PutStoreDword(theKey, awName, dwValue);
  RegCloseKey(theKey);
  return nResult;
}
