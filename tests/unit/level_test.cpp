// The level run: which services are stepped in which order, and what the run
// reports and keeps when services or the backup misbehave.
#include <string.h>

#include <algorithm>

#include "fixture.h"
#include "level.h"
#include "notes.h"
#include "services.h"

namespace {

class LevelTest : public VelmoraTest {
 protected:
  int Run(int nLevel, int nEdition)
  {
    FakeClearLog();
    return ApplyLevel(nLevel, nEdition);
  }
};

static int Position(const std::vector<std::string> &steps, const std::string &szStep)
{
  for (size_t i = 0; i < steps.size(); i++)
    if (steps[i] == szStep)
      return (int)i;
  return -1;
}

// Every step of each run as the fixture writes it out from the published
// list, with its start type, and no service stepped twice.
TEST_F(LevelTest, EachLevelAndEditionStepsExactlyItsServicesInTableOrder)
{
  for (int nLevel : {LEVEL_SINGLE, LEVEL_NETWORK}) {
    for (int nEdition : {EDITION_WIN2000, EDITION_WINXP, EDITION_UNSUPPORTED}) {
      SCOPED_TRACE("level " + std::to_string(nLevel) + ", edition " + std::to_string(nEdition));
      const std::vector<std::string> steps = ExpectedSteps(nLevel, nEdition);
      FakeReset();
      for (const std::string &strStep : steps)
        FakeAddService(strStep.substr(0, strStep.find(' ')), SERVICE_AUTO_START);
      EXPECT_EQ(RUN_COMPLETE, Run(nLevel, nEdition));
      EXPECT_EQ(steps, ChangedServices());
      EXPECT_EQ(steps.size(), OpenedServices().size()) << "one open per step, none absent";
      std::vector<std::string> opened = OpenedServices();
      std::sort(opened.begin(), opened.end());
      EXPECT_EQ(opened.end(), std::adjacent_find(opened.begin(), opened.end())) << "a service stepped twice";
      ExpectNothingHeld();
    }
  }
}

TEST_F(LevelTest, AnObservedRunTellsEveryStepAndCountsOnlyTheStartTypesItWrote)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);      // written: 2 to 3
  FakeAddService("spooler", SERVICE_AUTO_START);   // already at its target 2
  FakeAddService("Nla", SERVICE_DISABLED);         // written: 4 to 3
  FakeMarkServiceForDelete("Nla", true);           // ... but refused
  FakeAddService("BITS", SERVICE_DEMAND_START);    // written: 3 to 4
  std::vector<StepRecord> seen;
  LevelRun run = {LEVEL_SINGLE,
                  EDITION_WINXP,
                  [](const StepRecord *pStep, void *pContext) {
                    static_cast<std::vector<StepRecord> *>(pContext)->push_back(*pStep);
                  },
                  &seen, -1, -1, NULL, NULL};

  EXPECT_EQ(RUN_PARTIAL, ApplyLevelRun(&run));
  ASSERT_EQ(64u, seen.size()) << "every step, absent ones included";
  EXPECT_EQ(2, run.cWritten);
  EXPECT_EQ(BACKUP_HELD, run.nBackup);
  int cAbsent = 0;
  for (const StepRecord &step : seen) {
    if (step.nStep == STEP_ABSENT)
      cAbsent++;
    if (std::string(step.szService) == "Nla") {
      EXPECT_EQ(STEP_FAILED, step.nStep);
      EXPECT_EQ(1072u, step.dwError);
    }
  }
  EXPECT_EQ(60, cAbsent);

  // The undo: two records put back, the backup deleted.
  FakeMarkServiceForDelete("Nla", false);
  seen.clear();
  run.nLevel = LEVEL_INSECURE;
  EXPECT_EQ(RUN_COMPLETE, ApplyLevelRun(&run));
  EXPECT_EQ(3u, seen.size()) << "one step per record";
  EXPECT_EQ(2, run.cWritten) << "Nla's record is there, but Nla was never changed";
  EXPECT_EQ(BACKUP_DELETED, run.nBackup);
  EXPECT_EQ(BACKUP_NONE, (ApplyLevelRun(&run), run.nBackup));
}

TEST_F(LevelTest, GroupsRunInTableOrder)
{
  InstallAllPolicyServices(SERVICE_AUTO_START);
  Run(LEVEL_SINGLE, EDITION_WIN2000);
  std::vector<std::string> steps = ChangedServices();
  // A, B, D, E, G, I, J, K on Windows 2000.
  EXPECT_LT(Position(steps, "WMI 3"), Position(steps, "AppMgmt 3"));
  EXPECT_LT(Position(steps, "Utilman 3"), Position(steps, "dmserver 2"));
  EXPECT_LT(Position(steps, "spooler 2"), Position(steps, "lanmanworkstation 2"));
  EXPECT_LT(Position(steps, "alerter 2"), Position(steps, "cisvc 4"));
  EXPECT_LT(Position(steps, "messenger 4"), Position(steps, "RemoteRegistry 3"));
  EXPECT_LT(Position(steps, "Winmgmt 3"), Position(steps, "seclogon 3"));
  EXPECT_LT(Position(steps, "lanmanServer 3"), Position(steps, "BITS 4"));
}

TEST_F(LevelTest, ApplyTakesSnapshotsFirstAndRecordsOnlyWhatDiffered)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);       // target 3: recorded
  FakeAddService("spooler", SERVICE_AUTO_START);    // target 2: already there
  FakeAddService("messenger", SERVICE_DEMAND_START);  // target 4: recorded
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");

  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_SINGLE, EDITION_WINXP));

  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "DHCP", kNoStartType));
  EXPECT_EQ(3u, FakeRegGetDword(BACKUP_KEY, "messenger", kNoStartType));
  EXPECT_EQ((std::vector<std::string>{"DHCP", "messenger"}), FakeRegValueNames(BACKUP_KEY));
  EXPECT_TRUE(FakeRegKeyExists(BACKUP_KEY "\\Ole"));
  const std::vector<FakeCall> &log = FakeCallLog();
  size_t iSnapshot = 0, iFirstStep = 0;
  for (size_t i = 0; i < log.size(); i++) {
    if (!iSnapshot && log[i].strSubject.find("Backup\\Ole") != std::string::npos)
      iSnapshot = i + 1;
    if (!iFirstStep && log[i].strCall == "OpenServiceA")
      iFirstStep = i + 1;
  }
  EXPECT_LT(iSnapshot, iFirstStep);
  // The wait cursor showed during the run and the previous one is back.
  EXPECT_EQ(FakeArrowCursor(), FakeCurrentCursor());
  EXPECT_EQ(1u, FakeCallsNamed("OpenSCManagerA").size());
}

// The windowless run has no cursor to show: every step finds the cursor the
// process had, and the run leaves it so.
TEST_F(LevelTest, TheWindowlessRunLeavesTheCursorAlone)
{
  FakeAddService("DHCP", SERVICE_AUTO_START);
  FakeAddService("BITS", SERVICE_DEMAND_START);
  std::vector<HCURSOR> cursors;
  LevelRun run = {LEVEL_SINGLE,
                  EDITION_WINXP,
                  [](const StepRecord *, void *pContext) {
                    static_cast<std::vector<HCURSOR> *>(pContext)->push_back(FakeCurrentCursor());
                  },
                  &cursors, -1, -1, NULL, NULL};
  g_nEdition = EDITION_WIN2000;  // the process's edition, which a run given its own must not read

  EXPECT_EQ(RUN_COMPLETE, ApplyLevelRun(&run));
  ASSERT_EQ(64u, cursors.size()) << "the steps of level 2 on XP, the run's edition";
  for (HCURSOR hCursor : cursors)
    EXPECT_EQ(FakeArrowCursor(), hCursor);
  EXPECT_EQ(FakeArrowCursor(), FakeCurrentCursor());
  EXPECT_EQ(3u, FakeRegGetDword(BACKUP_KEY, "BITS", kNoStartType)) << "level 2 recorded BITS before disabling it";
  ExpectNothingHeld();
}

TEST_F(LevelTest, ChangingBetweenHardenedLevelsKeepsTheFirstRecords)
{
  StartTypes before = InstallAllPolicyServices(SERVICE_AUTO_START);
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_SINGLE, EDITION_WINXP));
  EXPECT_EQ(SERVICE_DEMAND_START, FakeGetStartType("RemoteRegistry"));
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_NETWORK, EDITION_WINXP));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "RemoteRegistry", kNoStartType));
  EXPECT_EQ(2u, FakeRegGetDword(BACKUP_KEY, "BITS", kNoStartType));

  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(before, CurrentStartTypes(before));
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

TEST_F(LevelTest, ARestoreTakesNoSnapshotAndRecordsNothing)
{
  FakeAddService("DHCP", SERVICE_DEMAND_START);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
  FakeRegSetString("HKLM\\SOFTWARE\\Microsoft\\Ole", "EnableDCOM", "Y");
  EXPECT_EQ(RUN_COMPLETE, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(SERVICE_AUTO_START, FakeGetStartType("DHCP"));
  EXPECT_TRUE(FakeCallsNamed("RegSetValueExW").empty());
  for (const FakeCall &call : FakeCallLog())
    EXPECT_EQ(std::string::npos, call.strSubject.find("Microsoft\\Ole")) << call;
  EXPECT_FALSE(FakeRegKeyExists(BACKUP_KEY));
}

// The names of the services the steps ask for, as the failed list gives them.
std::string NamesOf(const std::vector<std::string> &steps)
{
  std::string strNames;
  for (const std::string &strStep : steps)
    strNames += (strNames.empty() ? "" : ", ") + strStep.substr(0, strStep.find(' '));
  return strNames;
}

// A run under a fault, and what it reports and keeps.
struct OutcomeCase {
  const char *szCase;
  int nLevel;                 // of the run, on XP
  void (*pfnSetup)();         // the machine besides a fresh one
  int nOutcome;               // what the run answers
  std::string strFailed;      // g_szFailedServices afterwards
  bool bBackupAfter;          // the backup key is there afterwards
  const char *szNotRestored;  // the values the run noted as no record
};

TEST_F(LevelTest, EachRunReportsWhatItAchievedAndKeepsWhatItCouldNotRestore)
{
  const OutcomeCase cases[] = {
      {"no policy service installed", 2, [] {}, RUN_COMPLETE, "", true, ""},
      {"one service refuses the change", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeMarkServiceForDelete("Netman", true);
       },
       RUN_PARTIAL, "Netman", true, ""},
      {"every service refuses the change", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeFailCall("ChangeServiceConfigA", "", ERROR_ACCESS_DENIED);
       },
       RUN_NONE, NamesOf(ExpectedSteps(LEVEL_SINGLE, EDITION_WINXP)), true, ""},
      {"no service manager", 2,
       [] {
         InstallAllPolicyServices(SERVICE_AUTO_START);
         FakeDenyServiceManager(true);
       },
       RUN_NONE, "", true, ""},
      {"restore without a backup", 0, [] { FakeAddService("DHCP", 3); }, RUN_COMPLETE, "", false, ""},
      {"restore of every record", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegSetDword(BACKUP_KEY "\\Ole", "x", 1);
       },
       RUN_COMPLETE, "", false, ""},
      // Refused: the key is named (the unattended and dialog tables show how).
      {"restore with an unreadable backup", 0,
       [] {
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("RegOpenKeyExW", "Backup", ERROR_ACCESS_DENIED);
       },
       RUN_REFUSED, "", true, ""},
      {"restore without a service manager", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeDenyServiceManager(true);
       },
       RUN_NONE, "", true, ""},
      {"a value of 1, no start type Velmora records", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeAddService("Netman", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 1);
         FakeRegSetDword(BACKUP_KEY, "Netman", 2);
       },
       RUN_PARTIAL, "", true, "DHCP"},
      {"only a value that is no record", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 7);
       },
       RUN_NONE, "", true, "DHCP"},
      {"a record of a service no longer installed", 0, [] { FakeRegSetDword(BACKUP_KEY, "Nla", 2); },
       RUN_COMPLETE, "", false, ""},
      {"a value naming no service of the policy table", 0, [] { FakeRegSetDword(BACKUP_KEY, "Gone", 2); },
       RUN_NONE, "", true, "Gone"},
      {"a value name too long to enumerate", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeRegSetDword(BACKUP_KEY, std::string(16384, 'n'), 2);
       },
       RUN_PARTIAL, "", true, "(Name nicht darstellbar) (Name zu lang)"},
      {"a delete that leaves the backup", 0,
       [] {
         FakeAddService("DHCP", 3);
         FakeRegSetDword(BACKUP_KEY, "DHCP", 2);
         FakeFailCall("NtDeleteKey", "Backup", (DWORD)STATUS_ACCESS_DENIED);
       },
       RUN_PARTIAL, "", true, ""},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.szCase);
    FakeReset();
    c.pfnSetup();
    strcpy(g_szFailedServices, "poison");
    EXPECT_EQ(c.nOutcome, Run(c.nLevel, EDITION_WINXP));
    EXPECT_EQ(c.strFailed, g_szFailedServices);
    EXPECT_STREQ(c.szNotRestored, BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str());
    FakeClearFaults();
    FakeDenyServiceManager(false);
    EXPECT_EQ(c.bBackupAfter, FakeRegKeyExists(BACKUP_KEY));
    EXPECT_EQ(FakeArrowCursor(), FakeCurrentCursor());
    ExpectNothingHeld();
  }
}

TEST_F(LevelTest, AKeptBackupStillHoldsEveryRecordAndSnapshot)
{
  FakeAddService("DHCP", 3);
  FakeAddService("Netman", 4);
  FakeRegSetDword(BACKUP_KEY, "DHCP", 1);
  FakeRegSetDword(BACKUP_KEY, "Netman", 2);
  FakeRegSetDword(BACKUP_KEY "\\Ole", "x", 1);
  std::string szBefore = FakeRegDump(BACKUP_KEY);

  EXPECT_EQ(RUN_PARTIAL, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_EQ(szBefore, FakeRegDump(BACKUP_KEY));
  EXPECT_EQ(2u, FakeGetStartType("Netman"));
  // The next attempt names the value again.
  EXPECT_EQ(RUN_PARTIAL, Run(LEVEL_INSECURE, EDITION_WINXP));
  EXPECT_STREQ("DHCP", BoxNotes(NOTE_VALUE_NOT_RESTORED).c_str());
}

TEST_F(LevelTest, TheFailedListEndsInAnEllipsisWhenItWouldNotFit)
{
  // A name's 99 units after its first letter.
#define TAIL99 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  static_assert(sizeof(TAIL99) == 100, "99 units and the zero");
  // Ten names of 100 and their separators take 1,018 bytes of the 1,024:
  // with room for ", ..." and the zero, the eleventh does not fit.
  const char kTenThenEllipsis[] = "A" TAIL99 ", B" TAIL99 ", C" TAIL99 ", D" TAIL99 ", E" TAIL99 ", F" TAIL99
                                  ", G" TAIL99 ", H" TAIL99 ", I" TAIL99 ", J" TAIL99 ", ...";
  static_assert(FAILED_LIST_SIZE == 1024, "the names that fit are counted for a list of 1,024 bytes");
  RunTally tally;
  StartTally(&tally);
  std::string szName = "A" TAIL99;
#undef TAIL99
  for (int i = 0; i < 20; i++) {
    szName[0] = (char)('A' + i);
    TallyStep(&tally, szName.c_str(), STEP_FAILED);
  }
  EXPECT_STREQ(kTenThenEllipsis, g_szFailedServices);
  EXPECT_LT(strlen(g_szFailedServices), (size_t)FAILED_LIST_SIZE);
  EXPECT_EQ(20, tally.cFailed);

  // Absent and changed services are not listed.
  StartTally(&tally);
  TallyStep(&tally, "Absent", STEP_ABSENT);
  TallyStep(&tally, "Changed", STEP_CHANGED);
  TallyStep(&tally, "Nothing", STEP_NOTHING);
  EXPECT_STREQ("", g_szFailedServices);
  EXPECT_EQ(RUN_COMPLETE, TallyOutcome(&tally));
}

// The two kinds of bounded list a report shows, reached as a run fills them:
// the failed services through TallyStep, the notes through AddNote.
RunTally s_tally;

struct BoundedList {
  const char *szName;
  void (*pfnStart)();            // as a run starts: StartTally, ClearNotes
  void (*pfnAdd)(const char *);  // one name
  const char *(*pfnList)();
  size_t cbList;
};

const BoundedList kBoundedLists[] = {
    {"failed services", [] { StartTally(&s_tally); },
     [](const char *szName) { TallyStep(&s_tally, szName, STEP_FAILED); },
     [] { return (const char *)g_szFailedServices; }, FAILED_LIST_SIZE},
    {"notes", [] { ClearNotes(); }, [](const char *szName) { AddTestNote(NOTE_KEY_NOT_COPIED, szName, NOTE_REASON_NONE); },
     [] {
       static std::string s_strList;
       s_strList = BoxNotes(NOTE_KEY_NOT_COPIED);
       return s_strList.c_str();
     },
     NOTE_LIST_SIZE},
};

TEST_F(LevelTest, AFirstNameThatDoesNotFitLeavesAnEllipsisAloneAndOneThatFitsKeepsRoomForIt)
{
  for (const BoundedList &list : kBoundedLists) {
    SCOPED_TRACE(list.szName);
    // Room is kept behind every name for ", ..." and the terminating zero.
    const std::string strTooLong(list.cbList - 5, 'x');
    const std::string strLongest(list.cbList - 6, 'y');

    list.pfnStart();
    list.pfnAdd(strTooLong.c_str());
    EXPECT_STREQ("...", list.pfnList()) << "no separator before the first name";
    list.pfnAdd("Netman");
    EXPECT_STREQ("...", list.pfnList()) << "nothing after the list is full";

    list.pfnStart();
    list.pfnAdd(strLongest.c_str());
    EXPECT_EQ(strLongest, list.pfnList());
    list.pfnAdd("Netman");
    EXPECT_EQ(strLongest + ", ...", list.pfnList());
    EXPECT_EQ(list.cbList - 1, strlen(list.pfnList()));
  }
}

// A note past the 64 a run keeps is not named but still shown: the list of
// its kind ends in "..." behind the names kept, and a kind that kept none
// stays empty rather than showing "..." alone.
TEST_F(LevelTest, NotesPastTheSixtyFourKeptEndTheirListsInAnEllipsis)
{
  ClearNotes();
  for (int i = 0; i < 63; i++)
    AddTestNote(NOTE_KEY_NOT_COPIED, "HKCR\\x", NOTE_REASON_NONE);
  AddTestNote(NOTE_LINK_REMOVED, "HKCR\\AIM", NOTE_REASON_NONE);
  EXPECT_STREQ("HKCR\\AIM", BoxNotes(NOTE_LINK_REMOVED).c_str()) << "the 64th note is kept";

  AddTestNote(NOTE_LINK_REMOVED, "HKCR\\gopher", NOTE_REASON_NONE);
  AddTestNote(NOTE_LINK_LEFT, "HKCR\\telnet", NOTE_REASON_NONE);
  EXPECT_STREQ("HKCR\\AIM, ...", BoxNotes(NOTE_LINK_REMOVED).c_str());
  EXPECT_STREQ("", BoxNotes(NOTE_LINK_LEFT).c_str());
  EXPECT_STREQ("", BoxNotes(NOTE_KEY_NOT_DELETED).c_str());

  ClearNotes();
  AddTestNote(NOTE_LINK_REMOVED, "HKCR\\AIM", NOTE_REASON_NONE);
  EXPECT_STREQ("HKCR\\AIM", BoxNotes(NOTE_LINK_REMOVED).c_str()) << "the notes lost are forgotten with the rest";
}

TEST_F(LevelTest, AFullListStartsOverWithTheNextRun)
{
  for (const BoundedList &list : kBoundedLists) {
    SCOPED_TRACE(list.szName);
    const std::string strTooLong(list.cbList, 'x');
    list.pfnStart();
    list.pfnAdd("Fax");
    list.pfnAdd(strTooLong.c_str());
    ASSERT_STREQ("Fax, ...", list.pfnList());

    list.pfnStart();
    EXPECT_STREQ("", list.pfnList());
    list.pfnAdd("Netman");
    list.pfnAdd("Nla");
    EXPECT_STREQ("Netman, Nla", list.pfnList()) << "a name after the fresh start is listed again";
  }
  // Every kind of note starts over, not only the one that filled up.
  for (int nKind = 0; nKind < NOTE_KINDS; nKind++)
    AddTestNote(nKind, std::string(NOTE_LIST_SIZE, 'x').c_str(), NOTE_REASON_NONE);
  ClearNotes();
  for (int nKind = 0; nKind < NOTE_KINDS; nKind++) {
    AddTestNote(nKind, "HKCR\\AIM", NOTE_REASON_LINK);
    EXPECT_STREQ("HKCR\\AIM (Verkn\xFCpfung, nicht verfolgt)", BoxNotes(nKind).c_str()) << "note kind " << nKind;
  }
}

}  // namespace
