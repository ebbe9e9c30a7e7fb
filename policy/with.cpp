#include "with.h"

#include <string.h>

void StartWithPolicy(WithPolicy *pPolicy)
{
  pPolicy->cEntries = 0;
  pPolicy->bIndexed = 0;
}

const char *WithLineReason(int nReason)
{
  static const char *const s_aszReasons[] = {"", "mode", "name", "twice", "too-many", "fields"};

  return nReason >= 0 && nReason <= WITH_LINE_FIELDS ? s_aszReasons[nReason] : "?";
}

int IsWithServiceName(const WCHAR *pwchName, size_t cchName)
{
  size_t i;

  if (cchName == 0 || cchName > SERVICE_NAME_MAX)
    return 0;
  for (i = 0; i < cchName; i++) {
    WCHAR wch = pwchName[i];
    if (wch <= ' ' || wch > '~' || wch == '/' || wch == '\\' || wch == ',' || wch == '=' || wch == '"')
      return 0;
  }
  return 1;
}

int AddWithEntry(WithPolicy *pPolicy, const WCHAR *pwchName, size_t cchName, int nMode, int bSddl, int nLine)
{
  WCHAR awName[SERVICE_NAME_MAX + 1];
  WithEntry *pEntry;
  const char *szTable;
  size_t i;

  if (pPolicy->cEntries >= WITH_LINES_MAX)
    return WITH_LINE_TOO_MANY;
  if (!IsWithServiceName(pwchName, cchName))
    return WITH_LINE_NAME;
  if (nMode != SERVICE_AUTO_START && nMode != SERVICE_DEMAND_START && nMode != SERVICE_DISABLED)
    return WITH_LINE_MODE;
  pEntry = &pPolicy->aEntries[pPolicy->cEntries];
  memcpy(awName, pwchName, cchName * sizeof(WCHAR));
  awName[cchName] = 0;
  // The table's spelling for its services, so that "With", "Keep" and the
  // records name one service one way.
  szTable = FindPolicyService(awName);
  for (i = 0; i < cchName; i++)
    pEntry->szName[i] = szTable != NULL ? szTable[i] : (char)pwchName[i];
  pEntry->szName[cchName] = '\0';
  pEntry->dwMode = (DWORD)nMode;
  pEntry->bSddl = bSddl;
  pEntry->nLine = nLine;
  pEntry->bRepeat = 0;
  pPolicy->cEntries++;
  pPolicy->bIndexed = 0;
  return WITH_LINE_OK;
}

// Entries i and j in index order: by name, then by line.
static int SortsBefore(const WithPolicy *pPolicy, unsigned i, unsigned j)
{
  int nOrder = CompareAsciiNoCase(pPolicy->aEntries[i].szName, pPolicy->aEntries[j].szName);

  return nOrder < 0 || (nOrder == 0 && i < j);
}

// Merges the sorted runs [iLeft, iMiddle) and [iMiddle, iEnd) of aiFrom into aiTo.
static void MergeRuns(const WithPolicy *pPolicy, const unsigned short *aiFrom, unsigned short *aiTo, int iLeft,
                      int iMiddle, int iEnd)
{
  int i = iLeft;
  int j = iMiddle;
  int k;

  for (k = iLeft; k < iEnd; k++) {
    if (i < iMiddle && (j >= iEnd || SortsBefore(pPolicy, aiFrom[i], aiFrom[j])))
      aiTo[k] = aiFrom[i++];
    else
      aiTo[k] = aiFrom[j++];
  }
}

int IndexWithPolicy(WithPolicy *pPolicy)
{
  static unsigned short s_aiScratch[WITH_LINES_MAX];
  unsigned short *aiFrom = pPolicy->aiSorted;
  unsigned short *aiTo = s_aiScratch;
  int n = pPolicy->cEntries;
  int cRepeats = 0;
  int nWidth;
  int i;

  for (i = 0; i < n; i++)
    pPolicy->aiSorted[i] = (unsigned short)i;
  // Bottom-up merge sort: log n passes of n steps each.
  for (nWidth = 1; nWidth < n; nWidth *= 2) {
    unsigned short *aiSwap;
    for (i = 0; i < n; i += 2 * nWidth)
      MergeRuns(pPolicy, aiFrom, aiTo, i, i + nWidth < n ? i + nWidth : n, i + 2 * nWidth < n ? i + 2 * nWidth : n);
    aiSwap = aiFrom;
    aiFrom = aiTo;
    aiTo = aiSwap;
  }
  if (aiFrom != pPolicy->aiSorted)
    memcpy(pPolicy->aiSorted, aiFrom, (size_t)n * sizeof(unsigned short));
  for (i = 1; i < n; i++) {
    WithEntry *pEntry = &pPolicy->aEntries[pPolicy->aiSorted[i]];
    pEntry->bRepeat = CompareAsciiNoCase(pPolicy->aEntries[pPolicy->aiSorted[i - 1]].szName, pEntry->szName) == 0;
    cRepeats += pEntry->bRepeat;
  }
  pPolicy->bIndexed = 1;
  return cRepeats;
}

const WithEntry *FindWithEntry(const WithPolicy *pPolicy, const char *szService)
{
  int iLow = 0;
  int iHigh;

  if (pPolicy == NULL || !pPolicy->bIndexed)
    return NULL;
  iHigh = pPolicy->cEntries;
  // The first entry not before szService; equal names sort by line, so the
  // first line that named it.
  while (iLow < iHigh) {
    int iMiddle = iLow + (iHigh - iLow) / 2;
    if (CompareAsciiNoCase(pPolicy->aEntries[pPolicy->aiSorted[iMiddle]].szName, szService) < 0)
      iLow = iMiddle + 1;
    else
      iHigh = iMiddle;
  }
  if (iLow < pPolicy->cEntries && CompareAsciiNoCase(pPolicy->aEntries[pPolicy->aiSorted[iLow]].szName, szService) == 0)
    return &pPolicy->aEntries[pPolicy->aiSorted[iLow]];
  return NULL;
}

// The table's walk with F's modes in place; marks the entries it met.
struct AppliedWalk {
  const WithPolicy *pWith;
  unsigned char *abMet;  // per entry: the table's walk visited it
  LevelServiceVisitor pfnVisit;
  void *pContext;
};

static void VisitTableService(const char *szService, DWORD dwStartType, void *pContext)
{
  AppliedWalk *pWalk = (AppliedWalk *)pContext;
  const WithEntry *pEntry = FindWithEntry(pWalk->pWith, szService);

  if (pEntry != NULL) {
    pWalk->abMet[pEntry - pWalk->pWith->aEntries] = 1;
    dwStartType = pEntry->dwMode;
  }
  pWalk->pfnVisit(szService, dwStartType, pWalk->pContext);
}

void ForEachAppliedService(int nLevel, int nEdition, const WithPolicy *pWith, LevelServiceVisitor pfnVisit,
                           void *pContext)
{
  static unsigned char s_abMet[WITH_LINES_MAX];
  AppliedWalk walk = {pWith, s_abMet, pfnVisit, pContext};
  int i;

  if (pWith == NULL || pWith->cEntries == 0) {
    ForEachLevelService(nLevel, nEdition, pfnVisit, pContext);
    return;
  }
  memset(s_abMet, 0, sizeof(s_abMet));
  ForEachLevelService(nLevel, nEdition, VisitTableService, &walk);
  for (i = 0; i < pWith->cEntries; i++) {
    if (!s_abMet[i] && !pWith->aEntries[i].bRepeat)
      pfnVisit(pWith->aEntries[i].szName, pWith->aEntries[i].dwMode, pContext);
  }
}

struct ComposeWalk {
  const WithPolicy *pWith;
  const KeepList *pKeep;
  WCHAR *awList;
  size_t cch;
};

static void ComposeItem(const char *szService, DWORD dwMode, void *pContext)
{
  ComposeWalk *pWalk = (ComposeWalk *)pContext;
  size_t i;

  if (FindWithEntry(pWalk->pWith, szService) == NULL || IsKept(pWalk->pKeep, szService))
    return;
  for (i = 0; szService[i]; i++)
    pWalk->awList[pWalk->cch++] = (WCHAR)(unsigned char)szService[i];
  pWalk->awList[pWalk->cch++] = '=';
  pWalk->awList[pWalk->cch++] = (WCHAR)('0' + dwMode);
  pWalk->awList[pWalk->cch++] = 0;
}

DWORD ComposeWithList(int nLevel, int nEdition, const WithPolicy *pWith, const KeepList *pKeep, WCHAR *awList)
{
  ComposeWalk walk = {pWith, pKeep, awList, 0};

  if (pWith == NULL)
    return 0;
  // Every item fits: at most WITH_LINES_MAX names of SERVICE_NAME_MAX units
  // and three units each.
  ForEachAppliedService(nLevel, nEdition, pWith, ComposeItem, &walk);
  if (walk.cch == 0)
    return 0;
  awList[walk.cch++] = 0;
  return (DWORD)(walk.cch * sizeof(WCHAR));
}

// One item "NAME=M" at aw[*pcch], zero-ended within the n units, into *pPolicy.
static int TakeWithItem(const WCHAR *aw, size_t n, size_t *pcch, WithPolicy *pPolicy)
{
  size_t cchItem = 0;
  const WCHAR *pwchItem = aw + *pcch;

  while (*pcch + cchItem < n && pwchItem[cchItem] != 0)
    cchItem++;
  if (*pcch + cchItem >= n || cchItem < 3 || pwchItem[cchItem - 2] != '=')
    return 0;
  if (pwchItem[cchItem - 1] < '2' || pwchItem[cchItem - 1] > '4')
    return 0;
  if (AddWithEntry(pPolicy, pwchItem, cchItem - 2, pwchItem[cchItem - 1] - '0', 0, pPolicy->cEntries + 1) !=
      WITH_LINE_OK)
    return 0;
  *pcch += cchItem + 1;
  return 1;
}

int ParseWithList(const WCHAR *aw, size_t n, WithPolicy *pPolicy)
{
  size_t cch = 0;

  StartWithPolicy(pPolicy);
  while (cch < n && aw[cch] != 0) {
    if (!TakeWithItem(aw, n, &cch, pPolicy)) {
      StartWithPolicy(pPolicy);
      return 0;
    }
  }
  if (pPolicy->cEntries == 0 || cch + 1 != n || IndexWithPolicy(pPolicy) != 0) {
    StartWithPolicy(pPolicy);
    return 0;
  }
  return 1;
}
