#include "table.h"

#include "text.h"

// The closing NULL is the only end mark the loops below have; a list without it would be read past
// its end.
static const char *const s_groupA[] = {
    "DHCP",     "dmadmin",     "DNSCache", "mnmsrvc",      "MSIServer", "NetDDE",  "NetDDEdsdm", "Netman",
    "NTLMSsp",  "NtmsSvc",     "PolicyAgent", "RASAuto",   "RASMan",    "RSVP",    "Scardsvr",   "ScardDrv",
    "SharedAccess", "Sysmonlog", "TAPISrv", "TrkWks",      "UPS",       "W32Time", "WMI",        NULL};
static const char *const s_groupB[] = {"AppMgmt", "Browser", "clipsrv", "EventSystem", "Fax",
                                       "netlogon", "RPCLocator", "Utilman", NULL};
static const char *const s_groupC[] = {"ALG",       "FastUserSwitchingCompatibility", "helpsvc", "ImapiService",
                                       "Nla",       "RdSessMgr", "seclogon", "stisvc", "SwPrv", "TermService",
                                       "upnphost",  "VSS",       "WmdmPmSp", "WmiApSrv", NULL};
static const char *const s_groupD[] = {"dmserver", "eventlog", "PlugPlay", "ProtectedStorage", "sens", "spooler", NULL};
static const char *const s_groupE[] = {"lanmanworkstation", "alerter", NULL};
static const char *const s_groupF[] = {"InteractiveLogon", "Audiosrv", "CryptSvc", "RPCSs", "ShellHWDetection",
                                       "srservice", "uploadmgr", "WebClient", NULL};
static const char *const s_groupG[] = {"cisvc", "MSDTC", "RemoteAccess", "TlntSvr", "messenger", NULL};
static const char *const s_groupH[] = {"ERSvc", "HidServ", "SSDPSRV", NULL};
// Groups I to N: where the two hardened levels differ.
static const char *const s_groupIL[] = {"RemoteRegistry", "SamSs", "LmHosts", "Winmgmt", NULL};
// seclogon and RPCSs also stand in the Windows XP lists, so the rows using this list are limited
// to Windows 2000; otherwise one run would visit them twice.
static const char *const s_groupJM[] = {"seclogon", "RPCSs", "lanmanServer", NULL};
static const char *const s_groupKN[] = {"BITS", NULL};

// The last six rows use three lists twice: a name added to s_groupIL becomes demand start for
// FOR_SINGLE and automatic for FOR_NETWORK.
const PolicyGroup g_aPolicyTable[] = {
    {FOR_HARDENED, EDITION_ANY, SERVICE_DEMAND_START, s_groupA},
    {FOR_HARDENED, EDITION_WIN2000, SERVICE_DEMAND_START, s_groupB},
    {FOR_HARDENED, EDITION_WINXP, SERVICE_DEMAND_START, s_groupC},
    {FOR_HARDENED, EDITION_ANY, SERVICE_AUTO_START, s_groupD},
    {FOR_HARDENED, EDITION_WIN2000, SERVICE_AUTO_START, s_groupE},
    {FOR_HARDENED, EDITION_WINXP, SERVICE_AUTO_START, s_groupF},
    {FOR_HARDENED, EDITION_ANY, SERVICE_DISABLED, s_groupG},
    {FOR_HARDENED, EDITION_WINXP, SERVICE_DISABLED, s_groupH},
    {FOR_SINGLE, EDITION_ANY, SERVICE_DEMAND_START, s_groupIL},
    {FOR_SINGLE, EDITION_WIN2000, SERVICE_DEMAND_START, s_groupJM},
    {FOR_SINGLE, EDITION_ANY, SERVICE_DISABLED, s_groupKN},
    {FOR_NETWORK, EDITION_ANY, SERVICE_AUTO_START, s_groupIL},
    {FOR_NETWORK, EDITION_WIN2000, SERVICE_AUTO_START, s_groupJM},
    {FOR_NETWORK, EDITION_ANY, SERVICE_DEMAND_START, s_groupKN},
};
// Counted here because table.h declares the array without a size, so sizeof cannot work elsewhere.
const int g_cPolicyGroups = sizeof(g_aPolicyTable) / sizeof(g_aPolicyTable[0]);

int GroupAppliesTo(const PolicyGroup *pGroup, int nLevel, int nEdition)
{
  // The range tests must come before FOR_LEVEL, since shifting by a negative count is undefined
  // and bit 31 is the sign bit of an int.
  return nLevel >= 0 && nLevel < 31 && (pGroup->fLevels & FOR_LEVEL(nLevel)) &&
         (pGroup->nEdition == EDITION_ANY || pGroup->nEdition == nEdition);
}

// The spelling of wszName among the services of one group, or NULL.
// Names are compared as EqualWideAsciiNoCase does (text.h).
static const char *FindInGroup(const PolicyGroup *pGroup, LPCWSTR wszName, size_t cchName)
{
  const char *const *pszService;

  for (pszService = pGroup->pszServices; *pszService; pszService++) {
    if (EqualWideAsciiNoCase(wszName, cchName, *pszService))
      return *pszService;
  }
  return NULL;
}

const char *FindPolicyService(LPCWSTR wszName)
{
  const char *szService = NULL;
  size_t cchName = WideLength(wszName);
  int iGroup;

  for (iGroup = 0; iGroup < g_cPolicyGroups && szService == NULL; iGroup++)
    szService = FindInGroup(&g_aPolicyTable[iGroup], wszName, cchName);
  return szService;
}

void ForEachLevelService(int nLevel, int nEdition, LevelServiceVisitor pfnVisit, void *pContext)
{
  int iGroup;
  const char *const *pszService;

  for (iGroup = 0; iGroup < g_cPolicyGroups; iGroup++) {
    if (!GroupAppliesTo(&g_aPolicyTable[iGroup], nLevel, nEdition))
      continue;
    // The visitor returns nothing and so cannot end the walk early.
    for (pszService = g_aPolicyTable[iGroup].pszServices; *pszService; pszService++)
      pfnVisit(*pszService, (DWORD)g_aPolicyTable[iGroup].nStartType, pContext);
  }
}

int IsKept(const KeepList *pKeep, const char *szService)
{
  int i;

  // A NULL list keeps nothing, the same as an empty one.
  for (i = 0; pKeep != NULL && i < pKeep->cNames; i++) {
    if (EqualAsciiNoCase(pKeep->apszNames[i], szService))
      return 1;
  }
  return 0;
}

// Adds the services of pGroup on *pKeep to *pOrdered, each once, in the group's order.
static void OrderGroup(const PolicyGroup *pGroup, const KeepList *pKeep, KeepList *pOrdered)
{
  const char *const *pszService;

  for (pszService = pGroup->pszServices; *pszService; pszService++) {
    // The second test drops names met again in a later row, as the shared lists cause. The pointer
    // stored is the table's, so the result does not depend on the strings in pKeep.
    if (IsKept(pKeep, *pszService) && !IsKept(pOrdered, *pszService) && pOrdered->cNames < KEEP_MAX)
      pOrdered->apszNames[pOrdered->cNames++] = *pszService;
  }
}

void KeepInTableOrder(const KeepList *pKeep, KeepList *pOrdered)
{
  int iGroup;

  // Emptied first because OrderGroup appends and checks for duplicates; pKeep must therefore be a
  // different object. Given BITS then DHCP, the result is DHCP then BITS, and a name in no group
  // is dropped.
  pOrdered->cNames = 0;
  for (iGroup = 0; iGroup < g_cPolicyGroups; iGroup++)
    OrderGroup(&g_aPolicyTable[iGroup], pKeep, pOrdered);
}

// Carries the question and its answer through the visitor's untyped context pointer.
struct LevelServiceSearch {
  const char *szService;
  int bFound;
};

// Only ever sets bFound, so later names that differ cannot undo a match.
static void MatchLevelService(const char *szService, DWORD dwStartType, void *pContext)
{
  LevelServiceSearch *pSearch = (LevelServiceSearch *)pContext;

  (void)dwStartType;
  if (EqualAsciiNoCase(szService, pSearch->szService))
    pSearch->bFound = 1;
}

int IsLevelService(int nLevel, int nEdition, const char *szService)
{
  LevelServiceSearch search = {szService, 0};

  // The walk finishes before this returns, so the context can live on the stack. Fax, for example,
  // is found for a hardened level on Windows 2000 but not on Windows XP.
  ForEachLevelService(nLevel, nEdition, MatchLevelService, &search);
  return search.bFound;
}
