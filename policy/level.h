// The level run: harden (levels 1 and 2) by snapshotting five keys and
// walking the policy table for the running edition, or undo (level 0) by
// restoring every record and then deleting the backup.
#pragma once

#include "outcome.h"
#include "table.h"
#include "values.h"
#include "with.h"

// The dialogs' run: runs nLevel for nEdition (EDITION_*) with the wait cursor
// showing and returns RUN_COMPLETE, RUN_PARTIAL or RUN_NONE; the failed services are left in
// g_szFailedServices, what else was left undone or removed in the notes
// (notes.h). A restore deletes the backup only when every record was put back;
// otherwise the whole backup stays for the next attempt. RUN_REFUSED when the
// store is not Velmora's alone (g_szStoreKey, g_nStoreTrust) or a key of it
// cannot be opened (g_szStoreKey, g_dwStoreError): then nothing was read or
// changed beyond the keys that tell it.
int ApplyLevel(int nLevel, int nEdition);

// What becomes of the backup in a run.
#define BACKUP_NONE 0     // a restore found none
#define BACKUP_DELETED 1  // a restore put every record back and deleted it
#define BACKUP_KEPT 2     // a restore left something undone and kept it whole
#define BACKUP_HELD 3     // a hardening (or a refused run): it is there as it is

// The run of ApplyLevel as a caller that reports it sees it, without a
// window: nLevel for nEdition, the cursor left alone; pfnObserver (may be
// NULL) is told of every service step with pContext; afterwards cWritten
// holds how many steps changed a start type, nBackup BACKUP_*. ApplyLevel's
// answers.
struct LevelRun {
  int nLevel;
  int nEdition;  // EDITION_*
  StepObserver pfnObserver;
  void *pContext;
  int cWritten;
  int nBackup;
  const KeepList *pKeep;  // services a hardening keeps (KeepServiceStep); NULL: none
  const WithPolicy *pWith;  // a template joined to the level (ForEachAppliedService); NULL: none
};
// Every run reads the stored "With" before anything else of the store: an
// undo takes its names as those of records (RestoreAllStartTypes), a
// hardening puts each service of it that it neither sets nor keeps back to
// its record (PutBackRemovedStep), the dialogs' runs too. A "With" that is
// not one Velmora wrote lends an undo no names (their records stay, named)
// and a hardening nothing to put back.
int ApplyLevelRun(LevelRun *pRun);

// "Status" after a run of nLevel that ended in nOutcome: written only when
// the level now stands as far as it got, after RUN_COMPLETE and after a
// RUN_PARTIAL hardening (so that the insecure level can undo it); a partial
// or failed restore, and a refused run, keep the old level so that the next
// start offers the restore again. A level that could not be written leaves
// the run incomplete: the answer is nOutcome, but RUN_PARTIAL for a complete
// run then; *pbStatusLost is 1 when the write failed, else 0. "Keep" goes
// with it on the same trusted handle: the names of *pKeep in table order, or
// none (pKeep NULL or empty: the whole level, as every dialog run and every
// undo applies it) deleted; where "Status" stays, "Keep" stays too. "With"
// likewise: the services of *pWith a hardening applied (ComposeWithList),
// then those of the stored one the last ApplyLevelRun could not put back, or
// none deleted (an undo, a run without a template).
int RecordLevel(int nLevel, int nOutcome, const KeepList *pKeep, const WithPolicy *pWith, int *pbStatusLost);

// The level "Status" holds, read as the dialog's start reads it: only from a
// trusted store (ReadTrustedStatus's answer), absent or no 4-byte REG_DWORD
// read as LEVEL_INSECURE, and a number above LEVEL_SINGLE too; a negative
// one is left as it is (the level dialog then checks no level).
int ReadStoredLevel(int *pnLevel);

// What the store says of the last recorded run, for /check without D.
#define STORED_LIST_NONE 0        // no "Keep": the whole level
#define STORED_LIST_READ 1        // keep holds its names
#define STORED_LIST_UNREADABLE 2  // "Keep" is no list Velmora wrote: the whole level
struct StoredRun {
  int nLevel;     // as ReadStoredLevel reads it
  int bLevelSet;  // 0: there is no value "Status" at all
  int nList;      // STORED_LIST_*
  KeepList keep;  // the table's spellings in the stored order; empty unless read
  int nWith;       // STORED_LIST_* for "With"
  WithPolicy with;  // its services in the stored order, indexed; empty unless read
};
// Reads "Status" and "Keep" from one trusted handle: ReadTrustedValues's
// answer. "Keep" is read only as a REG_MULTI_SZ of the table's names (ASCII
// case ignored), each once, at most KEEP_MAX, each ended by a zero and the
// list by an empty string; anything else is STORED_LIST_UNREADABLE. "With"
// likewise as ParseWithList reads it. Large: keep *pRun static.
int ReadStoredRun(StoredRun *pRun);
// "With" of the trusted base key hBase into *pWith (indexed; empty unless
// read): STORED_LIST_NONE, STORED_LIST_READ or STORED_LIST_UNREADABLE.
int ReadStoredWithList(HKEY hBase, WithPolicy *pWith);
