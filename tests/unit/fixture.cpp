#include "fixture.h"

#include "notes.h"

#include <string.h>

#include "level.h"
#include "resource.h"
#include "sequence.h"

// GoogleTest makes a new fixture object for each test, but that does not touch the process-wide
// fakes and program globals. A derived fixture that overrides SetUp has to call this one or reset
// them itself.
void VelmoraTest::SetUp()
{
  FreshMachine();
}

void VelmoraTest::TearDown()
{
  ExpectNothingHeld();
}

// Comparing the text with "" rather than testing a flag makes the failure message list what was
// left held and how many of each.
void VelmoraTest::ExpectNothingHeld()
{
  EXPECT_EQ("", HeldResources());
}

std::string VelmoraTest::HeldResources()
{
  const struct {
    int cHeld;
    const char *szWhat;
  } held[] = {
      {FakeOpenKeyHandles(), "registry key handles left open"},
      {FakeOpenServiceHandles(), "service or manager handles left open"},
      {FakeHeldLocks(), "service database locks left held"},
      {FakeOpenTokenHandles(), "token handles left open"},
      {FakeOpenFileHandles(), "file handles left open"},
      {FakeOpenConsoleHandles(), "console handles left open"},
      {FakeOpenMutexHandles(), "mutex handles left open"},
      {FakeLocalAllocations(), "LocalAlloc'd descriptors or SDDL texts left unfreed"},
      {FakeOpenInfHandles(), "INF handles left open"},
      {FakeLoadedModules(), "libraries left loaded"},
  };
  std::string strHeld;
  for (const auto &kind : held)
    if (kind.cHeld != 0)
      strHeld += std::to_string(kind.cHeld) + " " + kind.szWhat + "\n";
  return strHeld;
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
  FakeSetString(IDS_NOTE_KEYS_NOT_COPIED, "Folgende Schl\xFC" "ssel und Werte wurden nicht gesichert:");
  FakeSetString(IDS_NOTE_KEYS_NOT_DELETED, "Folgende Schl\xFC" "ssel der Sicherung konnten nicht gel\xF6" "scht werden:");
  FakeSetString(IDS_NOTE_LINKS_REMOVED, "Folgende Verkn\xFC" "pfungen in der Sicherung wurden entfernt (ihr Ziel blieb unber\xFC" "hrt):");
  FakeSetString(IDS_NOTE_LINKS_LEFT, "Folgende Verkn\xFC" "pfungen in der Sicherung konnten nicht entfernt werden. L\xF6" "schen Sie sie nicht mit dem Registrierungs-Editor, er w\xFC" "rde das Ziel der Verkn\xFC" "pfung l\xF6" "schen:");
  FakeSetString(IDS_STATUS_NOT_RECORDED, "Die gew\xE4" "hlte Stufe konnte nicht gespeichert werden. Beim n\xE4" "chsten Start ist noch die vorige Stufe ausgew\xE4" "hlt.");
  FakeSetString(IDS_NAME_UNREADABLE, "(Name nicht darstellbar)");
  FakeSetString(IDS_NOTE_LINK_NOT_FOLLOWED, " (Verkn\xFC" "pfung, nicht verfolgt)");
  FakeSetString(IDS_NOTE_DEPTH_REACHED, " (zu tief: h\xF6" "chstens 500 Ebenen unter dem Schl\xFC" "ssel werden gesichert)");
  FakeSetString(IDS_NOTE_BUDGET_REACHED, " (zu gro\xDF" ": h\xF6" "chstens 10.000 Schl\xFC" "ssel und 16 MiB Daten werden gesichert)");
  FakeSetString(IDS_NOTE_NAME_TOO_LONG, " (Name zu lang)");
  FakeSetString(IDS_NOTE_UNREADABLE, " (nicht lesbar)");
  FakeSetString(IDS_NOTE_DENIED, " (Zugriff verweigert)");
  FakeSetString(IDS_NOTE_UNWRITABLE, " (Sicherung nicht schreibbar)");
  FakeSetString(IDS_NOTE_BAD_NAME, " (Name enth\xE4" "lt ein Nullzeichen)");
  FakeSetString(IDS_NOTE_OLD_COPY_KEPT, " (die Sicherung des letzten Laufs lie\xDF" " sich nicht ganz l\xF6" "schen)");
  FakeSetString(IDS_ALREADY_RUNNING, "Velmora wird bereits ausgef\xFC" "hrt.\n\nWarten Sie, bis die andere Ausf\xFC" "hrung beendet ist, und starten Sie Velmora dann erneut. Es wurde nichts ge\xE4" "ndert.");
  FakeSetString(IDS_MUTEX_FAILED, "Velmora konnte nicht pr\xFC" "fen, ob es bereits ausgef\xFC" "hrt wird, und hat nichts ge\xE4" "ndert. Windows-Fehler:");
  FakeSetString(IDS_STORE_UNTRUSTED, "Velmora hat nichts ge\xE4" "ndert: Seinen Einstellungen in der Registrierung ist nicht zu trauen.");
  FakeSetString(IDS_TRUST_LINK, "Dieser Schl\xFC" "ssel ist eine Verkn\xFC" "pfung auf einen anderen Schl\xFC" "ssel.");
  FakeSetString(IDS_TRUST_PERMISSIONS, "Diesen Schl\xFC" "ssel d\xFC" "rfen auch andere Konten als Administratoren und SYSTEM \xE4" "ndern.");
  FakeSetString(IDS_TRUST_OWNER, "Dieser Schl\xFC" "ssel geh\xF6" "rt weder den Administratoren noch SYSTEM noch Ihrem Konto.");
  FakeSetString(IDS_TRUST_UNREADABLE, "Die Berechtigungen dieses Schl\xFC" "ssels k\xF6" "nnen nicht gelesen werden.");
  FakeSetString(IDS_TRUST_DENIED, "Dieser Schl\xFC" "ssel verweigert auch den Administratoren den Zugriff, den Velmora braucht.");
  FakeSetString(IDS_STORE_UNREADABLE, "Dieser Schl\xFC" "ssel kann nicht ge\xF6" "ffnet werden. Windows-Fehler:");
  FakeSetString(IDS_STORE_REPAIR, "Pr\xFC" "fen Sie den Schl\xFC" "ssel mit dem Registrierungs-Editor: \xDC" "bernehmen Sie den Besitz f\xFC" "r die Administratoren und geben Sie nur Administratoren und SYSTEM Vollzugriff. Eine Verkn\xFC" "pfung l\xF6" "schen Sie nicht mit dem Registrierungs-Editor, er w\xFC" "rde ihr Ziel l\xF6" "schen.");
  FakeSetString(IDS_USAGE, "velmora.exe /level:S [/restart] [/log:Datei]\n    setzt die Stufe S.\n\nS ist 0, 1 oder 2; "
                           "Gro\xDF- und Kleinschreibung z\xE4hlt nicht.");
}

// RunLevel calls ApplyLevel without going through WinMain, so the globals are given their values
// here. Setting g_nStatus back to 0 keeps the level of an earlier test, or of an earlier case of
// the sweep, from leaking into the next.
void VelmoraTest::ComposeValues(int nEdition)
{
  g_hInstance = NULL;
  strcpy(g_szCaption, "Velmora");
  SetRunValues(nEdition);
  g_nStatus = 0;
}

// The event source as an earlier /level of this exe (FakeSetModulePath's
// default) registered it: a run finds it and writes nothing outside the store.
void VelmoraTest::RegisterEventSourceAsBefore()
{
  const char16_t wszExe[] = u"C:\\Tools\\velmora.exe";

  FakeRegSetValue(kEventSourceKey, "EventMessageFile", REG_EXPAND_SZ, wszExe, sizeof(wszExe));
  FakeRegSetDword(kEventSourceKey, "TypesSupported", 7);
}

void VelmoraTest::FreshMachine()
{
  FakeReset();  // an XP workstation, the token an administrator's with both privileges
  RegisterEventSourceAsBefore();
  LoadProgramStrings();
  ComposeValues(EDITION_WINXP);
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

// Level 2 on Windows 2000.
static const char *const s_aszSingleOn2000[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "AppMgmt 3", "Browser 3", "clipsrv 3", "EventSystem 3", "Fax 3", "netlogon 3", "RPCLocator 3",
    "Utilman 3", "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2",
    "lanmanworkstation 2", "alerter 2", "cisvc 4", "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4",
    "RemoteRegistry 3", "SamSs 3", "LmHosts 3", "Winmgmt 3", "seclogon 3", "RPCSs 3", "lanmanServer 3",
    "BITS 4",
};

// Level 2 on XP.
static const char *const s_aszSingleOnXp[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "ALG 3", "FastUserSwitchingCompatibility 3", "helpsvc 3", "ImapiService 3", "Nla 3", "RdSessMgr 3",
    "seclogon 3", "stisvc 3", "SwPrv 3", "TermService 3", "upnphost 3", "VSS 3", "WmdmPmSp 3", "WmiApSrv 3",
    "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2",
    "InteractiveLogon 2", "Audiosrv 2", "CryptSvc 2", "RPCSs 2", "ShellHWDetection 2", "srservice 2",
    "uploadmgr 2", "WebClient 2", "cisvc 4", "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4",
    "ERSvc 4", "HidServ 4", "SSDPSRV 4", "RemoteRegistry 3", "SamSs 3", "LmHosts 3", "Winmgmt 3", "BITS 4",
};

// Level 2 on any other edition.
static const char *const s_aszSingleElsewhere[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2", "cisvc 4",
    "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4", "RemoteRegistry 3", "SamSs 3", "LmHosts 3",
    "Winmgmt 3", "BITS 4",
};

// Level 1 on Windows 2000.
static const char *const s_aszNetworkOn2000[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "AppMgmt 3", "Browser 3", "clipsrv 3", "EventSystem 3", "Fax 3", "netlogon 3", "RPCLocator 3",
    "Utilman 3", "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2",
    "lanmanworkstation 2", "alerter 2", "cisvc 4", "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4",
    "RemoteRegistry 2", "SamSs 2", "LmHosts 2", "Winmgmt 2", "seclogon 2", "RPCSs 2", "lanmanServer 2",
    "BITS 3",
};

// Level 1 on XP.
static const char *const s_aszNetworkOnXp[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "ALG 3", "FastUserSwitchingCompatibility 3", "helpsvc 3", "ImapiService 3", "Nla 3", "RdSessMgr 3",
    "seclogon 3", "stisvc 3", "SwPrv 3", "TermService 3", "upnphost 3", "VSS 3", "WmdmPmSp 3", "WmiApSrv 3",
    "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2",
    "InteractiveLogon 2", "Audiosrv 2", "CryptSvc 2", "RPCSs 2", "ShellHWDetection 2", "srservice 2",
    "uploadmgr 2", "WebClient 2", "cisvc 4", "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4",
    "ERSvc 4", "HidServ 4", "SSDPSRV 4", "RemoteRegistry 2", "SamSs 2", "LmHosts 2", "Winmgmt 2", "BITS 3",
};

// Level 1 on any other edition.
static const char *const s_aszNetworkElsewhere[] = {
    "DHCP 3", "dmadmin 3", "DNSCache 3", "mnmsrvc 3", "MSIServer 3", "NetDDE 3", "NetDDEdsdm 3", "Netman 3",
    "NTLMSsp 3", "NtmsSvc 3", "PolicyAgent 3", "RASAuto 3", "RASMan 3", "RSVP 3", "Scardsvr 3",
    "ScardDrv 3", "SharedAccess 3", "Sysmonlog 3", "TAPISrv 3", "TrkWks 3", "UPS 3", "W32Time 3", "WMI 3",
    "dmserver 2", "eventlog 2", "PlugPlay 2", "ProtectedStorage 2", "sens 2", "spooler 2", "cisvc 4",
    "MSDTC 4", "RemoteAccess 4", "TlntSvr 4", "messenger 4", "RemoteRegistry 2", "SamSs 2", "LmHosts 2",
    "Winmgmt 2", "BITS 3",
};

// Taking the table by reference to an array lets the compiler work out its length, so rows can be
// added without keeping a count. A plain pointer would not compile here.
template <size_t cSteps>
static std::vector<std::string> Steps(const char *const (&aszSteps)[cSteps])
{
  return std::vector<std::string>(aszSteps, aszSteps + cSteps);
}

// Picks the table for one level and edition and keeps its order, which ExpectedTargets does not
// promise. EDITION_UNSUPPORTED stands for the tables of "any other edition". LEVEL_NETWORK with
// EDITION_WINXP, for example, gives the list that ends in "BITS 3", while LEVEL_SINGLE gives the
// one ending in "BITS 4".
std::vector<std::string> ExpectedSteps(int nLevel, int nEdition)
{
  const struct {
    int nLevel;
    int nEdition;
    std::vector<std::string> steps;
  } runs[] = {
      {LEVEL_SINGLE, EDITION_WIN2000, Steps(s_aszSingleOn2000)},
      {LEVEL_SINGLE, EDITION_WINXP, Steps(s_aszSingleOnXp)},
      {LEVEL_SINGLE, EDITION_UNSUPPORTED, Steps(s_aszSingleElsewhere)},
      {LEVEL_NETWORK, EDITION_WIN2000, Steps(s_aszNetworkOn2000)},
      {LEVEL_NETWORK, EDITION_WINXP, Steps(s_aszNetworkOnXp)},
      {LEVEL_NETWORK, EDITION_UNSUPPORTED, Steps(s_aszNetworkElsewhere)},
  };
  for (const auto &run : runs)
    if (run.nLevel == nLevel && run.nEdition == nEdition)
      return run.steps;
  // Level 0 has no table, since a restore aims at the recorded start types. ADD_FAILURE does not
  // stop the test: the caller goes on with an empty list, and a loop over it checks nothing, so
  // this failure is the only sign.
  ADD_FAILURE() << "no steps written out for level " << nLevel << " on edition " << nEdition;
  return {};
}

// Turns each step into a pair of name and start type: in "DHCP 3" the blank is at 4, so the name
// is "DHCP" and the number 3, SERVICE_DEMAND_START. The sweep looks these names up with at() among
// the installed services, so they must be spelled exactly as in s_aszPolicyServices, letter case
// included.
StartTypes ExpectedTargets(int nLevel, int nEdition)
{
  StartTypes targets;
  for (const std::string &strStep : ExpectedSteps(nLevel, nEdition)) {
    // Each step needs its blank. Without one, iBlank + 1 wraps round to 0 and stoul is handed the
    // name, which makes it throw.
    size_t iBlank = strStep.find(' ');
    targets[strStep.substr(0, iBlank)] = (DWORD)std::stoul(strStep.substr(iBlank + 1));
  }
  return targets;
}

// Installs the names of all editions, not just those of the edition being run. On XP that includes
// services such as AppMgmt and Browser, which the XP tables leave out, so a test can also notice a
// change to a service that should have been left alone.
StartTypes VelmoraTest::InstallAllPolicyServices(DWORD dwStartType)
{
  StartTypes services;
  for (const char *szName : s_aszPolicyServices) {
    FakeAddService(szName, dwStartType);
    services[szName] = dwStartType;
  }
  return services;
}

void VelmoraTest::HardenedMachine(const StartTypes &services, const char *szVictim)
{
  FreshMachine();
  InstallServices(services);
  FakeRegSetDword(BASE_KEY, "Status", LEVEL_SINGLE);
  FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
  FakeRegSetDword(BACKUP_KEY, "messenger", SERVICE_AUTO_START);
  FakeRegSetString(szVictim, "Keep", "me");
  FakeRegSetDword(std::string(szVictim) + "\\Sub", "Deep", 1);
}

// The sweep installs the same names a second time with other start types, so it counts on
// FakeAddService replacing the start type of a service that is already there.
void VelmoraTest::InstallServices(const StartTypes &services)
{
  for (const auto &entry : services)
    FakeAddService(entry.first, entry.second);
}

// Only the names in the argument matter; its start types are ignored. The result has exactly the
// same names, so it can be compared with an earlier one by == and searched with at().
StartTypes VelmoraTest::CurrentStartTypes(const StartTypes &services)
{
  StartTypes now;
  for (const auto &entry : services)
    now[entry.first] = FakeGetStartType(entry.first);
  return now;
}

// The program's store lies under Software\Wirp, outside both subtrees, so the dumps before and
// after a run or a whole cycle have to be identical. They cover more than the sources themselves,
// and so also show a stray write beside them.
std::string VelmoraTest::SourcesDump()
{
  return FakeRegDump("HKLM\\SOFTWARE\\Microsoft") + FakeRegDump("HKCR");
}

// Returns what ApplyLevel achieved, not what FinishRun made of it. RUN_COMPLETE can therefore go
// together with a warning box, when the level was reached but "Status" could not be written; the
// sweep has a check for just that case.
int VelmoraTest::RunLevel(int nLevel)
{
  int nOutcome = ApplyLevel(nLevel, g_nEdition);
  FinishRun(nLevel, nOutcome);
  return nOutcome;
}

// Calls WinMain as an ordinary function in the test's own process, so the fakes and the program's
// globals can still be examined after it returns.
int VelmoraTest::RunProgram()
{
  char szCommandLine[] = "";  // unused: the arguments come from the splitter
  return WinMain(NULL, NULL, szCommandLine, 0);
}

// The loop goes on after a match, so the latest ended dialog with this template is returned, and
// NULL if there is none or it is still open. The pointer leads into the list of the fake: use it
// before another dialog or a reset alters that list.
const FakeDialogRecord *FindDialog(int nTemplate)
{
  const FakeDialogRecord *pFound = NULL;
  for (const FakeDialogRecord &record : FakeDialogs())
    if (record.nTemplate == nTemplate && record.bEnded)
      pFound = &record;
  return pFound;
}

// Keeps the order of the calls and any repeats, so tests can compare sequences and not just sets.
static std::vector<std::string> SubjectsOf(const char *szCall)
{
  std::vector<std::string> subjects;
  for (const FakeCall &call : FakeCallsNamed(szCall))
    subjects.push_back(call.strSubject);
  return subjects;
}

std::vector<std::string> VelmoraTest::OpenedServices()
{
  return SubjectsOf("OpenServiceA");
}

// These are the attempts. The call log also holds calls that failed, with their error, so a name
// in this list need not mean that the start type changed; CurrentStartTypes tells that.
std::vector<std::string> VelmoraTest::ChangedServices()
{
  return SubjectsOf("ChangeServiceConfigA");
}

// Dumps taken before and after a run can be compared to show that it wrote nowhere but in its
// store. The HKLM dump is gathered into lines character by character, and a line is kept or
// dropped as a whole at its line feed.
std::string OutsideTheStore()
{
  std::string szDump = FakeRegDump("HKCR");
  std::string szLine;
  for (char ch : FakeRegDump("HKLM")) {
    szLine += ch;
    if (ch != '\n')
      continue;
    // The prefix has no closing bracket, so the lines of the store's subkeys are dropped along
    // with its own. The parent Software\Wirp does not match and stays in the result.
    static const std::string s_szStore = "[Software\\Wirp\\Velmora";
    if (szLine.compare(0, s_szStore.size(), s_szStore) != 0)
      szDump += szLine;
    szLine.clear();
  }
  return szDump;
}

// Gives "" when no box was shown, so a test that expects some text fails cleanly instead of
// reading the end of an empty list.
std::string LastBoxText()
{
  return FakeMessageBoxes().empty() ? std::string() : FakeMessageBoxes().back().strText;
}

// The notes as the run's log names them: "PATH reason=R error=N".
std::vector<std::string> LoggedNotes()
{
  static const char *const s_aszReasons[NOTE_REASONS] = {"",           " reason=link",       " reason=budget",
                                             " reason=depth", " reason=not-a-record", " reason=name-too-long",
                                             " reason=unreadable", " reason=denied", " reason=unwritable",
                                             " reason=bad-name", " reason=old-copy-kept", " reason=changing"};
  std::vector<std::string> lines;
  char szPath[1024];

  for (int i = 0; i < g_cNotes; i++) {
    FormatNoteForLog(&g_aNotes[i], szPath, sizeof(szPath));
    std::string strLine = std::string(szPath) + s_aszReasons[g_aNotes[i].nReason];
    if (g_aNotes[i].dwError != 0)
      strLine += " error=" + std::to_string(g_aNotes[i].dwError);
    lines.push_back(strLine);
  }
  return lines;
}

std::string BoxNotes(int nKind)
{
  static const char *const s_aszSuffixes[NOTE_REASONS] = {
      "", " (Verkn\xFC" "pfung, nicht verfolgt)",
      " (zu gro\xDF" ": h\xF6" "chstens 10.000 Schl\xFC" "ssel und 16 MiB Daten werden gesichert)",
      " (zu tief: h\xF6" "chstens 500 Ebenen unter dem Schl\xFC" "ssel werden gesichert)", "", " (Name zu lang)",
      " (nicht lesbar)", " (Zugriff verweigert)", " (Sicherung nicht schreibbar)",
      " (Name enth\xE4" "lt ein Nullzeichen)",
      " (die Sicherung des letzten Laufs lie\xDF" " sich nicht ganz l\xF6" "schen)",
      " (\xE4" "nderte sich w\xE4" "hrend des Kopierens)"};
  char szList[NOTE_LIST_SIZE];

  ComposeNoteList(g_aNotes, g_cNotes, g_cNotesLost, nKind, s_aszSuffixes, "(Name nicht darstellbar)", szList,
                  sizeof(szList));
  return szList;
}

// The path is a local variable, so AddNote has to be finished with it by the time it returns.
void AddTestNote(int nKind, const char *szPath, int nReason)
{
  NamePath path;

  StartNamePath(&path, "", szPath);
  AddNote(nKind, &path, nReason);
}

// The value of " NAME=" in szLine up to the next blank, or "" without one.
static std::string FieldOf(const std::string &szLine, const std::string &szName)
{
  // The blank in front keeps a longer name that merely ends in szName from matching. It also means
  // that a field at the very start of the line is not found.
  size_t iAt = szLine.find(" " + szName + "=");
  if (iAt == std::string::npos)
    return "";
  // Skips the name, the blank and the equals sign. In " mode=quiet exit=0" the match is at 0, the
  // value starts at 6 and the next blank is at 11, which gives "quiet". For the last field the
  // search finds no blank and the count becomes huge, which substr cuts to the end of the line.
  iAt += szName.size() + 2;
  return szLine.substr(iAt, szLine.find(' ', iAt) - iAt);
}

// Splits a block of log text and takes the computer and mode fields out of its last line, after
// checking that they agree with the first. A last line "end exit=0 computer=PC mode=x" becomes
// "end exit=0", so tests can compare it without knowing the machine.
std::vector<std::string> BlockLines(const std::string &szText)
{
  std::vector<std::string> lines = SplitCrLf(szText);
  // With fewer than two lines there is no separate first and last line to compare, so they are
  // returned as they are and unchecked.
  if (lines.size() < 2)
    return lines;
  const std::string szWhose = " computer=" + FieldOf(lines.front(), "computer") + " mode=" + FieldOf(lines.front(), "mode");
  std::string &szLast = lines.back();
  const size_t iExit = szLast.find(" exit=");
  // Starting one past iExit skips the blank before "exit=" and finds the one after its value.
  // Without an exit field the search must not be made: npos + 1 is 0, and it would find the first
  // blank of the line.
  const size_t iWhose = iExit == std::string::npos ? iExit : szLast.find(' ', iExit + 1);
  EXPECT_TRUE(iWhose != std::string::npos && szLast.compare(iWhose, szWhose.size(), szWhose) == 0)
      << "the last line does not name the computer and the mode of the first: " << szLast;
  // The expectation above does not stop the function, so the condition is tested again. On a
  // mismatch the line stays whole, and erase is not called with npos, which would throw.
  if (iWhose != std::string::npos && szLast.compare(iWhose, szWhose.size(), szWhose) == 0)
    szLast.erase(iWhose, szWhose.size());
  return lines;
}

// Shows a value as readable text with its terminators visible, so that a missing or doubled one is
// noticed. The bytes 59 00 00 00 give "Y|". Characters outside printable ASCII become "?", and a
// value of another type gives only its type number, such as "type 4" for a REG_DWORD.
std::string ValueText(const std::string &strKeyPath, const std::string &strName, DWORD dwType)
{
  DWORD dwHave = REG_NONE;
  std::vector<BYTE> data;
  if (!FakeRegGetValue(strKeyPath, strName, &dwHave, &data))
    return "absent";
  if (dwHave != dwType)
    return "type " + std::to_string(dwHave);
  std::string szText;
  // Written as i + 1 < size() so that empty data ends the loop at once; size() - 1 would wrap
  // round. An odd last byte is ignored.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const unsigned unit = data[i] | (data[i + 1] << 8);
    szText += unit == 0 ? '|' : unit >= 0x20 && unit < 0x7F ? (char)unit : '?';
  }
  return szText;
}

// Every line must end in CRLF. For "a\r\nb\r\n" iStart goes from 0 to 3 to 6, the size of the
// text, and the result is "a" and "b". An empty text gives no lines and passes; a lone line feed
// stays inside its line.
std::vector<std::string> SplitCrLf(const std::string &szText)
{
  std::vector<std::string> lines;
  size_t iStart = 0;
  size_t iEnd;
  while ((iEnd = szText.find("\r\n", iStart)) != std::string::npos) {
    lines.push_back(szText.substr(iStart, iEnd - iStart));
    iStart = iEnd + 2;
  }
  // A rest without CRLF is reported here and is not among the lines returned.
  EXPECT_EQ(szText.size(), iStart) << "text after the last CRLF";
  return lines;
}

// Looks at the whole call log, so a test that writes during its preparation has to clear the log
// before the part it wants to judge. A call counts even if it failed or changed nothing, such as
// RegCreateKeyExW on a key that exists. The lock is listed because taking it already announces a
// change to a service.
void ExpectNoWritingCalls()
{
  static const char *const s_aszWritingCalls[] = {"RegSetValueExW", "RegCreateKeyExW",      "RegDeleteKeyW",
                                                  "NtDeleteKey",    "ChangeServiceConfigA", "LockServiceDatabase"};
  for (const FakeCall &call : FakeCallLog())
    for (const char *szWriting : s_aszWritingCalls)
      EXPECT_NE(szWriting, call.strCall) << "a write: " << call;
}

KeepList EveryTableName()
{
  KeepList keep;
  keep.cNames = 0;
  for (int i = 0; i < g_cPolicyGroups; i++)
    for (const char *const *ppsz = g_aPolicyTable[i].pszServices; *ppsz != NULL; ppsz++)
      if (!IsKept(&keep, *ppsz))
        keep.apszNames[keep.cNames++] = *ppsz;
  return keep;
}

std::string JoinedNames(const KeepList &keep, int cNames)
{
  std::string szList;
  for (int i = 0; i < cNames; i++)
    szList += (i ? "," : "") + std::string(keep.apszNames[i]);
  return szList;
}
