#include "sumindex.h"

// 2 log2(65536) + 1 levels and more: the deepest an AA tree of any size here gets.
#define DEPTH_MAX 64

unsigned long long g_cNameCompares;

void ClearNames(NameIndex *pIndex)
{
  pIndex->cEntries = 0;
  pIndex->iRoot = -1;
}

// The two rotations of an AA tree: a left child on the same level is turned
// into a parent; two right children on one level lift the middle one.
static int Skew(NameIndex *pIndex, int t)
{
  int l = pIndex->aiLeft[t];

  if (l < 0 || pIndex->abLevel[l] != pIndex->abLevel[t])
    return t;
  pIndex->aiLeft[t] = pIndex->aiRight[l];
  pIndex->aiRight[l] = t;
  return l;
}

static int Split(NameIndex *pIndex, int t)
{
  int r = pIndex->aiRight[t];

  if (r < 0 || pIndex->aiRight[r] < 0 || pIndex->abLevel[pIndex->aiRight[r]] != pIndex->abLevel[t])
    return t;
  pIndex->aiRight[t] = pIndex->aiLeft[r];
  pIndex->aiLeft[r] = t;
  pIndex->abLevel[r]++;
  return r;
}

static int NewEntry(NameIndex *pIndex, int *piEntry)
{
  int n;

  if (pIndex->cEntries >= pIndex->cMax) {
    *piEntry = -1;
    return -1;
  }
  n = pIndex->cEntries++;
  pIndex->aiLeft[n] = pIndex->aiRight[n] = -1;
  pIndex->abLevel[n] = 1;
  *piEntry = n;
  return n;
}

// Inserts szName below t (-1: none); the new root of that subtree.
static int Insert(NameIndex *pIndex, int t, const char *szName, int *piEntry, int *pbNew)
{
  int nOrder;

  if (t < 0) {
    *pbNew = 1;
    return NewEntry(pIndex, piEntry);
  }
  g_cNameCompares++;
  nOrder = pIndex->pfnCompare(szName, pIndex->pfnNameOf(t));
  if (nOrder == 0) {
    *piEntry = t;
    return t;
  }
  if (nOrder < 0)
    pIndex->aiLeft[t] = Insert(pIndex, pIndex->aiLeft[t], szName, piEntry, pbNew);
  else
    pIndex->aiRight[t] = Insert(pIndex, pIndex->aiRight[t], szName, piEntry, pbNew);
  return *pbNew ? Split(pIndex, Skew(pIndex, t)) : t;
}

int FindOrAddName(NameIndex *pIndex, const char *szName, int *pbNew)
{
  int iEntry = -1;

  *pbNew = 0;
  pIndex->iRoot = Insert(pIndex, pIndex->iRoot, szName, &iEntry, pbNew);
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
    for (; t >= 0 && cStack < DEPTH_MAX; t = pIndex->aiLeft[t])
      aiStack[cStack++] = t;
    t = aiStack[--cStack];
    aiOrder[cListed++] = t;
    t = pIndex->aiRight[t];
  }
}
