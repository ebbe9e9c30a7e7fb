// What the contract tables share: the check that records every failed
// expectation of a case, and the poison for buffers.
#pragma once

#include <stdio.h>

#include "platform.h"

#define CONTRACT_POISON 0xbd
#define CONTRACT_FAILURES_MAX 32

typedef struct ContractFailure {
  const char *szExpression;
  int nLine;
} ContractFailure;

typedef struct ContractCheck {
  int cFailed;  // every expectation that failed; the first CONTRACT_FAILURES_MAX are kept in order
  ContractFailure aFailures[CONTRACT_FAILURES_MAX];
} ContractCheck;

static inline void ContractStart(ContractCheck *pCheck)
{
  pCheck->cFailed = 0;
}

static inline void ContractFail(ContractCheck *pCheck, const char *szExpression, int nLine)
{
  if (pCheck->cFailed < CONTRACT_FAILURES_MAX) {
    pCheck->aFailures[pCheck->cFailed].szExpression = szExpression;
    pCheck->aFailures[pCheck->cFailed].nLine = nLine;
  }
  pCheck->cFailed++;
}

// Records a failure and goes on, so the case still closes its handles and
// every later expectation is tried and reported too.
#define CONTRACT_EXPECT(pCheck, bCondition)           \
  do {                                                \
    if (!(bCondition))                                \
      ContractFail((pCheck), #bCondition, __LINE__);  \
  } while (0)

// One line "FAIL CASE: line N: EXPRESSION" for every failure kept, and one
// for those beyond them.
static inline void ContractPrintFailures(const ContractCheck *pCheck, const char *szCase)
{
  int i;

  for (i = 0; i < pCheck->cFailed && i < CONTRACT_FAILURES_MAX; i++)
    printf("FAIL %s: line %d: %s\n", szCase, pCheck->aFailures[i].nLine, pCheck->aFailures[i].szExpression);
  if (pCheck->cFailed > CONTRACT_FAILURES_MAX)
    printf("FAIL %s: %d more failed expectations\n", szCase, pCheck->cFailed - CONTRACT_FAILURES_MAX);
}
