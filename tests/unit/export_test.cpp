// /export:D /out:F through WinMain: the security template read back by the
// tests' own reader (template_reader.h), the report on the standard output,
// the exit codes, and the proof that an export changes nothing.
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "resource.h"
#include "support/template_reader.h"
#include "trust.h"

namespace {

typedef std::vector<std::string> Args;
// A template's service lines as they must come: name and mode.
typedef std::vector<std::pair<std::string, int>> Lines;

// Default target for Export and default source for Read, so a test that names no path writes and
// reads back the same file.
const char kOut[] = "C:\\Vorlagen\\stufe2.inf";

// The published lists, written out in the order a run applies them.
const Lines kLevel2OnXp = {
    {"DHCP", 3}, {"dmadmin", 3}, {"DNSCache", 3}, {"mnmsrvc", 3}, {"MSIServer", 3}, {"NetDDE", 3},
    {"NetDDEdsdm", 3}, {"Netman", 3}, {"NTLMSsp", 3}, {"NtmsSvc", 3}, {"PolicyAgent", 3}, {"RASAuto", 3},
    {"RASMan", 3}, {"RSVP", 3}, {"Scardsvr", 3}, {"ScardDrv", 3}, {"SharedAccess", 3}, {"Sysmonlog", 3},
    {"TAPISrv", 3}, {"TrkWks", 3}, {"UPS", 3}, {"W32Time", 3}, {"WMI", 3},
    {"ALG", 3}, {"FastUserSwitchingCompatibility", 3}, {"helpsvc", 3}, {"ImapiService", 3}, {"Nla", 3},
    {"RdSessMgr", 3}, {"seclogon", 3}, {"stisvc", 3}, {"SwPrv", 3}, {"TermService", 3}, {"upnphost", 3},
    {"VSS", 3}, {"WmdmPmSp", 3}, {"WmiApSrv", 3},
    {"dmserver", 2}, {"eventlog", 2}, {"PlugPlay", 2}, {"ProtectedStorage", 2}, {"sens", 2}, {"spooler", 2},
    {"InteractiveLogon", 2}, {"Audiosrv", 2}, {"CryptSvc", 2}, {"RPCSs", 2}, {"ShellHWDetection", 2},
    {"srservice", 2}, {"uploadmgr", 2}, {"WebClient", 2},
    {"cisvc", 4}, {"MSDTC", 4}, {"RemoteAccess", 4}, {"TlntSvr", 4}, {"messenger", 4},
    {"ERSvc", 4}, {"HidServ", 4}, {"SSDPSRV", 4},
    {"RemoteRegistry", 3}, {"SamSs", 3}, {"LmHosts", 3}, {"Winmgmt", 3},
    {"BITS", 4},
};
// Order matters here as in the other lists: the index of an entry goes into OwnSddl, and the
// expected template and report are built front to back. Against level 2 on XP the shared tail is
// milder: RemoteRegistry, SamSs, LmHosts and Winmgmt have 2 instead of 3, and BITS has 3 instead
// of 4.
const Lines kLevel1On2000 = {
    {"DHCP", 3}, {"dmadmin", 3}, {"DNSCache", 3}, {"mnmsrvc", 3}, {"MSIServer", 3}, {"NetDDE", 3},
    {"NetDDEdsdm", 3}, {"Netman", 3}, {"NTLMSsp", 3}, {"NtmsSvc", 3}, {"PolicyAgent", 3}, {"RASAuto", 3},
    {"RASMan", 3}, {"RSVP", 3}, {"Scardsvr", 3}, {"ScardDrv", 3}, {"SharedAccess", 3}, {"Sysmonlog", 3},
    {"TAPISrv", 3}, {"TrkWks", 3}, {"UPS", 3}, {"W32Time", 3}, {"WMI", 3},
    {"AppMgmt", 3}, {"Browser", 3}, {"clipsrv", 3}, {"EventSystem", 3}, {"Fax", 3}, {"netlogon", 3},
    {"RPCLocator", 3}, {"Utilman", 3},
    {"dmserver", 2}, {"eventlog", 2}, {"PlugPlay", 2}, {"ProtectedStorage", 2}, {"sens", 2}, {"spooler", 2},
    {"lanmanworkstation", 2}, {"alerter", 2},
    {"cisvc", 4}, {"MSDTC", 4}, {"RemoteAccess", 4}, {"TlntSvr", 4}, {"messenger", 4},
    {"RemoteRegistry", 2}, {"SamSs", 2}, {"LmHosts", 2}, {"Winmgmt", 2},
    {"seclogon", 2}, {"RPCSs", 2}, {"lanmanServer", 2},
    {"BITS", 3},
};
// An edition Velmora does not know gets what every edition shares.
const Lines kLevel2OnServer2003 = {
    {"DHCP", 3}, {"dmadmin", 3}, {"DNSCache", 3}, {"mnmsrvc", 3}, {"MSIServer", 3}, {"NetDDE", 3},
    {"NetDDEdsdm", 3}, {"Netman", 3}, {"NTLMSsp", 3}, {"NtmsSvc", 3}, {"PolicyAgent", 3}, {"RASAuto", 3},
    {"RASMan", 3}, {"RSVP", 3}, {"Scardsvr", 3}, {"ScardDrv", 3}, {"SharedAccess", 3}, {"Sysmonlog", 3},
    {"TAPISrv", 3}, {"TrkWks", 3}, {"UPS", 3}, {"W32Time", 3}, {"WMI", 3},
    {"dmserver", 2}, {"eventlog", 2}, {"PlugPlay", 2}, {"ProtectedStorage", 2}, {"sens", 2}, {"spooler", 2},
    {"cisvc", 4}, {"MSDTC", 4}, {"RemoteAccess", 4}, {"TlntSvr", 4}, {"messenger", 4},
    {"RemoteRegistry", 3}, {"SamSs", 3}, {"LmHosts", 3}, {"Winmgmt", 3},
    {"BITS", 4},
};

// A descriptor of the service's own: its number in the SID of the second entry.
std::string OwnSddl(size_t nService)
{
  // Position 7 ends in S-1-5-21-7-7-7-1007. Since the number differs from service to service, a
  // descriptor written on the wrong service's line shows up as a mismatch. The result is compared
  // as text with what the export writes, so it must keep the form the SDDL conversion gives back.
  return "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCLCSWLOCRRC;;;S-1-5-21-7-7-7-" + std::to_string(1000 + nService) + ")";
}

// What every service has unless a test says otherwise (the host layer's
// default descriptor, its DACL as SDDL).
const char kDefaultDacl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";


// A local time for the fake clock. The template's comment is checked for the date alone, written
// with leading zeros: Date(2027, 3, 5) has to come out as 2027-03-05.
SYSTEMTIME Date(WORD wYear, WORD wMonth, WORD wDay)
{
  SYSTEMTIME st;
  // Clears the fields not set below, which would otherwise hold whatever was on the stack.
  memset(&st, 0, sizeof(st));
  st.wYear = wYear;
  st.wMonth = wMonth;
  st.wDay = wDay;
  st.wHour = 7;
  return st;
}


// UTF-16LE of ASCII text, behind the byte-order mark unless bMark is false.
std::string Utf16(const std::string &szText, bool bMark = true)
{
  // Little-endian order puts FF before FE. Without the mark a test can build a file that lacks it,
  // or put another one in front.
  std::string szOut = bMark ? std::string("\xFF\xFE", 2) : std::string();
  for (char ch : szText) {
    // The low byte comes first, then a zero high byte. A char above 7F therefore becomes the
    // character of that number: E4 turns into E4 00, which is U+00E4. The loop goes by the
    // string's length, so a NUL inside the text is carried over as well.
    szOut += ch;
    szOut += '\0';
  }
  return szOut;
}

}  // namespace

class ExportTest : public VelmoraTest {
 protected:
  void SetUp() override
  {
    VelmoraTest::SetUp();
    FakeSetStdOutput(FILE_TYPE_PIPE);
  }

  // Hides the base function of the same name, which is why the call below has to be qualified: an
  // unqualified one would find this overload alone and not compile. The arguments must be in place
  // before the program starts.
  static int RunProgram(const Args &args)
  {
    FakeSetArguments(args);
    return VelmoraTest::RunProgram();
  }

  // Returns the exit code. Export(2) runs the program with /export:2 and
  // /out:C:\Vorlagen\stufe2.inf.
  static int Export(int nLevel, const char *szOut = kOut)
  {
    return RunProgram({"/export:" + std::to_string(nLevel), std::string("/out:") + szOut});
  }

  // The template at szPath as the reader sees it; it must exist.
  static const TemplateReading &Read(const char *szPath = kOut)
  {
    // One object shared by all calls, because a reading is too large for the stack. The reference
    // a test holds is overwritten by the next Read, so finish with one template before reading
    // another.
    static TemplateReading s_reading;
    std::string szBytes;
    // Wipes the previous reading, so that services of an earlier template cannot pass for those of
    // this one.
    memset(&s_reading, 0, sizeof(s_reading));
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. If the file
    // is missing, the reader goes on with zero bytes.
    EXPECT_TRUE(FakeGetFile(szPath, &szBytes)) << "no template at " << szPath;
    ReadSecurityTemplate((const unsigned char *)szBytes.data(), szBytes.size(), &s_reading);
    return s_reading;
  }

  // A valid template's service lines, name and mode.
  static Lines LinesOf(const TemplateReading &reading)
  {
    Lines lines;
    // Validity is checked here, so a test that compares lines also proves that the template is
    // well formed. This holds for an expected empty list too: a broken file cannot pass as one
    // without services.
    EXPECT_TRUE(reading.bValid) << "line " << reading.nLine << ": " << reading.szFault;
    for (int i = 0; i < reading.cServices; i++)
      lines.push_back({reading.aServices[i].szName, reading.aServices[i].nMode});
    return lines;
  }

  static std::string SddlOf(const TemplateReading &reading, const std::string &szService)
  {
    // The name must match in case as well, so a service written in another spelling than the
    // list's counts as missing.
    for (int i = 0; i < reading.cServices; i++) {
      if (szService == reading.aServices[i].szName)
        return reading.aServices[i].szSddl;
    }
    // Cannot be mistaken for a descriptor, nor for the empty SDDL that the reader accepts on a
    // line.
    return "<no line>";
  }

  // The report's lines between its first line and its outcome.
  static std::vector<std::string> ReportBody(size_t iFrom = 0)
  {
    // The output keeps growing from run to run. A test that runs the program twice takes the
    // text's size before the second run and passes it as iFrom, or the earlier report would be
    // counted in.
    std::vector<std::string> lines = BlockLines(FakeStdOutText().substr(iFrom));
    // Two lines, the head and the outcome, are the least a report can have and give an empty body.
    // With fewer, cutting off both ends below would run past the vector's bounds.
    if (lines.size() < 2) {
      ADD_FAILURE() << "no report: " << FakeStdOutText().substr(iFrom);
      return lines;
    }
    EXPECT_EQ(0u, lines.front().find("velmora version=")) << lines.front();
    // Drops the head and the outcome. With "DHCP mode=3 exported" between them, that one line is
    // what comes back.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  }

  static std::string ReportOutcome()
  {
    // Looks at the whole output, so after several runs this is the outcome of the latest.
    std::vector<std::string> lines = BlockLines(FakeStdOutText());
    return lines.empty() ? std::string() : lines.back();
  }

  // A trusted store with the backup that a level 2 run left: the records in
  // the order given (values keep the order they were written in).
  static void RecordsLeftByARun(const std::vector<std::pair<std::string, DWORD>> &records)
  {
    FakeRegSetDword(BASE_KEY, "Status", LEVEL_SINGLE);
    FakeRegSetKeySecurity(BASE_KEY, STORE_SDDL);
    FakeRegCreateKey(BACKUP_KEY);
    for (const auto &record : records)
      FakeRegSetDword(BACKUP_KEY, record.first, record.second);
  }
};

// --- the reader ------------------------------------------------------------------

// The reader must refuse what a processor of the format would refuse, or the
// export tests would pass on a broken template.
TEST_F(ExportTest, TheReaderTakesAValidTemplateAndRefusesEveryBrokenRule)
{
  // The three sections stand in the one order the reader accepts: [Unicode], [Version], [Service
  // General Setting]. The cases below remove, double or reorder pieces of this text.
  const std::string szHead = "; Velmora, level 2\r\n[Unicode]\r\nUnicode=yes\r\n[Version]\r\n"
                             "signature=\"$CHICAGO$\"\r\nRevision=1\r\n[Service General Setting]\r\n";
  const std::string szDhcp = "\"DHCP\",3,\"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)\"\r\n";
  // The AR flag in front of the entries checks that the reader hands on the SDDL with its control
  // flags and not just the entries.
  const std::string szGood = szHead + szDhcp + "\"messenger\",4,\"D:AR(A;;CCLCSWLOCRRC;;;IU)\"\r\n";
  // Appends one line behind DHCP's, so the line under test is the second in the service section.
  auto withLine = [&](const std::string &szLine) { return Utf16(szHead + szDhcp + szLine + "\r\n"); };
  // Replaces the first occurrence in the good template. The old text must occur in it: otherwise
  // find returns npos and replace throws out_of_range.
  auto replaced = [&](const std::string &szOld, const std::string &szNew) {
    std::string szText = szGood;
    szText.replace(szText.find(szOld), szOld.size(), szNew);
    return Utf16(szText);
  };
  struct ValidCase {
    const char *szWhat;
    std::string szBytes;
    // The SDDL expected for the second service, the one part in which the valid cases differ.
    const char *szMessengerSddl;
  };
  const ValidCase valid[] = {
      {"the template as it should be", Utf16(szGood), "D:AR(A;;CCLCSWLOCRRC;;;IU)"},
      {"comments, an empty line, blanks around '=' and sections in other case",
       replaced("[Unicode]\r\nUnicode=yes", "; kommentar\r\n\r\n[unicode]\r\nUnicode = YES"),
       "D:AR(A;;CCLCSWLOCRRC;;;IU)"},
      {"an empty SDDL: the start mode alone", withLine("\"messenger\",4,\"\""), ""},
  };
  struct BrokenCase {
    const char *szWhat;
    std::string szBytes;
    const char *szFault;  // part of the fault
  };
  // Each entry pairs a damaged template with part of the fault it must give, so a file refused for
  // some other reason fails the test. The NUL case passes its length, as a plain literal would end
  // after "DH". The service named twice is spelled "dhcp" against "DHCP", which requires a
  // comparison that ignores case. Mode 03 has the value of a valid mode but not its one-digit
  // form.
  const BrokenCase broken[] = {
      {"no byte-order mark", Utf16(szGood, false), "byte-order mark"},
      {"UTF-8", szGood, "byte-order mark"},
      {"a big-endian mark", "\xFE\xFF" + Utf16(szGood, false), "byte-order mark"},
      {"an odd number of bytes", Utf16(szGood) + "x", "odd number"},
      {"LF line ends", replaced("\r\n[Unicode]", "\n[Unicode]"), "an LF without CR"},
      {"a CR on its own", replaced("Unicode=yes\r\n", "Unicode=yes\r"), "a CR without LF"},
      {"no CRLF after the last line", Utf16(szGood.substr(0, szGood.size() - 2)), "does not end with CR LF"},
      {"a NUL character", replaced("DHCP", std::string("DH\0CP", 5)), "NUL"},
      {"a second byte-order mark", Utf16(szGood) + "\xFF\xFE" + Utf16("x\r\n", false), "second byte-order mark"},
      {"no comment at the top", Utf16(szGood.substr(szGood.find("[Unicode]"))), "no comment line"},
      {"a line before the first section", replaced("[Unicode]", "Unicode=yes\r\n[Unicode]"), "before the first"},
      {"[Version] first", replaced("[Unicode]\r\nUnicode=yes\r\n", ""), "out of place"},
      {"Unicode=no", replaced("Unicode=yes", "Unicode=no"), "wrong value"},
      {"no Unicode=yes", replaced("Unicode=yes\r\n", ""), "[Unicode] ends without"},
      {"another signature", replaced("$CHICAGO$", "$WINDOWS NT$"), "wrong value"},
      {"the signature unquoted", replaced("\"$CHICAGO$\"", "$CHICAGO$"), "wrong value"},
      {"Revision=2", replaced("Revision=1", "Revision=2"), "wrong value"},
      {"no Revision", replaced("Revision=1\r\n", ""), "[Version] ends without"},
      {"a key [Version] does not have", replaced("Revision=1", "Revision=1\r\nDriverVer=1"), "does not have"},
      {"a key twice", replaced("Revision=1", "Revision=1\r\nRevision=1"), "twice"},
      {"no [Service General Setting]", Utf16(szHead.substr(0, szHead.find("[Service"))), "section is missing"},
      {"another section after it", withLine("[System Access]"), "out of place"},
      {"[Service General Setting] twice", withLine("[Service General Setting]"), "out of place"},
      {"a name without quotes", withLine("messenger,4,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no quoted service name"},
      {"an empty name", withLine("\"\",4,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no quoted service name"},
      {"a backslash in the name", withLine("\"a\\b\",4,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no quoted service name"},
      {"mode 1", withLine("\"messenger\",1,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no mode"},
      {"mode 5", withLine("\"messenger\",5,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no mode"},
      {"mode 03", withLine("\"messenger\",03,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no mode"},
      {"a blank after the comma", withLine("\"messenger\", 4,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "no mode"},
      {"no SDDL", withLine("\"messenger\",4,"), "no quoted SDDL"},
      {"text after the SDDL", withLine("\"messenger\",4,\"D:(A;;CCLCSWLOCRRC;;;IU)\",x"), "text after"},
      {"an SDDL that is no descriptor", withLine("\"messenger\",4,\"D:(X;;CC;;;IU)\""), "no descriptor"},
      {"an empty DACL", withLine("\"messenger\",4,\"D:\""), "a DACL without entries"},
      {"a NULL DACL", withLine("\"messenger\",4,\"D:NO_ACCESS_CONTROL\""), "NULL DACL"},
      {"no DACL", withLine("\"messenger\",4,\"O:SYG:SY\""), "without a DACL"},
      {"a service twice", withLine("\"dhcp\",4,\"D:(A;;CCLCSWLOCRRC;;;IU)\""), "named twice"},
      {"a name outside ASCII", replaced("messenger", "m\xE4ssenger"), "outside ASCII"},
  };

  for (const ValidCase &c : valid) {
    SCOPED_TRACE(c.szWhat);
    std::unique_ptr<TemplateReading> pReading(new TemplateReading);  // too large for the stack
    TemplateReading &reading = *pReading;
    EXPECT_EQ(1, ReadSecurityTemplate((const unsigned char *)c.szBytes.data(), c.szBytes.size(), &reading))
        << "line " << reading.nLine << ": " << reading.szFault;
    // All valid cases must give the same two services, whatever comments, blanks or letter case
    // surround them.
    EXPECT_EQ(Lines({{"DHCP", 3}, {"messenger", 4}}), LinesOf(reading));
    // The comment is everything behind the semicolon, its leading blank included.
    EXPECT_STREQ(" Velmora, level 2", reading.szComment);
    EXPECT_STREQ(c.szMessengerSddl, reading.aServices[1].szSddl);
  }
  for (const BrokenCase &c : broken) {
    SCOPED_TRACE(c.szWhat);
    std::unique_ptr<TemplateReading> pReading(new TemplateReading);
    TemplateReading &reading = *pReading;
    // The refusal has to show both in the return value and in bValid, because Read ignores the
    // first and LinesOf relies on the second.
    EXPECT_EQ(0, ReadSecurityTemplate((const unsigned char *)c.szBytes.data(), c.szBytes.size(), &reading));
    EXPECT_EQ(0, reading.bValid);
    EXPECT_NE(nullptr, strstr(reading.szFault, c.szFault)) << "the fault: " << reading.szFault;
  }
}

// --- levels 1 and 2 ------------------------------------------------------------

struct LevelCase {
  // One machine and level, with the list its export must follow.
  const char *szWhat;
  DWORD dwMajor, dwMinor;
  BYTE wProductType;
  int nLevel;
  const char *szEdition;  // as the comment names it
  const Lines *pLines;    // every service of the level, installed or not
};

// Every service of the lists is installed but three, each with a descriptor
// of its own; a service of no list is installed too.
TEST_F(ExportTest, AHardenedLevelGivesItsInstalledServicesInTableOrderWithTheirModesAndOwnDescriptors)
{
  const char *const aszAbsent[] = {"Nla", "WMI", "BITS", "Browser"};
  const LevelCase cases[] = {
      {"level 2 on XP", 5, 1, VER_NT_WORKSTATION, 2, "Windows XP", &kLevel2OnXp},
      {"level 1 on Windows 2000", 5, 0, VER_NT_WORKSTATION, 1, "Windows 2000", &kLevel1On2000},
      {"level 2 on Server 2003", 5, 2, 3, 2, "other", &kLevel2OnServer2003},
  };

  for (const LevelCase &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeSetVersion(c.dwMajor, c.dwMinor, VER_PLATFORM_WIN32_NT, c.wProductType);
    FakeSetComputerName("PC-ERDGESCHOSS");
    FakeSetLocalTime(Date(2027, 3, 5));
    InstallAllPolicyServices(SERVICE_AUTO_START);
    FakeAddService("wuauserv", SERVICE_AUTO_START);
    Lines expected;
    std::vector<std::string> expectedReport;
    // A template of a server is written all the same, saying so first.
    if (c.wProductType != VER_NT_WORKSTATION)
      expectedReport.push_back("windows=unsupported version=5.2 product-type=3 (server): only the services every "
                               "edition shares");
    for (size_t i = 0; i < c.pLines->size(); i++) {
      const std::string &szName = (*c.pLines)[i].first;
      const int nMode = (*c.pLines)[i].second;
      bool bAbsent = false;
      for (const char *szAbsent : aszAbsent)
        bAbsent = bAbsent || szName == szAbsent;
      if (bAbsent) {
        FakeRemoveService(szName);
        expectedReport.push_back(szName + " absent");
        continue;
      }
      FakeSetServiceSecurity(szName, "O:SYG:SY" + OwnSddl(i));
      expected.push_back({szName, nMode});
      expectedReport.push_back(szName + " mode=" + std::to_string(nMode) + " exported");
    }
    FakeClearLog();

    EXPECT_EQ(0, Export(c.nLevel)) << "absent services do not change the exit code";

    const TemplateReading &reading = Read();
    EXPECT_EQ(expected, LinesOf(reading));
    for (size_t i = 0; i < c.pLines->size(); i++) {
      const std::string &szName = (*c.pLines)[i].first;
      if (FakeGetStartType(szName) != kNoStartType) {
        EXPECT_EQ(OwnSddl(i), SddlOf(reading, szName)) << szName;
      }
    }
    const std::string szComment = reading.szComment;
    for (const std::string &szNamed :
         {std::string("Velmora"), std::string(VELMORA_VERSION), "level " + std::to_string(c.nLevel),
          std::string(c.szEdition), std::string("PC-ERDGESCHOSS"), std::string("2027-03-05")})
      EXPECT_NE(std::string::npos, szComment.find(szNamed)) << "the comment names " << szNamed << ": " << szComment;
    EXPECT_EQ(expectedReport, ReportBody());
    EXPECT_EQ("outcome=written exit=0", ReportOutcome());
    ExpectNoWritingCalls();
    ExpectNothingHeld();
  }
}

// --- level 0 -------------------------------------------------------------------

TEST_F(ExportTest, LevelZeroGivesTheRecordsWithTheirStartTypesAndNamesTheAbsent)
{
  // Every service now has start type 3. A 2 or a 4 in the template can therefore come from the
  // records alone, not from the current state.
  InstallAllPolicyServices(SERVICE_DEMAND_START);
  // Nla keeps its record below but is no longer installed, so it must be reported as absent and
  // get no line.
  FakeRemoveService("Nla");
  FakeSetServiceSecurity("W32Time", "O:SYG:SY" + OwnSddl(7));
  // Deliberately not in the order of the policy lists, where messenger comes after W32Time and
  // spooler: template and report must follow the order of the records.
  RecordsLeftByARun({{"messenger", 2}, {"alerter", 3}, {"Nla", 2}, {"W32Time", 4}, {"spooler", 4}});
  // Beside the records: what a snapshot and another program may leave.
  FakeRegSetString(BACKUP_KEY, "Hinweis", "kein Eintrag");
  // The number would pass for a start type, so this value would be exported if the walk went down
  // into subkeys.
  FakeRegSetDword(BACKUP_KEY "\\Ole", "EnableDCOM", 2);

  EXPECT_EQ(0, Export(0));

  const TemplateReading &reading = Read();
  EXPECT_EQ(Lines({{"messenger", 2}, {"alerter", 3}, {"W32Time", 4}, {"spooler", 4}}), LinesOf(reading));
  EXPECT_EQ(OwnSddl(7), SddlOf(reading, "W32Time"));
  EXPECT_EQ(kDefaultDacl, SddlOf(reading, "messenger"));
  EXPECT_NE(std::string::npos, std::string(reading.szComment).find("level 0"));
  EXPECT_EQ(std::vector<std::string>({"messenger mode=2 exported", "alerter mode=3 exported", "Nla absent",
                                      "W32Time mode=4 exported", "spooler mode=4 exported"}),
            ReportBody());
  EXPECT_EQ("outcome=written exit=0", ReportOutcome());
  ExpectNoWritingCalls();
}

// A value under Backup that is no record has no start type a template could
// carry: it is left out and named, and the template is not complete.
TEST_F(ExportTest, LevelZeroLeavesOutValuesThatAreNoRecordsAndSaysSo)
{
  // Eight bytes under the type REG_DWORD. The first four read as 2, a valid start type, so the
  // size alone gives it away as no record.
  const DWORD dwEight[2] = {2, 0};
  InstallAllPolicyServices(SERVICE_DEMAND_START);
  FakeAddService("wuauserv", SERVICE_AUTO_START);
  // Each is wrong in its own way: 7 is no start type a template takes, and wuauserv has a valid 4
  // but is on no policy list. Only alerter is a proper record.
  RecordsLeftByARun({{"messenger", 7}, {"wuauserv", 4}, {"alerter", 3}});
  FakeRegSetValue(BACKUP_KEY, "spooler", REG_DWORD, dwEight, sizeof(dwEight));

  EXPECT_EQ(1, Export(0));

  EXPECT_EQ(Lines({{"alerter", 3}}), LinesOf(Read()));
  const std::vector<std::string> report = ReportBody();
  // One line for the exported service and a single one for everything left out. It must be an
  // ASSERT, as the lines are indexed below.
  ASSERT_EQ(2u, report.size()) << ::testing::PrintToString(report);
  EXPECT_EQ("alerter mode=3 exported", report[0]);
  for (const char *szValue : {"messenger", "wuauserv", "spooler"})
    EXPECT_NE(std::string::npos, report[1].find(szValue)) << report[1];
  EXPECT_EQ("outcome=partial exit=1", ReportOutcome());
  ExpectNoWritingCalls();
}

TEST_F(ExportTest, LevelZeroWhoseBackupCannotBeWalkedToTheEndIsNotComplete)
{
  InstallAllPolicyServices(SERVICE_DEMAND_START);
  RecordsLeftByARun({{"messenger", 2}, {"alerter", 3}});
  // Fails the walk at the second value, counted from zero: messenger has been read by then,
  // alerter has not.
  FakeFailCall("RegEnumValueW", "Backup #1", ERROR_ACCESS_DENIED, 1);

  EXPECT_EQ(1, Export(0));

  // What was read before the failure is still written, as a valid template. The exit code and the
  // backup line tell that it is not the whole.
  EXPECT_EQ(Lines({{"messenger", 2}}), LinesOf(Read()));
  EXPECT_EQ(std::vector<std::string>({"messenger mode=2 exported", "backup=unreadable"}), ReportBody());
  EXPECT_EQ("outcome=partial exit=1", ReportOutcome());
}

// What a run records is what the way back exports, even where no line can be
// written: the report still names each prior start type.
TEST_F(ExportTest, AfterALevelTwoRunLevelZeroNamesThePriorStartTypes)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);          // target 3: recorded 2
  FakeAddService("Nla", SERVICE_DISABLED);             // target 3: recorded 4
  FakeAddService("spooler", SERVICE_AUTO_START);       // has its target: no record
  FakeAddService("messenger", SERVICE_DEMAND_START);   // target 4: recorded 3
  FakeAddService("BITS", SERVICE_AUTO_START);          // target 4: recorded 2
  // Without this run there would be no records to export, so the test stops here if it does not
  // end as expected.
  ASSERT_EQ(3010, RunProgram({"/level:2"}));
  const std::string szBackup = FakeRegDump(BACKUP_KEY);
  // The level run changed services and registry. Its calls must go, or the check for writing calls
  // at the end would find them.
  FakeClearLog();

  // Marks where the export's own report starts, behind any output of the level run.
  size_t iReport = FakeStdOutText().size();
  EXPECT_EQ(0, Export(0));
  EXPECT_EQ(Lines({{"DHCP", 2}, {"Nla", 4}, {"messenger", 3}, {"BITS", 2}}), LinesOf(Read()));
  EXPECT_EQ(std::vector<std::string>({"DHCP mode=2 exported", "Nla mode=4 exported", "messenger mode=3 exported",
                                      "BITS mode=2 exported"}),
            ReportBody(iReport));

  // As under Wine 8.0: every DACL empty, every line left out, each named
  // with its mode and the reason.
  for (const char *szService : {"DHCP", "Nla", "spooler", "messenger", "BITS"})
    FakeSetServiceSecurity(szService, "O:SYG:SYD:");
  iReport = FakeStdOutText().size();
  EXPECT_EQ(1, Export(0));
  // Still a file, and a valid one: with every line left out, the head and the empty service
  // section remain.
  EXPECT_EQ(Lines(), LinesOf(Read()));
  EXPECT_EQ(std::vector<std::string>({"DHCP mode=2 left-out: its DACL has no entries",
                                      "Nla mode=4 left-out: its DACL has no entries",
                                      "messenger mode=3 left-out: its DACL has no entries",
                                      "BITS mode=2 left-out: its DACL has no entries"}),
            ReportBody(iReport));

  EXPECT_EQ(szBackup, FakeRegDump(BACKUP_KEY));
  // The export names 2 as DHCP's prior start type, yet the service keeps the 3 the level run gave
  // it: exporting level 0 does not restore anything.
  EXPECT_EQ((DWORD)SERVICE_DEMAND_START, FakeGetStartType("DHCP"));
  ExpectNoWritingCalls();
}

// --- descriptors a template cannot carry -------------------------------------------

struct DescriptorCase {
  const char *szWhat;
  std::function<void()> spoil;  // spoils DHCP's descriptor
  const char *szReason;         // as the report gives it
};

TEST_F(ExportTest, AServiceWhoseDescriptorCannotBeCarriedIsLeftOutAndNamedWithExitOne)
{
  // Each case spoils DHCP in one way and leaves dmadmin sound. DHCP comes first in the list, so
  // the conversion fault limited to one call hits its descriptor, while dmadmin's is converted
  // normally. An empty and a NULL DACL are opposites, the first denying everyone and the second
  // denying no one, and get different reasons.
  const DescriptorCase cases[] = {
      {"an empty DACL: nobody could use the service", [] { FakeSetServiceSecurity("DHCP", "O:SYG:SYD:"); },
       "its DACL has no entries"},
      {"a NULL DACL: everybody could do everything",
       [] { FakeSetServiceSecurity("DHCP", "O:SYG:SYD:NO_ACCESS_CONTROL"); },
       "it has no DACL (everyone may do everything)"},
      {"no DACL at all", [] { FakeSetServiceSecurity("DHCP", "O:SYG:SY"); },
       "it has no DACL (everyone may do everything)"},
      {"the descriptor cannot be read",
       [] { FakeFailCall("QueryServiceObjectSecurity", "DHCP", ERROR_ACCESS_DENIED); },
       "its descriptor cannot be read error=5"},
      {"the service cannot be opened", [] { FakeDenyService("DHCP", true); }, "it cannot be opened error=5"},
      {"the descriptor cannot be written as SDDL",
       [] { FakeFailCall("ConvertSecurityDescriptorToStringSecurityDescriptorA", "", ERROR_NOT_ENOUGH_MEMORY, 1); },
       "its descriptor cannot be written as SDDL error=8"},
  };

  for (const DescriptorCase &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    FakeAddService("DHCP", SERVICE_AUTO_START);
    FakeAddService("dmadmin", SERVICE_AUTO_START);
    // Must come after the service is added, since some of the cases change the descriptor of the
    // existing service.
    c.spoil();

    EXPECT_EQ(1, Export(2));

    // One service that cannot be carried must not cost the others their lines.
    EXPECT_EQ(Lines({{"dmadmin", 3}}), LinesOf(Read())) << "the rest is written, and valid";
    const std::vector<std::string> report = ReportBody();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::string("DHCP mode=3 left-out: ") + c.szReason, report[0]);
    EXPECT_EQ("outcome=partial exit=1", ReportOutcome());
    FakeClearFaults();
    ExpectNothingHeld();
  }
}

// --- nothing to write, or nowhere to write it ----------------------------------------

struct RefusalCase {
  const char *szWhat;
  std::function<void()> prepare;
  int nLevel;
  int nExitCode;       // 2 nothing to write, 5 the store is not trusted or cannot be opened
  const char *szSaid;  // a line of the report
};

TEST_F(ExportTest, WithoutRecordsAManagerOrATrustedStoreNoFileIsWritten)
{
  const RefusalCase cases[] = {
      {"level 0 on a computer Velmora never changed", [] {}, 0, 2, "backup=none: nothing to write"},
      {"level 0 with the store but no backup", [] { FakeRegSetDword(BASE_KEY, "Status", 0); }, 0, 2,
       "backup=none: nothing to write"},
      {"level 2 without the service manager", [] { FakeDenyServiceManager(true); }, 2, 2,
       "service-manager=unavailable: nothing written"},
      {"level 0 without the service manager",
       [] {
         RecordsLeftByARun({{"messenger", 2}});
         FakeDenyServiceManager(true);
       },
       0, 2, "service-manager=unavailable: nothing written"},
      {"level 0 on a store everyone may change",
       [] {
         RecordsLeftByARun({{"messenger", 2}});
         FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");
       },
       0, 5, "store=untrusted key=HKLM\\Software\\Wirp\\Velmora reason=permissions"},
      // Refused as an untrusted one is, the key named: its descriptor cannot
      // be read either, the fault striking every open of it.
      {"level 0 on a store that cannot be opened",
       [] {
         RecordsLeftByARun({{"messenger", 2}});
         FakeFailCall("RegOpenKeyExW", "Wirp\\Velmora", ERROR_ACCESS_DENIED);
       },
       0, 5, "store=unreadable key=HKLM\\Software\\Wirp\\Velmora error=5"},
  };

  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.szWhat);
    FreshMachine();
    FakeSetStdOutput(FILE_TYPE_PIPE);
    InstallAllPolicyServices(SERVICE_AUTO_START);
    c.prepare();
    const std::string szRegistry = FakeRegDump("HKLM");

    EXPECT_EQ(c.nExitCode, Export(c.nLevel));

    std::string szFile;
    EXPECT_FALSE(FakeGetFile(kOut, &szFile)) << "a file was written";
    EXPECT_TRUE(FakeCallsNamed("CreateFileW").empty());
    const std::vector<std::string> report = ReportBody();
    EXPECT_EQ(std::vector<std::string>({c.szSaid}), report);
    EXPECT_EQ(szRegistry, FakeRegDump("HKLM"));
    ExpectNoWritingCalls();
    ExpectNothingHeld();
  }
}

// A store nobody may trust is no matter for a hardened level: its template
// comes from the policy lists, not from the records.
TEST_F(ExportTest, AHardenedLevelIsExportedWhateverTheStoreHolds)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  // The record says 2 and the policy 3. The 3 expected below shows which of them the template was
  // made from.
  RecordsLeftByARun({{"DHCP", 2}});
  FakeRegSetKeySecurity(BASE_KEY, "O:BAD:(A;;GA;;;WD)");

  EXPECT_EQ(0, Export(2));
  EXPECT_EQ(Lines({{"DHCP", 3}}), LinesOf(Read()));
}

// The template is written beside F and moved over it whole: a failure at any
// step leaves F byte for byte as it was, and no new file behind.
TEST_F(ExportTest, AFailedWriteLeavesTheOldTemplateByteForByteAndEndsFour)
{
  struct Case {
    const char *szWhat;
    std::function<void()> fail;
    const char *szLine;  // the report's last line before the outcome
  };
  const char kNotWritten[] = "out=unavailable: the template could not be written";
  // The faults on "vel" hit the new file and leave F alone, whose path does not contain that text.
  // Failures up to the write share one general line, while those of the move give the system's
  // error: 32 for the sharing violation, 5 for the denied access.
  const Case cases[] = {
      {"no temporary name in the folder", [] { FakeFailCall("GetTempFileNameW", "", ERROR_ACCESS_DENIED); },
       kNotWritten},
      {"the new file cannot be opened", [] { FakeFailCall("CreateFileW", "vel", ERROR_ACCESS_DENIED); }, kNotWritten},
      {"a full disk", [] { FakeFailCall("WriteFile", "vel", ERROR_DISK_FULL); }, kNotWritten},
      // The move that fails names its error.
      {"F held by another program", [] { FakeRefuseFile(kOut, ERROR_SHARING_VIOLATION); },
       "out=unavailable error=32"},
      {"F's replacement refused", [] { FakeFailCall("MoveFileExW", "", ERROR_ACCESS_DENIED); },
       "out=unavailable error=5"},
  };
  // Ends in FF 00 and is no complete template, so the test also notices if the old content were
  // parsed or tidied instead of left alone. The length is given because the literal contains a
  // NUL.
  const std::string szOld = Utf16("; alt\r\n[Unicode]\r\nUnicode=yes\r\n") + std::string("\xff\x00", 2);
  for (const Case &c : cases) {
    // Both states matter: an old template must survive as it was, and where there was none, none
    // may appear.
    for (bool bOld : {true, false}) {
      SCOPED_TRACE(std::string(c.szWhat) + (bOld ? ", an old template there" : ", no template there"));
      FreshMachine();
      FakeSetStdOutput(FILE_TYPE_PIPE);
      FakeAddService("DHCP", SERVICE_AUTO_START);
      if (bOld)
        FakeSetFile(kOut, szOld);
      c.fail();

      EXPECT_EQ(4, Export(2));

      std::string szFile;
      EXPECT_EQ(bOld, FakeGetFile(kOut, &szFile));
      EXPECT_EQ(bOld ? szOld : "", szFile);
      // The list of files on the whole fake disk, so a temporary file left in any folder is found.
      EXPECT_EQ(bOld ? std::vector<std::string>{kOut} : std::vector<std::string>{}, FakeFiles())
          << "a new file was left behind";
      std::vector<std::string> report = ReportBody();
      ASSERT_FALSE(report.empty());
      // Just the last line is compared, as lines about the services may stand before it.
      EXPECT_EQ(c.szLine, report.back());
      EXPECT_EQ("outcome=out-failed exit=4", ReportOutcome());
      ExpectNothingHeld();
    }
  }
}

// A read-only F is refused before anything is read or written, on Windows
// and Wine alike: Windows' MoveFileExW would refuse to replace it, Wine's
// replaces it (the host layer does as Windows does).
TEST_F(ExportTest, AReadOnlyTemplateIsRefusedBeforeAnythingIsWritten)
{
  const std::string szOld = Utf16("; alt\r\n");
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetFile(kOut, szOld);
  FakeSetReadOnly(kOut);

  EXPECT_EQ(4, Export(2));

  std::string szFile;
  ASSERT_TRUE(FakeGetFile(kOut, &szFile));
  EXPECT_EQ(szOld, szFile);
  EXPECT_EQ(std::vector<std::string>{kOut}, FakeFiles()) << "a new file was left behind";
  // Neither a temporary name was asked for nor the service manager opened, which proves that the
  // look at F comes before both.
  EXPECT_TRUE(FakeCallsNamed("GetTempFileNameW").empty());
  EXPECT_TRUE(FakeCallsNamed("OpenSCManagerA").empty()) << "read before the refusal";
  EXPECT_EQ(std::vector<std::string>{"out=refused: read-only"}, ReportBody());
  EXPECT_EQ("outcome=out-failed exit=4", ReportOutcome());
  ExpectNothingHeld();
}

// The move itself, where Windows refuses a read-only target: the error is named.
TEST_F(ExportTest, AMoveWindowsRefusesNamesItsError)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeSetStdOutput(FILE_TYPE_PIPE);
  FakeSetFile(kOut, "x");
  // The look at F's attributes fails this once, so the run does not see the read-only flag and
  // gets as far as the move. There the flag makes the replacement fail, and the 5 reported is the
  // move's.
  FakeFailCall("GetFileAttributesW", "", ERROR_ACCESS_DENIED, 1);  // the look before goes wrong
  FakeSetReadOnly(kOut);

  EXPECT_EQ(4, Export(2));

  EXPECT_EQ("out=unavailable error=5", ReportBody().back());
  EXPECT_EQ(std::vector<std::string>{kOut}, FakeFiles()) << "a new file was left behind";
  ExpectNothingHeld();
}

// The comment line escapes the computer's name as the log does: a CR or LF
// would put lines of its own before [Unicode].
TEST_F(ExportTest, TheComputersNameIsEscapedInTheCommentAsInTheLog)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  // UTF-8 input: C3 9C is one character, U+00DC, and must come out as one escape and not as two.
  FakeSetComputerName("WS\r\n[U]\x01\t=\xC3\x9C");

  EXPECT_EQ(0, Export(2));

  const TemplateReading &reading = Read();
  EXPECT_EQ(Lines({{"DHCP", 3}}), LinesOf(reading));
  std::string szBytes;
  ASSERT_TRUE(FakeGetFile(kOut, &szBytes));
  // CR, LF, the control character, the tab, the equals sign and the letter outside ASCII are
  // escaped, the square brackets are not. Edition and date are those of the fixture's machine, as
  // the test sets neither.
  const std::string szFirst = Utf16("; Velmora " VELMORA_VERSION ", level 2, edition Windows XP, computer WS\\u000D\\u000A[U]\\u0001\\u0009\\u003D\\u00DC, 2026-12-22\r\n[Unicode]\r\n");
  // Compares from the byte-order mark up to [Unicode], so an extra line between the comment and
  // the first section would fail.
  EXPECT_EQ(szFirst, szBytes.substr(0, szFirst.size()));
}

TEST_F(ExportTest, TheFileIsReplacedNotAppendedTo)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  // An older, longer template in the same place.
  FakeSetFile(kOut, Utf16("; alt\r\n" + std::string(5000, 'x') + "\r\n"));

  EXPECT_EQ(0, Export(2));
  // Leftovers of the longer file behind the new text would make the template invalid, which
  // LinesOf reports.
  EXPECT_EQ(Lines({{"DHCP", 3}}), LinesOf(Read()));

  std::string szFirst;
  ASSERT_TRUE(FakeGetFile(kOut, &szFirst));
  EXPECT_EQ(0, Export(2));
  std::string szSecond;
  ASSERT_TRUE(FakeGetFile(kOut, &szSecond));
  // The same state gives the same bytes. Had the second run appended, the file would have grown.
  EXPECT_EQ(szFirst, szSecond);
}

// The whole registry and every start type as they were, beside the call log.
TEST_F(ExportTest, AnExportChangesNothingOnTheComputer)
{
  // Start types are noted per service before the first export and compared again after each one.
  // The machine is not reset between the levels, so a change made by an earlier export cannot go
  // unnoticed.
  const StartTypes before = CurrentStartTypes(InstallAllPolicyServices(SERVICE_AUTO_START));
  RecordsLeftByARun({{"DHCP", 2}, {"messenger", 3}});
  for (int nLevel : {2, 1, 0}) {
    SCOPED_TRACE(nLevel);
    const std::string szRegistry = FakeRegDump("HKLM");
    // Cleared for each level, or the opened service manager checked below could be that of the
    // level before.
    FakeClearLog();

    EXPECT_EQ(0, Export(nLevel));

    EXPECT_EQ(szRegistry, FakeRegDump("HKLM"));
    EXPECT_EQ(before, CurrentStartTypes(before));
    ExpectNoWritingCalls();
    // An export that did nothing at all would also change nothing. This shows that the run did get
    // to the services.
    EXPECT_FALSE(FakeCallsNamed("OpenSCManagerA").empty()) << "the services were read";
  }
}
