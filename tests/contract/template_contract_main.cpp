// The template cases of template_contract.h against the real setupapi.dll:
// built for Windows and run under Wine, the same table the host layer's
// parser passes. A check Wine is known to answer otherwise than Windows is
// named on a "skip" line.
#include <stdio.h>

#include "template_contract.h"

int main(void)
{
  unsigned i;
  int cFailed = 0;
  ContractCheck check;

  for (i = 0; i < TEMPLATE_CONTRACT_CASE_COUNT; i++) {
    int bPassed = RunTemplateContractCase(&g_templateContractCases[i], &check);
    ContractPrintSkips(&check, g_templateContractCases[i].szName);
    if (bPassed) {
      printf("ok   %s\n", g_templateContractCases[i].szName);
    } else {
      ContractPrintFailures(&check, g_templateContractCases[i].szName);
      cFailed++;
    }
  }
  printf("%d passed, %d failed\n", (int)TEMPLATE_CONTRACT_CASE_COUNT - cFailed, cFailed);
  return cFailed ? 1 : 0;
}
