#include "store.h"

#include "values.h"

int ReadDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, int nDefault)
{
  HKEY theKey = NULL;
  DWORD type = REG_NONE;
  DWORD size = 4;
  DWORD result = (DWORD)nDefault;

  if (RegOpenKeyExA(hRoot, szKeyPath, 0, KEY_READ, &theKey) != ERROR_SUCCESS)
    return nDefault;
  if (RegQueryValueExA(theKey, szName, NULL, &type, (LPBYTE)&result, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4)
    result = (DWORD)nDefault;
  RegCloseKey(theKey);
  return (int)result;
}

int WriteDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, DWORD dwValue)
{
  HKEY theKey = NULL;
  char szClass[1] = "";
  int nResult = 1;

  if (RegCreateKeyExA(hRoot, szKeyPath, 0, szClass, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &theKey, NULL) !=
      ERROR_SUCCESS)
    return 0;
  if (RegSetValueExA(theKey, szName, 0, REG_DWORD, (const BYTE *)&dwValue, 4) != ERROR_SUCCESS)
    nResult = 0;
  RegCloseKey(theKey);
  return nResult;
}

int ReadStartTypeRecord(const char *szService, DWORD *pdwStartType)
{
  HKEY theKey = NULL;
  DWORD type = REG_NONE;
  DWORD size = 4;
  DWORD dwRecord = NO_RECORD;
  LONG lResult;
  int nAnswer;

  lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szBackupKey, 0, KEY_READ, &theKey);
  if (lResult == ERROR_FILE_NOT_FOUND)
    return RECORD_NONE;
  if (lResult != ERROR_SUCCESS)
    return RECORD_UNREADABLE;

  lResult = RegQueryValueExA(theKey, szService, NULL, &type, (LPBYTE)&dwRecord, &size);
  if (lResult == ERROR_FILE_NOT_FOUND)
    nAnswer = RECORD_NONE;
  else if ((lResult == ERROR_SUCCESS || lResult == ERROR_MORE_DATA) && type != REG_DWORD)
    nAnswer = RECORD_NONE;  // not a record; the recording may replace it
  else if (lResult != ERROR_SUCCESS || size != 4)
    nAnswer = RECORD_UNREADABLE;
  else if (dwRecord == NO_RECORD)
    nAnswer = RECORD_NONE;
  else {
    *pdwStartType = dwRecord;
    nAnswer = RECORD_FOUND;
  }
  RegCloseKey(theKey);
  return nAnswer;
}

int IsKeyAbsent(HKEY hRoot, const char *szKeyPath)
{
  HKEY theKey = NULL;
  LONG lResult = RegOpenKeyExA(hRoot, szKeyPath, 0, KEY_READ, &theKey);

  if (lResult == ERROR_SUCCESS)
    RegCloseKey(theKey);
  return lResult == ERROR_FILE_NOT_FOUND;
}
