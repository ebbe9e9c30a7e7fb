// Call counting for the benchmark's counting pass: a module's import slots for
// one DLL are pointed at small stubs that add one to a counter per function
// name and jump on to the real function. Nothing of the logic changes; the
// timed runs happen before any slot is touched.
#pragma once

#include <windows.h>

// Points every named import of szDll in hImporter whose name starts with
// szPrefix ("" for all) at a counting stub. Returns the slots hooked; 0 when
// the module does not import that DLL. Counts are kept per function name,
// summed over all hooked modules.
int CountImports(HMODULE hImporter, const char *szDll, const char *szPrefix);

// Sets every counter to zero.
void ResetCallCounts(void);

// Adds one to szName's counter, for a call reached without an import slot
// (a function found with GetProcAddress).
void CountCall(const char *szName);

struct CallCount {
  const char *szName;
  unsigned long nCalls;
};

// The counters above zero, in the order the names were first hooked; at most
// cMax. Returns how many were written.
int GetCallCounts(CallCount *pCounts, int cMax);
