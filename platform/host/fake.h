// Steering of the host platform: what the tests set up, inject and read back.
// Everything here is host-only test support; the logic never includes it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform.h"

// LookupPrivilegeValueA's answer for a name it does not know.
#ifndef ERROR_NO_SUCH_PRIVILEGE
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#endif
// GetModuleHandleA's and GetProcAddress's answers for what is not there.
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

// Forgets every key, value, service, handle, fault, script and log; the
// registry then holds only the empty roots HKLM, HKCR and HKCU. The string
// table, message boxes, dialog records, rectangles, cursor, version and token
// return to their first state too (Windows XP workstation, both privileges,
// the user a local administrator), mutexes and LocalAlloc'd memory are gone.
void FakeReset();

// --- registry -------------------------------------------------------------
// Paths are "HKLM\\A\\B", "HKCR\\x" or "HKCU\\x"; names compare without
// regard to case. Steering names are counted and may hold a zero, as a
// registry name may; the calls name keys and values zero-ended, so they
// reach such a name only by enumeration, which hands it back whole. Subkeys enumerate in case-insensitive name order, values in
// the order they were first written (as the Windows registry does).
void FakeRegSetValue(const std::string &strKeyPath, const std::string &strName, DWORD dwType, const void *pvData,
                     DWORD cbData);  // creates the key path when missing
void FakeRegSetDword(const std::string &strKeyPath, const std::string &strName, DWORD dwValue);
void FakeRegSetString(const std::string &strKeyPath, const std::string &strName, const std::string &strValue);
void FakeRegCreateKey(const std::string &strKeyPath);
// Deletes one value; an absent key or value changes nothing.
void FakeRegDeleteValue(const std::string &strKeyPath, const std::string &strName);
bool FakeRegKeyExists(const std::string &strKeyPath);
bool FakeRegValueExists(const std::string &strKeyPath, const std::string &strName);
// The value's data, or false when the key or value is absent.
bool FakeRegGetValue(const std::string &strKeyPath, const std::string &strName, DWORD *pdwType,
                     std::vector<BYTE> *pData);
// DWORD data, or dwDefault when absent or not a 4-byte REG_DWORD.
DWORD FakeRegGetDword(const std::string &strKeyPath, const std::string &strName, DWORD dwDefault);
std::vector<std::string> FakeRegSubkeys(const std::string &strKeyPath);  // enumeration order
std::vector<std::string> FakeRegValueNames(const std::string &strKeyPath);
// Deletes the key with everything below it; an absent key or a root stays.
void FakeRegDeleteTree(const std::string &strKeyPath);
// Links: the key (made like FakeRegCreateKey, and without subkeys) becomes a
// link to a native path such as "\\Registry\\Machine\\Software\\Victim", held
// as its REG_LINK value SymbolicLinkValue in UTF-16LE without a terminating
// zero. Targets resolve below HKLM only ("\\Registry\\Machine" in any case);
// any other target, no such value, or more than 32 links in one walk fail.
// The steering functions here walk paths without following links and see a
// link key as a key; the registry calls follow links at every name, except
// the last name of RegOpenKeyExA with REG_OPTION_OPEN_LINK.
void FakeRegCreateLink(const std::string &strKeyPath, const std::string &strTargetNativePath);
bool FakeRegIsLink(const std::string &strKeyPath);
// RegCreateKeyExW honours REG_OPTION_OPEN_LINK (a link of the last name is
// opened itself, as Wine 8.0 does). With bIgnored it ignores the option, as
// Windows 2000 and XP may: a link of the last name is followed, its target
// made when missing (reported REG_CREATED_NEW_KEY) and handed back. FakeReset
// honours it again.
void FakeRegCreateIgnoresOpenLink(bool bIgnored);
// A link planted between an open and a create: when RegCreateKeyExW is next
// asked for strKeyPath, a link to strTargetNativePath is made there first
// (as FakeRegCreateLink does), then the call goes on. Once; FakeReset forgets it.
void FakeRegPlantLinkOnCreate(const std::string &strKeyPath, const std::string &strTargetNativePath);
// Another process at work between the emptying of a key and its delete: when
// a delete is next asked for the key at strKeyPath (NtDeleteKey by a handle
// to it, RegDeleteKeyA/W by a name that reaches it before links are
// followed), hook runs first, with steering calls of its own (rename the key
// away and plant a link at its name, add a subkey, delete it), then the call
// goes on: a delete by handle deletes the key of the handle, wherever it is
// now; one by name walks the name as it is now, through a link planted
// there. Once, after a fault aimed at the call has been passed by;
// FakeReset forgets it.
void FakeRegBeforeDelete(const std::string &strKeyPath, std::function<void()> hook);
// Renames the key at strKeyPath to strNewName below the same parent, as
// NtRenameKey does (Windows XP and later): handles to it, and to keys below
// it, stay open on it and name its new path from now on. The test stops on
// a root, a missing key or a name that is taken.
void FakeRegRenameKey(const std::string &strKeyPath, const std::string &strNewName);
// The wide value calls handle string data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) as NT does: RegQueryValueExW and RegEnumValueW put a zero
// unit after the data in the buffer when it has room for one (the size they
// report does not count it), and RegSetValueExW, given string data whose
// last unit is not zero and that is followed by a zero unit in the caller's
// buffer, stores that unit too (it reads the two bytes behind cbData).
// Security: every key has a descriptor (owner, DACL, a group if it was given
// one), here as SDDL. The roots have
//   O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)
// and a new key, by a registry call or by steering, is owned by the token user
// (FakeSetTokenUser) with its parent's inheritable entries (CI entries marked
// ID; NP ends the inheritance; OI-only entries pass through inherit-only;
// CREATOR OWNER and generic rights become the owner and key rights on the key,
// with an inherit-only copy for those below). RegCreateKeyExA gives a new key
// the caller's descriptor instead, filling in a missing owner or DACL so.
// FakeRegSetKeySecurity creates the key path when missing; the SDDL must be
// one this layer reads, or the test stops. The rights the calls check on their
// handle: RegGetKeySecurity READ_CONTROL (KEY_READ and KEY_WRITE carry it),
// RegSetKeySecurity WRITE_DAC for the DACL and WRITE_OWNER for the owner or
// group (KEY_ALL_ACCESS carries both; it replaces only the parts named),
// NtDeleteKey DELETE, QueryServiceObjectSecurity READ_CONTROL (any generic
// right carries it), GetTokenInformation TOKEN_QUERY. An open of an existing
// key (RegOpenKeyEx, RegCreateKeyEx of a key that is there) checks its DACL
// as Windows does, for the token user and the groups of an administrator's
// token (Administrators, Everyone, Users, Authenticated Users, Interactive):
// the owner always gets READ_CONTROL and WRITE_DAC, no DACL or a NULL one
// grants everything, else each entry in turn (inherit-only ones skipped)
// decides the rights no earlier one did; a right asked for and not granted
// answers ERROR_ACCESS_DENIED, MAXIMUM_ALLOWED gets what is granted. The
// creator of a new key gets what it asked for. No other call checks a DACL.
void FakeRegSetKeySecurity(const std::string &strKeyPath, const std::string &strSddl);
std::string FakeRegKeySecurity(const std::string &strKeyPath);  // "" for an absent key
// A readable dump of the subtree (one line per key and value, sorted), for
// comparing two trees: paths are given relative to strKeyPath. Keys depth first
// in enumeration order, each followed by its values sorted by name:
//   []
//   [] "Status" = REG_DWORD 0x00000002
//   [Backup\\Ole] "Text" = REG_SZ "one terminator, no control characters"
//   [Backup\\Ole] "Raw" = REG_BINARY hex:01,02,ff   (any other data, every byte)
// An absent key dumps as "".
std::string FakeRegDump(const std::string &strKeyPath);

// --- services -------------------------------------------------------------
// Installs (or reinstalls) a Win32 own-process service with a start type.
void FakeAddService(const std::string &strName, DWORD dwStartType);
void FakeRemoveService(const std::string &strName);
// The service's type as QueryServiceConfigA answers it (SERVICE_KERNEL_DRIVER,
// say); FakeAddService installs SERVICE_WIN32_OWN_PROCESS.
void FakeSetServiceType(const std::string &strName, DWORD dwServiceType);
DWORD FakeGetStartType(const std::string &strName);  // 0xFFFFFFFF when absent
// A service that stays installed but refuses every change with
// ERROR_SERVICE_MARKED_FOR_DELETE, as one deleted while another process holds it.
void FakeMarkServiceForDelete(const std::string &strName, bool bMarked);
// OpenServiceA answers ERROR_ACCESS_DENIED for this service.
void FakeDenyService(const std::string &strName, bool bDenied);
// OpenSCManagerA answers ERROR_ACCESS_DENIED.
void FakeDenyServiceManager(bool bDenied);
// QueryServiceObjectSecurity's descriptor; FakeAddService gives a service
//   O:SYG:SYD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)
//   (A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)
// Any SDDL this layer reads (see FakeRegSetKeySecurity), "D:NO_ACCESS_CONTROL"
// for a NULL DACL included.
void FakeSetServiceSecurity(const std::string &strName, const std::string &strSddl);
// How many ChangeServiceConfigA calls asked to change more than the start type
// (a field other than SERVICE_NO_CHANGE or NULL); only the start type changes.
int FakeChangesOfOtherFields();

// --- faults and the call log ----------------------------------------------
// Every platform call above the registry, service, token and version layer is
// one numbered record of the log: its name, its subject and its result. Here
// a record is written as its text (FakeCallText without the result):
// "RegOpenKeyExA HKLM\\Software\\X", "RegQueryValueExA HKLM\\Software\\X [Name]",
// "OpenServiceA DHCP", "ChangeServiceConfigA DHCP 3", "LockServiceDatabase",
// "UnlockServiceDatabase", "CloseServiceHandle DHCP" ... (call name, a blank,
// then the subject). Numbers count from 1 after FakeReset or FakeClearLog.
//   Registry subjects are the key's full path, existing keys in the case they
//   were created: "RegCloseKey HKLM\\Software\\X"; value calls add " [Name]"
//   ("[]" for the default value); RegEnumValueA and RegEnumKeyExA add " #3";
//   RegDeleteKeyA, RegOpenKeyExA and RegCreateKeyExA name the key below the handle.
//   Service subjects are the name as installed (as passed when absent);
//   ChangeServiceConfigA adds the start type in decimal; a manager handle is
//   "CloseServiceHandle SCManager". "OpenSCManagerA", "LockServiceDatabase",
//   "UnlockServiceDatabase", "OpenProcessToken" and "CloseHandle" have no subject;
//   "GetVersionExA 156" names the record size, "LookupPrivilegeValueA
//   SeShutdownPrivilege" and "AdjustTokenPrivileges SeShutdownPrivilege" the
//   privilege. A handle that is not open reads "<invalid handle>".
//   "NtDeleteKey", "RegGetKeySecurity" and "RegSetKeySecurity" name the key's
//   path like the other registry calls; an error injected into NtDeleteKey is
//   its NTSTATUS.
//   "QueryServiceObjectSecurity DHCP" names the service, "CreateMutexA NAME"
//   the mutex, "GetTokenInformation 1" the class, "GetModuleHandleA ntdll.dll"
//   and "GetProcAddress NtDeleteKey" what they look for, "GetAce 2" the index,
//   "ConvertStringSecurityDescriptorToSecurityDescriptorA O:BAD:" the text.
//   "LocalAlloc 32770" the bytes asked for.
//   GetSecurityDescriptorOwner, GetSecurityDescriptorDacl, EqualSid,
//   ConvertSecurityDescriptorToStringSecurityDescriptorA and LocalFree have no
//   subject.
//   Windowing calls are not logged and cannot be made to fail.
// The result is what a registry call returned, NtDeleteKey its NTSTATUS; for
// any other call ERROR_SUCCESS when it succeeded, else the last error it
// left. AdjustTokenPrivileges, CreateFileA, CreateMutexA and EqualSid leave
// an error that tells something when they succeed too (ERROR_NOT_ALL_ASSIGNED,
// ERROR_ALREADY_EXISTS, ERROR_SUCCESS for two SIDs that differ): their result
// is that last error always. The calls that cannot fail but by an injected
// fault (Sleep, GetTickCount, GetLocalTime, GetCommandLineW) have the
// fault's error, else ERROR_SUCCESS.
struct FakeCall {
  std::string strCall;
  std::string strSubject;  // "" for none
  DWORD dwResult;
  bool operator==(const FakeCall &other) const;
};
// "RegOpenKeyExA HKLM\\Software\\X -> 2", for failure messages.
std::string FakeCallText(const FakeCall &call);
std::ostream &operator<<(std::ostream &os, const FakeCall &call);
//
// Makes a call fail with dwError without any effect: every call (nTimes 0) or
// the next nTimes calls whose name equals strCall (or any name for "*") and whose
// subject contains strSubject without regard to case (any subject for "").
void FakeFailCall(const std::string &strCall, const std::string &strSubject, DWORD dwError, int nTimes = 0);
// Another process acting at a named call: when a call matching strCall and
// strSubject as FakeFailCall matches them is entered (logged, before a fault
// aimed at it strikes and before it does anything), action runs, for the
// next nTimes such calls (0: every one). The action changes the registry by
// steering, which logs nothing; it is dropped before it runs, so a call it
// makes does not start it again. FakeReset forgets every action.
void FakeOnCall(const std::string &strCall, const std::string &strSubject, std::function<void()> action,
                int nTimes = 1);
// Makes only the call numbered nCall fail with dwError.
void FakeFailNthCall(unsigned long nCall, DWORD dwError);
void FakeClearFaults();
// How many injected faults actually struck since FakeReset.
unsigned long FakeFaultsStruck();
void FakeClearLog();
const std::vector<FakeCall> &FakeCallLog();
// The records whose call name equals strCall, in order.
std::vector<FakeCall> FakeCallsNamed(const std::string &strCall);
// What the program asked for when it opened something, since FakeReset: the
// access of OpenSCManagerA, OpenServiceA, RegOpenKeyExA and RegOpenKeyExW
// (samDesired, the subject the key below the handle), the share mode of CreateFileW,
// by call and subject as the log names them, in order.
struct FakeAccess {
  std::string strCall;
  std::string strSubject;
  DWORD dwAsked;
};
const std::vector<FakeAccess> &FakeAccessAsked();

// Resources still held: key handles, service and manager handles, database
// locks, token and mutex handles, blocks from the SDDL conversions that
// LocalFree has not freed.
int FakeOpenKeyHandles();
int FakeOpenServiceHandles();
int FakeHeldLocks();
int FakeOpenTokenHandles();
int FakeOpenMutexHandles();
int FakeLocalAllocations();

// --- windowing, version, token --------------------------------------------
// --- resources and languages ----------------------------------------------
// After FakeReset the program's resources are those velmora.rc holds, in
// German (0x0407) and English (0x0409), and the user interface language and
// the thread locale are both 0x0407.
//
// String uID of wLanguage, given in code page 1252 (its block is made when
// the language has none); "" leaves it empty, which is how a resource file
// lacks a string.
void FakeSetString(UINT uID, const std::string &strText, LANGID wLanguage = 0x0407);
// Takes one resource out: wType 5 a dialog, 6 a block of sixteen strings
// (wName = uID / 16 + 1).
void FakeRemoveResource(WORD wType, WORD wName, LANGID wLanguage);
// An empty dialog template nTemplate of wLanguage, for a test's own dialogs.
void FakeAddDialog(int nTemplate, LANGID wLanguage = 0x0407);
// Every resource the table holds now, ordered by type, name and language:
// the dialogs (5), the blocks of sixteen strings (6) and the version (16).
struct FakeResourceId {
  WORD wType;
  WORD wName;
  LANGID wLanguage;
};
std::vector<FakeResourceId> FakeResourceIds();
// What GetUserDefaultUILanguage and GetThreadLocale answer. Under Wine both
// follow the Unix locale and always agree; on Windows 2000 and XP the thread
// locale is the regional setting and may differ from the UI language.
void FakeSetUiLanguage(LANGID wLanguage);
void FakeSetThreadLocale(LCID lcid);

// --- windowing ------------------------------------------------------------

struct FakeMessageBox {
  HWND hOwner;
  std::string strText;
  std::string strCaption;
  UINT uType;
};
// Answers of the next message boxes in turn; an empty queue answers IDOK for
// MB_OK boxes and IDNO for MB_YESNO boxes.
void FakeQueueMessageBoxAnswer(int nAnswer);
const std::vector<FakeMessageBox> &FakeMessageBoxes();

// What a person does in a dialog: check a radio button (its auto-radio
// behaviour unchecks the other buttons of each range the dialog named in
// CheckRadioButton that holds it, then the dialog gets WM_COMMAND), press a
// button (WM_COMMAND with its number), or close the box (IDCANCEL).
struct FakeDialogAction {
  enum Kind { CLICK_RADIO, PRESS } kind;
  int nControl;
};
// Scripts the next opening of dialog nTemplate: its procedure gets
// WM_INITDIALOG, then the actions in turn until it calls EndDialog. A dialog
// without a script fails to open, as does a template that is no dialog of the
// resource table: DialogBoxIndirectParamA returns -1.
void FakeScriptDialog(int nTemplate, const std::vector<FakeDialogAction> &actions);
struct FakeDialogRecord {
  int nTemplate;
  LANGID wLanguage;  // of the template it was opened from
  HWND hOwner;
  LPARAM lInit;
  std::string strTitle;            // the last SetWindowTextA
  std::vector<int> checkedAtInit;  // buttons checked when WM_INITDIALOG returned
  int xPos, yPos;                  // the last SetWindowPos, or -99999
  INT_PTR nResult;
  bool bEnded;
};
const std::vector<FakeDialogRecord> &FakeDialogs();
// Window rectangles for the next dialogs and for the desktop.
void FakeSetDesktopRect(const RECT &rc);
void FakeSetDialogRect(const RECT &rc);

HCURSOR FakeCurrentCursor();
HCURSOR FakeArrowCursor();      // the cursor current after FakeReset

struct FakeExitWindows {
  UINT uFlags;
  DWORD dwReason;
};
// The restarts Windows agreed to start, in order; a refused one is not among them.
const std::vector<FakeExitWindows> &FakeExitWindowsCalls();
// ExitWindowsEx fails with dwError from now on (0: it succeeds again), as
// Windows refuses a caller whose token lacks the shutdown privilege
// (ERROR_PRIVILEGE_NOT_HELD); FakeReset makes it succeed.
void FakeRefuseExitWindows(DWORD dwError);

// GetVersionExA: answers with the record for a call whose size field is
// 156 (extended) or 148 (basic); bFailExtended makes the 156-byte call fail.
void FakeSetVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwPlatformId, BYTE wProductType, bool bFailExtended = false,
                    bool bFailBasic = false);
// Token: OpenProcessToken fails when bOpenFails; AdjustTokenPrivileges leaves
// ERROR_NOT_ALL_ASSIGNED for privileges the token lacks. AdjustTokenPrivileges
// only enables or disables the privileges named: DisableAllPrivileges or a
// PreviousState answer ERROR_INVALID_PARAMETER.
void FakeSetToken(bool bOpenFails, bool bHasLoadDriver, bool bHasShutdown);
// GetTokenInformation(TokenUser)'s SID, "S-1-..." or an SDDL alias (the test
// stops on anything else); after FakeReset
// S-1-5-21-1004336348-1177238915-682003330-500. Only TokenUser is answered.
void FakeSetTokenUser(const std::string &strSid);
// Another process holds a mutex of this name open (bHeld) or no longer does:
// CreateMutexA of the name then leaves ERROR_ALREADY_EXISTS, as it does while
// a handle of this process to it is open. Names compare with case.
void FakeHoldNamedMutex(const std::string &strName, bool bHeld);
// Privileges enabled so far, by name.
std::vector<std::string> FakeEnabledPrivileges();
// Names passed to LookupPrivilegeValueA, in order.
std::vector<std::string> FakeLookedUpPrivileges();

// --- command line, files, standard output, clock and computer name ---------
// The calls of this section log as "GetCommandLineW", "GetStdHandle
// STD_OUTPUT_HANDLE", "GetFileType <stdout>", "CreateFileW C:\\v.log",
// "WriteFile C:\\v.log" (a file handle names the path it was opened with,
// the standard output "<stdout>", anything else "<invalid handle>"),
// "GetFullPathNameW v.log", "GetFileAttributesW C:\\x", "GetTempFileNameW
// C:\\out\\" (the folder), "MoveFileExW C:\\out\\vel1.TMP > C:\\out\\t.inf",
// "DeleteFileW C:\\out\\vel1.TMP", "Sleep 250", "GetTickCount",
// "GetComputerNameW" and "GetLocalTime"; paths are UTF-8 in the log and in
// steering. CloseHandle closes file handles too. Sleep, GetTickCount,
// GetCommandLineW and GetLocalTime cannot fail: a fault aimed at them strikes
// (and counts) but changes nothing.
//
// FakeReset: the command line "velmora.exe", no standard output, no files, no
// refusals, the current folder C:\\, the tick count at 1000000, the computer
// "WS01", local time 2026-12-22 16:53:03.

// The command line GetCommandLineW answers: "velmora.exe" and the arguments,
// each quoted when it needs it so that msvcrt's rules split it back as given
// (UTF-8 here; a byte that is no UTF-8 stands for the Latin-1 character).
void FakeSetArguments(const std::vector<std::string> &args);
// The command line as it stands, quotes and all (UTF-8).
void FakeSetCommandLine(const std::string &strLine);

// Standard output of kind dwFileType (FILE_TYPE_DISK, _CHAR or _PIPE, or
// FILE_TYPE_UNKNOWN for a handle that is no file): GetStdHandle hands out a
// handle for it and WriteFile to it is kept in FakeStdOutText().
void FakeSetStdOutput(DWORD dwFileType);
// No standard output: GetStdHandle answers NULL (a program started from
// Explorer), or INVALID_HANDLE_VALUE with bInvalid.
void FakeSetNoStdOutput(bool bInvalid = false);
std::string FakeStdOutText();
// Forgets what the standard output got so far, for the next run's text alone.
void FakeClearStdOutText();

// Files, by path without regard to ASCII case. CreateFileA and CreateFileW
// (the same files) model OPEN_ALWAYS, CREATE_ALWAYS and OPEN_EXISTING (a
// missing file: ERROR_FILE_NOT_FOUND; other dispositions answer
// ERROR_INVALID_PARAMETER); a handle with
// FILE_APPEND_DATA but not FILE_WRITE_DATA writes at the end, one with
// FILE_WRITE_DATA (GENERIC_WRITE) from its position, which starts at 0. Every
// folder a path names exists; opening one declared by FakeSetFolder answers
// ERROR_ACCESS_DENIED, as Windows does without backup semantics.
// GetFileType of a file handle answers FILE_TYPE_DISK, and FILE_TYPE_PIPE for
// a path \\server\pipe\name, a named pipe reached by its server's name.
// GetFullPathNameW follows Windows 2000 and XP: '/' is '\\', "." and ".."
// are resolved, trailing dots and blanks of the last name go; a name NUL,
// AUX, CON, PRN, COM1-9 or LPT1-9 (any case, blanks and any extension after
// it, in any folder) becomes \\.\NAME; \\?\ paths come back as given,
// \\.\ ones resolved after the prefix; relative paths are taken from the
// current folder, "D:x" from D's root when D is not its drive.
void FakeSetFile(const std::string &strPath, const std::string &strContents);
// The file's contents, or false when there is no such file.
bool FakeGetFile(const std::string &strPath, std::string *pContents);
// The files there are, as their paths were first given, sorted by key.
std::vector<std::string> FakeFiles();
// CreateFileA/W of strPath, and MoveFileExW onto it, fail with dwError (and
// GetTempFileNameW in it, for a folder), for the next dwForMs of fake time
// (the tick count) or, with INFINITE, until FakeReset.
void FakeRefuseFile(const std::string &strPath, DWORD dwError, DWORD dwForMs = INFINITE);
// strPath is a folder (GetFileAttributesW answers FILE_ATTRIBUTE_DIRECTORY).
void FakeSetFolder(const std::string &strPath);
// strPath opens as a character device: GetFileType of its handles answers
// FILE_TYPE_CHAR (a name that reaches a device without looking like one).
void FakeSetCharDevice(const std::string &strPath);
// strPath is a read-only file (made empty when missing): GetFileAttributesW
// adds FILE_ATTRIBUTE_READONLY, and MoveFileExW onto it fails with
// ERROR_ACCESS_DENIED, as on Windows (Wine replaces it).
void FakeSetReadOnly(const std::string &strPath);
// The folder relative paths start from, "C:\\" after FakeReset.
void FakeSetCurrentFolder(const std::string &strPath);
// The file (made empty when missing) never grows beyond cbMax bytes: a write
// past it writes what fits and reports that count, as on a full disk.
void FakeLimitFile(const std::string &strPath, size_t cbMax);
// strSecond is another name of the file strPath (made empty when missing): a
// hard link, or a share's path of a local file. Opens, attributes and
// GetFileInformationByHandle of either reach the one file.
void FakeSetSecondName(const std::string &strSecond, const std::string &strPath);
// The last name of the full path strShortPath ("C:\\PROTOK~1", its folders
// spelled long) is the short name of strLongName ("Protokolle") there: opens,
// attributes and GetLongPathNameW of any path through it reach the long one. GetLongPathNameW fails with ERROR_FILE_NOT_FOUND for
// a path that names no file and no folder (every folder of a file exists).
void FakeSetShortName(const std::string &strShortPath, const std::string &strLongName);
// GetFileInformationByHandle of the file strPath answers file index 0, as
// file systems without one do (a FAT volume on some redirectors); every other
// file has its own non-zero index, kept across moves, and the volume serial of
// its drive or share.
void FakeSetNoFileIndex(const std::string &strPath);
int FakeOpenFileHandles();
// The descriptor GetKernelObjectSecurity reads for a handle of the file, as
// SDDL this layer reads (FakeRegSetKeySecurity). A file without one reads
//   O:BAG:SYD:(A;;0x1f01ff;;;BA)(A;;0x1f01ff;;;SY)(A;;0x1200a9;;;BU)
// as a file in a folder of the administrators has it on Windows.
void FakeSetFileSecurity(const std::string &strPath, const std::string &strSddl);
// setupapi.dll, as LoadLibraryW finds it by the full path in the folder
// GetSystemDirectoryW answers ("C:\\WINDOWS\\system32"): the INF calls read
// the fake's files with a small parser of this layer's own (fake_setupapi.cpp).
// Each logs as "LoadLibraryW PATH", "SetupOpenInfFileW PATH",
// "SetupFindFirstLineW SECTION", "SetupFindNextLine", "SetupGetStringFieldW N",
// "SetupGetFieldCount" (the contract table's: the program reads fields by
// their number), "SetupGetIntField N", "SetupCloseInfFile", "FreeLibrary setupapi.dll".
// Open INF handles and loaded modules still held:
int FakeOpenInfHandles();
int FakeLoadedModules();
// After the first ReadFile of strPath that returns bytes, strMore is appended
// to the file: another computer writing to a shared log while it is read.
void FakeGrowFileOnRead(const std::string &strPath, const std::string &strMore);
// The calls log "ReadFile PATH" and "GetFileSize PATH".

// The system clock of GetSystemTimeAsFileTime moves in steps of 15.6 ms
// (GetSystemTimeAdjustment's increment, 156,000 units of 100 ns): every call
// within one step answers the same time. It moves only with Sleep (by the
// milliseconds slept) and here; FakeReset sets it to 2026-12-22 15:53:03 UTC.
// Every change of a key's values or of its own subkey list, by a call or by
// steering, stamps that key's last-write time (RegQueryInfoKeyW's, and
// RegEnumKeyExW's of a subkey) with the clock as the call reads it; a
// key's time does not change when a key below its subkeys does. A change
// made by steering stands for one made a while before the program looks:
// the clock moves one step on after it (a call's change leaves the clock).
void FakeAdvanceSystemTime(uint64_t ull100ns);
// The key's last-write time in 100-ns units; 0 for an absent key.
uint64_t FakeRegLastWriteTime(const std::string &strKeyPath);
// The clock: GetTickCount's value; Sleep advances it and never sleeps.
void FakeSetTickCount(DWORD dwTickCount);
DWORD FakeTickCount();
void FakeSetComputerName(const std::string &strName);
void FakeSetLocalTime(const SYSTEMTIME &st);
// What GetVersionExA reports as service pack: wServicePackMajor of the
// extended record and szCSDVersion of both.
void FakeSetServicePack(WORD wMajor, const std::string &strCSDVersion);
// What IsProcessorFeaturePresent (logged as "IsProcessorFeaturePresent 10")
// answers for PF_XMMI64_INSTRUCTIONS_AVAILABLE, SSE2; true after FakeReset.
// Every other feature is absent.
void FakeSetSse2(bool bPresent);

// --- the console ------------------------------------------------------------
// velmora.exe is a GUI program and starts without a console. AttachConsole
// (reached through GetModuleHandleA("kernel32.dll") and GetProcAddress, and
// logged "AttachConsole ATTACH_PARENT_PROCESS") attaches it to its parent's
// console when the parent has one (bParentHasOne: started from cmd), else
// fails with ERROR_INVALID_HANDLE (started from Explorer); a second attach
// fails with ERROR_ACCESS_DENIED. Without bAttachExported kernel32 lacks it,
// as on Windows 2000: GetProcAddress answers ERROR_PROC_NOT_FOUND. With
// bStdOutputFollows an attach makes the console the standard output where
// there was none (GetStdHandle then answers a console handle of type
// FILE_TYPE_CHAR), as Wine 8.0 does. CreateFileW "CONOUT$" (OPEN_EXISTING)
// opens the console once attached, else fails with ERROR_INVALID_HANDLE;
// GetConsoleMode (GENERIC_READ) and WriteConsoleW (GENERIC_WRITE) work on
// console handles only, and are logged "GetConsoleMode CONOUT$",
// "WriteConsoleW CONOUT$" ("<not a console>" for another handle); WriteFile
// to a console handle keeps its bytes apart. FakeReset: no parent console,
// AttachConsole exported, the standard output follows.
void FakeSetParentConsole(bool bParentHasOne, bool bAttachExported = true, bool bStdOutputFollows = true);
bool FakeAttachedToConsole();
// What WriteConsoleW wrote (UTF-8), and what WriteFile wrote to a console handle.
std::string FakeConsoleText();
std::string FakeConsoleBytes();
int FakeOpenConsoleHandles();

// --- the event log, the locale and the module (fake_events.cpp) -----------------
// One ReportEventW as the fake kept it: the source it was registered under,
// its type, ID, strings (UTF-8) and data.
struct FakeEvent {
  std::string strSource;
  WORD wType;
  DWORD dwEventId;
  std::vector<std::string> strings;
  std::string data;
};
const std::vector<FakeEvent> &FakeEvents();
// Event sources registered and not deregistered.
int FakeOpenEventSources();
// GetLocaleInfoW(LOCALE_SLIST): "," after FakeReset.
void FakeSetListSeparator(const std::string &strSeparator);
// GetModuleFileNameW: "C:\\Tools\\velmora.exe" after FakeReset.
void FakeSetModulePath(const std::string &strPath);

