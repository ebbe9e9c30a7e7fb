#include "checks.h"

#include <string.h>

#include "language.h"
#include "text.h"
#include "values.h"

char g_szMessage[MESSAGE_SIZE];

int ReadWindowsVersion(OSVERSIONINFOEXA *posvi)
{
  memset(posvi, 0, sizeof(*posvi));
  posvi->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  if (GetVersionExA((LPOSVERSIONINFOA)posvi))
    return VERSION_EXTENDED;
  memset(posvi, 0, sizeof(*posvi));
  posvi->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  return GetVersionExA((LPOSVERSIONINFOA)posvi) ? VERSION_BASIC : VERSION_NONE;
}

int GetWindowsEdition(void)
{
  OSVERSIONINFOEXA osvi;
  int nEdition = EDITION_UNSUPPORTED;
  int nVersion = ReadWindowsVersion(&osvi);

  if (nVersion == VERSION_NONE)
    return EDITION_UNSUPPORTED;
  if (osvi.dwPlatformId != VER_PLATFORM_WIN32_NT)
    return EDITION_UNSUPPORTED;
  if (osvi.dwMajorVersion == 5 && osvi.dwMinorVersion == 0)
    nEdition = EDITION_WIN2000;
  else if (osvi.dwMajorVersion == 5 && osvi.dwMinorVersion == 1)
    nEdition = EDITION_WINXP;
  // Server and domain controller editions share the version numbers.
  if (nVersion == VERSION_EXTENDED && osvi.wProductType != VER_NT_WORKSTATION)
    return EDITION_UNSUPPORTED;
  return nEdition;
}

void AppendWindowsEdition(char *szLine, size_t cbLine)
{
  static const char *const s_aszProductTypes[] = {" (unknown)", " (workstation)", " (domain controller)",
                                                  " (server)"};
  OSVERSIONINFOEXA osvi;
  int nVersion = ReadWindowsVersion(&osvi);
  BYTE wProductType = nVersion == VERSION_EXTENDED ? osvi.wProductType : 0;

  AppendText(szLine, cbLine, "version=");
  if (nVersion == VERSION_NONE) {
    AppendText(szLine, cbLine, "? product-type=? (unknown)");
    return;
  }
  AppendDecimal(szLine, cbLine, osvi.dwMajorVersion, 1);
  AppendText(szLine, cbLine, ".");
  AppendDecimal(szLine, cbLine, osvi.dwMinorVersion, 1);
  AppendText(szLine, cbLine, " product-type=");
  if (wProductType == 0)
    AppendText(szLine, cbLine, "?");
  else
    AppendDecimal(szLine, cbLine, wProductType, 1);
  AppendText(szLine, cbLine, s_aszProductTypes[wProductType <= VER_NT_SERVER ? wProductType : 0]);
}

int EnablePrivilege(HANDLE hToken, const char *szPrivilege, int bEnable)
{
  TOKEN_PRIVILEGES tp;
  LUID luid;

  if (!LookupPrivilegeValueA(NULL, szPrivilege, &luid))
    return 0;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = bEnable ? SE_PRIVILEGE_ENABLED : 0;
  // Succeeds even when the token lacks the privilege; only the last error
  // (ERROR_NOT_ALL_ASSIGNED) tells.
  AdjustTokenPrivileges(hToken, FALSE, &tp, sizeof(TOKEN_PRIVILEGES), NULL, NULL);
  return GetLastError() == ERROR_SUCCESS;
}

int EnableRequiredPrivileges(void)
{
  HANDLE hToken = NULL;
  int nResult;

  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_WRITE | TOKEN_QUERY, &hToken))
    return 0;
  nResult = EnablePrivilege(hToken, SE_LOAD_DRIVER_NAME, 1) && EnablePrivilege(hToken, SE_SHUTDOWN_NAME, 1);
  CloseHandle(hToken);
  return nResult;
}

void ShowStringMessage(HWND hOwner, UINT uID)
{
  LoadProgramString(uID, g_szMessage, MESSAGE_SIZE);
  MessageBoxA(hOwner, g_szMessage, g_szCaption, uID > 500 ? MB_ICONERROR : MB_ICONWARNING);
}
