#!/usr/bin/env python3
"""Windows 2000 and XP can load velmora.exe: its PE headers and imports, read
with `objdump -p`, must name an i386 image for subsystem version 5.0 or lower
that imports only from kernel32, user32, advapi32 and msvcrt, and only
functions on the reviewed list below.

    pe_imports.py OBJDUMP velmora.exe

Each entry was reviewed as present in the named DLL of Windows 2000. A new
import fails this test until someone checks it and adds it here.
"""
import re
import subprocess
import sys

REVIEWED = {
    "advapi32.dll": {
        # The run's event to the Application log (advapi32 since NT 3.1).
        "RegisterEventSourceW", "ReportEventW", "DeregisterEventSource",
        "AdjustTokenPrivileges", "ChangeServiceConfigA", "CloseServiceHandle", "LockServiceDatabase",
        "LookupPrivilegeValueA", "OpenProcessToken", "OpenSCManagerA", "OpenServiceA", "QueryServiceConfigA",
        "RegCloseKey", "RegCreateKeyExW", "RegDeleteKeyW",
        # The store's security check (all in advapi32 of Windows 2000).
        "ConvertStringSecurityDescriptorToSecurityDescriptorA", "EqualSid", "GetAce", "GetSecurityDescriptorDacl",
        "GetSecurityDescriptorOwner", "GetTokenInformation", "RegGetKeySecurity",
        # The security template: each service's own descriptor as SDDL (Windows 2000 has both).
        "ConvertSecurityDescriptorToStringSecurityDescriptorA", "QueryServiceObjectSecurity", "RegEnumKeyExW", "RegEnumValueW", "RegOpenKeyExW",
        "RegQueryInfoKeyW", "RegQueryValueExW", "RegSetValueExW", "UnlockServiceDatabase",
        # "No restart mark" is no value at all (advapi32 since NT 3.1).
        "RegDeleteValueW",
        # /with:F is trusted as the store is: its descriptor through the open handle (NT 3.1).
        "GetKernelObjectSecurity",
    },
    "kernel32.dll": {
        # The sheet's list separator, and the exe's path the event source names (both since NT 3.1).
        "GetLocaleInfoW", "GetModuleFileNameW",
        # The program's own calls.
        "CloseHandle", "GetCurrentProcess", "GetLastError", "GetVersionExA",
        # One run at a time; the descriptor of a new store key; NtDeleteKey is
        # found at run time (GetModuleHandleA and GetProcAddress, below); a key
        # copy's data buffer (LocalAlloc, kernel32 since NT 3.1).
        "CreateMutexA", "SetLastError", "LocalAlloc", "LocalFree",
        # The security template is UTF-16LE; the program's own paths become
        # UTF-16 for the registry, and registry names ANSI for the boxes.
        "MultiByteToWideChar", "WideCharToMultiByte",
        # Dialogs and strings in the user interface language (GetUserDefaultUILanguage
        # is new in Windows 2000; the resource calls are older).
        "FindResourceExA", "GetUserDefaultUILanguage", "LoadResource", "LockResource", "SizeofResource",
        # The command line's report channel: the log file, the standard output, the first line
        # (the computer's name in UTF-16, escaped: in kernel32 since NT 3.1).
        "CreateFileA", "GetComputerNameW", "GetFileType", "GetLocalTime", "GetStdHandle", "GetTickCount",
        "WriteFile",
        # The command line and the paths in UTF-16; the template written beside F
        # and moved over it (all in kernel32 since NT 3.1, so in Windows 2000's).
        "GetCommandLineW", "CreateFileW", "GetFullPathNameW", "GetFileAttributesW", "GetTempFileNameW",
        "MoveFileExW", "DeleteFileW",
        # /summary reads a shared log in pieces up to its size (kernel32 since NT 3.1), and
        # skims it with SSE2 where Windows says the processor has it (since NT 4.0).
        "GetFileSize", "ReadFile", "IsProcessorFeaturePresent",
        # The console of the prompt, written in UTF-16 (both in kernel32 since NT 3.1).
        # AttachConsole is Windows XP's: it is looked up, never imported.
        "GetConsoleMode", "WriteConsoleW",
        # No two file switches name one file: a file's volume and index (kernel32 since
        # NT 3.1) and the long names of short ones (kernel32 since Windows 2000).
        "GetFileInformationByHandle", "GetLongPathNameW",
        # A key copied as one moment: the clock and its step, to tell a last-write
        # time from a write in the same step (both kernel32 since NT 3.5).
        "GetSystemTimeAdjustment", "GetSystemTimeAsFileTime",
        # setupapi.dll loaded at run time by its full path in the system folder (both since NT 3.1).
        "LoadLibraryW", "GetSystemDirectoryW",
        # The mingw-w64 start-up code and its thread-local and pseudo-relocation support.
        "DeleteCriticalSection", "EnterCriticalSection", "ExitProcess", "FreeLibrary", "GetModuleHandleA",
        "GetProcAddress", "GetStartupInfoA", "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryA",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
        "GetCommandLineA", "GetModuleFileNameA",
    },
    "msvcrt.dll": {
        # The program's own string functions.
        "memcpy", "memset", "strlen", "strncat", "strncpy", "strncmp", "strrchr",
        # /summary: its lines, and its computers sorted (C89, in msvcrt.dll of Windows 2000).
        "memchr", "memcmp", "qsort", "strcmp",
        # The mingw-w64 start-up code (msvcrt.dll of Windows 2000 has all of these).
        "__getmainargs", "__initenv", "__p__acmdln", "__p__commode", "__p__fmode", "__set_app_type",
        "__setusermatherr", "_amsg_exit", "_cexit", "_initterm", "_iob", "_onexit", "abort", "calloc", "exit",
        "fprintf", "free", "fwrite", "malloc", "signal", "vfprintf", "_exit", "_XcptFilter",
        "_lock", "_unlock", "__dllonexit",
    },
    "user32.dll": {
        "CheckRadioButton", "CopyRect", "DialogBoxIndirectParamA", "EndDialog", "ExitWindowsEx", "GetDesktopWindow",
        "GetParent", "GetWindowRect", "IsDlgButtonChecked", "LoadCursorA", "MessageBoxA",
        "OffsetRect", "SetCursor", "SetWindowPos", "SetWindowTextA",
        # Two file switches' names compared with case ignored (user32 since NT 3.1).
        "CharUpperBuffW",
    },
}

# Functions found at run time with GetProcAddress, never imported: each
# reviewed as exported by that DLL of Windows 2000. A name of the form below in
# the executable's strings that is not on this list fails the test.
FOUND_AT_RUN_TIME = {
    "ntdll.dll": {"NtDeleteKey"},
    "setupapi.dll": {"SetupOpenInfFileW", "SetupFindFirstLineW", "SetupFindNextLine", "SetupGetStringFieldW",
                     "SetupGetIntField", "SetupCloseInfFile"},
}
RUN_TIME_NAME = re.compile(rb"\b(Setup[A-Z][A-Za-z]+|Nt[A-Z][A-Za-z]+Key)\b")


def run_time_problems(data):
    reviewed = set().union(*FOUND_AT_RUN_TIME.values())
    return ["finds %s at run time, which is not on the reviewed list" % name.decode()
            for name in sorted(set(RUN_TIME_NAME.findall(data))) if name.decode() not in reviewed]


# Present in Windows 2000, but they pick the resource language by the thread
# locale, not by the user interface language the program's texts follow.
BY_THREAD_LOCALE = {"LoadStringA", "DialogBoxParamA"}


def parse(text):
    """(machine, subsystem version, {dll: [functions]}) from objdump -p."""
    fmt = re.search(r"file format (\S+)", text)
    major = re.search(r"^MajorSubsystemVersion\s+(\d+)", text, re.M)
    minor = re.search(r"^MinorSubsystemVersion\s+(\d+)", text, re.M)
    imports, dll = {}, None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            imports.setdefault(dll, [])
            continue
        if dll is not None:
            # "	16314	 1080  ChangeServiceConfigA": address, hint, name (or an ordinal import).
            m = re.match(r"\s+[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
            if m:
                imports[dll].append(m.group(2))
            elif re.match(r"\s+[0-9a-f]+\s+<none>\s+([0-9a-f]+)", line):
                imports[dll].append("ordinal " + line.split()[-1])
            elif not line.strip() or line.strip().startswith("vma:"):
                continue
            elif not line.startswith((" ", "\t")):
                dll = None
    version = (int(major.group(1)), int(minor.group(1))) if major and minor else None
    return (fmt.group(1) if fmt else None), version, imports


def problems(text):
    machine, version, imports = parse(text)
    found = []
    if machine != "pei-i386":
        found.append("the image is %s, not pei-i386" % machine)
    if version is None:
        found.append("no subsystem version in the headers")
    elif version > (5, 0):
        found.append("subsystem version %d.%d is above 5.0; Windows 2000 refuses the image" % version)
    if not imports:
        found.append("no import table found")
    for dll, functions in sorted(imports.items()):
        if dll not in REVIEWED:
            found.append("imports from %s (%s)" % (dll, ", ".join(functions)))
            continue
        for fn in functions:
            if fn in BY_THREAD_LOCALE:
                found.append("imports %s!%s, which picks the language by the thread locale" % (dll, fn))
            elif fn not in REVIEWED[dll]:
                found.append("imports %s!%s, which is not on the reviewed list" % (dll, fn))
    return found


def self_check():
    """The parser must see what it is meant to reject, or this test could never fail."""
    sample = ("x.exe:     file format pei-x86-64\nMajorSubsystemVersion\t6\nMinorSubsystemVersion\t1\n"
              "\tDLL Name: KERNEL32.dll\n\tvma:  Hint/Ord Member-Name Bound-To\n\t1646e\t  136  CloseHandle\n"
              "\t1647c\t  277  GetTickCount64\n\n\tDLL Name: SHELL32.dll\n\t16500\t   12  ShellExecuteA\n"
              "\n\tDLL Name: USER32.dll\n\t16600\t  563  LoadStringA\n")
    got = problems(sample)
    expected = ["pei-x86-64", "6.1", "KERNEL32.dll!GetTickCount64".lower(), "shell32.dll", "thread locale"]
    missing = [e for e in expected if not any(e in p.lower() for p in got)]
    if missing or any("CloseHandle" in p for p in got):
        sys.exit("FAIL: the header and import parser is broken: %s" % got)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pe_imports.py OBJDUMP velmora.exe")
    self_check()
    done = subprocess.run([sys.argv[1], "-p", sys.argv[2]], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        sys.exit("FAIL: %s -p %s: %s" % (sys.argv[1], sys.argv[2], done.stderr))
    found = problems(done.stdout)
    machine, version, imports = parse(done.stdout)
    print("%s, subsystem %s, %d functions from %s" % (machine, version, sum(map(len, imports.values())),
                                                     ", ".join(sorted(imports))))
    with open(sys.argv[2], "rb") as exe:
        found += run_time_problems(exe.read())
    if run_time_problems(b"..SetupInstallFileW..") == []:
        sys.exit("FAIL: the run-time name check is broken")
    for p in found:
        print("FAIL: " + p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
