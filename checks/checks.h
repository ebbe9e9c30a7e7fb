// Start-up checks: which Windows edition runs, the two privileges the program
// needs, and the message box that reports a failed check.
#pragma once

#include "platform.h"

#define MESSAGE_SIZE 1024
extern char g_szMessage[MESSAGE_SIZE];  // text of the last ShowStringMessage

// Answers of ReadWindowsVersion.
#define VERSION_NONE 0      // Windows told neither record
#define VERSION_BASIC 1     // only the basic record (before NT 4 SP6): no product type, the pack only as text
#define VERSION_EXTENDED 2  // the whole record
// Fills *posvi (emptied first) by GetVersionExA, asking for the extended
// record and, when that is refused, for the basic one that systems before
// NT 4 SP6 know alone. VERSION_*.
int ReadWindowsVersion(OSVERSIONINFOEXA *posvi);

// EDITION_WIN2000 for Windows 2000 Professional, EDITION_WINXP for XP Home
// and Professional, EDITION_UNSUPPORTED for everything else (servers, NT 4,
// the 9x line, 5.2 and every version from 6 on).
int GetWindowsEdition(void);

// Appends to szLine (of cbLine bytes) what GetWindowsEdition judged by:
// "version=5.2 product-type=3 (server)", the product type 1 (workstation),
// 2 (domain controller), 3 (server), or "?" (unknown) when Windows told only
// the basic record; "version=? product-type=? (unknown)" when it told
// neither. For the line saying that an edition is not supported.
void AppendWindowsEdition(char *szLine, size_t cbLine);

// Enables (bEnable non-zero) or disables szPrivilege in hToken. 1 when the
// adjustment left no error; 0 when the privilege is unknown or the token
// lacks it.
int EnablePrivilege(HANDLE hToken, const char *szPrivilege, int bEnable);

// Enables SeLoadDriverPrivilege and then SeShutdownPrivilege (which the
// restart needs) in the process token. 1 when both were enabled; the second
// is not tried when the first fails.
int EnableRequiredPrivileges(void);

// Shows string uID in a message box owned by hOwner, titled g_szCaption, with
// the warning icon for numbers up to 500 and the error icon above.
void ShowStringMessage(HWND hOwner, UINT uID);
