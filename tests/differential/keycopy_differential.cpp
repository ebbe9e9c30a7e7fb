// Our key copy and tree delete against the platform's own: seeded random
// trees under HKCU are copied with CopyRegKey and with RegCopyTreeA into two
// destinations and compared value by value, through the wide calls so that
// the stored data itself is compared; then DeleteRegKeyTree must leave as
// little as RegDeleteTreeA does: nothing.
//
//   velmora_differential [TREES [FIRST_SEED]]
//
// Tree i is built from seed FIRST_SEED + i, so any failing tree can be built
// again alone: velmora_differential 1 SEED.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keycopy.h"
#include "platform.h"
#include "regprobe.h"

namespace {

typedef LONG(WINAPI *CopyTreeProc)(HKEY, LPCSTR, HKEY);
typedef LONG(WINAPI *DeleteTreeProc)(HKEY, LPCSTR);

const char kRoot[] = "Software\\VelmoraDifferential";
const DWORD kDefaultTrees = 200;
const DWORD kDefaultSeed = 20261222;
const int kMaxLevels = 6;
const size_t kMaxReported = 40;

// --- a small generator, the same on every platform -----------------------------

struct Random {
  unsigned long long state;
  DWORD Next()
  {
    state += 0x9E3779B97F4A7C15ull;
    unsigned long long z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (DWORD)((z ^ (z >> 31)) >> 16);
  }
  DWORD Below(DWORD n) { return n ? Next() % n : 0; }
  bool OneIn(DWORD n) { return Below(n) == 0; }
};

// Characters of names and string data: letters, digits, blanks, punctuation
// and the letters of code page 1252 (which the ANSI calls convert).
const char kAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,;:!()[]{}#+=~@$%&'"
    "\x80\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xC0\xC1\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD6\xD8\xDC\xDF\xE0\xE1\xE4\xE5"
    "\xE6\xE7\xE8\xE9\xEA\xF1\xF6\xF8\xFC\xFF";

char RandomChar(Random *pRandom)
{
  return kAlphabet[pRandom->Below(sizeof(kAlphabet) - 1)];
}

// A name unique among its siblings (the index leads it) of 1 to cchMax characters.
std::string RandomName(Random *pRandom, int iSibling, size_t cchMax)
{
  std::string szName = std::to_string(iSibling);
  size_t cch;
  switch (pRandom->Below(4)) {
  case 0:
    cch = 1 + pRandom->Below(200) + 56;  // long: up to 255
    break;
  default:
    cch = 1 + pRandom->Below(16);
  }
  if (cch > cchMax)
    cch = cchMax;
  szName += ' ';
  while (szName.size() < cch)
    szName += RandomChar(pRandom);
  if (szName.size() > cchMax)
    szName.resize(cchMax);
  return szName;
}

DWORD RandomSize(Random *pRandom)
{
  switch (pRandom->Below(10)) {
  case 0:
    return 0;
  case 1:
    return 32768 - pRandom->Below(2);  // 32767 or 32768, where the copy's first buffer ends
  case 2:
  case 3:
    return 1 + pRandom->Below(32768);
  case 4:
  case 5:
    return 1 + pRandom->Below(1024);
  default:
    return 1 + pRandom->Below(32);
  }
}

const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_QWORD, REG_NONE};

struct Tally {
  unsigned long cTrees = 0;
  unsigned long cTreesWithLongNames = 0;
  unsigned long cTreesWithOversized = 0;
  unsigned long cKeys = 0;
  unsigned long cValues = 0;            // values compared
  unsigned long cLongNames = 0;         // values compared whose name is over 1,023 characters
  unsigned long cOversized = 0;         // values compared of over 32,768 bytes
  unsigned long cUnterminated = 0;      // strings compared that are stored without their terminator
  unsigned long cTerminatedTheirs = 0;  // of those, copied by RegCopyTreeA with a zero appended
  unsigned long cDifferences = 0;
  unsigned long cDeleteFailures = 0;
  std::vector<std::string> reports;
};

void Report(Tally *pTally, const std::string &szWhat)
{
  pTally->cDifferences++;
  if (pTally->reports.size() < kMaxReported)
    pTally->reports.push_back(szWhat);
}

// Writes one value of a random type and size through the ANSI call.
void PlantValue(HKEY hKey, Random *pRandom, const std::string &szName, DWORD cbData)
{
  DWORD dwType = kTypes[pRandom->Below(sizeof(kTypes) / sizeof(kTypes[0]))];
  std::vector<BYTE> data;

  if (dwType == REG_DWORD && !pRandom->OneIn(4))
    cbData = 4;
  if (dwType == REG_QWORD && !pRandom->OneIn(4))
    cbData = 8;
  data.resize(cbData);
  if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ) {
    for (DWORD i = 0; i < cbData; i++)
      data[i] = (BYTE)RandomChar(pRandom);
    if (dwType == REG_MULTI_SZ)
      for (DWORD i = 0; i + 1 < cbData; i += 1 + pRandom->Below(40))
        data[i] = 0;
    // Mostly terminated as a program writes them; sometimes not.
    if (cbData > 0 && !pRandom->OneIn(5))
      data[cbData - 1] = 0;
    if (dwType == REG_MULTI_SZ && cbData > 1 && !pRandom->OneIn(5))
      data[cbData - 2] = 0;
  } else {
    for (DWORD i = 0; i < cbData; i++)
      data[i] = (BYTE)pRandom->Next();
  }
  LONG lResult = RegSetValueExA(hKey, szName.c_str(), 0, dwType, cbData ? data.data() : NULL, cbData);
  if (lResult != ERROR_SUCCESS)
    printf("note: planting a value of %lu bytes, type %lu failed with %ld\n", (unsigned long)cbData,
           (unsigned long)dwType, (long)lResult);
}

// Fills hKey with values and, below level kMaxLevels, subkeys.
void PlantTree(HKEY hKey, Random *pRandom, int nLevel, bool bLongName, bool bOversized, unsigned long *pcKeys)
{
  int cValues = (int)pRandom->Below(7);
  int cSubkeys = nLevel < kMaxLevels ? (int)pRandom->Below(nLevel <= 2 ? 4 : 3) : 0;
  int iLongName = bLongName ? (int)pRandom->Below((DWORD)cValues + 1) : -1;
  (*pcKeys)++;

  for (int i = 0; i <= cValues; i++) {
    if (i == iLongName) {
      // A name longer than the copy's first name buffer once was.
      std::string szName = std::to_string(i) + " ";
      szName.append(1024 + pRandom->Below(600) - szName.size(), 'L');
      PlantValue(hKey, pRandom, szName, 4);
    } else if (i < cValues) {
      PlantValue(hKey, pRandom, RandomName(pRandom, i, 255), RandomSize(pRandom));
    }
  }
  if (bOversized)
    PlantValue(hKey, pRandom, "big " + std::to_string(cValues), 32768 + 1 + pRandom->Below(8000));

  for (int i = 0; i < cSubkeys; i++) {
    std::string szName = RandomName(pRandom, i, 255);
    HKEY hSubkey = NULL;
    if (RegCreateKeyExA(hKey, szName.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hSubkey,
                        NULL) != ERROR_SUCCESS) {
      printf("note: creating a subkey of %u characters failed\n", (unsigned)szName.size());
      continue;
    }
    PlantTree(hSubkey, pRandom, nLevel + 1, bLongName && pRandom->OneIn(2), bOversized && pRandom->OneIn(3),
              pcKeys);
    RegCloseKey(hSubkey);
  }
}

// --- reading a tree back, as stored -----------------------------------------------

struct Value {
  std::wstring szName;
  DWORD dwType;
  std::vector<BYTE> data;
};

struct Key {
  std::wstring szPath;  // relative to the tree's top
  std::vector<Value> values;        // in enumeration order
  std::vector<std::wstring> subkeys;  // in enumeration order
};

std::string Narrow(const std::wstring &sz)
{
  std::string szOut;
  for (wchar_t c : sz)
    szOut += c < 0x80 ? (char)c : '?';
  if (szOut.size() > 60)
    szOut = szOut.substr(0, 57) + "...";
  return szOut;
}

bool ReadTree(HKEY hParent, const std::wstring &szName, const std::wstring &szPath, std::vector<Key> *pKeys)
{
  HKEY hKey = NULL;
  if (RegOpenKeyExW(hParent, szName.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
    return false;
  Key key;
  key.szPath = szPath;
  DWORD cSubkeys = 0, cchMaxSubkey = 0, cValues = 0, cchMaxValueName = 0, cbMaxValue = 0;
  RegQueryInfoKeyW(hKey, NULL, NULL, NULL, &cSubkeys, &cchMaxSubkey, NULL, &cValues, &cchMaxValueName, &cbMaxValue,
                   NULL, NULL);
  std::vector<wchar_t> name(cchMaxValueName + cchMaxSubkey + 2);
  std::vector<BYTE> data(cbMaxValue + 2);
  for (DWORD i = 0;; i++) {
    DWORD cchName = (DWORD)name.size();
    DWORD cbData = (DWORD)data.size();
    DWORD dwType = 0;
    LONG lResult = RegEnumValueW(hKey, i, name.data(), &cchName, NULL, &dwType, data.data(), &cbData);
    if (lResult != ERROR_SUCCESS)
      break;
    Value value;
    value.szName.assign(name.data(), cchName);
    value.dwType = dwType;
    value.data.assign(data.begin(), data.begin() + cbData);
    key.values.push_back(value);
  }
  for (DWORD i = 0;; i++) {
    DWORD cchName = (DWORD)name.size();
    if (RegEnumKeyExW(hKey, i, name.data(), &cchName, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    key.subkeys.push_back(std::wstring(name.data(), cchName));
  }
  pKeys->push_back(key);
  for (const std::wstring &szSubkey : std::vector<std::wstring>(key.subkeys))
    ReadTree(hKey, szSubkey, szPath + L"\\" + szSubkey, pKeys);
  RegCloseKey(hKey);
  return true;
}

const Value *FindValue(const Key &key, const std::wstring &szName)
{
  for (const Value &value : key.values)
    if (value.szName == szName)  // a copy keeps the case of every name
      return &value;
  return NULL;
}

bool IsString(DWORD dwType)
{
  return dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ;
}

bool IsUnterminated(const Value &value)
{
  const std::vector<BYTE> &data = value.data;
  return IsString(value.dwType) && (data.size() < 2 || data[data.size() - 2] != 0 || data[data.size() - 1] != 0);
}

// A string stored without its terminating zero, and a copy that holds the
// same characters followed by one zero character: NT's RegQueryValueExA (and
// RegEnumValueW) append the missing zero when the buffer has room for it,
// and the platform's copy stores it. Tolerated for the platform's copy
// only: ours must hold the bytes the source holds.
bool IsTerminatedCopy(const Value &source, const Value &copy)
{
  const std::vector<BYTE> &from = source.data;
  const std::vector<BYTE> &to = copy.data;
  if (!IsUnterminated(source) || copy.dwType != source.dwType || to.size() != from.size() + 2 || from.size() < 2)
    return false;
  return std::equal(from.begin(), from.end(), to.begin()) && to[to.size() - 2] == 0 && to[to.size() - 1] == 0;
}

// A copy must hold what the source holds, byte for byte; bOurs: the copy is
// CopyRegKey's, which has no exception at all.
void Compare(const char *szWhat, unsigned long nSeed, const std::vector<Key> &source, const std::vector<Key> &copy,
             bool bOurs, Tally *pTally)
{
  char szTree[64];
  snprintf(szTree, sizeof(szTree), "seed %lu, %s: ", nSeed, szWhat);
  if (source.size() != copy.size()) {
    Report(pTally, std::string(szTree) + std::to_string(source.size()) + " keys in the source, " +
                       std::to_string(copy.size()) + " in the copy");
    return;
  }
  for (size_t k = 0; k < source.size(); k++) {
    const Key &from = source[k];
    const Key &to = copy[k];
    std::string szKey = std::string(szTree) + "key \"" + Narrow(from.szPath) + "\": ";
    if (from.szPath != to.szPath || from.subkeys != to.subkeys) {
      Report(pTally, szKey + "the subkeys differ");
      continue;
    }
    for (const Value &value : from.values) {
      const Value *pCopied = FindValue(to, value.szName);
      if (bOurs) {
        pTally->cValues++;
        pTally->cLongNames += value.szName.size() > 1023;
        pTally->cOversized += value.data.size() > 32768;
        pTally->cUnterminated += IsUnterminated(value);
      }
      if (!pCopied) {
        Report(pTally, szKey + "\"" + Narrow(value.szName) + "\" is missing");
      } else if (!bOurs && IsTerminatedCopy(value, *pCopied)) {
        pTally->cTerminatedTheirs++;
      } else if (pCopied->szName != value.szName || pCopied->dwType != value.dwType ||
                 pCopied->data != value.data) {
        Report(pTally, szKey + "\"" + Narrow(value.szName) + "\" differs: type " + std::to_string(value.dwType) +
                           ", " + std::to_string(value.data.size()) + " bytes in the source; type " +
                           std::to_string(pCopied->dwType) + ", " + std::to_string(pCopied->data.size()) +
                           " bytes in the copy");
      }
    }
    if (to.values.size() != from.values.size())
      Report(pTally, szKey + std::to_string(to.values.size()) + " values in the copy, " +
                         std::to_string(from.values.size()) + " expected");
  }
}

HKEY CreateKey(HKEY hParent, const char *szName)
{
  HKEY hKey = NULL;
  if (RegCreateKeyExA(hParent, szName, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hKey, NULL) !=
      ERROR_SUCCESS)
    return NULL;
  return hKey;
}

DWORD CountSubkeys(HKEY hKey)
{
  DWORD cSubkeys = 0;
  if (RegQueryInfoKeyA(hKey, NULL, NULL, NULL, &cSubkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
    return 0xFFFFFFFF;
  return cSubkeys;
}

// The three parents the trees are built, copied and deleted below, and the
// platform's own copy and delete.
struct Trees {
  HKEY hSources;
  HKEY hOurs;
  HKEY hTheirs;
  CopyTreeProc pCopyTree;
  DeleteTreeProc pDeleteTree;
};

// Builds tree szTree from seed nSeed below the sources.
void PlantSourceTree(const Trees &trees, unsigned long nSeed, const char *szTree, Tally *pTally)
{
  Random random = {nSeed * 0x100000001B3ull};
  bool bLongName = random.OneIn(6);
  bool bOversized = random.OneIn(6);
  HKEY hTree = CreateKey(trees.hSources, szTree);

  pTally->cTreesWithLongNames += bLongName;
  pTally->cTreesWithOversized += bOversized;
  PlantTree(hTree, &random, 1, bLongName, bOversized, &pTally->cKeys);
  RegCloseKey(hTree);
}

// Copies the source tree with CopyRegKey below ours and with the platform's
// copy below theirs.
void CopyBothWays(const Trees &trees, unsigned long nSeed, const char *szTree, Tally *pTally)
{
  std::string szSource = std::string(kRoot) + "\\src\\" + szTree;
  std::string szOurs = std::string(kRoot) + "\\ours\\" + szTree;
  HKEY hFrom = NULL;
  HKEY hTo = CreateKey(trees.hTheirs, szTree);
  LONG lCopy;

  CopyRegKey(HKEY_CURRENT_USER, szSource.c_str(), HKEY_CURRENT_USER, szOurs.c_str(), 1);
  lCopy = RegOpenKeyExA(trees.hSources, szTree, 0, KEY_READ, &hFrom);
  if (lCopy == ERROR_SUCCESS && hTo)
    lCopy = trees.pCopyTree(hFrom, NULL, hTo);
  if (hFrom)
    RegCloseKey(hFrom);
  if (hTo)
    RegCloseKey(hTo);
  if (lCopy != ERROR_SUCCESS)
    Report(pTally, "seed " + std::to_string(nSeed) + ": RegCopyTreeA failed with " + std::to_string(lCopy));
}

void CompareCopies(const Trees &trees, unsigned long nSeed, const char *szTree, Tally *pTally)
{
  std::wstring szTreeW(szTree, szTree + strlen(szTree));
  std::vector<Key> source, ours, theirs;

  ReadTree(trees.hSources, szTreeW, L"", &source);
  ReadTree(trees.hOurs, szTreeW, L"", &ours);
  ReadTree(trees.hTheirs, szTreeW, L"", &theirs);
  Compare("RegCopyTreeA", nSeed, source, theirs, false, pTally);
  Compare("CopyRegKey", nSeed, source, ours, true, pTally);
}

// Our delete on the full source and on our copy, the platform's on its copy.
void DeleteAllThree(const Trees &trees, unsigned long nSeed, const char *szTree, Tally *pTally)
{
  DeleteRegKeyTree(trees.hSources, szTree);
  DeleteRegKeyTree(trees.hOurs, szTree);
  LONG lDelete = trees.pDeleteTree(trees.hTheirs, szTree);
  const struct {
    HKEY hParent;
    const char *szWhat;
  } deleted[] = {{trees.hSources, "DeleteRegKeyTree of the source"},
                 {trees.hOurs, "DeleteRegKeyTree of our copy"},
                 {trees.hTheirs, "RegDeleteTreeA of the platform's copy"}};
  for (const auto &d : deleted)
    if (!RegKeyIsAbsent(d.hParent, szTree)) {
      pTally->cDeleteFailures++;
      Report(pTally, "seed " + std::to_string(nSeed) + ": " + d.szWhat + " left the tree");
    }
  if (lDelete != ERROR_SUCCESS)
    Report(pTally, "seed " + std::to_string(nSeed) + ": RegDeleteTreeA failed with " + std::to_string(lDelete));
}

// One tree of seed nSeed: built, copied both ways, compared, deleted.
void CheckTree(const Trees &trees, unsigned long nSeed, Tally *pTally)
{
  char szTree[32];

  snprintf(szTree, sizeof(szTree), "T%lu", nSeed);
  pTally->cTrees++;
  PlantSourceTree(trees, nSeed, szTree, pTally);
  CopyBothWays(trees, nSeed, szTree, pTally);
  CompareCopies(trees, nSeed, szTree, pTally);
  DeleteAllThree(trees, nSeed, szTree, pTally);
}

void PrintTally(const Tally &tally)
{
  for (const std::string &sz : tally.reports)
    printf("DIFFERENCE %s\n", sz.c_str());
  printf("trees compared: %lu (%lu with a name over 1023 characters, %lu with a value over 32768 bytes); keys %lu, "
         "values compared %lu\n",
         tally.cTrees, tally.cTreesWithLongNames, tally.cTreesWithOversized, tally.cKeys, tally.cValues);
  printf("of them: %lu named with over 1023 characters, %lu of over 32768 bytes, %lu strings without their "
         "terminator (byte for byte in our copy; %lu with a zero appended by RegCopyTreeA)\n",
         tally.cLongNames, tally.cOversized, tally.cUnterminated, tally.cTerminatedTheirs);
  printf("differences: %lu; trees a delete left: %lu\n", tally.cDifferences, tally.cDeleteFailures);
  printf("%s\n", tally.cDifferences == 0 ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char **argv)
{
  DWORD cTrees = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : kDefaultTrees;
  DWORD nFirstSeed = argc > 2 ? (DWORD)strtoul(argv[2], NULL, 10) : kDefaultSeed;
  HMODULE hAdvapi = GetModuleHandleA("advapi32.dll");
  Trees trees = {NULL, NULL, NULL, (CopyTreeProc)(void *)GetProcAddress(hAdvapi, "RegCopyTreeA"),
                 (DeleteTreeProc)(void *)GetProcAddress(hAdvapi, "RegDeleteTreeA")};
  Tally tally;

  setvbuf(stdout, NULL, _IONBF, 0);
  printf("differential copy and delete: %lu trees, seeds %lu to %lu\n", (unsigned long)cTrees,
         (unsigned long)nFirstSeed, (unsigned long)(nFirstSeed + cTrees - 1));
  if (!trees.pCopyTree || !trees.pDeleteTree) {
    printf("FAIL: advapi32 has no RegCopyTreeA or RegDeleteTreeA\n");
    return 2;
  }

  // What a crashed run left behind goes first.
  trees.pDeleteTree(HKEY_CURRENT_USER, kRoot);
  HKEY hRoot = CreateKey(HKEY_CURRENT_USER, kRoot);
  trees.hSources = CreateKey(hRoot, "src");
  trees.hOurs = CreateKey(hRoot, "ours");
  trees.hTheirs = CreateKey(hRoot, "theirs");
  if (!hRoot || !trees.hSources || !trees.hOurs || !trees.hTheirs) {
    printf("FAIL: cannot create %s\n", kRoot);
    return 2;
  }

  for (DWORD iTree = 0; iTree < cTrees; iTree++)
    CheckTree(trees, nFirstSeed + iTree, &tally);

  DWORD cLeft = CountSubkeys(trees.hSources) + CountSubkeys(trees.hOurs) + CountSubkeys(trees.hTheirs);
  if (cLeft != 0)
    Report(&tally, std::to_string(cLeft) + " trees left after the deletes");
  RegCloseKey(trees.hSources);
  RegCloseKey(trees.hOurs);
  RegCloseKey(trees.hTheirs);
  RegCloseKey(hRoot);
  trees.pDeleteTree(HKEY_CURRENT_USER, kRoot);
  PrintTally(tally);
  return tally.cDifferences == 0 ? 0 : 1;
}
