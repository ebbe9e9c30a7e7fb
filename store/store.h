// The store: HKLM\Software\Wirp\<caption> ("Status") and its "Backup" subkey
// (one REG_DWORD per service holding the start type found before the first
// change, and the key snapshots). Every accessor opens and closes its own key;
// no handle is kept between calls. Nothing here shows a message.
#pragma once

#include "platform.h"

// The nothing-recorded marker: no start type takes this value.
#define NO_RECORD 0xFFFFFFFFu

// The REG_DWORD value szName of szKeyPath under hRoot, or nDefault when the
// key or value is absent, unreadable, not REG_DWORD or not 4 bytes long.
// Creates nothing.
int ReadDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, int nDefault);

// Writes dwValue as REG_DWORD, creating szKeyPath and every missing key above
// it. 1 on success, 0 when the key could not be created or the value not set.
int WriteDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, DWORD dwValue);

// What the backup holds for a service. RECORD_NONE: the value is absent, is
// not a REG_DWORD, or holds NO_RECORD (so it may be written); RECORD_FOUND:
// *pdwStartType is set; RECORD_UNREADABLE: the backup key or value exists but
// could not be read (it must not be overwritten). Reads g_szBackupKey.
#define RECORD_UNREADABLE (-1)
#define RECORD_NONE 0
#define RECORD_FOUND 1
int ReadStartTypeRecord(const char *szService, DWORD *pdwStartType);

// 1 when szKeyPath under hRoot is known to be absent (the open answers
// ERROR_FILE_NOT_FOUND), 0 when it exists or cannot be told.
int IsKeyAbsent(HKEY hRoot, const char *szKeyPath);
