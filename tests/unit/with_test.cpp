// A security template joined to a level (/with:F), through WinMain on the
// host platform: the merge with the table, every refusal of F before anything
// changes, the stored "With" beside "Status" and "Keep", the drift check
// and the undo of the services F added.
#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "store.h"
#include "trust.h"
#include "unattended.h"
#include "level.h"
#include "with.h"
#include <string.h>
#include <fstream>
#include <iterator>

namespace {

typedef std::vector<std::string> Args;

const char kWith[] = "C:\\policy\\web.inf";

// A template as an editor writes it: ANSI, CRLF, comments and blanks.
std::string Template(const std::string &strLines)
{
  return "; web servers off\r\n[Unicode]\r\nUnicode=yes\r\n\r\n[Version]\r\nsignature=\"$CHICAGO$\"\r\n"
         "Revision=1\r\n[Service General Setting]\r\n" +
         strLines;
}

// The same as /export and Group Policy write it: UTF-16LE behind FF FE.
std::string Utf16Template(const std::string &strLines)
{
  std::string strAnsi = Template(strLines);
  std::string strBytes = "\xFF\xFE";
  for (char ch : strAnsi) {
    strBytes += ch;
    strBytes += '\0';
  }
  return strBytes;
}

// Level 2 on XP: DHCP (table 3), messenger (table 4), spooler (table 2),
// RemoteRegistry (table 3); W3SVC and SMTPSVC are no table services.
const StartTypes kBefore = {{"DHCP", SERVICE_AUTO_START},       {"messenger", SERVICE_DEMAND_START},
                            {"spooler", SERVICE_AUTO_START},    {"RemoteRegistry", SERVICE_AUTO_START},
                            {"W3SVC", SERVICE_AUTO_START},      {"SMTPSVC", SERVICE_AUTO_START}};

class WithTest : public VelmoraTest {
 protected:
  void SetUp() override
  {
    VelmoraTest::SetUp();
    InstallServices(kBefore);
  }

  static int Run(const Args &args)
  {
    FakeClearStdOutText();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetArguments(args);
    return RunProgram();
  }

  static std::vector<std::string> Lines() { return BlockLines(FakeStdOutText()); }

  static bool HasLine(const std::string &strLine)
  {
    for (const std::string &s : Lines())
      if (s == strLine)
        return true;
    return false;
  }

  // The stored "With" as "A=4|B=2", "" when there is none.
  static std::string StoredWith()
  {
    DWORD dwType = 0;
    std::vector<BYTE> data;
    std::string strList;
    if (!FakeRegGetValue(BASE_KEY, "With", &dwType, &data))
      return "";
    EXPECT_EQ((DWORD)REG_MULTI_SZ, dwType);
    for (size_t i = 0; i + 3 < data.size(); i += 2)  // the list's own zero left out
      strList += data[i] ? (char)data[i] : '|';
    return strList;
  }
};

// The merge: a table service takes F's mode in its row's place, the others
// come after the table's in F's order, a kept one is left alone whatever F
// says, and every service is stepped once (F naming a service in another
// case is the table's service).
TEST_F(WithTest, TheTemplateJoinsTheLevelInTheOrderARunAppliesIt)
{
  FakeSetFile(kWith, Template("\"SMTPSVC\",4,\"\"\r\n\"dhcp\",2,\"\"\r\n\"W3SVC\",3,\"\"\r\n"
                              "\"RemoteRegistry\",2,\"\"\r\n"));
  int nExit = Run({"/level:2", "/keep:RemoteRegistry", std::string("/with:") + kWith});

  EXPECT_EQ(EXIT_RESTART_NEEDED, nExit) << FakeStdOutText();
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));       // F's 2, not the table's 3
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("messenger"));    // the table's
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("W3SVC"));
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("SMTPSVC"));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("RemoteRegistry"));  // kept: F's 2 is not applied
  std::vector<std::string> changed = ChangedServices();
  ASSERT_GE(changed.size(), 2u);
  EXPECT_EQ("SMTPSVC 4", changed[changed.size() - 2]);
  EXPECT_EQ("W3SVC 3", changed.back());
  int cDhcp = 0;
  for (const std::string &s : changed)
    cDhcp += s.compare(0, 5, "DHCP ") == 0;
  EXPECT_EQ(1, cDhcp);
  EXPECT_TRUE(HasLine("DHCP before=2 target=2 unchanged with")) << FakeStdOutText();
  EXPECT_TRUE(HasLine("W3SVC before=2 target=3 written with"));
  EXPECT_TRUE(HasLine("messenger before=3 target=4 written"));
  EXPECT_NE(std::string::npos, Lines().front().find(" keep=RemoteRegistry with=web.inf with-lines=4"));
  // Recorded once, first start types; the table's spelling in "With", kept left out.
  EXPECT_EQ((DWORD)SERVICE_AUTO_START, FakeRegGetDword(BACKUP_KEY, "W3SVC", 99));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "DHCP"));
  EXPECT_EQ("DHCP=2|SMTPSVC=4|W3SVC=3|", StoredWith());
}

// Each fault of F ends the run before anything is read or changed, with
// its line and exit code, and no usage text.
TEST_F(WithTest, EachFaultOfTheTemplateIsRefusedBeforeAnythingChanges)
{
  std::string strTooMany;
  for (int i = 0; i < WITH_LINES_MAX + 1; i++)
    strTooMany += "\"Svc" + std::to_string(i) + "\",4,\"\"\r\n";
  const struct {
    const char *szCase;
    std::string strContents;  // "" for no file
    const char *szSddl;       // the file's descriptor, NULL for the default
    int nExit;
    std::string strLine;
  } cases[] = {
      {"missing", "", NULL, 4, "with=unavailable error=2"},
      {"not an INF", "[Service General Setting]\r\n\"W3SVC\",4,\"\"\r\n", NULL, 4,
       "with=refused: not an INF that setupapi reads error=3758096640"},
      {"no section", "[Version]\r\nsignature=\"$CHICAGO$\"\r\n", NULL, 4,
       "with=refused: no lines in [Service General Setting]"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + Template("\"W3SVC\",4,\"\"\r\n"), NULL, 4,
       "with=refused: UTF-8 with a byte-order mark, which setupapi of Windows 2000 and XP reads as ANSI; save it as "
       "Unicode (UTF-16) or ANSI"},
      {"writable by Everyone", Template("\"W3SVC\",4,\"\"\r\n"), "O:BAD:(A;;0x1f01ff;;;BA)(A;;0x1301ff;;;WD)", 4,
       "with=refused: writable by S-1-1-0"},
      {"deletable by Users", Template("\"W3SVC\",4,\"\"\r\n"), "O:BAD:(A;;0x1f01ff;;;BA)(A;;0x10000;;;BU)", 4,
       "with=refused: writable by S-1-5-32-545"},
      {"owned by Users", Template("\"W3SVC\",4,\"\"\r\n"), "O:BUD:(A;;0x1f01ff;;;BA)", 4,
       "with=refused: owned by S-1-5-32-545"},
      {"no DACL", Template("\"W3SVC\",4,\"\"\r\n"), "O:BAD:NO_ACCESS_CONTROL", 4,
       "with=refused: writable by everyone (no DACL)"},
      {"a boot driver's mode", Template("\"W3SVC\",4,\"\"\r\n\"Beep\",1,\"\"\r\n"), NULL, 87,
       "with-error: line=2 name=Beep reason=mode"},
      {"no mode", Template("\"W3SVC\"\r\n"), NULL, 87, "with-error: line=1 name=W3SVC reason=fields"},
      {"a slash in a name", Template("\"W3/SVC\",4,\"\"\r\n"), NULL, 87, "with-error: line=1 name=W3/SVC reason=name"},
      {"an empty name", Template("\"\",4,\"\"\r\n"), NULL, 87, "with-error: line=1 reason=name"},
      {"too long a name", Template("\"" + std::string(256, 'a') + "\",4,\"\"\r\n"), NULL, 87,
       "with-error: line=1 name=" + std::string(255, 'a') + " reason=name"},
      {"a name twice", Template("\"W3SVC\",4,\"\"\r\n\"SMTPSVC\",4,\"\"\r\n\"w3svc\",3,\"\"\r\n"), NULL, 87,
       "with-error: line=3 name=w3svc reason=twice"},
      {"too many lines", Template(strTooMany), NULL, 87, "with-error: line=1025 reason=too-many"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.szCase);
    FreshMachine();
    InstallServices(kBefore);
    if (!c.strContents.empty())
      FakeSetFile(kWith, c.strContents);
    if (c.szSddl != NULL)
      FakeSetFileSecurity(kWith, c.szSddl);
    int nExit = Run({"/level:2", std::string("/with:") + kWith});
    EXPECT_EQ(c.nExit, nExit);
    EXPECT_TRUE(HasLine(c.strLine)) << FakeStdOutText();
    EXPECT_EQ(c.nExit == 4 ? "outcome=with-failed exit=4" : "outcome=with-error exit=87", Lines().back());
    EXPECT_EQ(std::string::npos, FakeStdOutText().find("velmora.exe /level")) << "no usage text";
    EXPECT_EQ(CurrentStartTypes(kBefore), kBefore);
    EXPECT_FALSE(FakeRegKeyExists(BASE_KEY));
    EXPECT_TRUE(FakeCallsNamed("CreateMutexA").empty()) << "read before the run mutex";
    ExpectNothingHeld();
  }
}

// A folder and a device are refused as /log's path is.
TEST_F(WithTest, AFolderOrADeviceIsNoTemplate)
{
  FakeSetFolder("C:\\policy");
  EXPECT_EQ(4, Run({"/check:2", "/with:C:\\policy"}));
  EXPECT_TRUE(HasLine("with=refused: a folder, not a file")) << FakeStdOutText();
  EXPECT_EQ(4, Run({"/check:2", "/with:C:\\policy\\nul.inf"}));
  EXPECT_TRUE(HasLine("with=refused: a device, not a file")) << FakeStdOutText();
}

// A driver is never changed, whatever F says; the run is partial. A
// descriptor in F is named and not applied.
TEST_F(WithTest, ADriverIsRefusedAndADescriptorIsNotApplied)
{
  FakeAddService("Beep", SERVICE_DEMAND_START);
  FakeSetServiceType("Beep", SERVICE_KERNEL_DRIVER);
  FakeSetFile(kWith, Template("\"Beep\",4,\"\"\r\n\"W3SVC\",4,\"D:(A;;GA;;;SY)\"\r\n"));

  EXPECT_EQ(EXIT_PARTIAL, Run({"/level:2", std::string("/with:") + kWith}));
  EXPECT_TRUE(HasLine("Beep refused: a driver")) << FakeStdOutText();
  EXPECT_TRUE(HasLine("W3SVC sddl=not-applied"));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("Beep"));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "Beep"));
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("W3SVC"));
}

// "With" goes with "Status": a later run without W3SVC puts it back to its
// record (and the record goes), the drift check reads what was stored, and
// the undo puts back every service F added and deletes the backup.
TEST_F(WithTest, TheStoredWithIsTheDriftCheckAndTheUndoOfTheServicesItAdded)
{
  FakeSetFile(kWith, Utf16Template("\"W3SVC\",4,\"\"\r\n\"SMTPSVC\",4,\"\"\r\n"));
  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", std::string("/with:") + kWith}));
  EXPECT_EQ("W3SVC=4|SMTPSVC=4|", StoredWith());

  EXPECT_EQ(EXIT_COMPLETE, Run({"/check"}));
  EXPECT_TRUE(HasLine("stored-with: W3SVC=4")) << FakeStdOutText();
  EXPECT_TRUE(HasLine("stored-with: SMTPSVC=4"));
  FakeAddService("SMTPSVC", SERVICE_AUTO_START);  // drift
  EXPECT_EQ(EXIT_DIFFERS, Run({"/check"}));
  EXPECT_TRUE(HasLine("SMTPSVC before=2 target=4 differs")) << FakeStdOutText();
  FakeAddService("SMTPSVC", SERVICE_DISABLED);

  FakeSetFile(kWith, Template("\"SMTPSVC\",4,\"\"\r\n"));
  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", std::string("/with:") + kWith}));
  EXPECT_TRUE(HasLine("W3SVC with-removed before=4 target=2 written")) << FakeStdOutText();
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("W3SVC"));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "W3SVC"));
  EXPECT_EQ("SMTPSVC=4|", StoredWith());

  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:0"}));
  EXPECT_EQ(CurrentStartTypes(kBefore), kBefore);
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
  EXPECT_EQ("", StoredWith());
}

// The dialogs' "Unsicher" puts back what a template added, too; a run of
// the dialogs' hardening puts it back as a run without /with does.
TEST_F(WithTest, TheDialogsUndoWhatATemplateAdded)
{
  FakeSetFile(kWith, Template("\"W3SVC\",4,\"\"\r\n"));
  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:1", std::string("/with:") + kWith}));
  EXPECT_EQ(RUN_COMPLETE, RunLevel(LEVEL_INSECURE));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("W3SVC"));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));

  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:1", std::string("/with:") + kWith}));
  RunLevel(LEVEL_SINGLE);
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("W3SVC"));
  EXPECT_FALSE(FakeRegValueExists(BACKUP_KEY, "W3SVC"));
  EXPECT_EQ("", StoredWith());
}

// A "With" that is no list of Velmora's: the check names it and ends 1;
// the undo leaves the records of its services unapplied, named, the backup kept.
TEST_F(WithTest, AnUnreadableWithKeepsTheBackupAndFailsTheCheck)
{
  FakeSetFile(kWith, Template("\"W3SVC\",4,\"\"\r\n"));
  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", std::string("/with:") + kWith}));
  const char16_t awBad[] = u"W3SVC=9\0";
  FakeRegSetValue(BASE_KEY, "With", REG_MULTI_SZ, awBad, sizeof(awBad));

  EXPECT_EQ(EXIT_PARTIAL, Run({"/check"}));
  EXPECT_TRUE(HasLine("stored-with=unreadable")) << FakeStdOutText();

  EXPECT_EQ(EXIT_PARTIAL, Run({"/level:0"}));
  EXPECT_TRUE(HasLine("not-restored: W3SVC reason=not-a-record")) << FakeStdOutText();
  EXPECT_EQ(SERVICE_DISABLED, FakeGetStartType("W3SVC"));
  EXPECT_TRUE(FakeRegValueExists(BACKUP_KEY, "W3SVC"));
}

// A "Status" that cannot be written leaves the old "With" with the old level.
TEST_F(WithTest, WithIsWrittenOnlyWhereStatusStands)
{
  FakeSetFile(kWith, Template("\"W3SVC\",4,\"\"\r\n"));
  ASSERT_EQ(EXIT_RESTART_NEEDED, Run({"/level:2", std::string("/with:") + kWith}));
  FakeSetFile(kWith, Template("\"W3SVC\",3,\"\"\r\n"));
  FakeFailCall("RegSetValueExW", "Status", ERROR_ACCESS_DENIED);
  EXPECT_EQ(EXIT_PARTIAL, Run({"/level:2", std::string("/with:") + kWith}));
  EXPECT_EQ("W3SVC=4|", StoredWith());
}

// /export:D /with:F: the combined template in a run's order, the computer's
// descriptor or "" for each line, never F's, and no line for a kept service.
TEST_F(WithTest, TheExportWritesTheLevelJoinedToTheTemplate)
{
  FakeSetFile(kWith, Template("\"W3SVC\",4,\"D:(A;;GA;;;WD)\"\r\n\"DHCP\",2,\"\"\r\n\"spooler\",4,\"\"\r\n"));
  EXPECT_EQ(0, Run({"/export:2", "/noacl", "/keep:spooler", "/out:C:\\t.inf", std::string("/with:") + kWith}));
  std::string strOut;
  ASSERT_TRUE(FakeGetFile("C:\\t.inf", &strOut));
  std::string strText;
  for (size_t i = 2; i + 1 < strOut.size(); i += 2)
    strText += strOut[i];
  EXPECT_NE(std::string::npos, strText.find("\"DHCP\",2,\"\"\r\n")) << strText;
  EXPECT_EQ(std::string::npos, strText.find("spooler"));
  EXPECT_EQ(std::string::npos, strText.find("WD"));
  EXPECT_EQ(strText.size() - strlen("\"W3SVC\",4,\"\"\r\n"), strText.rfind("\"W3SVC\",4,\"\"\r\n"));
}

// The sorted index finds every entry whatever its case, and the walk visits
// the table's services once and F's others after them.
TEST(WithPolicyTest, TheIndexFindsEveryNameAndTheWalkVisitsEachOnce)
{
  static WithPolicy s_policy;
  StartWithPolicy(&s_policy);
  const char *const aszNames[] = {"zeta", "Alpha", "messenger", "mid", "BETA"};
  int nLine = 1;
  for (const char *sz : aszNames) {
    std::u16string w(sz, sz + strlen(sz));
    ASSERT_EQ(WITH_LINE_OK, AddWithEntry(&s_policy, w.c_str(), w.size(), 2, 0, nLine++));
  }
  EXPECT_EQ(0, IndexWithPolicy(&s_policy));
  for (const char *sz : {"ZETA", "alpha", "Messenger", "MID", "beta"})
    EXPECT_NE(nullptr, FindWithEntry(&s_policy, sz)) << sz;
  EXPECT_EQ(nullptr, FindWithEntry(&s_policy, "alph"));
  std::vector<std::string> visited;
  ForEachAppliedService(LEVEL_SINGLE, EDITION_WINXP, &s_policy,
                        [](const char *szService, DWORD dwMode, void *pContext) {
                          ((std::vector<std::string> *)pContext)->push_back(szService + std::string("=") +
                                                                           std::to_string(dwMode));
                        },
                        &visited);
  std::vector<std::string> expected = ExpectedSteps(LEVEL_SINGLE, EDITION_WINXP);
  ASSERT_EQ(expected.size() + 4, visited.size());
  EXPECT_EQ("zeta=2", visited[expected.size()]);
  EXPECT_EQ("BETA=2", visited.back());
  int cMessenger = 0;
  for (const std::string &s : visited)
    cMessenger += s == "messenger=2";
  EXPECT_EQ(1, cMessenger);
}

}  // namespace

namespace {

// The two shipped templates are read whole, every line taken, no descriptor.
TEST_F(WithTest, TheShippedTemplatesAreReadWhole)
{
  const struct {
    const char *szFile;
    int cLines;
  } templates[] = {{"domain-member.inf", 7}, {"no-iis.inf", 7}};
  for (const auto &t : templates) {
    SCOPED_TRACE(t.szFile);
    std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/docs/templates/" + t.szFile, std::ios::binary);
    std::string strContents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    FakeSetFile(kWith, strContents);
    Run({"/check:1", std::string("/with:") + kWith});
    EXPECT_EQ(std::string::npos, FakeStdOutText().find("with-error")) << FakeStdOutText();
    EXPECT_NE(std::string::npos, Lines().front().find(" with-lines=" + std::to_string(t.cLines))) << FakeStdOutText();
    EXPECT_EQ(std::string::npos, FakeStdOutText().find("sddl=not-applied"));
  }
}

// The lines of a document of the source tree that begin with szStart, that
// start taken away.
std::vector<std::string> DocLines(const std::string &strFile, const std::string &strStart)
{
  std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/" + strFile);
  std::vector<std::string> lines;
  std::string strLine;
  EXPECT_TRUE(file.good()) << strFile;
  while (std::getline(file, strLine))
    if (strLine.compare(0, strStart.size(), strStart) == 0)
      lines.push_back(strLine.substr(strStart.size()));
  return lines;
}

// The domain's road is level 1 with domain-member.inf in the README, POLICY.md
// and FLEET.md alike: the template pins to automatic exactly the services
// POLICY.md's table gives a reason for, in its order (the old keep list among
// them), and a run on XP stores them as FLEET.md's drift check shows them.
TEST_F(WithTest, TheDomainRoadPinsWhatPolicyMdExplainsAsFleetMdShowsIt)
{
  const std::string strRoad = "/level:1 /with:\\\\server\\velmora$\\domain-member.inf";
  for (const char *szDoc : {"README.md", "docs/POLICY.md", "docs/FLEET.md"}) {
    std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/" + szDoc);
    std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, strText.find(strRoad)) << szDoc << " gives the road";
    EXPECT_EQ(std::string::npos, strText.find("/level:1 /keep:")) << szDoc << " gives the keep list as the road";
  }
  std::vector<std::string> explained;
  for (const std::string &strRow : DocLines("docs/POLICY.md", "  | `"))
    explained.push_back(strRow.substr(0, strRow.find('`')));
  for (const char *szKept : {"DHCP", "DNSCache", "W32Time", "PolicyAgent", "netlogon"})
    EXPECT_NE(explained.end(), std::find(explained.begin(), explained.end(), szKept)) << szKept;

  std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/docs/templates/domain-member.inf", std::ios::binary);
  FakeSetFile(kWith, std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  StartTypes services;
  for (const std::string &strName : explained)
    services[strName] = SERVICE_DEMAND_START;
  InstallServices(services);
  EXPECT_EQ(EXIT_RESTART_NEEDED, Run({"/level:1", std::string("/with:") + kWith})) << FakeStdOutText();
  for (const std::string &strName : explained)
    EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType(strName)) << strName;

  std::string strShown;
  for (const std::string &strItem : DocLines("docs/FLEET.md", "    stored-with: "))
    strShown += (strShown.empty() ? "" : "|") + strItem;
  EXPECT_EQ(strShown + "|", StoredWith());
  EXPECT_NE(std::string::npos, Lines().front().find(" with-lines=" + std::to_string(explained.size())))
      << "the template has a line for each service POLICY.md explains, and no other";
}

}  // namespace
