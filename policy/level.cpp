#include "level.h"

#include "keycopy.h"
#include "platform.h"
#include "services.h"
#include "store.h"
#include "values.h"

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
static const char *const s_groupJM[] = {"seclogon", "RPCSs", "lanmanServer", NULL};
static const char *const s_groupKN[] = {"BITS", NULL};

const PolicyGroup g_aPolicyTable[] = {
    {LEVELS_HARDENED, EDITION_ANY, SERVICE_DEMAND_START, s_groupA},
    {LEVELS_HARDENED, EDITION_WIN2000, SERVICE_DEMAND_START, s_groupB},
    {LEVELS_HARDENED, EDITION_WINXP, SERVICE_DEMAND_START, s_groupC},
    {LEVELS_HARDENED, EDITION_ANY, SERVICE_AUTO_START, s_groupD},
    {LEVELS_HARDENED, EDITION_WIN2000, SERVICE_AUTO_START, s_groupE},
    {LEVELS_HARDENED, EDITION_WINXP, SERVICE_AUTO_START, s_groupF},
    {LEVELS_HARDENED, EDITION_ANY, SERVICE_DISABLED, s_groupG},
    {LEVELS_HARDENED, EDITION_WINXP, SERVICE_DISABLED, s_groupH},
    {LEVELS_SINGLE, EDITION_ANY, SERVICE_DEMAND_START, s_groupIL},
    {LEVELS_SINGLE, EDITION_WIN2000, SERVICE_DEMAND_START, s_groupJM},
    {LEVELS_SINGLE, EDITION_ANY, SERVICE_DISABLED, s_groupKN},
    {LEVELS_NETWORK, EDITION_ANY, SERVICE_AUTO_START, s_groupIL},
    {LEVELS_NETWORK, EDITION_WIN2000, SERVICE_AUTO_START, s_groupJM},
    {LEVELS_NETWORK, EDITION_ANY, SERVICE_DEMAND_START, s_groupKN},
};
const int g_cPolicyGroups = sizeof(g_aPolicyTable) / sizeof(g_aPolicyTable[0]);

static void HardenServices(SC_HANDLE hManager, RunTally *pTally)
{
  int iGroup;
  const char *const *pszService;
  const PolicyGroup *pGroup;

  for (iGroup = 0; iGroup < g_cPolicyGroups; iGroup++) {
    pGroup = &g_aPolicyTable[iGroup];
    if (!(pGroup->fLevels & (1 << g_nLevel)))
      continue;
    if (pGroup->nEdition != EDITION_ANY && pGroup->nEdition != g_nEdition)
      continue;
    for (pszService = pGroup->pszServices; *pszService; pszService++)
      TallyStep(pTally, *pszService, SetServiceStartType(hManager, *pszService, pGroup->nStartType, 1));
  }
}

static void RestoreServices(SC_HANDLE hManager, RunTally *pTally)
{
  switch (RestoreAllStartTypes(hManager, pTally)) {
  case RESTORE_ABSENT:
    return;  // nothing was ever recorded, or the backup is gone already
  case RESTORE_FAILED:
    TallyFailure(pTally);
    break;
  }
  // A record that was not put back keeps the whole backup, snapshots included,
  // so that the next restore can try again.
  if (pTally->cFailed)
    return;
  // Judged by the delete itself: a second look at the key could fail for
  // reasons of its own and report a finished restore as unfinished.
  if (!DeleteBackup())
    TallyFailure(pTally);
}

int ApplyLevel(void)
{
  HCURSOR hPrevCursor;
  SC_HANDLE hManager;
  RunTally tally;

  StartTally(&tally);
  hPrevCursor = SetCursor(LoadCursorA(NULL, IDC_WAIT));
  hManager = OpenSCManagerA(NULL, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);

  if (g_nLevel == LEVEL_INSECURE) {
    if (hManager)
      RestoreServices(hManager, &tally);
    else
      TallyFailure(&tally);  // the backup stays untouched
  } else {
    SnapshotOleRpcKeys();
    SnapshotProtocolKeys();
    if (hManager)
      HardenServices(hManager, &tally);
    else
      TallyFailure(&tally);
  }

  if (hManager)
    CloseServiceHandle(hManager);
  SetCursor(hPrevCursor);
  return TallyOutcome(&tally);
}
