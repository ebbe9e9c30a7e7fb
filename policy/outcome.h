// What a level run achieved, told honestly: the outcome of each service step,
// the outcome of the run built from them, and the names of the services whose
// step failed.
#pragma once

// Outcome of one service step.
#define STEP_FAILED 0   // the service is there but was not (or not safely) changed
#define STEP_CHANGED 1  // the start type was written (also when it already had it)
#define STEP_ABSENT 2   // no such service can be on this computer
#define STEP_NOTHING 3  // a restore found nothing to put back

// Outcome of a run.
#define RUN_NONE 0      // nothing was changed
#define RUN_PARTIAL 1   // some services changed, others failed
#define RUN_COMPLETE 2  // nothing failed
#define RUN_REFUSED 3   // the store is not Velmora's alone: nothing was done

// The failed services of the last run, separated by ", "; a list that would
// not fit ends in ", ...".
#define FAILED_LIST_SIZE 1024
extern char g_szFailedServices[FAILED_LIST_SIZE];

#include "platform.h"
#include "values.h"

// What one service step saw and did, as a report line tells it.
struct StepRecord {
  const char *szService;
  DWORD dwBefore;  // the start type found; NO_START_TYPE when it could not be read
  DWORD dwTarget;
  int nStep;       // STEP_*
  DWORD dwError;   // Windows' answer to the call that failed the step, else 0
  int bKept;       // a service the run keeps: dwTarget is its record, if any
  int bWith;       // its target is the template's (/with:F)
  int bWithRemoved;  // the stored "With" named it, this run's template does not: put back to its record
  int bDriver;     // refused: the service is a driver (STEP_FAILED, dwError 0)
};

// Told of every step of a run as it is counted; pContext as set in the tally.
typedef void (*StepObserver)(const StepRecord *pStep, void *pContext);

struct RunTally {
  int cChanged;
  int cWritten;  // changed steps that found another start type (or could not tell)
  int cFailed;
  int bListFull;
  StepObserver pfnObserver;  // NULL: nobody listens
  void *pContext;
};

// Empties the tally and g_szFailedServices; nobody observes it.
void StartTally(RunTally *pTally);
// Counts the step of *pStep as TallyStep does, counts it written when it
// changed a start type, and tells the observer.
void TallyStepRecord(RunTally *pTally, const StepRecord *pStep);
// Counts one step; a failed one is added to g_szFailedServices.
void TallyStep(RunTally *pTally, const char *szService, int nStep);
// A failure that names no service (the backup could not be read or deleted).
void TallyFailure(RunTally *pTally);
// RUN_COMPLETE without failures; else RUN_PARTIAL when anything changed, else RUN_NONE.
int TallyOutcome(const RunTally *pTally);
