#include "sumindex.h"

// 2 log2(65536) + 1 levels and more: the deepest an AA tree of any size here gets.
#define DEPTH_MAX 64

unsigned long long g_cNameCompares;

void ClearNames(NameIndex *pIndex)
{
  pIndex->cEntries = 0;
  pIndex->iRoot = -1;
}

static unsigned FoldByte(unsigned ch)
{
  return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
}

static void MakeKey(const char *szName, int bFoldCase, NameKey *pKey)
{
  unsigned ch;
  int i;

  for (i = 0; i < NAME_KEY_CCH / 4; i++)
    pKey->adw[i] = 0;
  for (i = 0; i < NAME_KEY_CCH && szName[i] != '\0'; i++) {
    ch = bFoldCase ? FoldByte((unsigned char)szName[i]) : (unsigned char)szName[i];
    pKey->adw[i / 4] |= (unsigned long)ch << (8 * (3 - i % 4));
  }
}

// <0, 0, >0 as szName (its key *pKey) against entry t: the keys first, the
// names only where they agree and the names go on past them.
static int CompareEntry(const NameIndex *pIndex, const char *szName, const NameKey *pKey, int t)
{
  const NameKey *pAt = &pIndex->aNodes[t].key;
  int i;

  g_cNameCompares++;
  for (i = 0; i < NAME_KEY_CCH / 4; i++)
    if (pKey->adw[i] != pAt->adw[i])
      return pKey->adw[i] < pAt->adw[i] ? -1 : 1;
  if ((pKey->adw[NAME_KEY_CCH / 4 - 1] & 0xFF) == 0)
    return 0;  // both names end inside their keys
  return pIndex->pfnCompare(szName, pIndex->pfnNameOf(t));
}

// The two rotations of an AA tree: a left child on the same level is turned
// into a parent; two right children on one level lift the middle one.
static int Skew(NameNode *aNodes, int t)
{
  int l = aNodes[t].iLeft;

  if (l < 0 || aNodes[l].nLevel != aNodes[t].nLevel)
    return t;
  aNodes[t].iLeft = aNodes[l].iRight;
  aNodes[l].iRight = t;
  return l;
}

static int Split(NameNode *aNodes, int t)
{
  int r = aNodes[t].iRight;

  if (r < 0 || aNodes[r].iRight < 0 || aNodes[aNodes[r].iRight].nLevel != aNodes[t].nLevel)
    return t;
  aNodes[t].iRight = aNodes[r].iLeft;
  aNodes[r].iLeft = t;
  aNodes[r].nLevel++;
  return r;
}

static int NewEntry(NameIndex *pIndex, const NameKey *pKey, int *piEntry)
{
  NameNode *pNode;
  int n;

  if (pIndex->cEntries >= pIndex->cMax) {
    *piEntry = -1;
    return -1;
  }
  n = pIndex->cEntries++;
  pNode = &pIndex->aNodes[n];
  pNode->key = *pKey;
  pNode->iLeft = pNode->iRight = -1;
  pNode->nLevel = 1;
  *piEntry = n;
  return n;
}

// Inserts szName below t (-1: none); the new root of that subtree.
static int Insert(NameIndex *pIndex, int t, const char *szName, const NameKey *pKey, int *piEntry, int *pbNew)
{
  NameNode *pNode;
  int nOrder;

  if (t < 0) {
    *pbNew = 1;
    return NewEntry(pIndex, pKey, piEntry);
  }
  nOrder = CompareEntry(pIndex, szName, pKey, t);
  if (nOrder == 0) {
    *piEntry = t;
    return t;
  }
  pNode = &pIndex->aNodes[t];
  if (nOrder < 0)
    pNode->iLeft = Insert(pIndex, pNode->iLeft, szName, pKey, piEntry, pbNew);
  else
    pNode->iRight = Insert(pIndex, pNode->iRight, szName, pKey, piEntry, pbNew);
  return *pbNew ? Split(pIndex->aNodes, Skew(pIndex->aNodes, t)) : t;
}

int FindOrAddName(NameIndex *pIndex, const char *szName, int *pbNew)
{
  NameKey key;
  int iEntry = -1;

  *pbNew = 0;
  MakeKey(szName, pIndex->bFoldCase, &key);
  pIndex->iRoot = Insert(pIndex, pIndex->iRoot, szName, &key, &iEntry, pbNew);
  if (iEntry < 0)
    *pbNew = 0;
  return iEntry;
}

void ListNamesInOrder(const NameIndex *pIndex, int *aiOrder)
{
  int aiStack[DEPTH_MAX];
  int cStack = 0;
  int cListed = 0;
  int t = pIndex->iRoot;

  while (t >= 0 || cStack > 0) {
    for (; t >= 0 && cStack < DEPTH_MAX; t = pIndex->aNodes[t].iLeft)
      aiStack[cStack++] = t;
    t = aiStack[--cStack];
    aiOrder[cListed++] = t;
    t = pIndex->aNodes[t].iRight;
  }
}
