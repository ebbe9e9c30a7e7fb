/*
 * Turns counted steps and failures into a run's outcome; failed names share one global list, so
 * StartTally comes first and runs must not overlap.
 */
#include "outcome.h"

#include "notetext.h"

char g_szFailedServices[FAILED_LIST_SIZE];

void StartTally(RunTally *pTally)
{
  pTally->cChanged = 0;
  pTally->cWritten = 0;
  pTally->cFailed = 0;
  pTally->bListFull = 0;
  pTally->pfnObserver = NULL;
  pTally->pContext = NULL;
  g_szFailedServices[0] = '\0';
}

void TallyStep(RunTally *pTally, const char *szService, int nStep)
{
  if (nStep == STEP_CHANGED)
    pTally->cChanged++;
  else if (nStep == STEP_FAILED) {
    pTally->cFailed++;
    AppendListName(g_szFailedServices, FAILED_LIST_SIZE, &pTally->bListFull, szService);
  }
}

void TallyStepRecord(RunTally *pTally, const StepRecord *pStep)
{
  TallyStep(pTally, pStep->szService, pStep->nStep);
  // A start type that could not be read may have been another one.
  if (pStep->nStep == STEP_CHANGED && pStep->dwBefore != pStep->dwTarget)
    pTally->cWritten++;
  // Told last, when the counts already include this step.
  if (pTally->pfnObserver != NULL)
    pTally->pfnObserver(pStep, pTally->pContext);
}

void TallyFailure(RunTally *pTally)
{
  // Adds no name, so a run can fail with g_szFailedServices empty.
  pTally->cFailed++;
}

int TallyOutcome(const RunTally *pTally)
{
  if (pTally->cFailed == 0)
    return RUN_COMPLETE;
  // Rewriting the same start type counts too: cChanged 1, cWritten 0, cFailed 1 gives RUN_PARTIAL.
  return pTally->cChanged > 0 ? RUN_PARTIAL : RUN_NONE;
}
