// The program's process-wide values. The main sequence sets all of them
// before the first dialog opens (g_nLevel from the level dialog's result);
// every other part of the program only reads them.
#pragma once

#include "platform.h"

// Levels, stored as the REG_DWORD "Status".
#define LEVEL_INSECURE 0
#define LEVEL_NETWORK 1
#define LEVEL_SINGLE 2

// No start type: none could be read, none is recorded. No service has it, and
// a record holding it is the marker of "nothing recorded".
#define NO_START_TYPE 0xFFFFFFFFu

// Windows editions the policy table knows.
#define EDITION_UNSUPPORTED (-1)
#define EDITION_WIN2000 0
#define EDITION_WINXP 1

#define CAPTION_SIZE 256
#define BASE_KEY_SIZE 272
#define BACKUP_KEY_SIZE 288

extern HINSTANCE g_hInstance;
extern char g_szCaption[CAPTION_SIZE];       // string IDS_CAPTION, window and box titles
extern int g_nEdition;                       // EDITION_*
extern char g_szBaseKey[BASE_KEY_SIZE];      // "Software\Wirp\" + caption, under HKLM
extern char g_szBackupKey[BACKUP_KEY_SIZE];  // base key + "\Backup"
extern int g_nStatus;                        // level applied last time, as read at start
extern int g_nLevel;                         // level chosen in the level dialog

// Composes g_szBaseKey and g_szBackupKey from g_szCaption.
void ComposeStorePaths(void);
