// Recursive key copy, tree delete and the snapshots taken before an apply run.
// All of it works through the two process-wide buffers below, one copy at a
// time; nothing is allocated and nothing shows a message. Every key is
// reached one name at a time without following a registry link (regwalk.h):
// a link in a source is left out, a link in the destination or in a deleted
// tree (both Velmora's own store) is removed itself, never its target. What
// is left out or removed is named in the run's notes (notes.h), as paths
// beginning with the root ("HKCR\AIM\x").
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
// Adds and replaces, never deletes (but links in the destination). A missing
// source creates nothing. The paths may be g_szName itself: it is consumed
// before it is reused. 1 when everything was copied that may be (links and
// names that cannot be read left out); 0 when the copy stopped at
// COPY_KEYS_MAX or COPY_DATA_MAX (the source is noted), or a link in the
// destination could not be removed.
int CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
               int bRecursive);

// Deletes szKeyName under hParent with everything below it. A key that cannot
// be opened stays, with every key above it; its siblings are still deleted.
// 1 when the key is gone afterwards (deleted, or not there to begin with).
int DeleteRegKeyTree(HKEY hParent, const char *szKeyName);

// Copy HKLM\SOFTWARE\Microsoft\Ole and \Rpc, and HKCR\AIM, \gopher and
// \telnet, into the subkeys of those names below hBackup. 1 when each copy
// returned 1.
int SnapshotOleRpcKeys(HKEY hBackup);
int SnapshotProtocolKeys(HKEY hBackup);
// Deletes the backup key below hBase (records and snapshots); "Status" stays.
// 1 when no backup key is left, 0 when any of it could not be deleted.
int DeleteBackup(HKEY hBase);
