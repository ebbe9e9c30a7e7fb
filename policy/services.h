// The unit of work: bring one service to a start type, first recording the
// start type it had (once) under the backup key, and the restore of those
// records. The service manager handle and the backup key are lent by the
// caller; the database lock and the service handle are taken and released
// within each step.
#pragma once

#include "platform.h"
#include "outcome.h"
#include "table.h"
#include "with.h"

// Sets szService to nStartType, changing no other field. With bSave the prior
// start type is recorded first under hBackup when it differs and nothing is
// recorded yet; when it cannot be recorded (the query failed, it is no start
// type a record may hold, the record is unreadable or its write failed) the
// service is left unchanged. Without bSave a failed query does not stop the
// step. A driver (a service type of a kernel or file system driver, an
// adapter or a recognizer) is never changed: STEP_FAILED with bDriver set.
// Returns STEP_CHANGED, STEP_ABSENT or STEP_FAILED, and fills *pStep
// (when not NULL) with what the step saw. A null manager fails every step.
int SetServiceStartType(SC_HANDLE hManager, HKEY hBackup, const char *szService, int nStartType, int bSave,
                        StepRecord *pStep);

// 1 when dwError, OpenServiceA's answer, says the service is not on this
// computer (ERROR_SERVICE_DOES_NOT_EXIST) or cannot be (ERROR_INVALID_NAME):
// an absent service, where every other error is a failure.
int IsServiceAbsent(DWORD dwError);

// The start type of szService, read without changing anything: QUERY_READ
// with *pdwStartType set, QUERY_ABSENT, or QUERY_FAILED with *pdwError.
#define QUERY_FAILED 0
#define QUERY_READ 1
#define QUERY_ABSENT 2
int QueryStartType(SC_HANDLE hManager, const char *szService, DWORD *pdwStartType, DWORD *pdwError);

// One step of a walk over services (a level's, or the records): sets
// szService to dwStartType as SetServiceStartType does with the walk's
// handles and save flag, and counts it in the walk's tally.
// Services on pKeep (may be NULL) take KeepServiceStep instead; a step of a
// service pWith (may be NULL) names is told with bWith set.
struct StepWalk {
  SC_HANDLE hManager;
  HKEY hBackup;
  RunTally *pTally;
  int bSave;
  const KeepList *pKeep;
  const WithPolicy *pWith;
};
void StepAndTally(const char *szService, DWORD dwStartType, void *pContext);

// The step of a service a hardening keeps, as "Unsicher" treats every
// service: no record is made and it is not set to the level; one that has a
// record (an earlier run changed it) is put back to it, and the record stays
// until the backup goes, so that the undo stays exact. Counted in *pTally as
// a step (STEP_CHANGED, or STEP_FAILED when the put-back failed or the record
// cannot be read) only when there is a record; else STEP_NOTHING or
// STEP_ABSENT, told to the observer with bKept set and dwTarget NO_START_TYPE.
void KeepServiceStep(SC_HANDLE hManager, HKEY hBackup, const char *szService, RunTally *pTally);

// The step of a service the stored "With" named and this run's template does
// not: put back to its record as KeepServiceStep puts a kept one back, told
// with bWithRemoved. Its record then goes (the service has its first start
// type again, and no later "With" may name it): 1 when no record is left, 0
// when it stays (the put-back failed, or the record or its delete did).
int PutBackRemovedStep(SC_HANDLE hManager, HKEY hBackup, const char *szService, RunTally *pTally);

// Records dwStartType for szService under hBackup unless a record exists. 1
// when a record is there afterwards, 0 when the backup could not be read or
// written, or holds a value there that Velmora did not write.
int SaveStartType(HKEY hBackup, const char *szService, DWORD dwStartType);

// Restores every record under hBackup (NULL: there is none), in enumeration
// order, counting each step in *pTally. A record is a value ClassifyRecord
// (store.h) finds a start type in, named like a service of the policy table
// or of the stored "With" in *pWith (NULL: none; without regard to case);
// only records are applied. Any other REG_DWORD, and a value whose
// name cannot be read, is noted as not restored and counted as a failure (the
// backup stays); other types are ignored. Returns RESTORE_ABSENT without a
// backup key, RESTORE_WALKED when every value was visited, RESTORE_FAILED when
// the enumeration ended early.
#define RESTORE_FAILED 0
#define RESTORE_WALKED 1
#define RESTORE_ABSENT 2
int RestoreAllStartTypes(SC_HANDLE hManager, HKEY hBackup, const WithPolicy *pWith, RunTally *pTally);

// The walk the restore makes, for every reader of the records: pfnRecord is
// called for each record (its service, as the policy table or *pWith spells it) with its start type; every
// other REG_DWORD and every name that cannot be read is noted as not
// restored and counted in *pcNotRecords. The answers of RestoreAllStartTypes.
typedef void (*RecordVisitor)(const char *szService, DWORD dwRecord, void *pContext);
int ForEachRecord(HKEY hBackup, const WithPolicy *pWith, RecordVisitor pfnRecord, void *pContext, int *pcNotRecords);
