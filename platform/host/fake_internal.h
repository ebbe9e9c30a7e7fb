// What the host platform's files share: the call log with its faults, the
// last error and the handle numbering. Only platform/host includes this.
#pragma once

#include <string>

#include "fake.h"

// Numbers every handle the fake gives out, of whatever kind, from one counter
// that FakeReset does not rewind: a handle from before a reset, or of another
// kind, never names a live object by accident.
uintptr_t FakeNextHandleValue();

// Logs one platform call as "szCall szSubject" (or "szCall" for an empty
// subject) and answers whether an injected fault strikes it; then *pdwError
// holds the error the call must fail with, having done nothing else.
bool FakeEnterCall(const char *szCall, const std::string &szSubject, DWORD *pdwError);

// Case-insensitive comparisons as the registry and service manager make them:
// ASCII letters upper-cased, so '_' sorts after 'Z' as it does on Windows.
int FakeCompareNoCase(const std::string &a, const std::string &b);
bool FakeEqualNoCase(const std::string &a, const std::string &b);

// Each part returns to its state after FakeReset.
void FakeResetRegistry();
void FakeResetServices();
void FakeResetSystem();
void FakeResetWindowing();

// --- files and the process (fake_files.cpp, fake_process.cpp) ------------
// CloseHandle's part for file handles: true when hObject was an open file,
// which is closed now.
bool FakeCloseFile(HANDLE hObject);
void FakeResetFiles();
void FakeResetProcess();
