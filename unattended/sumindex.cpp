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

// A new entry at the end of the path aiPath (cPath nodes from the root, each
// abLeft: whether it went left), the tree mended from there up to the root.
static void Attach(NameIndex *pIndex, const int *aiPath, const int *abLeft, int cPath, int iNew)
{
  int t = iNew;
  int i;

  for (i = cPath - 1; i >= 0; i--) {
    if (abLeft[i])
      pIndex->aNodes[aiPath[i]].iLeft = t;
    else
      pIndex->aNodes[aiPath[i]].iRight = t;
    t = Split(pIndex->aNodes, Skew(pIndex->aNodes, aiPath[i]));
  }
  pIndex->iRoot = t;
}

// Down from the root without a call a step, each name met compared once:
// most names a summary looks up are there already, and then nothing is
// written.
int FindOrAddName(NameIndex *pIndex, const char *szName, int *pbNew)
{
  int aiPath[DEPTH_MAX];
  int abLeft[DEPTH_MAX];
  int cPath = 0;
  int t = pIndex->iRoot;
  NameKey key;
  int nOrder;
  int iNew;

  *pbNew = 0;
  MakeKey(szName, pIndex->bFoldCase, &key);
  for (; t >= 0 && cPath < DEPTH_MAX; t = nOrder < 0 ? pIndex->aNodes[t].iLeft : pIndex->aNodes[t].iRight) {
    nOrder = CompareEntry(pIndex, szName, &key, t);
    if (nOrder == 0)
      return t;
    aiPath[cPath] = t;
    abLeft[cPath++] = nOrder < 0;
  }
  if (NewEntry(pIndex, &key, &iNew) < 0)
    return -1;
  *pbNew = 1;
  Attach(pIndex, aiPath, abLeft, cPath, iNew);
  return iNew;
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
