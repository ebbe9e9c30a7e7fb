// The names /summary tells apart (the computers of a shared log, the kept
// lists of their blocks) in a balanced tree: an AA tree, whose every search
// and insert compares at most 2 log2(N) + 1 names whatever the names are, so
// that no log can choose names that make the summary slow (Windows 2000
// offers no random key for a hash without more imports).
#pragma once

// The names themselves live with the caller: the tree holds their numbers,
// 0 to cEntries - 1 in the order they came, and asks pfnNameOf for each.
struct NameIndex {
  int *aiLeft;  // cMax entries each, the caller's
  int *aiRight;
  unsigned char *abLevel;
  int cMax;
  int cEntries;
  int iRoot;  // -1: empty
  const char *(*pfnNameOf)(int iEntry);
  int (*pfnCompare)(const char *szA, const char *szB);  // <0, 0, >0
};

// Empties *pIndex.
void ClearNames(NameIndex *pIndex);

// The number of szName: the entry comparing equal to it, or a new one
// (cEntries before the call, *pbNew set; the caller stores the name under
// that number before the next call). -1 when it is new and cMax entries are
// taken.
int FindOrAddName(NameIndex *pIndex, const char *szName, int *pbNew);

// The numbers of every entry in the order of pfnCompare into aiOrder
// (cEntries of them).
void ListNamesInOrder(const NameIndex *pIndex, int *aiOrder);

// Names compared since the process started: a count of steps for tests and
// the benchmark.
extern unsigned long long g_cNameCompares;
