/* The security cases of security_contract.h against the real registry, token
   and object names: built for Windows and run under Wine, the same table the
   host layer passes. A check Wine is known to lack is named on a "skip" line. */
#include <stdio.h>

#include "security_contract.h"

int main(void)
{
  unsigned i;
  int cFailed = 0;
  ContractCheck check;

  for (i = 0; i < SECURITY_CONTRACT_CASE_COUNT; i++) {
    int bPassed = RunSecurityContractCase(&g_securityContractCases[i], &check);
    ContractPrintSkips(&check, g_securityContractCases[i].szName);
    if (bPassed) {
      printf("ok   %s\n", g_securityContractCases[i].szName);
    } else {
      ContractPrintFailures(&check, g_securityContractCases[i].szName);
      cFailed++;
    }
  }
  printf("%d passed, %d failed\n", (int)SECURITY_CONTRACT_CASE_COUNT - cFailed, cFailed);
  return cFailed ? 1 : 0;
}
