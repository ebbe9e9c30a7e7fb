// Resource numbers shared by velmora.rc and the code.
#pragma once

// The program's version as the code shows it, from project(VERSION) through
// the header CMake writes; the version resource takes the same numbers.
#include "velmora_version.h"
#define VELMORA_VERSION VELMORA_VERSION_TEXT

// The event source's message table (messages.mc), one a language: 1, the
// only name FormatMessage and Event Viewer look a message table up by.
#define IDR_MESSAGES 1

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
#define IDS_RUN_NOTES 305
#define IDS_NOTE_VALUES_NOT_RESTORED 306
#define IDS_NOTE_KEYS_NOT_COPIED 307
#define IDS_NOTE_KEYS_NOT_DELETED 308
#define IDS_NOTE_LINKS_REMOVED 309
#define IDS_NOTE_LINKS_LEFT 310
#define IDS_STATUS_NOT_RECORDED 311
#define IDS_NAME_UNREADABLE 312
#define IDS_NOTE_LINK_NOT_FOLLOWED 313
#define IDS_NOTE_BUDGET_REACHED 314
#define IDS_ALREADY_RUNNING 315
#define IDS_NOTE_DEPTH_REACHED 316
#define IDS_NOTE_NAME_TOO_LONG 317
#define IDS_NOTE_UNREADABLE 318
#define IDS_NOTE_DENIED 319
#define IDS_NOTE_UNWRITABLE 320
#define IDS_NOTE_BAD_NAME 321
#define IDS_NOTE_OLD_COPY_KEPT 322
#define IDS_NOTE_CHANGING 323
#define IDS_USAGE 401  // the command line; shown with the information icon
#define IDS_BAD_VERSION 501
#define IDS_MUTEX_FAILED 502
#define IDS_STORE_UNTRUSTED 503
#define IDS_TRUST_LINK 504
#define IDS_TRUST_PERMISSIONS 505
#define IDS_TRUST_OWNER 506
#define IDS_TRUST_UNREADABLE 507
#define IDS_STORE_REPAIR 508
#define IDS_TRUST_DENIED 509
#define IDS_STORE_UNREADABLE 510  // followed by the error's number
