// What the host platform's files share: the call log with its faults, the
// last error and the handle numbering. Only platform/host includes this.
#pragma once

#include <string>
#include <vector>

#include "fake.h"

// Numbers every handle the fake gives out, of whatever kind, from one counter
// that FakeReset does not rewind: a handle from before a reset, or of another
// kind, never names a live object by accident.
uintptr_t FakeNextHandleValue();

// Logs one platform call, with the result ERROR_SUCCESS, and answers whether
// an injected fault strikes it; then *pdwError holds the error the call must
// fail with, having done nothing else, and is its result.
bool FakeEnterCall(const char *szCall, const std::string &strSubject, DWORD *pdwError);

// The number the next call's record gets, less one; and the result of the
// record so numbered, when the call made one.
size_t FakeCallLogSize();
// Notes what a call asked for (FakeAccessAsked).
void FakeNoteAccess(const char *szCall, const std::string &strSubject, DWORD dwAsked);
void FakeSetCallResult(size_t iCall, DWORD dwResult);

// A logged call with the whole of its body: keeps the body's answer as its
// result (a registry call, NtDeleteKey) ...
template <typename Body>
LONG FakeRegistryAnswer(Body body)
{
  const size_t iCall = FakeCallLogSize();
  const LONG lResult = body();
  FakeSetCallResult(iCall, (DWORD)lResult);
  return lResult;
}
// ... or, when failed(answer), the last error it left.
template <typename Failed, typename Body>
auto FakeAnswer(Failed failed, Body body) -> decltype(body())
{
  const size_t iCall = FakeCallLogSize();
  const auto answer = body();
  if (failed(answer))
    FakeSetCallResult(iCall, GetLastError());
  return answer;
}
// What failed is, for each kind of answer.
struct FakeFalse {
  bool operator()(BOOL bAnswer) const { return !bAnswer; }
};
struct FakeNull {
  template <typename T>
  bool operator()(T answer) const { return answer == NULL; }
};
struct FakeNotNull {
  template <typename T>
  bool operator()(T answer) const { return answer != NULL; }
};
struct FakeInvalidHandle {
  bool operator()(HANDLE hAnswer) const { return hAnswer == INVALID_HANDLE_VALUE; }
};
struct FakeUnknownFileType {
  bool operator()(DWORD dwAnswer) const { return dwAnswer == FILE_TYPE_UNKNOWN; }
};
// For the calls whose last error tells something when they succeed too.
struct FakeAlways {
  template <typename T>
  bool operator()(T) const { return true; }
};

// Case-insensitive comparisons as the registry and service manager make them:
// ASCII letters upper-cased, so '_' sorts after 'Z' as it does on Windows.
int FakeCompareNoCase(const std::string &a, const std::string &b);
bool FakeEqualNoCase(const std::string &a, const std::string &b);

// Each part returns to its state after FakeReset.
void FakeResetRegistry();
void FakeResetServices();
void FakeResetSystem();
void FakeResetWindowing();
void FakeResetResources();

// --- resources (fake_resources.cpp) ---------------------------------------
// The bytes of velmora.res, compiled from velmora.rc by the host build.
extern const unsigned char g_abProgramResources[];
extern const size_t g_cbProgramResources;
// Which dialog and language a template handed out by LockResource is; false
// for any other address.
bool FakeDialogOfTemplate(const void *pTemplate, int *pnTemplate, LANGID *pwLanguage);

// --- files and the process (fake_files.cpp, fake_process.cpp) ------------
// CloseHandle's part for file handles: true when hObject was an open file,
// which is closed now.
bool FakeCloseFile(HANDLE hObject);
void FakeResetFiles();
void FakeResetProcess();
void FakeResetSecurity();

// --- the console (fake_console.cpp) ----------------------------------------
void FakeResetConsole();
void FakeResetEvents();
// CONOUT$ (any case), which CreateFileW hands to FakeOpenConsole past its
// log record and faults: a handle, or INVALID_HANDLE_VALUE with the last
// error of a process without a console.
bool FakeIsConsoleName(const std::string &strPath);
HANDLE FakeOpenConsole(DWORD dwDesiredAccess, DWORD dwCreationDisposition);
// CloseHandle's part: true when hObject was an open CONOUT$, closed now.
bool FakeCloseConsole(HANDLE hObject);
// A handle of CONOUT$ or the console become the standard output.
bool FakeIsConsoleHandle(HANDLE hObject);
// The standard output once an attach made it the console's, else NULL.
HANDLE FakeStdConsole();
// WriteFile's part: bytes written to a console handle.
void FakeWriteConsoleBytes(const char *pch, DWORD cb);
// GetProcAddress's part for kernel32's AttachConsole.
bool FakeAttachConsoleExported();
FARPROC FakeAttachConsoleProc();

// --- setupapi (fake_setupapi.cpp) -------------------------------------------
void FakeResetSetupapi();
// The module LoadLibraryW hands out for setupapi.dll, and its INF calls by
// export name (NULL for a name it does not export), for GetProcAddress.
HMODULE FakeSetupapiModule();
FARPROC FakeSetupapiProc(const std::string &strName);

// --- security descriptors (fake_security.cpp) -------------------------------
// A descriptor as the layer keeps it for a key or a service; the calls hand it
// out in its self-relative binary form.
typedef std::vector<BYTE> FakeSid;  // the bytes of a SID
struct FakeAce {
  BYTE bType;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  BYTE bFlags;
  DWORD dwMask;
  FakeSid sid;
};
struct FakeSecurity {
  FakeSid owner;    // empty when there is none
  FakeSid group;    // empty when there is none
  bool bDacl;       // a DACL is present, possibly with no entries
  bool bNullDacl = false;  // present but NULL ("D:NO_ACCESS_CONTROL"): everyone may do everything
  WORD wDaclFlags;  // protected, auto-inherited, auto-inherit-required
  std::vector<FakeAce> aces;
};

// "S-1-5-32-544" or an SDDL alias ("BA"); false for anything else.
bool FakeParseSid(const std::string &strSid, FakeSid *pSid);
// SDDL text ("O:BAD:(A;CI;KA;;;SY)"); false for text this layer does not read
// (SACLs, object ACEs, unknown codes), leaving *pSecurity as it was.
bool FakeParseSddl(const std::string &strSddl, FakeSecurity *pSecurity);
// The parts named in siParts as SDDL, with aliases where SDDL has them.
std::string FakeFormatSddl(const FakeSecurity &security, SECURITY_INFORMATION siParts);
// Steering input: the text must parse, or the test has a typing error and stops.
FakeSecurity FakeRequireSddl(const std::string &strSddl);
// The parts named in siParts as a self-relative descriptor.
std::vector<BYTE> FakePackDescriptor(const FakeSecurity &security, SECURITY_INFORMATION siParts);
// Reads a self-relative descriptor the caller holds; false when it is not one
// (an absolute descriptor, a NULL DACL, a SACL entry or a malformed part).
bool FakeUnpackDescriptor(const void *pDescriptor, FakeSecurity *pSecurity);
// What a new key gets below a parent: the owner, and the parent's inheritable
// entries as Windows passes them to a container.
FakeSecurity FakeInheritSecurity(const FakeSecurity &parent, const FakeSid &owner);

// Windows' access check of a key for the token: the token user and the
// groups of a local administrator's token (Administrators, Everyone, Users,
// Authenticated Users, Interactive). dwDesired's generic rights are taken as
// key rights; the owner is granted READ_CONTROL and WRITE_DAC whatever the
// DACL says; no DACL or a NULL one grants everything; otherwise the entries
// in their order, inherit-only ones skipped, each deciding the rights no
// earlier entry decided. True with *pdwGranted every right asked for, or with
// MAXIMUM_ALLOWED every right granted (at least one); false when a right
// asked for is not granted.
bool FakeAccessCheck(const FakeSecurity &security, DWORD dwDesired, DWORD *pdwGranted);

// The system clock (fake_system.cpp) as GetSystemTimeAsFileTime reads it, at
// the start of its current step, in 100-ns units; Sleep moves it on.
uint64_t FakeSystemTimeNow();
FILETIME FakeFileTime(uint64_t ull100ns);
// Moves the clock one step on: after a change made by steering.
void FakeStepClockOn();

// The token user's SID (fake_system.cpp): the owner of keys created without one.
const FakeSid &FakeTokenUserSid();

// ntdll's NtDeleteKey (fake_registry.cpp), handed out by GetProcAddress.
NTSTATUS NTAPI FakeNtDeleteKey(HANDLE hKey);

// --- UTF-16 names (fake_state.cpp) ------------------------------------------
// The wide calls' strings are UTF-16 (WCHAR); the layer keeps names and paths,
// and logs them, in UTF-8. An unpaired surrogate is kept as its three bytes
// (read back as the same unit); NULL reads "".
std::string FakeNarrow(LPCWSTR pwsz);
std::string FakeNarrow(const std::u16string &wstr);
std::u16string FakeWiden(const std::string &str);
