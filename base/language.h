// The language of the program's dialogs and strings, and the loading of both
// from the program's own resources in that language. Windows' own loaders,
// LoadStringA and DialogBoxParamA, pick the language by the thread locale,
// which on Windows 2000 and XP is the regional setting and need not be the
// language of the Windows the administrator reads; these pick by the user
// interface language.
#pragma once

#include "platform.h"

#define LANGUAGE_GERMAN 0x0407   // MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)
#define LANGUAGE_ENGLISH 0x0409  // MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)

// LANGUAGE_GERMAN when the primary language of GetUserDefaultUILanguage() is
// German (Germany, Switzerland, Austria, Luxembourg, ...), LANGUAGE_ENGLISH
// for every other language. Asked anew at each call; it cannot fail.
LANGID ChooseLanguage(void);

// Copies string uID of the chosen language into pszBuffer, converted to the
// ANSI code page; a string that language lacks (or holds empty) comes in
// German. Cut to cchBuffer - 1 bytes, always terminated; returns the number
// of bytes copied, or 0 with pszBuffer "" when neither language has the
// string (pszBuffer untouched when cchBuffer is 0 or less).
int LoadProgramString(UINT uID, LPSTR pszBuffer, int cchBuffer);

// Runs the modal dialog uTemplate of the chosen language (the German one when
// that language lacks it) with pfnProc, owned by hOwner; returns what
// DialogBoxIndirectParamA returns, or -1 when neither language has it.
INT_PTR ProgramDialogBox(UINT uTemplate, HWND hOwner, DLGPROC pfnProc, LPARAM lInit);
