#include "outcome.h"

#include "notes.h"

char g_szFailedServices[FAILED_LIST_SIZE];

void StartTally(RunTally *pTally)
{
  pTally->cChanged = 0;
  pTally->cFailed = 0;
  pTally->bListFull = 0;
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

void TallyFailure(RunTally *pTally)
{
  pTally->cFailed++;
}

int TallyOutcome(const RunTally *pTally)
{
  if (pTally->cFailed == 0)
    return RUN_COMPLETE;
  return pTally->cChanged > 0 ? RUN_PARTIAL : RUN_NONE;
}
