// Recursive key copy, tree delete and the snapshots taken before an apply run.
// All of it works through the two process-wide buffers below, one copy at a
// time; nothing is allocated, nothing is reported, nothing stops a run.
#pragma once

#include "platform.h"

#define NAME_SIZE 1024   // value and subkey names: at most 1023 characters
#define DATA_SIZE 32768  // copied values: at most 32768 bytes

// How far below its source a copy descends (deeper keys are left alone), and
// how far below the key it deletes a delete descends. The copy stays well
// inside the delete's reach so that every snapshot can be deleted again, and
// a tree planted under HKCR cannot exhaust the stack.
#define COPY_DEPTH_MAX 500
#define DELETE_DEPTH_MAX 512

// The name of the value or subkey being enumerated, at every level of a copy
// and in the restore of the records.
extern char g_szName[NAME_SIZE];
// The data of the value being copied; before that, a snapshot's destination.
extern BYTE g_abData[DATA_SIZE];

// Copies one value (through g_abData) with its type. 1 when it was read and
// written; 0 when either failed, a value over DATA_SIZE bytes included.
int CopyRegValue(HKEY srcKey, const char *szSrcName, HKEY destKey, const char *szDestName);

// Copies szSourcePath under hSourceRoot to szDestPath under hDestRoot: its
// values, then (when bRecursive) its subkeys from the last index to the first.
// Adds and replaces, never deletes. A missing source creates nothing. The
// paths may be g_szName and g_abData themselves: both are consumed (the keys
// opened and created) before the buffers are reused.
void CopyRegKey(HKEY hSourceRoot, const char *szSourcePath, HKEY hDestRoot, const char *szDestPath,
                int bRecursive);

// Deletes szKeyName under hParent with everything below it. A key that cannot
// be opened stays, with every key above it; its siblings are still deleted.
// 1 when the key is gone afterwards (deleted, or not there to begin with).
int DeleteRegKeyTree(HKEY hParent, const char *szKeyName);

// Copies HKLM\SOFTWARE\Microsoft\Ole and \Rpc to the backup key's "Ole" and "Rpc".
void SnapshotOleRpcKeys(void);
// Copies HKCR\AIM, \gopher and \telnet to the backup key's subkeys of those names.
void SnapshotProtocolKeys(void);
// Deletes the backup key (records and snapshots); "Status" stays. 1 when no
// backup key is left, 0 when any of it could not be deleted.
int DeleteBackup(void);
