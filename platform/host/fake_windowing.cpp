// Scripted windowing: message boxes answered from a queue,
// dialogs driven by scripted actions, rectangles, cursors and the reboot call.
// These calls are not in the call log: its numbering counts only the
// registry, service, token and version calls a fault can be aimed at.
#include <string.h>

#include <deque>
#include <map>
#include <set>

#include "fake_internal.h"

// Runs a program's message boxes and dialogs without a screen. Answers and scripts are queued
// first; MessageBoxA takes the next answer, and DialogBoxIndirectParamA takes the next script of
// its template and sends the dialog procedure one WM_COMMAND per action. While a dialog is open,
// its state sits in s_openDialogs under its handle, where the calls made by the procedure find it
// through FindDialog. What happened goes into records that outlast the dialog and are read back
// through the Fake accessors. All of this is static state shared between runs until
// FakeResetWindowing clears it.
#define ERROR_INVALID_WINDOW_HANDLE 1400UL
#define SWP_NOMOVE_FLAG 0x0002U
#define IDC_ARROW_ID 32512
#define DESKTOP_HWND ((HWND)(uintptr_t)0x00010010)
// Marks a dialog that was never moved, so that a real move to 0,0 can be told apart.
#define NO_POSITION (-99999)

// A range of radio buttons the dialog named in CheckRadioButton: clicking one
// unchecks the others, as the auto-radio buttons of one group do.
struct RadioGroup {
  int nFirst;
  int nLast;
};

struct Dialog {
  // An index and not a pointer, because a nested dialog appends to the vector and may move its
  // elements.
  size_t iRecord;  // its entry in s_dialogRecords
  RECT rc;
  // IDs of the checked buttons; an ID that is absent counts as unchecked.
  std::set<int> checked;
  std::vector<RadioGroup> radioGroups;
  bool bEnded;
  INT_PTR nResult;
};

static std::deque<int> s_answers;
static std::vector<FakeMessageBox> s_messageBoxes;
// Template number to its waiting scripts; each opening uses up one.
static std::map<int, std::deque<std::vector<FakeDialogAction>>> s_scripts;
static std::vector<FakeDialogRecord> s_dialogRecords;
static std::map<uintptr_t, Dialog> s_openDialogs;  // dialogs whose DialogBoxIndirectParamA has not returned
static RECT s_rcDesktop;
static RECT s_rcDialog;
static HCURSOR s_hCursor;
static std::vector<FakeExitWindows> s_exitCalls;
// The error ExitWindowsEx fails with; 0 lets the call succeed.
static DWORD s_dwExitRefusal;

// Cursors are only compared, never drawn: any distinct values will do.
static char s_arrowCursor;
static char s_waitCursor;

static void SetRectTo(RECT *pRect, LONG left, LONG top, LONG right, LONG bottom)
{
  pRect->left = left;
  pRect->top = top;
  pRect->right = right;
  pRect->bottom = bottom;
}

// Call this only with no dialog open: DialogBoxIndirectParamA relies on its entry in s_openDialogs
// until it returns.
void FakeResetWindowing()
{
  s_answers.clear();
  s_messageBoxes.clear();
  s_scripts.clear();
  s_dialogRecords.clear();
  s_openDialogs.clear();
  SetRectTo(&s_rcDesktop, 0, 0, 1024, 768);
  SetRectTo(&s_rcDialog, 0, 0, 400, 300);
  s_hCursor = FakeArrowCursor();
  s_exitCalls.clear();
  s_dwExitRefusal = 0;
}

// Gives the rectangles and the cursor their defaults before the first explicit reset. It must stay
// below the statics above, which are constructed in order of declaration.
static struct WindowingInit {
  WindowingInit() { FakeResetWindowing(); }
} s_windowingInit;

// Answers NULL for the desktop and for closed or unknown handles. The pointer holds only until the
// dialog's entry is erased.
static Dialog *FindDialog(HWND hWnd)
{
  std::map<uintptr_t, Dialog>::iterator it = s_openDialogs.find((uintptr_t)hWnd);
  return it != s_openDialogs.end() ? &it->second : NULL;
}

// --- message boxes --------------------------------------------

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
  FakeMessageBox box;
  int nAnswer;

  box.hOwner = hWnd;
  box.strText = lpText != NULL ? lpText : "";
  box.strCaption = lpCaption != NULL ? lpCaption : "";
  box.uType = uType;
  s_messageBoxes.push_back(box);
  // A queued answer is returned as it is, without checking that the box has such a button.
  if (!s_answers.empty()) {
    nAnswer = s_answers.front();
    s_answers.pop_front();
    return nAnswer;
  }
  // The low four bits select the buttons: MB_YESNO | MB_ICONWARNING is 0x34, which masks to 4 and
  // gives IDNO, while MB_OK | MB_ICONERROR masks to 0 and gives IDOK.
  return (uType & 0xF) == MB_YESNO ? IDNO : IDOK;
}

void FakeQueueMessageBoxAnswer(int nAnswer)
{
  s_answers.push_back(nAnswer);
}

const std::vector<FakeMessageBox> &FakeMessageBoxes()
{
  return s_messageBoxes;
}

// --- dialogs --------------------------------------------------------------

static void ClickRadio(Dialog *pDialog, int nId)
{
  size_t iGroup;
  int nOther;

  // With the group 10 to 12 and 10 checked, clicking 12 erases all three and the insert below puts
  // 12 back, so the insert has to come last. A button in no known group is checked without
  // unchecking others.
  for (iGroup = 0; iGroup < pDialog->radioGroups.size(); iGroup++) {
    const RadioGroup &group = pDialog->radioGroups[iGroup];
    if (nId < group.nFirst || nId > group.nLast)
      continue;
    for (nOther = group.nFirst; nOther <= group.nLast; nOther++)
      pDialog->checked.erase(nOther);
  }
  pDialog->checked.insert(nId);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
  int nTemplate = 0;
  LANGID wLanguage = 0;
  std::map<int, std::deque<std::vector<FakeDialogAction>>>::iterator itScript;
  std::vector<FakeDialogAction> actions;
  FakeDialogRecord record;
  Dialog dialog;
  uintptr_t nDlg;
  HWND hDlg;
  size_t iAction;
  int nId;
  INT_PTR nResult;
  std::set<int>::iterator itChecked;

  (void)hInstance;
  // Only a template of the resource table opens, and only when scripted.
  if (hDialogTemplate == NULL || !FakeDialogOfTemplate(hDialogTemplate, &nTemplate, &wLanguage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  itScript = s_scripts.find(nTemplate);
  if (lpDialogFunc == NULL || itScript == s_scripts.end() || itScript->second.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  // The script is copied and removed before any message is sent, so a nested dialog of the same
  // template takes the next one.
  actions = itScript->second.front();
  itScript->second.pop_front();

  record.nTemplate = nTemplate;
  record.wLanguage = wLanguage;
  record.hOwner = hWndParent;
  record.lInit = dwInitParam;
  record.xPos = NO_POSITION;
  record.yPos = NO_POSITION;
  record.nResult = -1;
  record.bEnded = false;
  s_dialogRecords.push_back(record);
  dialog.iRecord = s_dialogRecords.size() - 1;
  dialog.rc = s_rcDialog;
  dialog.bEnded = false;
  dialog.nResult = -1;
  nDlg = FakeNextHandleValue();
  hDlg = (HWND)nDlg;
  // The entry must exist before WM_INITDIALOG, since the procedure already uses the handle there.
  s_openDialogs[nDlg] = dialog;

  // The dialog's state is looked up again after every message: the procedure
  // may open other dialogs, which changes the containers underneath.
  lpDialogFunc(hDlg, WM_INITDIALOG, 0, dwInitParam);
  {
    // Captures the buttons checked by initialization alone, in ascending order, before an action
    // can change them.
    Dialog *pDialog = FindDialog(hDlg);
    for (itChecked = pDialog->checked.begin(); itChecked != pDialog->checked.end(); ++itChecked)
      s_dialogRecords[pDialog->iRecord].checkedAtInit.push_back(*itChecked);
  }
  // EndDialog stops the loop, even when called during WM_INITDIALOG; the remaining actions are
  // dropped.
  for (iAction = 0; iAction < actions.size() && !FindDialog(hDlg)->bEnded; iAction++) {
    nId = actions[iAction].nControl;
    // The button changes before the message goes out, so IsDlgButtonChecked shows the new choice
    // to the procedure.
    if (actions[iAction].kind == FakeDialogAction::CLICK_RADIO)
      ClickRadio(FindDialog(hDlg), nId);
    lpDialogFunc(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), 0);
  }

  {
    Dialog *pDialog = FindDialog(hDlg);
    FakeDialogRecord &done = s_dialogRecords[pDialog->iRecord];
    done.bEnded = pDialog->bEnded;
    // A script that runs out without EndDialog gives -1; bEnded tells this from a dialog ended
    // with -1.
    done.nResult = pDialog->bEnded ? pDialog->nResult : -1;
    nResult = done.nResult;
  }
  s_openDialogs.erase(nDlg);
  return nResult;
}

void FakeScriptDialog(int nTemplate, const std::vector<FakeDialogAction> &actions)
{
  s_scripts[nTemplate].push_back(actions);
}

const std::vector<FakeDialogRecord> &FakeDialogs()
{
  return s_dialogRecords;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult)
{
  Dialog *pDialog = FindDialog(hDlg);

  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // As on Windows, the dialog closes once the procedure has returned.
  pDialog->bEnded = true;
  // A second call before the dialog closes overwrites the first result.
  pDialog->nResult = nResult;
  s_dialogRecords[pDialog->iRecord].nResult = nResult;
  return TRUE;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
  Dialog *pDialog = FindDialog(hDlg);
  size_t iGroup;
  int nId;

  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Every button of the range is set, so a number outside it checks none.
  for (iGroup = 0; iGroup < pDialog->radioGroups.size(); iGroup++) {
    if (pDialog->radioGroups[iGroup].nFirst == nIDFirstButton && pDialog->radioGroups[iGroup].nLast == nIDLastButton)
      break;
  }
  // Each range is remembered once, so that later clicks in ClickRadio know which buttons exclude
  // each other.
  if (iGroup == pDialog->radioGroups.size())
    pDialog->radioGroups.push_back({nIDFirstButton, nIDLastButton});
  for (nId = nIDFirstButton; nId <= nIDLastButton; nId++) {
    if (nId == nIDCheckButton)
      pDialog->checked.insert(nId);
    else
      pDialog->checked.erase(nId);
  }
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
  Dialog *pDialog = FindDialog(hDlg);

  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return BST_UNCHECKED;
  }
  return pDialog->checked.count(nIDButton) ? BST_CHECKED : BST_UNCHECKED;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
  Dialog *pDialog = FindDialog(hWnd);

  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  s_dialogRecords[pDialog->iRecord].strTitle = lpString != NULL ? lpString : "";
  return TRUE;
}

HWND WINAPI GetParent(HWND hWnd)
{
  Dialog *pDialog = FindDialog(hWnd);

  if (pDialog == NULL) {
    // The desktop is a valid window without a parent, so its NULL comes with ERROR_SUCCESS.
    SetLastError(hWnd == DESKTOP_HWND ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
    return NULL;
  }
  // A dialog's owner is what GetParent answers; none for an owner-less one.
  return s_dialogRecords[pDialog->iRecord].hOwner;
}

HWND WINAPI GetDesktopWindow(void)
{
  return DESKTOP_HWND;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
  Dialog *pDialog = FindDialog(hWnd);

  if (lpRect == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The desktop has no entry in s_openDialogs, so it must be handled before the NULL check below.
  if (hWnd == DESKTOP_HWND) {
    *lpRect = s_rcDesktop;
    return TRUE;
  }
  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = pDialog->rc;
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
  Dialog *pDialog = FindDialog(hWnd);
  LONG cxNow;
  LONG cyNow;

  (void)hWndInsertAfter;
  if (pDialog == NULL) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The size is taken before the move so that moving keeps it: 0,0,400,300 moved to 100,50 becomes
  // 100,50,500,350.
  cxNow = pDialog->rc.right - pDialog->rc.left;
  cyNow = pDialog->rc.bottom - pDialog->rc.top;
  if (!(uFlags & SWP_NOMOVE_FLAG)) {
    SetRectTo(&pDialog->rc, X, Y, X + cxNow, Y + cyNow);
    s_dialogRecords[pDialog->iRecord].xPos = X;
    s_dialogRecords[pDialog->iRecord].yPos = Y;
  }
  // Resizing works from the position just set: cx 200 and cy 100 then give 100,50,300,150.
  if (!(uFlags & SWP_NOSIZE))
    SetRectTo(&pDialog->rc, pDialog->rc.left, pDialog->rc.top, pDialog->rc.left + cx, pDialog->rc.top + cy);
  return TRUE;
}

void FakeSetDesktopRect(const RECT &rc)
{
  s_rcDesktop = rc;
}

// Applies to dialogs opened afterwards; an open one keeps its own copy.
void FakeSetDialogRect(const RECT &rc)
{
  s_rcDialog = rc;
}

// --- rectangles -----------------------------------------------------------

BOOL WINAPI CopyRect(LPRECT lprcDst, const RECT *lprcSrc)
{
  if (lprcDst == NULL || lprcSrc == NULL)
    return FALSE;
  *lprcDst = *lprcSrc;
  return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy)
{
  if (lprc == NULL)
    return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

// --- cursors and the reboot -----------------------------------------------

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
  // The name carries an integer ID in the pointer and is never read as text.
  uintptr_t nId = (uintptr_t)lpCursorName;

  if (hInstance == NULL && nId == (uintptr_t)IDC_WAIT)
    return (HCURSOR)&s_waitCursor;
  if (hInstance == NULL && nId == IDC_ARROW_ID)
    return FakeArrowCursor();
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return NULL;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor)
{
  HCURSOR hPrevious = s_hCursor;

  s_hCursor = hCursor;
  return hPrevious;
}

HCURSOR FakeArrowCursor()
{
  return (HCURSOR)&s_arrowCursor;
}

HCURSOR FakeCurrentCursor()
{
  return s_hCursor;
}

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason)
{
  FakeExitWindows call;

  // A refused call leaves no record.
  if (s_dwExitRefusal != 0) {
    SetLastError(s_dwExitRefusal);
    return FALSE;
  }
  // Recorded, never performed.
  call.uFlags = uFlags;
  call.dwReason = dwReason;
  s_exitCalls.push_back(call);
  return TRUE;
}

// The refusal lasts for all later calls until 0 is set or the state is reset.
void FakeRefuseExitWindows(DWORD dwError)
{
  s_dwExitRefusal = dwError;
}

const std::vector<FakeExitWindows> &FakeExitWindowsCalls()
{
  return s_exitCalls;
}
