// The unit of work: bring one service to a start type, first recording the
// start type it had (once) under the backup key, and the restore of those
// records. The service manager handle is lent by the caller; the database
// lock and the service handle are taken and released within each step.
#pragma once

#include "platform.h"
#include "outcome.h"

// Sets szService to nStartType, changing no other field. With bSave the prior
// start type is recorded first when it differs and nothing is recorded yet;
// when it cannot be recorded (the query failed, the record is unreadable or
// its write failed) the service is left unchanged. Returns STEP_CHANGED,
// STEP_ABSENT or STEP_FAILED. A null manager fails every step.
int SetServiceStartType(SC_HANDLE hManager, const char *szService, int nStartType, int bSave);

// Records dwStartType for szService unless a record exists. 1 when a record
// is there afterwards, 0 when the backup could not be read or written.
int SaveStartType(const char *szService, DWORD dwStartType);

// Puts back the recorded start type of szService (without recording anew; the
// record stays). STEP_NOTHING without a record (or with the NO_RECORD
// marker), STEP_FAILED when the record cannot be read, else the step's outcome.
int RestoreServiceStartType(SC_HANDLE hManager, const char *szService);

// Restores every REG_DWORD record under the backup key, in enumeration order,
// counting each step in *pTally. Returns RESTORE_ABSENT when there is no
// backup key, RESTORE_WALKED when every value was visited, RESTORE_FAILED when
// the key could not be opened or the enumeration ended early.
#define RESTORE_FAILED 0
#define RESTORE_WALKED 1
#define RESTORE_ABSENT 2
int RestoreAllStartTypes(SC_HANDLE hManager, RunTally *pTally);
