/* The service cases of service_contract.h against a real service manager:
   built for Windows and run under Wine, each case on a scratch service this
   program creates for it and deletes afterwards. */
#include <stdio.h>

#include "service_contract.h"

#define SCRATCH_SERVICE "VelmoraContract"

/* Deletes the scratch service if a crashed run left it behind. */
static void RemoveScratchService(SC_HANDLE hManager)
{
  SC_HANDLE hService = OpenServiceA(hManager, SCRATCH_SERVICE, DELETE);

  if (hService == NULL)
    return;
  DeleteService(hService);
  CloseServiceHandle(hService);
}

/* A Win32 own-process service with demand start; nothing ever starts it, so
   its program need not exist. */
static int InstallScratchService(SC_HANDLE hManager)
{
  SC_HANDLE hService;

  RemoveScratchService(hManager);
  hService = CreateServiceA(hManager, SCRATCH_SERVICE, "Velmora contract", SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            "C:\\windows\\system32\\velmora-contract.exe", NULL, NULL, NULL, NULL, NULL);
  if (hService == NULL)
    return 0;
  CloseServiceHandle(hService);
  return 1;
}

int main(void)
{
  SC_HANDLE hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
  unsigned i;
  int cFailed = 0;
  ContractCheck check;

  if (hManager == NULL) {
    printf("FAIL the service manager opens: error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < SERVICE_CONTRACT_CASE_COUNT; i++) {
    ContractStart(&check);
    if (!InstallScratchService(hManager)) {
      ContractFail(&check, "the scratch service is created", __LINE__);
    } else {
      g_serviceContractCases[i].pfnRun(hManager, SCRATCH_SERVICE, &check);
      RemoveScratchService(hManager);
    }
    if (check.cFailed == 0) {
      printf("ok   %s\n", g_serviceContractCases[i].szName);
    } else {
      ContractPrintFailures(&check, g_serviceContractCases[i].szName);
      cFailed++;
    }
  }
  CloseServiceHandle(hManager);
  printf("%d passed, %d failed\n", (int)SERVICE_CONTRACT_CASE_COUNT - cFailed, cFailed);
  return cFailed ? 1 : 0;
}
