#include "fixture.h"

#include <string.h>

#include "level.h"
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

ServiceSet VelmoraTest::InstallAllPolicyServices(DWORD dwStartType)
{
  ServiceSet services;
  for (int iGroup = 0; iGroup < g_cPolicyGroups; iGroup++)
    for (const char *const *psz = g_aPolicyTable[iGroup].pszServices; *psz; psz++) {
      FakeAddService(*psz, dwStartType);
      services[*psz] = dwStartType;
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
