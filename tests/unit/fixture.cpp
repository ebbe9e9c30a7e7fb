#include "fixture.h"

#include <string.h>

#include "resource.h"

void VelmoraTest::SetUp()
{
  FakeReset();
  LoadProgramStrings();
  ComposeValues(EDITION_WINXP, LEVEL_SINGLE);
}

void VelmoraTest::TearDown()
{
  ExpectNothingHeld();
}

void VelmoraTest::ExpectNothingHeld()
{
  EXPECT_EQ(0, FakeOpenKeyHandles()) << "registry key handles left open";
  EXPECT_EQ(0, FakeOpenServiceHandles()) << "service or manager handles left open";
  EXPECT_EQ(0, FakeHeldLocks()) << "service database lock left held";
  EXPECT_EQ(0, FakeOpenTokenHandles()) << "token handles left open";
  EXPECT_EQ(0, FakeOpenFileHandles()) << "file handles left open";
  EXPECT_EQ(0, FakeOpenMutexHandles()) << "mutex handles left open";
  EXPECT_EQ(0, FakeLocalAllocations()) << "LocalAlloc'd descriptors or SDDL text left unfreed";
}

void VelmoraTest::LoadProgramStrings()
{
  FakeSetString(IDS_CAPTION, "Velmora");
  FakeSetString(IDS_INFO, "Info-Text");
  FakeSetString(IDS_SECURITY, "Sicherheits-Text");
  FakeSetString(IDS_NO_ADMIN, "Keine Administrator-Rechte");
  FakeSetString(IDS_RUN_INCOMPLETE, "Nicht alle \xC4nderungen konnten vorgenommen werden.");
  FakeSetString(IDS_RUN_FAILED_SERVICES, "Folgende Dienste wurden nicht ge\xE4ndert:");
  FakeSetString(IDS_RUN_RESTART_REST, "Damit die \xFC" "brigen \xC4nderungen wirksam werden, m\xFCssen Sie Ihren "
                                      "Computer neu starten.\n\nJetzt neu starten?");
  FakeSetString(IDS_BAD_VERSION, "Nicht unterst\xFCtzte Windows-Version.");
  FakeSetString(IDS_RUN_NOTES, "Alle \xC4" "nderungen wurden vorgenommen. Dabei ist Folgendes aufgefallen:");
  FakeSetString(IDS_NOTE_VALUES_NOT_RESTORED, "Folgende Werte in der Sicherung sind keine Aufzeichnungen von Velmora und wurden nicht angewendet; die Sicherung bleibt erhalten:");
  FakeSetString(IDS_NOTE_KEYS_NOT_COPIED, "Folgende Schl\xFC" "ssel wurden nicht gesichert:");
  FakeSetString(IDS_NOTE_KEYS_NOT_DELETED, "Folgende Schl\xFC" "ssel der Sicherung konnten nicht gel\xF6" "scht werden:");
  FakeSetString(IDS_NOTE_LINKS_REMOVED, "Folgende Verkn\xFC" "pfungen in der Sicherung wurden entfernt (ihr Ziel blieb unber\xFC" "hrt):");
  FakeSetString(IDS_NOTE_LINKS_LEFT, "Folgende Verkn\xFC" "pfungen in der Sicherung konnten nicht entfernt werden. L\xF6" "schen Sie sie nicht mit dem Registrierungs-Editor, er w\xFC" "rde das Ziel der Verkn\xFC" "pfung l\xF6" "schen:");
  FakeSetString(IDS_STATUS_NOT_RECORDED, "Die gew\xE4" "hlte Stufe konnte nicht gespeichert werden. Beim n\xE4" "chsten Start ist noch die vorige Stufe ausgew\xE4" "hlt.");
  FakeSetString(IDS_NAME_UNREADABLE, "(Name nicht darstellbar)");
  FakeSetString(IDS_NOTE_LINK_NOT_FOLLOWED, " (Verkn\xFC" "pfung, nicht verfolgt)");
  FakeSetString(IDS_NOTE_BUDGET_REACHED, " (zu gro\xDF" ": h\xF6" "chstens 10.000 Schl\xFC" "ssel und 16 MiB Daten werden gesichert)");
  FakeSetString(IDS_ALREADY_RUNNING, "Velmora wird bereits ausgef\xFC" "hrt.\n\nWarten Sie, bis die andere Ausf\xFC" "hrung beendet ist, und starten Sie Velmora dann erneut. Es wurde nichts ge\xE4" "ndert.");
  FakeSetString(IDS_MUTEX_FAILED, "Velmora konnte nicht pr\xFC" "fen, ob es bereits ausgef\xFC" "hrt wird, und hat nichts ge\xE4" "ndert. Windows-Fehler:");
  FakeSetString(IDS_STORE_UNTRUSTED, "Velmora hat nichts ge\xE4" "ndert: Seinen Einstellungen in der Registrierung ist nicht zu trauen.");
  FakeSetString(IDS_TRUST_LINK, "Dieser Schl\xFC" "ssel ist eine Verkn\xFC" "pfung auf einen anderen Schl\xFC" "ssel.");
  FakeSetString(IDS_TRUST_PERMISSIONS, "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern.");
  FakeSetString(IDS_TRUST_OWNER, "Dieser Schl\xFC" "ssel geh\xF6" "rt weder den Administratoren noch SYSTEM noch Ihrem Konto.");
  FakeSetString(IDS_TRUST_UNREADABLE, "Die Berechtigungen dieses Schl\xFC" "ssels k\xF6" "nnen nicht gelesen werden.");
  FakeSetString(IDS_STORE_REPAIR, "Pr\xFC" "fen Sie den Schl\xFC" "ssel mit dem Registrierungs-Editor: \xDC" "bernehmen Sie den Besitz f\xFC" "r die Administratoren und geben Sie nur Administratoren und SYSTEM Vollzugriff. Eine Verkn\xFC" "pfung l\xF6" "schen Sie nicht mit dem Registrierungs-Editor, er w\xFC" "rde ihr Ziel l\xF6" "schen.");
  FakeSetString(IDS_USAGE, "velmora.exe /level:S [/restart] [/log:Datei]\n    setzt die Stufe S.\n\nS ist 0, 1 oder 2; "
                           "Gro\xDF- und Kleinschreibung z\xE4hlt nicht.");
}

void VelmoraTest::ComposeValues(int nEdition, int nLevel)
{
  g_hInstance = NULL;
  strcpy(g_szCaption, "Velmora");
  strcpy(g_szBaseKey, "Software\\Wirp\\Velmora");
  strcpy(g_szBackupKey, "Software\\Wirp\\Velmora\\Backup");
  g_nEdition = nEdition;
  g_nStatus = 0;
  g_nLevel = nLevel;
}

// Every service the published policy list names, once, written out here so
// that no test learns from the program's own table what to expect.
static const char *const s_aszPolicyServices[] = {
     "DHCP", "dmadmin", "DNSCache", "mnmsrvc", "MSIServer", "NetDDE", "NetDDEdsdm", "Netman", "NTLMSsp",
     "NtmsSvc", "PolicyAgent", "RASAuto", "RASMan", "RSVP", "Scardsvr", "ScardDrv", "SharedAccess", "Sysmonlog",
     "TAPISrv", "TrkWks", "UPS", "W32Time", "WMI", "AppMgmt", "Browser", "clipsrv", "EventSystem", "Fax",
     "netlogon", "RPCLocator", "Utilman", "ALG", "FastUserSwitchingCompatibility", "helpsvc", "ImapiService",
     "Nla", "RdSessMgr", "seclogon", "stisvc", "SwPrv", "TermService", "upnphost", "VSS", "WmdmPmSp",
     "WmiApSrv", "dmserver", "eventlog", "PlugPlay", "ProtectedStorage", "sens", "spooler", "lanmanworkstation",
     "alerter", "InteractiveLogon", "Audiosrv", "CryptSvc", "RPCSs", "ShellHWDetection", "srservice",
     "uploadmgr", "WebClient", "cisvc", "MSDTC", "RemoteAccess", "TlntSvr", "messenger", "ERSvc", "HidServ",
     "SSDPSRV", "RemoteRegistry", "SamSs", "LmHosts", "Winmgmt", "lanmanServer", "BITS",
};

ServiceSet VelmoraTest::InstallAllPolicyServices(DWORD dwStartType)
{
  ServiceSet services;
  for (const char *szName : s_aszPolicyServices) {
    FakeAddService(szName, dwStartType);
    services[szName] = dwStartType;
  }
  return services;
}

ServiceSet VelmoraTest::CurrentStartTypes(const ServiceSet &services)
{
  ServiceSet now;
  for (const auto &entry : services)
    now[entry.first] = FakeGetStartType(entry.first);
  return now;
}

static std::vector<std::string> SubjectsOf(const char *szCall)
{
  std::vector<std::string> subjects;
  std::string prefix = std::string(szCall) + " ";
  for (const std::string &line : FakeCallsNamed(szCall))
    subjects.push_back(line.substr(prefix.size()));
  return subjects;
}

std::vector<std::string> VelmoraTest::OpenedServices()
{
  return SubjectsOf("OpenServiceA");
}

std::vector<std::string> VelmoraTest::ChangedServices()
{
  return SubjectsOf("ChangeServiceConfigA");
}
