// The names /summary tells apart (the computers of a shared log, the kept
// lists of their blocks) in a balanced tree: an AA tree, whose every search
// and insert compares at most 2 log2(N) + 1 names whatever the names are, so
// that no log can choose names that make the summary slow (Windows 2000
// offers no random key for a hash without more imports).
#pragma once

// The first NAME_KEY_CCH bytes of a name (ASCII case folded where the index
// says so), four to a word, the first the highest, NULs after the name: two
// keys compare as their names' first bytes do, so that a search compares
// words kept side by side and reads a name only where two keys agree.
#define NAME_KEY_CCH 16
struct NameKey {
  unsigned long adw[NAME_KEY_CCH / 4];
};

// One entry of the tree, its key beside its links: a step of a search reads
// one of these.
struct NameNode {
  NameKey key;
  int iLeft;  // -1: none
  int iRight;
  int nLevel;
};

// The names themselves live with the caller: the tree holds their numbers,
// 0 to cEntries - 1 in the order they came, and asks pfnNameOf for each.
struct NameIndex {
  NameNode *aNodes;  // cMax entries, the caller's
  int cMax;
  int cEntries;
  int iRoot;  // -1: empty
  const char *(*pfnNameOf)(int iEntry);
  int (*pfnCompare)(const char *szA, const char *szB);  // <0, 0, >0
  int bFoldCase;  // pfnCompare folds ASCII case: the keys are folded too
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

// Entries compared since the process started (keys, and names where the keys
// agree): a count of steps for tests and the benchmark.
extern unsigned long long g_cNameCompares;
