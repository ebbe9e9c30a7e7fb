#include "values.h"

#include "text.h"

HINSTANCE g_hInstance;
char g_szCaption[CAPTION_SIZE];
int g_nEdition = EDITION_UNSUPPORTED;
char g_szBaseKey[BASE_KEY_SIZE];
char g_szBackupKey[BACKUP_KEY_SIZE];
int g_nStatus;

void SetRunValues(int nEdition)
{
  g_nEdition = nEdition;
  // The sizes fit: 14 + 255 caption characters and a zero make at most 270
  // bytes of base key, and 7 more the backup key.
  g_szBaseKey[0] = '\0';
  AppendText(g_szBaseKey, BASE_KEY_SIZE, "Software\\Wirp\\");
  AppendText(g_szBaseKey, BASE_KEY_SIZE, g_szCaption);
  g_szBackupKey[0] = '\0';
  AppendText(g_szBackupKey, BACKUP_KEY_SIZE, g_szBaseKey);
  AppendText(g_szBackupKey, BACKUP_KEY_SIZE, "\\Backup");
}
