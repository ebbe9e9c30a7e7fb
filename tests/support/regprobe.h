/* A look at the registry for test and benchmark code, outside the program:
   does a key exist? Plain Win32, header only; include it after <windows.h>
   or "platform.h". */
#pragma once

#include <windows.h>

/* 1 when szPath below hRoot is known to be absent (the open answers
   ERROR_FILE_NOT_FOUND), 0 when it exists or cannot be told: a check that a
   delete worked must not take a key it may not open for one that is gone. */
static int RegKeyIsAbsent(HKEY hRoot, const char *szPath)
{
  HKEY hKey = NULL;
  LONG lResult = RegOpenKeyExA(hRoot, szPath, 0, KEY_READ, &hKey);

  if (lResult == ERROR_SUCCESS)
    RegCloseKey(hKey);
  return lResult == ERROR_FILE_NOT_FOUND;
}
