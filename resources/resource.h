// Resource numbers shared by velmora.rc and the code.
#pragma once

// The program's version: the text the code and the version resource show.
// The version resource's FILEVERSION and PRODUCTVERSION numbers say the same.
#define VELMORA_VERSION "1.0.0.1"
#define VELMORA_VERSION_NUMBERS 1, 0, 0, 1

// Dialogs.
#define IDD_LEVEL 101
#define IDD_REBOOT 106

// Controls of IDD_LEVEL. The radio button of level L is 1003 - L.
#define IDC_SINGLE 1001
#define IDC_NETWORK 1002
#define IDC_INSECURE 1003
#define IDC_INFO 1004
#define IDC_SECURITY 1005

// Strings. Message numbers up to 500 are warnings, above 500 errors.
#define IDS_CAPTION 105
#define IDS_INFO 106
#define IDS_SECURITY 107
#define IDS_NO_ADMIN 301
#define IDS_RUN_INCOMPLETE 302
#define IDS_RUN_FAILED_SERVICES 303
#define IDS_RUN_RESTART_REST 304
#define IDS_USAGE 401  // the command line; shown with the information icon
#define IDS_BAD_VERSION 501
