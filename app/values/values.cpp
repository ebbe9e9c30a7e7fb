/*
 * Holds the program's shared state; the edition is unsupported until set.
 */
#include "values.h"

HINSTANCE g_hInstance;
char g_szCaption[CAPTION_SIZE];
int g_nEdition = EDITION_UNSUPPORTED;
char g_szBaseKey[BASE_KEY_SIZE];
char g_szBackupKey[BACKUP_KEY_SIZE];
int g_nStatus;
int g_nLevel;
