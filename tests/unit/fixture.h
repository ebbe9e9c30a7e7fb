// One fixture for the unit tests: a fresh host platform with the program's
// strings, the store paths composed as the main sequence composes them, and a
// check after every test that each key handle, service handle, lock, token,
// mutex, file handle and LocalAlloc'd block taken was released. Beside it what
// several test files need alike: the steps each level makes, written out; a
// run as the main sequence makes it; the machine's start types and snapshot
// sources as they are now; the actions of a scripted dialog.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake.h"
#include "store.h"
#include "table.h"
#include "values.h"

#define BASE_KEY "HKLM\\Software\\Wirp\\Velmora"
#define BACKUP_KEY "HKLM\\Software\\Wirp\\Velmora\\Backup"
// The descriptor of the store's keys, written out here once: owned by
// Administrators, protected from the parent's entries, full control for
// Administrators and SYSTEM, inherited by every subkey.
#define STORE_SDDL "O:BAD:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)"

// Start types by service name.
typedef std::map<std::string, DWORD> StartTypes;

// The marker no start type takes: a record holding it counts as none, a step
// reports it for a start type it could not read, and FakeGetStartType answers
// it for a service that is not installed.
const DWORD kNoStartType = 0xFFFFFFFF;
// The event source's key, as the fake's paths name it.
const char kEventSourceKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Velmora";
// What the tests have FakeRegGetDword answer for a value that is not there:
// no level, start type or record holds it.
const DWORD kAbsent = 0xDEADBEEF;

// What a person does in a scripted dialog: check a radio button, press a button.
inline FakeDialogAction Radio(int nControl) { return {FakeDialogAction::CLICK_RADIO, nControl}; }
inline FakeDialogAction Press(int nControl) { return {FakeDialogAction::PRESS, nControl}; }
// The last opening of dialog nTemplate that ran until its EndDialog, or NULL.
const FakeDialogRecord *FindDialog(int nTemplate);

// Expects the call log to hold no call that changes the registry or the
// service manager (a value set, a key made or deleted, a link removed, a
// start type changed, the database locked).
void ExpectNoWritingCalls();

// Every key and value of the registry but the store's own: a run on a store
// others tampered with must leave it as it was.
std::string OutsideTheStore();
// The text of the last message box, or "" when none was shown.
std::string LastBoxText();

// The notes of kind nKind as the box lists them, with the box's German
// words behind each reason and for a name the code page cannot carry.
std::string BoxNotes(int nKind);
// The notes as the run's log names them: "PATH reason=R error=N".
std::vector<std::string> LoggedNotes();
// Adds a note for szPath (ANSI, "\" between names) as the walks would.
void AddTestNote(int nKind, const char *szPath, int nReason);

// The lines of a run's block as SplitCrLf gives them, its last line with the
// " computer=C mode=M" that must repeat the first line's taken out, so that
// an expectation names the outcome and the exit code alone ("outcome=partial
// exit=1"); a last line that does not repeat them fails the calling test.
std::vector<std::string> BlockLines(const std::string &szText);

// A string value of the registry as text, for an expectation: its UTF-16
// units, each zero as "|" ("level:2|", "spooler|HidServ||"), "?" for a unit
// outside printable ASCII; "absent" when there is no such value, "type N"
// when it is not of type dwType.
std::string ValueText(const std::string &strKeyPath, const std::string &strName, DWORD dwType);

// The lines of a report, log or template, each ended by CRLF; text after the
// last CRLF is a failure of the calling test.
std::vector<std::string> SplitCrLf(const std::string &szText);

// Every step a run of nLevel (LEVEL_NETWORK or LEVEL_SINGLE) makes on
// nEdition, as "NAME START" in the order of the published list, written out
// name by name here so that no test learns from the program's own table what
// to expect: a misspelt name in the table would otherwise become a silent
// "absent" step. Any other level fails the test and answers an empty list.
std::vector<std::string> ExpectedSteps(int nLevel, int nEdition);
// The same steps as the start type each service ends at.
StartTypes ExpectedTargets(int nLevel, int nEdition);

// The store opened as a level run opens it (created when missing, the backup
// key too), for the calls a run lends its keys to; closed when it goes.
class StoreScope {
 public:
  StoreScope() { nAnswer = OpenStore(STORE_CREATE, 1, &keys); }
  ~StoreScope() { CloseStore(&keys); }
  HKEY Backup() const { return keys.hBackup; }
  int nAnswer;
  StoreKeys keys;
};

class VelmoraTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Expects every key handle, service handle, lock, token, mutex, file handle
  // and LocalAlloc'd block released; for the end of each case of a table,
  // before the next FakeReset forgets them.
  static void ExpectNothingHeld();
  // What is still held, a line for each kind ("2 registry key handles left
  // open"), or "" when nothing is.
  static std::string HeldResources();

  // The program's strings as velmora.rc holds them (ANSI, code page 1252).
  static void LoadProgramStrings();
  // Sets the process-wide values as the main sequence does before the dialog.
  static void ComposeValues(int nEdition);
  // The machine of every test unless it says otherwise: an XP workstation run
  // by an administrator with both privileges, nothing installed or stored, the
  // program's strings loaded and its values composed for XP. Each case of a
  // table starts from it again.
  static void FreshMachine();
  static void RegisterEventSourceAsBefore();
  // A fresh machine hardened at level 2 before by Velmora: the services
  // installed with their start types, "Status" 2 on a store of Velmora's
  // alone, messenger's prior start type (automatic) recorded, and the key
  // szVictim, outside the store, holding a value and a subkey with one, for a
  // planted link to aim at.
  static void HardenedMachine(const StartTypes &services, const char *szVictim);

  // Installs every service of the published list with start type dwStartType,
  // and returns them.
  static StartTypes InstallAllPolicyServices(DWORD dwStartType);
  // Installs (or reinstalls) each service with its start type.
  static void InstallServices(const StartTypes &services);
  // Start types of the given services as they are now.
  static StartTypes CurrentStartTypes(const StartTypes &services);
  // Everything below HKLM\SOFTWARE\Microsoft and HKCR, where the five snapshot
  // sources lie: a level run copies them and must change nothing there.
  static std::string SourcesDump();

  // One run as the main sequence makes it after the level dialog: the level
  // run of nLevel, then what the user is told and "Status"; its outcome.
  static int RunLevel(int nLevel);
  // Starts the program as the loader would, with the arguments of
  // FakeSetArguments; WinMain's exit code.
  static int RunProgram();

  // The subjects of the OpenServiceA calls, in order: the services' names.
  static std::vector<std::string> OpenedServices();
  // The subjects of the ChangeServiceConfigA calls: "NAME START".
  static std::vector<std::string> ChangedServices();
};

// Every service of the policy table once (ASCII case ignored), in table
// order: the longest list a run can keep.
KeepList EveryTableName();
// The first cNames names of keep joined by commas, as keep= lists them.
std::string JoinedNames(const KeepList &keep, int cNames);
