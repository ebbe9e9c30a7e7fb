// The level dialog (IDD_LEVEL), the reboot dialog (IDD_REBOOT) and the
// centring both use.
#pragma once

#include "platform.h"

#define DIALOG_TEXT_SIZE 1024
extern char g_szInfoText[DIALOG_TEXT_SIZE];      // IDS_INFO, loaded when the level dialog opens
extern char g_szSecurityText[DIALOG_TEXT_SIZE];  // IDS_SECURITY, likewise

// Ends with the newly chosen level (0, 1 or 2), or -1 for Abbrechen, Esc, the
// close box and an OK that leaves g_nStatus unchanged.
INT_PTR CALLBACK LevelDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Ends with IDOK ("Jetzt neu starten") or IDCANCEL.
INT_PTR CALLBACK RebootDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Centres hDlg over its parent, or over the desktop when it has none; halves
// round toward zero.
void CenterDialog(HWND hDlg);
