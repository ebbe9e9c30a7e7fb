// What the contract tables share: the check that records every failed
// expectation of a case and every check it left out under Wine, the poison
// for buffers, and whether the table runs under Wine.
#pragma once

#include <stdio.h>

#include "platform.h"

#define CONTRACT_POISON 0xbd
#define CONTRACT_FAILURES_MAX 32
#define CONTRACT_SKIPS_MAX 8

typedef struct ContractFailure {
  const char *szExpression;
  int nLine;
} ContractFailure;

typedef struct ContractCheck {
  int cFailed;  // every expectation that failed; the first CONTRACT_FAILURES_MAX are kept in order
  ContractFailure aFailures[CONTRACT_FAILURES_MAX];
  int cSkipped;  // every check left out; the first CONTRACT_SKIPS_MAX are named in order
  const char *aszSkipped[CONTRACT_SKIPS_MAX];
} ContractCheck;

static inline void ContractStart(ContractCheck *pCheck)
{
  pCheck->cFailed = 0;
  pCheck->cSkipped = 0;
}

// 1 under Wine, whose ntdll exports wine_get_version: only for a check of
// something Wine is known to do otherwise than Windows; the host layer
// answers as Windows does.
static inline int ContractUnderWine(void)
{
  HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
  return hNtdll != NULL && GetProcAddress(hNtdll, "wine_get_version") != NULL;
}

// Names a check that is left out, never silently: szWhat says what Windows
// does there that the platform under test does not.
static inline void ContractSkip(ContractCheck *pCheck, const char *szWhat)
{
  if (pCheck->cSkipped < CONTRACT_SKIPS_MAX)
    pCheck->aszSkipped[pCheck->cSkipped] = szWhat;
  pCheck->cSkipped++;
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

// One line "skip CASE: WHAT" for every check left out.
static inline void ContractPrintSkips(const ContractCheck *pCheck, const char *szCase)
{
  int i;

  for (i = 0; i < pCheck->cSkipped && i < CONTRACT_SKIPS_MAX; i++)
    printf("skip %s: %s\n", szCase, pCheck->aszSkipped[i]);
  if (pCheck->cSkipped > CONTRACT_SKIPS_MAX)
    printf("skip %s: %d more checks\n", szCase, pCheck->cSkipped - CONTRACT_SKIPS_MAX);
}
