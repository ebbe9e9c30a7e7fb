// The store: HKLM\Software\Wirp\<caption> ("Status") and its "Backup" subkey
// (one REG_DWORD per service holding the start type found before the first
// change, and the key snapshots). Every key of it is reached one name at a
// time without following a registry link (regwalk.h), and a level run works
// only on a store whose keys are Velmora's alone (trust.h). Nothing here shows
// a message.
#pragma once

#include "platform.h"
#include "regwalk.h"
#include "values.h"

// The names of the store's values under the base key: the level applied
// last, and the level a /level run with /restart restarted Windows for.
#define STATUS_VALUE "Status"
#define RESTART_MARK_VALUE "RestartPending"
// Beside "Status": the services the last recorded /level run kept
// (REG_MULTI_SZ, the policy table's spellings in table order).
#define KEEP_VALUE "Keep"
// Beside them: the services of the template the last recorded /level run
// joined to its level (/with:F), REG_MULTI_SZ of "NAME=MODE" in applied order.
#define WITH_VALUE "With"
// The most units a "With" holds: 1,024 names of 255 units, each with "=M" and
// its zero, and the list's zero.
#define WITH_DATA_UNITS (1024 * (255 + 3) + 1)
// A name above as the registry's wide calls take it (expanded first).
#define STORE_WIDE(szName) WIDE(szName)

// 1 when the first cch units of awName hold a zero unit: such a name cannot
// be handed to a call under its whole name (every call takes a zero-ended
// one) and must never be opened, read or written under the shorter name.
int HasZeroUnit(const WCHAR *awName, DWORD cch);

// The store's values on an open key, one get/put pair per type, the names
// wide as the registry holds them. Every reader and writer of the store's
// values goes through these on the keys OpenStore hands out.

// A DWORD: the REG_DWORD wszName of hKey, or dwDefault when it is absent,
// unreadable, of another type or not 4 bytes long.
DWORD GetStoreDword(HKEY hKey, LPCWSTR wszName, DWORD dwDefault);
// Sets wszName of hKey to dwValue as a REG_DWORD of 4 bytes; 1 on success.
int PutStoreDword(HKEY hKey, LPCWSTR wszName, DWORD dwValue);

// A text: 1 when wszName of hKey is a REG_SZ holding exactly szText (ASCII)
// and its terminating zero; 0 for anything else (absent, another type, other
// text, unreadable).
int IsStoreText(HKEY hKey, LPCWSTR wszName, const char *szText);
// Sets it to szText (ASCII) as REG_SZ with its terminating zero; 1 on success.
int PutStoreText(HKEY hKey, LPCWSTR wszName, const char *szText);

// A list: wszName of hKey into the cbList bytes of pwchList, its size in
// *pcbList (0 unless STORED_KEEP_DATA).
#define STORED_KEEP_ABSENT 0      // no such value
#define STORED_KEEP_DATA 1        // a REG_MULTI_SZ that fit
#define STORED_KEEP_UNREADABLE 2  // another type, larger than the buffer, or not read
int GetStoreList(HKEY hKey, LPCWSTR wszName, WCHAR *pwchList, DWORD cbList, DWORD *pcbList);
// Sets it to the cbList bytes of pwchList as REG_MULTI_SZ; 1 on success.
int PutStoreList(HKEY hKey, LPCWSTR wszName, const WCHAR *pwchList, DWORD cbList);

// Deletes wszName of hKey where it is there; 1 when it is gone (deleted now,
// or there was none), 0 when it could not be deleted.
int DeleteStoreValue(HKEY hKey, LPCWSTR wszName);

// The keys of one level run, both checked; hBackup is NULL when there is no
// backup key.
struct StoreKeys {
  HKEY hBase;
  HKEY hBackup;
};

// Answers of OpenStore.
#define STORE_OPEN 0       // *pStore holds the keys; CloseStore releases them
#define STORE_UNTRUSTED 1  // g_szStoreKey and g_nStoreTrust say which key and why
#define STORE_FAILED 2     // g_szStoreKey could not be opened or created, g_dwStoreError says why
#define STORE_ABSENT 3     // only without STORE_CREATE: there is no base key

// How OpenStore opens the keys.
#define STORE_READ 0    // for reading, creating nothing
#define STORE_CREATE 1  // for reading and writing, creating what is missing
#define STORE_WRITE 2   // for reading and writing, creating nothing

// Opens the store under HKLM without following a link, every key tested
// before the next is opened: Software\Wirp and the base key (created with
// STORE_CREATE, the base key with STORE_DESCRIPTOR), then Backup (created when
// bCreateBackup, with STORE_DESCRIPTOR too; only with STORE_CREATE). The base
// key and Backup must pass CheckKeyTrust. A key that refuses the access
// asked for (ERROR_ACCESS_DENIED) is judged by its descriptor, read on a
// handle of READ_CONTROL alone as its owner may always read it: STORE_UNTRUSTED
// with the check's reason, or TRUST_DENIED where the check finds nothing
// amiss; a key whose descriptor cannot be read so, or that failed with any
// other error, is STORE_FAILED. For every answer but STORE_OPEN nothing is
// left open and nothing was created below an untrusted key; the two that
// refuse a run (STORE_UNTRUSTED, STORE_FAILED) name the key.
int OpenStore(int nMode, int bCreateBackup, StoreKeys *pStore);
// Reads the REG_DWORD "Status" only from a store that passed its check:
// OpenStore's answer (without creating anything), with *pnStatus the stored
// value for STORE_OPEN and nDefault for every other answer, and for one that
// is not a 4-byte REG_DWORD.
int ReadTrustedStatus(int nDefault, int *pnStatus);
// What the trusted base key holds of the last recorded run: "Status" (any
// type counts as there) and "Keep" as its data, for the policy to judge.
#define KEEP_DATA_UNITS 4096  // more than every name of the policy table, each ended
struct StoredValues {
  int bStatusThere;  // a value "Status" exists, whatever its type
  int nStatus;       // as ReadTrustedStatus reads it
  int nKeep;         // GetStoreList's answer for "Keep", cbKeep bytes in awKeep
  WCHAR awKeep[KEEP_DATA_UNITS];
  DWORD cbKeep;
  int nWith;  // GetStoreList's answer for "With", cbWith bytes in awWith
  WCHAR awWith[WITH_DATA_UNITS];
  DWORD cbWith;
};
// Reads them from one trusted handle, as ReadTrustedStatus reads "Status":
// OpenStore's answer; for every answer but STORE_OPEN *pValues says "Status"
// is not there (nDefault) and "Keep" and "With" are absent. Large: keep it static.
int ReadTrustedValues(int nDefault, StoredValues *pValues);
// Records a run on one trusted handle (OpenStore creating what is missing):
// "Status" as dwLevel, then, once it stands, "Keep" as the cbKeep bytes of
// pwchKeep (REG_MULTI_SZ), or "Keep" deleted when pwchKeep is NULL, and
// "With" likewise from pwchWith and cbWith, so that the three tell of one
// run. 1 when all stand as asked; 0 when the store is not trusted or not
// opened, or a value could not be set or deleted.
int RecordTrustedStatus(DWORD dwLevel, const WCHAR *pwchKeep, DWORD cbKeep, const WCHAR *pwchWith, DWORD cbWith);
// Closes what OpenStore opened (NULL handles are skipped) and sets them NULL.
void CloseStore(StoreKeys *pStore);

// The key a STORE_UNTRUSTED or STORE_FAILED answer names (below HKLM), and
// the first's TRUST_* reason; g_dwStoreError is the error of the call that
// failed on that key for STORE_FAILED (never 0 then), 0 for every other answer.
extern char g_szStoreKey[BACKUP_KEY_SIZE];
extern int g_nStoreTrust;
extern DWORD g_dwStoreError;

// What the value wszName under hBackup (NULL: there is no backup key) is, the
// one test of a record every reader makes: RECORD_NONE when it is absent or
// not a REG_DWORD; RECORD_MARKER for a REG_DWORD holding NO_START_TYPE;
// RECORD_FOUND for a start type of ours (2, 3 or 4), in *pdwStartType;
// RECORD_UNREADABLE when it could not be read, or is a REG_DWORD that Velmora
// could not have written (another size or number). Only a RECORD_FOUND is
// ever applied; RECORD_UNREADABLE must never be overwritten.
#define RECORD_UNREADABLE (-1)
#define RECORD_NONE 0
#define RECORD_FOUND 1
#define RECORD_MARKER 2
int ClassifyRecord(HKEY hBackup, LPCWSTR wszName, DWORD *pdwStartType);

// The record of szService for the hardening, which may write where there is
// none: ClassifyRecord's answers, a marker answered as RECORD_NONE (nothing
// is recorded, so it may be written), a name that cannot be widened as
// RECORD_UNREADABLE.
int ReadStartTypeRecord(HKEY hBackup, const char *szService, DWORD *pdwStartType);
// Writes dwStartType as the record of szService, the DWORD ClassifyRecord
// reads; 1 on success, 0 also for a name that cannot be widened. The caller
// has made sure no record is there (ReadStartTypeRecord).
int PutStartTypeRecord(HKEY hBackup, const char *szService, DWORD dwStartType);

// 1 for the start types a record may hold: automatic, on demand, disabled.
int IsRecordedStartType(DWORD dwStartType);

// "RestartPending" on the trusted base key. IsTrustedRestartMark: 1 when it
// is a REG_SZ holding exactly szMark (IsStoreText), 0 for anything else and
// for a store that is absent or not trusted. WriteTrustedRestartMark sets it
// (OpenStore creating what is missing); ClearTrustedRestartMark deletes it
// where it is, creating nothing. Both 1 when it stands as asked, 0 when the
// store is not trusted or not opened, or the value could not be set or
// deleted (an absent store holds no mark: cleared).
int IsTrustedRestartMark(const char *szMark);
int WriteTrustedRestartMark(const char *szMark);
int ClearTrustedRestartMark(void);
