/* The registry cases of registry_contract.h against the real registry: built
   for Windows and run under Wine, the same table the host layer passes. */
#include <stdio.h>

#include "registry_contract.h"

int main(void)
{
  unsigned i;
  int cFailed = 0;
  ContractCheck check;

  for (i = 0; i < REGISTRY_CONTRACT_CASE_COUNT; i++) {
    if (RunRegistryContractCase(&g_registryContractCases[i], &check)) {
      printf("ok   %s\n", g_registryContractCases[i].szName);
    } else {
      ContractPrintFailures(&check, g_registryContractCases[i].szName);
      cFailed++;
    }
  }
  printf("%d passed, %d failed\n", (int)REGISTRY_CONTRACT_CASE_COUNT - cFailed, cFailed);
  return cFailed ? 1 : 0;
}
