#include "outcome.h"

#include <string.h>

char g_szFailedServices[FAILED_LIST_SIZE];

static const char s_szSeparator[] = ", ";
static const char s_szMore[] = ", ...";

void StartTally(RunTally *pTally)
{
  pTally->cChanged = 0;
  pTally->cFailed = 0;
  pTally->bListFull = 0;
  g_szFailedServices[0] = '\0';
}

static void AddFailedService(RunTally *pTally, const char *szService)
{
  size_t cchList = strlen(g_szFailedServices);
  size_t cchSeparator = cchList ? sizeof(s_szSeparator) - 1 : 0;

  if (pTally->bListFull)
    return;
  // Keep room for ", ..." and the terminating zero behind every name.
  if (cchList + cchSeparator + strlen(szService) + sizeof(s_szMore) > FAILED_LIST_SIZE) {
    strncat(g_szFailedServices, cchList ? s_szMore : s_szMore + 2, FAILED_LIST_SIZE - 1 - cchList);
    pTally->bListFull = 1;
    return;
  }
  if (cchList)
    strncat(g_szFailedServices, s_szSeparator, FAILED_LIST_SIZE - 1 - cchList);
  strncat(g_szFailedServices, szService, FAILED_LIST_SIZE - 1 - cchList - cchSeparator);
}

void TallyStep(RunTally *pTally, const char *szService, int nStep)
{
  if (nStep == STEP_CHANGED)
    pTally->cChanged++;
  else if (nStep == STEP_FAILED) {
    pTally->cFailed++;
    AddFailedService(pTally, szService);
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
