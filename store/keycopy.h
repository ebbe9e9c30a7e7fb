// Recursive key copy, tree delete and the snapshots taken before an apply run.
// All of it works through one name buffer of this file's own (a value or key
// name, VALUE_NAME_SIZE units, regwalk.h), one copy or delete at a time, and
// shows no message. Each copy owns two buffers from LocalAlloc, freed by the
// copy on every path: the value data, grown when a value is larger (never
// past COPY_DATA_MAX), and the subkey names still to be copied, grown by
// doubling (never past COPY_KEYS_MAX names). A value is read whole, name,
// type and data in one enumeration, and written as exactly the bytes it is.
// Every key is reached one name at a time without following a registry link
// (regwalk.h): a link in a source is left out, a link in the destination or
// in a deleted tree (both Velmora's own store) is removed itself, never its
// target. What is left out or removed is named in the run's notes (notes.h),
// as paths beginning with the root ("HKCR\AIM\x").
#pragma once

#include "store.h"

// How far below its source a copy descends (deeper keys are left alone), and
// how far below the key it deletes a delete descends. The copy stays well
// inside the delete's reach so that every snapshot can be deleted again, and
// a tree planted under HKCR cannot exhaust the stack.
#define COPY_DEPTH_MAX 500
#define DELETE_DEPTH_MAX 512
// What one copy takes at most from its source: keys (the source itself
// included) and bytes of value data. A source planted wide or large cannot
// fill the registry; the copy stops there.
#define COPY_KEYS_MAX 10000
#define COPY_DATA_MAX (16UL * 1024 * 1024)

// Copies szSourcePath under hSourceRoot to szDestPath under hDestRoot: its
// values, then (when bRecursive) its subkeys from the last index to the first.
// Each key is copied as it was at one moment: its last-write time is read
// with its counts, its values are copied and its subkey names listed, and
// the time is read again (after a step of the clock when it was written in
// the current step: GetSystemTimeAsFileTime, GetSystemTimeAdjustment,
// Sleep). While it changed meanwhile the key is read again, up to three
// readings in all: a later reading copies its values again and deletes from
// the destination key each value, and each subkey that was there before the
// copy, the source no longer holds. A key still changing at the third is
// named (reason changing), its last reading kept. Then each listed subkey
// is copied as its own moment: the keys of a tree are of nearby moments, not
// of one (the registry has no transactions). Adds and replaces, and deletes
// nothing else but links in the destination. A missing source creates
// nothing and is not noted. Source keys are opened with KEY_QUERY_VALUE |
// KEY_ENUMERATE_SUB_KEYS only. The budgets count what the copy holds in the
// end, not the readings; the subkey names waiting to be copied, of every
// level, are held in one buffer of at most COPY_KEYS_MAX names (more mean a
// source past the key budget). 1 when everything was copied but links of
// the source (each noted); 0 when anything else was left out, each named in
// a note with its reason: a source key or value that could not be opened or
// read (an enumeration that fails ends that key's enumeration), a
// destination key that could not be opened or made, a value that could not
// be written, a name that does not fit or holds a zero unit, a buffer that
// could not be allocated, COPY_KEYS_MAX or COPY_DATA_MAX reached, a key
// that kept changing, or a link in the destination or a destination entry
// the source no longer holds that could not be removed.
int CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
               int bRecursive);

// Deletes szKeyName under hParent with everything below it. Each key is
// opened with REG_OPTION_OPEN_LINK and KEY_QUERY_VALUE |
// KEY_ENUMERATE_SUB_KEYS | DELETE only, tested, emptied and deleted through
// that handle (DeleteOpenKey), never by its name, so that a key renamed away
// and replaced by a link meanwhile is deleted itself and the link's target
// never; a link is removed itself. A key that cannot be opened stays, with
// every key above it; its siblings are still deleted. A key refused its
// delete although its subkeys went (one added meanwhile, a link planted in
// it) stays, named, with the error for any other refusal. 1 when the key is
// gone afterwards (deleted, or not there to begin with).
int DeleteRegKeyTree(HKEY hParent, const char *szKeyName);

// Copy HKLM\SOFTWARE\Microsoft\Ole and \Rpc, and HKCR\AIM, \gopher and
// \telnet, into the subkeys of those names below hBackup, each replacing the
// copy of the last run whole: the old copy is deleted first by
// DeleteRegKeyTree's delete, and one that stays (what of it could not be
// deleted is named) is not copied over, its source named with
// NOTE_REASON_OLD_COPY_KEPT. 1 when each copy returned 1.
int SnapshotOleRpcKeys(HKEY hBackup);
int SnapshotProtocolKeys(HKEY hBackup);
// Deletes the backup key below hBase (records and snapshots); "Status" stays.
// 1 when no backup key is left, 0 when any of it could not be deleted.
int DeleteBackup(HKEY hBase);
