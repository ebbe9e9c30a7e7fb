// The level dialog, the reboot dialog and the centring they share, driven
// through scripted dialogs so that the real procedures get their messages.
#include <string.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "fixture.h"
#include "language.h"
#include "resource.h"

namespace {

// User actions for one dialog, played in order. Each script in these tests ends with a press of OK
// or Cancel, because that is what closes the dialog and lets the modal call return.
typedef std::vector<FakeDialogAction> Script;

// Takes edges as a Windows RECT does, not a width and height: Rect(300, 200, 801, 501) is 501 wide
// and 301 tall.
RECT Rect(LONG left, LONG top, LONG right, LONG bottom)
{
  RECT rc = {left, top, right, bottom};
  return rc;
}

// Template numbers of the test's own dialogs (empty templates beside the
// program's).
const int kCentred = 900;
const int kOwner = 901;

// A dialog that only centres itself and closes on OK.
INT_PTR CALLBACK CentringProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM)
{
  if (uMsg == WM_INITDIALOG) {
    CenterDialog(hDlg);
    return TRUE;
  }
  // OK is the one command that closes this dialog, so a script for it has to finish with
  // Press(IDOK).
  if (uMsg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(hDlg, IDOK);
    return TRUE;
  }
  return FALSE;
}

// An owner dialog that opens a centring dialog of its own while it starts.
RECT s_rcOwned;
// Does not centre itself, so it stays at the rectangle it was opened with and the expected
// positions can be worked out from that.
INT_PTR CALLBACK OwnerProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM)
{
  if (uMsg == WM_INITDIALOG) {
    // Both dialogs get their rectangle through the same setter. The owner is already open with its
    // own, so the owned dialog's is put in place only now, just before it opens.
    FakeSetDialogRect(s_rcOwned);
    // Modal: returns once the inner dialog's script has closed it, and only then does the owner go
    // on to its own OK. Passing hDlg makes this window the one to centre over.
    ProgramDialogBox(kCentred, hDlg, CentringProc, 0);
    return TRUE;
  }
  if (uMsg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(hDlg, IDOK);
    return TRUE;
  }
  return FALSE;
}

// The level dialog's procedure, remembering the window it ran in.
HWND s_hLevelDlg;
// Forwards every message unchanged, so the real procedure decides all results. The handle kept
// here is later compared with the owner of the message boxes.
INT_PTR CALLBACK ObservedLevelDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
  s_hLevelDlg = hDlg;
  return LevelDlgProc(hDlg, uMsg, wParam, lParam);
}

}  // namespace

// --- CenterDialog -------------------------------------------------------------

struct CentringCase {
  const char *szName;
  RECT rcAround;  // the desktop, or the owner dialog
  RECT rcDlg;
  // Top left corner in screen coordinates, not relative to the owner.
  int xExpected, yExpected;
};

class CenterDialogTest : public VelmoraTest {
 protected:
  // Looks only at the centred dialog, even when an owner was opened too. A missing record ends
  // this helper early, since the checks below would dereference it.
  static void ExpectPlacedAt(const CentringCase &c)
  {
    const FakeDialogRecord *pDlg = FindDialog(kCentred);
    ASSERT_NE(nullptr, pDlg) << "the centred dialog did not open";
    EXPECT_EQ(c.xExpected, pDlg->xPos) << "left edge";
    EXPECT_EQ(c.yExpected, pDlg->yPos) << "top edge";
    ExpectNothingHeld();
  }

  // The templates are registered after the reset, so that every case starts with both and with
  // nothing left over from the case before.
  static void Dialogs()
  {
    FakeReset();
    FakeAddDialog(kCentred);
    FakeAddDialog(kOwner);
  }

  // A dialog without an owner, on a desktop of c.rcAround.
  static void ExpectCentredOnTheDesktop(const CentringCase &c)
  {
    SCOPED_TRACE(c.szName);
    Dialogs();
    FakeSetDesktopRect(c.rcAround);
    FakeSetDialogRect(c.rcDlg);
    FakeScriptDialog(kCentred, {Press(IDOK)});
    ProgramDialogBox(kCentred, NULL, CentringProc, 0);
    ExpectPlacedAt(c);
  }

  // A dialog opened by an owner dialog of c.rcAround.
  static void ExpectCentredOverItsOwner(const CentringCase &c)
  {
    SCOPED_TRACE(c.szName);
    Dialogs();
    // This first rectangle goes to the owner. The one for the owned dialog waits in s_rcOwned
    // until OwnerProc hands it on.
    FakeSetDialogRect(c.rcAround);
    s_rcOwned = c.rcDlg;
    // Both scripts must be ready before the call below, which runs the owner and the dialog nested
    // in it to their end.
    FakeScriptDialog(kOwner, {Press(IDOK)});
    FakeScriptDialog(kCentred, {Press(IDOK)});
    ProgramDialogBox(kOwner, NULL, OwnerProc, 0);
    ExpectPlacedAt(c);
  }
};

TEST_F(CenterDialogTest, PlacesTheDialogInTheMiddleOfItsOwnerRoundingHalvesTowardZero)
{
  const CentringCase onTheDesktop[] = {
      // 1024 - 501 = 523, halved with the remainder dropped; 768 - 300 = 468.
      {"501 wide on a 1024 desktop", Rect(0, 0, 1024, 768), Rect(0, 0, 501, 300), 261, 234},
      // The dialog's own position does not count, only its size.
      {"dialog placed away from the origin", Rect(0, 0, 1024, 768), Rect(300, 200, 801, 501), 261, 233},
      // -5 / 2 is -2 toward zero, not -3; likewise -7 / 2 is -3.
      {"5 wider and 7 taller than the desktop", Rect(0, 0, 640, 480), Rect(0, 0, 645, 487), -2, -3},
      {"exactly the desktop's size", Rect(0, 0, 800, 600), Rect(0, 0, 800, 600), 0, 0},
  };
  // The second row has a negative difference and an offset owner: 100 - 105 = -5 gives -2, and 40
  // - 2 = 38; 50 - 57 = -7 gives -3, and 60 - 3 = 57. Rounding down would give 37 and 56 instead.
  const CentringCase overItsOwner[] = {
      // 300 - 101 = 199 -> 99; 300 - 51 = 249 -> 124; added to the owner's corner.
      {"owned, owner away from the origin", Rect(100, 200, 400, 500), Rect(0, 0, 101, 51), 199, 324},
      {"owned, 5 wider and 7 taller than its owner", Rect(40, 60, 140, 110), Rect(0, 0, 105, 57), 38, 57},
  };
  for (const CentringCase &c : onTheDesktop)
    ExpectCentredOnTheDesktop(c);
  for (const CentringCase &c : overItsOwner)
    ExpectCentredOverItsOwner(c);
}

// --- LevelDlgProc -------------------------------------------------------------

struct LevelCase {
  const char *szName;
  // Stored level before the dialog opens: 2 is single, 1 is network, 0 is insecure.
  int nStatus;
  Script actions;
  // The complete list of checked buttons, so an extra checked button fails as well; empty means
  // none may be checked.
  std::vector<int> checkedAtInit;
  // The new level, or -1 when the dialog was cancelled or the level stays as it was.
  INT_PTR nResult;
};

class LevelDialogTest : public VelmoraTest {
 protected:
  // Hands back the dialog's record, null if it never opened, and its result through pnResult. The
  // status is set first because the dialog picks the checked button from it while opening.
  const FakeDialogRecord *RunLevelDialog(int nStatus, const Script &actions, INT_PTR *pnResult)
  {
    g_nStatus = nStatus;
    FakeScriptDialog(IDD_LEVEL, actions);
    *pnResult = ProgramDialogBox(IDD_LEVEL, NULL, ObservedLevelDlgProc, 0);
    return FindDialog(IDD_LEVEL);
  }

  void ExpectLevelRun(const LevelCase &c)
  {
    SCOPED_TRACE(c.szName);
    FreshMachine();
    // Outside the -1 to 2 that the cases expect, so it cannot pass for a real result.
    INT_PTR nResult = -42;
    const FakeDialogRecord *pDlg = RunLevelDialog(c.nStatus, c.actions, &nResult);
    ASSERT_NE(nullptr, pDlg) << "the level dialog did not open";
    EXPECT_EQ(c.checkedAtInit, pDlg->checkedAtInit) << "buttons checked when the dialog opened";
    EXPECT_TRUE(pDlg->bEnded);
    EXPECT_EQ(c.nResult, nResult) << "dialog result";
    EXPECT_TRUE(FakeMessageBoxes().empty());
    ExpectNothingHeld();
  }
};

TEST_F(LevelDialogTest, OpensWithTheStoredLevelCheckedAndEndsWithTheNewlyChosenLevelOrMinusOne)
{
  // The result compares the final choice with the stored level, not whether a button was touched:
  // from status 1, single and then network ends at 1 again and yields -1. From status -1, insecure
  // yields 0, because 0 differs from what was stored.
  const LevelCase cases[] = {
      {"status 2, OK unchanged", 2, {Press(IDOK)}, {IDC_SINGLE}, -1},
      {"status 1, OK unchanged", 1, {Press(IDOK)}, {IDC_NETWORK}, -1},
      {"status 0, OK unchanged", 0, {Press(IDOK)}, {IDC_INSECURE}, -1},
      {"status 0, single chosen", 0, {Radio(IDC_SINGLE), Press(IDOK)}, {IDC_INSECURE}, 2},
      {"status 0, network chosen", 0, {Radio(IDC_NETWORK), Press(IDOK)}, {IDC_INSECURE}, 1},
      {"status 2, network chosen", 2, {Radio(IDC_NETWORK), Press(IDOK)}, {IDC_SINGLE}, 1},
      {"status 2, insecure chosen (a restore follows)", 2, {Radio(IDC_INSECURE), Press(IDOK)}, {IDC_SINGLE}, 0},
      {"status 1, single chosen", 1, {Radio(IDC_SINGLE), Press(IDOK)}, {IDC_NETWORK}, 2},
      {"status 1, away and back to network", 1, {Radio(IDC_SINGLE), Radio(IDC_NETWORK), Press(IDOK)},
       {IDC_NETWORK}, -1},
      {"status 2, stored level chosen again", 2, {Radio(IDC_SINGLE), Press(IDOK)}, {IDC_SINGLE}, -1},
      {"status 0, cancelled at once", 0, {Press(IDCANCEL)}, {IDC_INSECURE}, -1},
      {"status 0, single chosen then cancelled", 0, {Radio(IDC_SINGLE), Press(IDCANCEL)}, {IDC_INSECURE}, -1},
      {"status 2, insecure chosen then cancelled", 2, {Radio(IDC_INSECURE), Press(IDCANCEL)}, {IDC_SINGLE}, -1},
      // A negative status checks none of the three.
      {"status -1, OK without a choice", -1, {Press(IDOK)}, {}, -1},
      {"status -1, insecure chosen", -1, {Radio(IDC_INSECURE), Press(IDOK)}, {}, 0},
      {"status -1, single chosen", -1, {Radio(IDC_SINGLE), Press(IDOK)}, {}, 2},
      {"status -5, network chosen", -5, {Radio(IDC_NETWORK), Press(IDOK)}, {}, 1},
      {"status -1, cancelled", -1, {Press(IDCANCEL)}, {}, -1},
  };
  for (const LevelCase &c : cases)
    ExpectLevelRun(c);
}

TEST_F(LevelDialogTest, TakesTheCaptionAsTitleAndCentresOnTheDesktop)
{
  strcpy(g_szCaption, "Titelprobe");
  FakeSetDesktopRect(Rect(0, 0, 1024, 768));
  FakeSetDialogRect(Rect(0, 0, 501, 300));
  INT_PTR nResult = -42;
  const FakeDialogRecord *pDlg = RunLevelDialog(0, {Press(IDCANCEL)}, &nResult);
  ASSERT_NE(nullptr, pDlg);
  EXPECT_EQ("Titelprobe", pDlg->strTitle);
  EXPECT_EQ(261, pDlg->xPos);
  EXPECT_EQ(234, pDlg->yPos);
  // Without an owner the desktop is the area to centre in, which gives 523 / 2 = 261 and 468 / 2 =
  // 234 above.
  EXPECT_EQ(NULL, pDlg->hOwner);
}

TEST_F(LevelDialogTest, InfoAndSecurityBoxesOpenAnyNumberOfTimesOwnedByTheDialogWhichStaysOpen)
{
  INT_PTR nResult = -42;
  const FakeDialogRecord *pDlg = RunLevelDialog(
      0,
      {Press(IDC_INFO), Press(IDC_SECURITY), Press(IDC_INFO), Radio(IDC_NETWORK), Press(IDC_SECURITY),
       Press(IDC_SECURITY), Press(IDOK)},
      &nResult);
  ASSERT_NE(nullptr, pDlg);
  // The choice made between the boxes still counts: the dialog never closed.
  EXPECT_EQ(1, nResult);

  const char *const expectedTexts[] = {"Info-Text", "Sicherheits-Text", "Info-Text", "Sicherheits-Text",
                                       "Sicherheits-Text"};
  const std::vector<FakeMessageBox> &boxes = FakeMessageBoxes();
  // Must stop the test on a wrong count, since the loop indexes the five expected texts by box
  // number.
  ASSERT_EQ(5u, boxes.size());
  for (size_t i = 0; i < boxes.size(); i++) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_EQ(expectedTexts[i], boxes[i].strText);
    EXPECT_EQ("Velmora", boxes[i].strCaption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONINFORMATION), boxes[i].uType);
    // Checked separately because the comparison below would also hold if both handles were null.
    EXPECT_NE(nullptr, boxes[i].hOwner);
    EXPECT_EQ(s_hLevelDlg, boxes[i].hOwner) << "the box must be owned by the level dialog";
  }
}

TEST_F(LevelDialogTest, InfoTextsComeFromTheStringTableWhenTheDialogOpens)
{
  // The buffers hold stale text from an earlier opening; the dialog reloads.
  strcpy(g_szInfoText, "alt");
  strcpy(g_szSecurityText, "alt");
  FakeSetString(IDS_INFO, "Neue Info");
  FakeSetString(IDS_SECURITY, "Neuer Rat");
  INT_PTR nResult = -42;
  // Security is pressed before info, so two swapped texts would show up in the order of the boxes.
  RunLevelDialog(2, {Press(IDC_SECURITY), Press(IDC_INFO), Press(IDCANCEL)}, &nResult);
  EXPECT_EQ(-1, nResult);
  const std::vector<FakeMessageBox> &boxes = FakeMessageBoxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ("Neuer Rat", boxes[0].strText);
  EXPECT_EQ("Neue Info", boxes[1].strText);
}

// --- RebootDlgProc ------------------------------------------------------------

TEST_F(VelmoraTest, RebootDialogEndsWithTheButtonPressedUnderTheCaptionAndIgnoresOtherCommands)
{
  struct Case {
    const char *szName;
    Script actions;
    // The identifier of the button that closed the dialog, not a level as in the level dialog.
    INT_PTR nResult;
  } const cases[] = {
      {"Jetzt neu starten", {Press(IDOK)}, IDOK},
      {"Spaeter neu starten, Esc or the close box", {Press(IDCANCEL)}, IDCANCEL},
      {"a stray command first", {Press(IDC_INFO), Press(IDCANCEL)}, IDCANCEL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.szName);
    FakeReset();
    strcpy(g_szCaption, "Neustart-Probe");
    FakeSetDesktopRect(Rect(0, 0, 1024, 768));
    // One pixel taller than in the level dialog's test: 768 - 301 = 467, halved to 233.
    FakeSetDialogRect(Rect(0, 0, 501, 301));
    FakeScriptDialog(IDD_REBOOT, c.actions);
    INT_PTR nResult = ProgramDialogBox(IDD_REBOOT, NULL, RebootDlgProc, 0);
    EXPECT_EQ(c.nResult, nResult);
    const FakeDialogRecord *pDlg = FindDialog(IDD_REBOOT);
    ASSERT_NE(nullptr, pDlg);
    EXPECT_TRUE(pDlg->bEnded);
    EXPECT_EQ("Neustart-Probe", pDlg->strTitle);
    EXPECT_EQ(261, pDlg->xPos);
    EXPECT_EQ(233, pDlg->yPos);
    // Matters for the stray IDC_INFO: in the level dialog that command opens a box, here it must
    // do nothing.
    EXPECT_TRUE(FakeMessageBoxes().empty());
    ExpectNothingHeld();
  }
}
