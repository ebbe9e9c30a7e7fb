// The program's process-wide values, each written in one place before the
// first part reads it: g_hInstance and g_szCaption by WinMain at its start,
// g_nEdition and the store's paths only by SetRunValues, which each front end
// (the dialogs' sequence, the unattended run) calls once, and g_nStatus by the
// dialogs' sequence before the level dialog opens. Every other part of the
// program only reads them.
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

// Sets g_nEdition to nEdition (EDITION_*) and composes g_szBaseKey and
// g_szBackupKey from g_szCaption, which must be set.
void SetRunValues(int nEdition);
