// One fixture for the unit tests: a fresh host platform with the program's
// strings, the store paths composed as the main sequence composes them, and a
// check after every test that each key handle, service handle, lock, token,
// mutex, file handle and LocalAlloc'd block taken was released.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake.h"
#include "store.h"
#include "values.h"

#define BASE_KEY "HKLM\\Software\\Wirp\\Velmora"
#define BACKUP_KEY "HKLM\\Software\\Wirp\\Velmora\\Backup"

// Every service the policy table names, with a start type each.
typedef std::map<std::string, DWORD> ServiceSet;

// The store opened as a level run opens it (created when missing, the backup
// key too), for the calls a run lends its keys to; closed when it goes.
class StoreScope {
 public:
  StoreScope() { nAnswer = OpenStore(1, 1, &keys); }
  ~StoreScope() { CloseStore(&keys); }
  HKEY Backup() const { return keys.hBackup; }
  HKEY Base() const { return keys.hBase; }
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

  // The program's strings as velmora.rc holds them (ANSI, code page 1252).
  static void LoadProgramStrings();
  // Sets the process-wide values as the main sequence does before the dialog.
  static void ComposeValues(int nEdition, int nLevel);
  // Installs every service of the policy table with start type dwStartType,
  // and returns them.
  static ServiceSet InstallAllPolicyServices(DWORD dwStartType);
  // Start types of the given services as they are now.
  static ServiceSet CurrentStartTypes(const ServiceSet &services);
  // The services named in "OpenServiceA NAME" log entries, in order.
  static std::vector<std::string> OpenedServices();
  // The start types passed in "ChangeServiceConfigA NAME N" log entries.
  static std::vector<std::string> ChangedServices();
};
