// What the contract tables share: the check that records a case's first
// failed expectation, and the poison for buffers.
#pragma once

#include "platform.h"

#define CONTRACT_POISON 0xbd

typedef struct ContractCheck {
  const char *szExpression;  // the first expectation that failed, or NULL
  int nLine;
} ContractCheck;

// Keeps the first failure and goes on, so the case still closes its handles.
#define CONTRACT_EXPECT(pCheck, bCondition)                             \
  do {                                                                  \
    if (!(bCondition) && (pCheck)->szExpression == NULL) {              \
      (pCheck)->szExpression = #bCondition;                             \
      (pCheck)->nLine = __LINE__;                                       \
    }                                                                   \
  } while (0)
