// The start-up checks: which Windows runs, the two privileges, and the box
// that reports a failed check.
#include <string.h>

#include <string>
#include <vector>

#include "checks.h"
#include "fixture.h"
#include "resource.h"

// --- GetWindowsEdition --------------------------------------------------------

struct VersionCase {
  const char *szName;
  DWORD dwMajor, dwMinor, dwPlatformId;
  // Zero in the rows without a product type: the Windows 98 row and those where only the basic
  // record answers.
  BYTE wProductType;
  // bFailExtended alone leaves the basic record to decide, so 5.1 on NT still counts as XP; with
  // bFailBasic as well no version is known and the answer must be EDITION_UNSUPPORTED.
  bool bFailExtended, bFailBasic;
  int nEdition;
};

class WindowsEditionTest : public VelmoraTest {
 protected:
  void ExpectEdition(const VersionCase &c)
  {
    SCOPED_TRACE(c.szName);
    // The rows share one test body, so the reset comes before the row's version is set; otherwise
    // a failure switched on for one row could reach the next.
    FakeReset();
    FakeSetVersion(c.dwMajor, c.dwMinor, c.dwPlatformId, c.wProductType, c.bFailExtended, c.bFailBasic);
    EXPECT_EQ(c.nEdition, GetWindowsEdition());
    ExpectNothingHeld();
  }
};

TEST_F(WindowsEditionTest, KnowsOnly2000ProfessionalAndXpWorkstations)
{
  // These stay const with constant initializers: brace initialization of a DWORD field accepts an
  // int only when it is a constant that fits, so a plain int here would be a narrowing error.
  const int NT = VER_PLATFORM_WIN32_NT;
  const BYTE WS = VER_NT_WORKSTATION, DC = VER_NT_DOMAIN_CONTROLLER, SRV = VER_NT_SERVER;
  // Neighbouring rows differ in one value to isolate each condition: 5.1 with WS is XP, 5.1 with
  // SRV or DC is refused, and so is 5.2 even with WS.
  const VersionCase cases[] = {
      {"2000 Professional", 5, 0, NT, WS, false, false, EDITION_WIN2000},
      {"XP", 5, 1, NT, WS, false, false, EDITION_WINXP},
      {"2000 Server", 5, 0, NT, SRV, false, false, EDITION_UNSUPPORTED},
      {"2000 domain controller", 5, 0, NT, DC, false, false, EDITION_UNSUPPORTED},
      {"5.1 domain controller", 5, 1, NT, DC, false, false, EDITION_UNSUPPORTED},
      {"5.1 server", 5, 1, NT, SRV, false, false, EDITION_UNSUPPORTED},
      {"Server 2003", 5, 2, NT, SRV, false, false, EDITION_UNSUPPORTED},
      {"5.2 workstation", 5, 2, NT, WS, false, false, EDITION_UNSUPPORTED},
      {"NT 4.0 workstation", 4, 0, NT, WS, false, false, EDITION_UNSUPPORTED},
      {"6.0 workstation", 6, 0, NT, WS, false, false, EDITION_UNSUPPORTED},
      {"6.1 workstation", 6, 1, NT, WS, false, false, EDITION_UNSUPPORTED},
      {"6.0 server", 6, 0, NT, SRV, false, false, EDITION_UNSUPPORTED},
      {"Windows 98", 4, 10, VER_PLATFORM_WIN32_WINDOWS, 0, false, false, EDITION_UNSUPPORTED},
      {"non-NT platform claiming 5.1", 5, 1, VER_PLATFORM_WIN32_WINDOWS, WS, false, false, EDITION_UNSUPPORTED},
      {"Win32s claiming 5.0", 5, 0, VER_PLATFORM_WIN32s, WS, false, false, EDITION_UNSUPPORTED},
      // Only the basic record answers: there is no product type to look at.
      {"basic record 5.1", 5, 1, NT, 0, true, false, EDITION_WINXP},
      {"basic record 5.0", 5, 0, NT, 0, true, false, EDITION_WIN2000},
      {"basic record 5.2", 5, 2, NT, 0, true, false, EDITION_UNSUPPORTED},
      {"basic record of a non-NT platform", 5, 1, VER_PLATFORM_WIN32_WINDOWS, 0, true, false, EDITION_UNSUPPORTED},
      {"both records failing", 5, 1, NT, WS, true, true, EDITION_UNSUPPORTED},
  };
  for (const VersionCase &c : cases)
    ExpectEdition(c);
}

// --- EnableRequiredPrivileges -------------------------------------------------

struct PrivilegeCase {
  const char *szName;
  // bOpenFails outweighs the other two: its row has both privileges present and still expects no
  // lookup at all.
  bool bOpenFails, bHasLoadDriver, bHasShutdown;
  int nResult;
  // Tries and successes are kept apart to show where the function stopped: with shutdown missing
  // both names are looked up, but only load driver is enabled, and it stays enabled although the
  // result is 0.
  std::vector<std::string> lookedUp;
  std::vector<std::string> enabled;
};

class PrivilegesTest : public VelmoraTest {
 protected:
  void ExpectPrivileges(const PrivilegeCase &c)
  {
    SCOPED_TRACE(c.szName);
    FakeReset();
    FakeSetToken(c.bOpenFails, c.bHasLoadDriver, c.bHasShutdown);
    // A stale error from before must not decide the outcome.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.nResult, EnableRequiredPrivileges());
    // Vectors compare element by element, so the right names in the wrong order fail too.
    EXPECT_EQ(c.lookedUp, FakeLookedUpPrivileges()) << "privileges tried, in order";
    EXPECT_EQ(c.enabled, FakeEnabledPrivileges()) << "privileges enabled";
    ExpectNothingHeld();
  }
};

TEST_F(PrivilegesTest, EnablesLoadDriverThenShutdownAndStopsAtTheFirstMissingOne)
{
  const std::string LOAD = SE_LOAD_DRIVER_NAME, SHUT = SE_SHUTDOWN_NAME;
  const PrivilegeCase cases[] = {
      {"both present", false, true, true, 1, {LOAD, SHUT}, {LOAD, SHUT}},
      {"load driver missing", false, false, true, 0, {LOAD}, {}},
      {"shutdown missing", false, true, false, 0, {LOAD, SHUT}, {LOAD}},
      {"neither present", false, false, false, 0, {LOAD}, {}},
      {"token cannot be opened", true, true, true, 0, {}, {}},
  };
  for (const PrivilegeCase &c : cases)
    ExpectPrivileges(c);
}

// --- ShowStringMessage --------------------------------------------------------

TEST_F(VelmoraTest, StringMessageWarnsUpTo500AndShowsAnErrorAbove)
{
  struct Case {
    UINT uID;
    // Umlauts are single bytes written as hex escapes. Such an escape takes in every hex digit
    // after it, so a text with a to f or a digit behind the umlaut needs its literal split there.
    const char *szText;
    UINT uType;
  } const cases[] = {
      {300, "Dreihundert", MB_OK | MB_ICONWARNING},
      {IDS_NO_ADMIN, "Keine Administrator-Rechte", MB_OK | MB_ICONWARNING},
      {500, "F\xFCnfhundert", MB_OK | MB_ICONWARNING},
      {IDS_BAD_VERSION, "Nicht unterst\xFCtzte Windows-Version.", MB_OK | MB_ICONERROR},
  };
  // An arbitrary non-null value, never used as a window here; it only has to arrive at the box
  // unchanged.
  HWND hOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4711));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uID);
    // Each row needs a fresh start because exactly one box is expected below; one left from the
    // row before would make two.
    FreshMachine();
    FakeSetString(c.uID, c.szText);
    strcpy(g_szCaption, "Meldungsprobe");
    ShowStringMessage(hOwner, c.uID);
    const std::vector<FakeMessageBox> &boxes = FakeMessageBoxes();
    // ASSERT rather than EXPECT: it leaves the test when no box was shown, before boxes[0] would
    // index an empty vector.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(c.szText, boxes[0].strText);
    EXPECT_EQ("Meldungsprobe", boxes[0].strCaption);
    EXPECT_EQ(c.uType, boxes[0].uType);
    EXPECT_EQ(hOwner, boxes[0].hOwner);
    ExpectNothingHeld();
  }
}
