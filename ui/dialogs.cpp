/*
 * Handles the messages of two modal dialogs and places each over its owner. Opening either one
 * sets the shared caption and centres the window; the level dialog also fills two global text
 * buffers, which its message boxes show later. On OK it compares the checked radio button with
 * g_nStatus but leaves that variable as it is, so the caller must act on the result.
 */
#include "dialogs.h"

#include "language.h"
#include "resource.h"
#include "values.h"

char g_szInfoText[DIALOG_TEXT_SIZE];
char g_szSecurityText[DIALOG_TEXT_SIZE];

void CenterDialog(HWND hDlg)
{
  HWND hOwner;
  RECT rcOwner;
  RECT rcDlg;
  RECT rc;

  hOwner = GetParent(hDlg);
  if (hOwner == NULL)
    hOwner = GetDesktopWindow();
  GetWindowRect(hOwner, &rcOwner);
  GetWindowRect(hDlg, &rcDlg);
  CopyRect(&rc, &rcOwner);

  OffsetRect(&rcDlg, -rcDlg.left, -rcDlg.top);
  OffsetRect(&rc, -rc.left, -rc.top);
  // Leaves the owner's size minus the dialog's in rc.right and rc.bottom. An owner 800 wide at x =
  // 100 and a dialog 300 wide give 500, so the left edge lands at 100 + 250 = 350. A dialog larger
  // than its owner gives negative values and sticks out on both sides.
  OffsetRect(&rc, -rcDlg.right, -rcDlg.bottom);

  SetWindowPos(hDlg, HWND_TOP, rcOwner.left + rc.right / 2, rcOwner.top + rc.bottom / 2, 0, 0, SWP_NOSIZE);
}

static INT_PTR ChosenLevel(HWND hDlg)
{
  // With no button checked this value survives, so OK then counts as no change and yields -1.
  int nLevel = g_nStatus;

  if (IsDlgButtonChecked(hDlg, IDC_SINGLE) == BST_CHECKED)
    nLevel = LEVEL_SINGLE;
  else if (IsDlgButtonChecked(hDlg, IDC_NETWORK) == BST_CHECKED)
    nLevel = LEVEL_NETWORK;
  else if (IsDlgButtonChecked(hDlg, IDC_INSECURE) == BST_CHECKED)
    nLevel = LEVEL_INSECURE;
  return nLevel == g_nStatus ? -1 : nLevel;
}

INT_PTR CALLBACK LevelDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
  (void)lParam;
  switch (uMsg) {
  case WM_INITDIALOG:
    LoadProgramString(IDS_INFO, g_szInfoText, DIALOG_TEXT_SIZE);
    LoadProgramString(IDS_SECURITY, g_szSecurityText, DIALOG_TEXT_SIZE);
    SetWindowTextA(hDlg, g_szCaption);
    CenterDialog(hDlg);
    // A negative status names a number above IDC_INSECURE: nothing is checked.
    // Unsigned arithmetic, so that even the lowest status wraps defined.
    CheckRadioButton(hDlg, IDC_SINGLE, IDC_INSECURE, (int)((unsigned)IDC_INSECURE - (unsigned)g_nStatus));
    return TRUE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
      EndDialog(hDlg, ChosenLevel(hDlg));
      return TRUE;
    case IDCANCEL:
      EndDialog(hDlg, -1);
      return TRUE;
    case IDC_INFO:
      MessageBoxA(hDlg, g_szInfoText, g_szCaption, MB_ICONINFORMATION);
      return TRUE;
    case IDC_SECURITY:
      MessageBoxA(hDlg, g_szSecurityText, g_szCaption, MB_ICONINFORMATION);
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK RebootDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
  (void)lParam;
  switch (uMsg) {
  case WM_INITDIALOG:
    SetWindowTextA(hDlg, g_szCaption);
    CenterDialog(hDlg);
    return TRUE;
  case WM_COMMAND:
    if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
      // The button's identifier doubles as the dialog's result; LOWORD drops the notification
      // code.
      EndDialog(hDlg, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}
