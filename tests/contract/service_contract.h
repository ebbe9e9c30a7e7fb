// Service manager behaviour the program relies on (the calls of a service
// step and the answers the unit fault sweep injects), as cases in plain Win32
// calls: the same table runs against the host platform layer, on a service
// FakeAddService installs, and, built for Windows, against Wine's service
// manager, on a scratch service the program creates with CreateServiceA.
//
// Each case gets an open manager handle (SC_MANAGER_ALL_ACCESS) and the name
// of a freshly installed Win32 own-process service with demand start, closes
// every handle it opens, releases the lock, and records its first failed
// expectation in *pCheck. Service security is no part of this table: Wine
// 8.0 gives every service an empty DACL.
#pragma once

#include <string.h>

#include "contract_check.h"

typedef struct ServiceContractCase {
  const char *szName;
  void (*pfnRun)(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck);
} ServiceContractCase;

// The configuration in a buffer large enough for any, 8-byte aligned.
typedef struct ContractServiceConfig {
  QUERY_SERVICE_CONFIGA aConfig[8192 / sizeof(QUERY_SERVICE_CONFIGA)];
} ContractServiceConfig;

static int ContractQueryConfig(SC_HANDLE hService, ContractServiceConfig *pConfig)
{
  DWORD cbNeeded = 0;

  return QueryServiceConfigA(hService, pConfig->aConfig, sizeof(pConfig->aConfig), &cbNeeded);
}

static int ContractSameText(const char *psz1, const char *psz2)
{
  return psz1 != NULL && psz2 != NULL && strcmp(psz1, psz2) == 0;
}

// --- the cases ------------------------------------------------------------

static void ServicesAreFoundByNameWithoutCase(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck)
{
  char szLower[64];
  SC_HANDLE hService;
  size_t i;

  for (i = 0; szService[i] != '\0' && i + 1 < sizeof(szLower); i++)
    szLower[i] = (char)(szService[i] >= 'A' && szService[i] <= 'Z' ? szService[i] + ('a' - 'A') : szService[i]);
  szLower[i] = '\0';
  hService = OpenServiceA(hManager, szLower, GENERIC_READ);
  CONTRACT_EXPECT(pCheck, hService != NULL);
  if (hService != NULL)
    CloseServiceHandle(hService);

  SetLastError(0xdeadbeef);
  hService = OpenServiceA(hManager, "VelmoraNoSuchService", GENERIC_READ);
  CONTRACT_EXPECT(pCheck, hService == NULL && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST);
  if (hService != NULL)
    CloseServiceHandle(hService);
  SetLastError(0xdeadbeef);
  hService = OpenServiceA(NULL, szService, GENERIC_READ);
  CONTRACT_EXPECT(pCheck, hService == NULL && GetLastError() == ERROR_INVALID_HANDLE);
  if (hService != NULL)
    CloseServiceHandle(hService);
}

// No buffer, or one too small, reports the size and writes nothing else;
// with that size the query succeeds and its strings live in the buffer.
static void QueryWithoutRoomGivesTheSize(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck)
{
  static ContractServiceConfig s_config;
  static ContractServiceConfig s_untouched;
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ);
  const QUERY_SERVICE_CONFIGA *pConfig = &s_config.aConfig[0];
  const char *pchStart = (const char *)&s_config;
  const char *pchEnd = pchStart + sizeof(s_config);
  DWORD cbNeeded = 0;
  DWORD cbNeededSmall = 0;

  CONTRACT_EXPECT(pCheck, hService != NULL);
  if (hService == NULL)
    return;
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, !QueryServiceConfigA(hService, NULL, 0, &cbNeeded));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  CONTRACT_EXPECT(pCheck, cbNeeded > sizeof(QUERY_SERVICE_CONFIGA) && cbNeeded <= sizeof(s_config));

  memset(&s_config, CONTRACT_POISON, sizeof(s_config));
  memset(&s_untouched, CONTRACT_POISON, sizeof(s_untouched));
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, !QueryServiceConfigA(hService, s_config.aConfig, sizeof(QUERY_SERVICE_CONFIGA),
                                               &cbNeededSmall));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  CONTRACT_EXPECT(pCheck, cbNeededSmall == cbNeeded);
  CONTRACT_EXPECT(pCheck, memcmp(&s_config, &s_untouched, sizeof(s_config)) == 0);

  CONTRACT_EXPECT(pCheck, cbNeeded <= sizeof(s_config) &&
                              QueryServiceConfigA(hService, s_config.aConfig, cbNeeded, &cbNeeded));
  CONTRACT_EXPECT(pCheck, pConfig->dwStartType == SERVICE_DEMAND_START);
  CONTRACT_EXPECT(pCheck, pConfig->dwServiceType == SERVICE_WIN32_OWN_PROCESS);
  CONTRACT_EXPECT(pCheck, pConfig->lpDisplayName > pchStart && pConfig->lpDisplayName < pchEnd);
  CONTRACT_EXPECT(pCheck, pConfig->lpDependencies > pchStart && pConfig->lpDependencies < pchEnd);
  CloseServiceHandle(hService);
}

// SERVICE_NO_CHANGE and NULL everywhere but the start type change the start
// type alone.
static void StartTypeChangesAlone(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck)
{
  static ContractServiceConfig s_before;
  static ContractServiceConfig s_after;
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ | GENERIC_WRITE);
  const QUERY_SERVICE_CONFIGA *pBefore = &s_before.aConfig[0];
  const QUERY_SERVICE_CONFIGA *pAfter = &s_after.aConfig[0];

  CONTRACT_EXPECT(pCheck, hService != NULL);
  if (hService == NULL)
    return;
  CONTRACT_EXPECT(pCheck, ContractQueryConfig(hService, &s_before));
  CONTRACT_EXPECT(pCheck, ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, NULL,
                                               NULL, NULL, NULL, NULL, NULL, NULL));
  CONTRACT_EXPECT(pCheck, ContractQueryConfig(hService, &s_after));
  CONTRACT_EXPECT(pCheck, pBefore->dwStartType == SERVICE_DEMAND_START && pAfter->dwStartType == SERVICE_DISABLED);
  CONTRACT_EXPECT(pCheck, pAfter->dwServiceType == pBefore->dwServiceType);
  CONTRACT_EXPECT(pCheck, pAfter->dwErrorControl == pBefore->dwErrorControl);
  CONTRACT_EXPECT(pCheck, ContractSameText(pAfter->lpBinaryPathName, pBefore->lpBinaryPathName));
  CONTRACT_EXPECT(pCheck, ContractSameText(pAfter->lpLoadOrderGroup, pBefore->lpLoadOrderGroup));
  CONTRACT_EXPECT(pCheck, ContractSameText(pAfter->lpServiceStartName, pBefore->lpServiceStartName));
  CONTRACT_EXPECT(pCheck, ContractSameText(pAfter->lpDisplayName, pBefore->lpDisplayName));
  CONTRACT_EXPECT(pCheck, ContractSameText(pAfter->lpDependencies, pBefore->lpDependencies));

  CONTRACT_EXPECT(pCheck, ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                               NULL, NULL, NULL, NULL, NULL, NULL, NULL));
  CONTRACT_EXPECT(pCheck, ContractQueryConfig(hService, &s_after));
  CONTRACT_EXPECT(pCheck, pAfter->dwStartType == SERVICE_AUTO_START);
  CloseServiceHandle(hService);
}

// Boot and system start are for drivers: a Win32 service refuses them, and
// anything past disabled, keeping its start type.
static void DriverStartTypesAreRefused(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck)
{
  static const DWORD s_adwRefused[] = {SERVICE_BOOT_START, SERVICE_SYSTEM_START, 5};
  static ContractServiceConfig s_config;
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ | GENERIC_WRITE);
  size_t i;

  CONTRACT_EXPECT(pCheck, hService != NULL);
  if (hService == NULL)
    return;
  for (i = 0; i < sizeof(s_adwRefused) / sizeof(s_adwRefused[0]); i++) {
    SetLastError(0xdeadbeef);
    CONTRACT_EXPECT(pCheck, !ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, s_adwRefused[i], SERVICE_NO_CHANGE,
                                                  NULL, NULL, NULL, NULL, NULL, NULL, NULL));
    CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INVALID_PARAMETER);
  }
  CONTRACT_EXPECT(pCheck, ContractQueryConfig(hService, &s_config));
  CONTRACT_EXPECT(pCheck, s_config.aConfig[0].dwStartType == SERVICE_DEMAND_START);
  CloseServiceHandle(hService);
}

// Wine's lock is a dummy: a second lock succeeds and any unlock does, where
// Windows refuses both; those two checks hold on Windows and the host layer.
static void LockIsHeldOnceAndHandlesCloseOnce(SC_HANDLE hManager, const char *szService, ContractCheck *pCheck)
{
  int bWine = ContractUnderWine();
  SC_LOCK lock = LockServiceDatabase(hManager);
  SC_LOCK second = NULL;
  SC_HANDLE hService = OpenServiceA(hManager, szService, GENERIC_READ);

  CONTRACT_EXPECT(pCheck, lock != NULL);
  if (!bWine) {
    SetLastError(0xdeadbeef);
    second = LockServiceDatabase(hManager);
    CONTRACT_EXPECT(pCheck, second == NULL && GetLastError() == ERROR_SERVICE_DATABASE_LOCKED);
  }
  CONTRACT_EXPECT(pCheck, lock != NULL && UnlockServiceDatabase(lock));
  if (second != NULL)
    UnlockServiceDatabase(second);
  if (!bWine) {
    SetLastError(0xdeadbeef);
    CONTRACT_EXPECT(pCheck, !UnlockServiceDatabase(NULL));
    CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INVALID_SERVICE_LOCK);
  }

  CONTRACT_EXPECT(pCheck, hService != NULL && CloseServiceHandle(hService));
  SetLastError(0xdeadbeef);
  CONTRACT_EXPECT(pCheck, hService != NULL && !CloseServiceHandle(hService));
  CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INVALID_HANDLE);
}

static const ServiceContractCase g_serviceContractCases[] = {
    {"ServicesAreFoundByNameWithoutCase", ServicesAreFoundByNameWithoutCase},
    {"QueryWithoutRoomGivesTheSize", QueryWithoutRoomGivesTheSize},
    {"StartTypeChangesAlone", StartTypeChangesAlone},
    {"DriverStartTypesAreRefused", DriverStartTypesAreRefused},
    {"LockIsHeldOnceAndHandlesCloseOnce", LockIsHeldOnceAndHandlesCloseOnce},
};
#define SERVICE_CONTRACT_CASE_COUNT (sizeof(g_serviceContractCases) / sizeof(g_serviceContractCases[0]))
