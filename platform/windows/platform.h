#pragma once
// Windows build of the platform boundary: the real kernel32, user32 and advapi32.
#include <windows.h>
#include <sddl.h>
// The INF types only: setupapi.dll is loaded at run time (LoadLibraryW) and
// its functions found by GetProcAddress, never imported.
#include <setupapi.h>

// A literal of UTF-16 units; the host layer spells it u"x".
#define WIDE(s) L##s

// ntdll's status codes for NtDeleteKey, reached through GetProcAddress. The
// SDK keeps them in <ntstatus.h>, which clashes with <windows.h>; the type has
// the SDK's own guard so a later header that also defines it stays quiet.
#if !defined(_NTDEF_) && !defined(_NTSTATUS_PSDK)
#define _NTSTATUS_PSDK
typedef LONG NTSTATUS;
#endif
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)
#endif

// kernel32's AttachConsole is Windows XP's, and _WIN32_WINNT 0x0500 keeps its
// declaration out, so that nothing imports it: it is looked up. Its argument
// for the parent process is declared with it.
#ifndef ATTACH_PARENT_PROCESS
#define ATTACH_PARENT_PROCESS ((DWORD)-1)
#endif
#ifndef STATUS_KEY_DELETED
#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017CL)
#endif
