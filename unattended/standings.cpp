#include "fleet.h"

#include <string.h>

#include "exitcodes.h"
#include "standing.h"
#include "sumindex.h"
#include "text.h"

#define TEXT_POOL_SIZE (1 << 20)
#define LOST_BITS (1 << 23)
#define RECENT_BITS 17  // twice as many places as computers
#define RECENT_WAYS 4

static Standing s_aStandings[SUMMARY_COMPUTERS_MAX];
static NameNode s_aNodes[SUMMARY_COMPUTERS_MAX];
static int s_aiOrder[SUMMARY_COMPUTERS_MAX];
static int s_cShown;
static unsigned char s_abLost[LOST_BITS / 8];
static DWORD s_cLost;
// Where a computer was found, by its name's hash: the entry's number plus 1
// (0: none) in one of the RECENT_WAYS places from the hash on. A computer is
// mostly found there in a step, where the tree takes 2 log2(N) steps through
// memory far apart; names that share a hash only fall back to the tree, at
// the cost of RECENT_WAYS comparisons more, whatever the names.
struct Recent {
  unsigned long dwHash;
  int iEntry;
};
static Recent s_aRecent[1 << RECENT_BITS];
static int s_bListGiven;  // /computers named the fleet
static char s_szSince[FIELD_SIZE];

// The keep= lists and with= names of first lines, each different one once.
static char s_achTextPool[TEXT_POOL_SIZE];
static size_t s_cchTextPool;
static int s_iLastText;  // the text TextIndex gave last, or TEXT_NONE: most blocks of a log repeat it
static size_t s_aiTextStart[SUMMARY_KEEP_LISTS_MAX];
static NameNode s_aTextNodes[SUMMARY_KEEP_LISTS_MAX];

static int CompareNoCase(const char *szA, const char *szB)
{
  for (; *szA && FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB); szA++, szB++) {
  }
  return (int)FoldAscii((unsigned char)*szA) - (int)FoldAscii((unsigned char)*szB);
}

static int CompareExact(const char *szA, const char *szB)
{
  for (; *szA && *szA == *szB; szA++, szB++) {
  }
  return (int)(unsigned char)*szA - (int)(unsigned char)*szB;
}

static const char *ComputerOf(int i)
{
  return s_aStandings[i].szComputer;
}

static const char *TextOf(int i)
{
  return s_achTextPool + s_aiTextStart[i];
}

static NameIndex s_computers = {s_aNodes, SUMMARY_COMPUTERS_MAX, 0, -1, ComputerOf, CompareNoCase, 1};
static NameIndex s_texts = {s_aTextNodes, SUMMARY_KEEP_LISTS_MAX, 0, -1, TextOf, CompareExact, 0};

void StartStandings(const char *szSince)
{
  ClearNames(&s_computers);
  ClearNames(&s_texts);
  memset(s_abLost, 0, sizeof(s_abLost));
  memset(s_aRecent, 0, sizeof(s_aRecent));
  s_cLost = 0;
  s_cShown = 0;
  s_bListGiven = 0;
  s_cchTextPool = 0;
  s_iLastText = TEXT_NONE;
  s_szSince[0] = '\0';
  AppendText(s_szSince, sizeof(s_szSince), szSince);
}

// FNV-1a of the name, ASCII case folded: names of one computer meet.
static unsigned long HashName(const char *szName)
{
  unsigned long dwHash = 2166136261UL;

  for (; *szName; szName++)
    dwHash = ((dwHash ^ FoldAscii((unsigned char)*szName)) * 16777619UL) & 0xFFFFFFFFUL;
  return dwHash;
}

// A computer past the table, once per name as far as its hash tells (two
// such names can, rarely, count once).
static void CountLost(unsigned long dwHash)
{
  unsigned long iBit = dwHash & (LOST_BITS - 1);

  if (s_abLost[iBit / 8] & (1 << (iBit % 8)))
    return;
  s_abLost[iBit / 8] |= (unsigned char)(1 << (iBit % 8));
  s_cLost++;
}

// The entry found last under dwHash for szName, or -1.
static int FindRecent(const char *szName, unsigned long dwHash)
{
  const Recent *pRecent;
  int k;

  for (k = 0; k < RECENT_WAYS; k++) {
    pRecent = &s_aRecent[(dwHash + k) & ((1UL << RECENT_BITS) - 1)];
    if (pRecent->iEntry == 0)
      return -1;
    if (pRecent->dwHash == dwHash && CompareNoCase(szName, ComputerOf(pRecent->iEntry - 1)) == 0)
      return pRecent->iEntry - 1;
  }
  return -1;
}

// Entry i kept under dwHash: in the first free place, else the first.
static void KeepRecent(unsigned long dwHash, int i)
{
  Recent *pRecent = &s_aRecent[dwHash & ((1UL << RECENT_BITS) - 1)];
  int k;

  for (k = 1; k < RECENT_WAYS && pRecent->iEntry != 0; k++)
    pRecent = &s_aRecent[(dwHash + k) & ((1UL << RECENT_BITS) - 1)];
  if (pRecent->iEntry != 0)
    pRecent = &s_aRecent[dwHash & ((1UL << RECENT_BITS) - 1)];
  pRecent->dwHash = dwHash;
  pRecent->iEntry = i + 1;
}

// The computer's entry, made new (no block, not listed) when it is not
// there; NULL, counted lost, when the table is full.
static Standing *FindStanding(const char *szName)
{
  unsigned long dwHash = HashName(szName);
  Standing *pStanding;
  int bNew = 0;
  int i = FindRecent(szName, dwHash);

  if (i >= 0)
    return &s_aStandings[i];
  i = FindOrAddName(&s_computers, szName, &bNew);
  if (i < 0) {
    CountLost(dwHash);
    return NULL;
  }
  KeepRecent(dwHash, i);
  pStanding = &s_aStandings[i];
  if (bNew) {
    memset(pStanding, 0, sizeof(*pStanding));
    AppendText(pStanding->szComputer, sizeof(pStanding->szComputer), szName);
    pStanding->nCategory = CATEGORY_MISSING;
    pStanding->iKeep = pStanding->iWith = TEXT_NONE;
  }
  return pStanding;
}

int AddListedComputer(const char *szComputer)
{
  Standing *pStanding = FindStanding(szComputer);

  s_bListGiven = 1;
  if (pStanding == NULL)
    return 0;
  pStanding->bListed = 1;
  return 1;
}

// The number of a keep= list or a with= name, the texts told apart kept
// once each (a list and a name that are one text share it).
static int TextIndex(const char *szText)
{
  size_t cb;
  int bNew = 0;
  int i;

  if (szText[0] == '\0')
    return TEXT_NONE;
  if (s_iLastText != TEXT_NONE && CompareExact(szText, TextOf(s_iLastText)) == 0)
    return s_iLastText;
  cb = strlen(szText) + 1;
  if (s_cchTextPool + cb > TEXT_POOL_SIZE)
    return TEXT_UNKNOWN;  // no text of the program is that long: the pool holds 1365 of the longest lists
  i = FindOrAddName(&s_texts, szText, &bNew);
  if (i < 0)
    return TEXT_UNKNOWN;
  if (bNew) {
    memcpy(s_achTextPool + s_cchTextPool, szText, cb);
    s_aiTextStart[i] = s_cchTextPool;
    s_cchTextPool += cb;
  }
  s_iLastText = i;
  return i;
}

const char *PooledText(int iText)
{
  return s_achTextPool + s_aiTextStart[iText];
}

static int IsModeOf(const char *szMode, const char *szName)
{
  for (; *szName && *szMode == *szName; szMode++, szName++) {
  }
  return *szName == '\0' && (*szMode == '\0' || *szMode == ':');
}

// Only a run of /level or /check, or a bad command line (an older version
// wrote its 87 without mode=usage), says where a computer stands; an
// unfinished block has no exit code to tell by.
static int SaysWhereItStands(const BlockHead *pHead, const BlockEnd *pEnd)
{
  if (IsModeOf(pHead->szMode, "level") || IsModeOf(pHead->szMode, "check") || CompareExact(pHead->szMode, "usage") == 0)
    return 1;
  return pEnd != NULL && pEnd->dwExit == EXIT_BAD_COMMAND_LINE;
}

static int IsBefore(const char *szTime, const char *szDay)
{
  return szDay[0] != '\0' && strncmp(szTime, szDay, 10) < 0;
}

void SettleBlock(const BlockHead *pHead, const BlockEnd *pEnd)
{
  Standing *pStanding;
  int bBusy = pEnd != NULL && pEnd->dwExit == EXIT_ALREADY_RUNNING;

  if (IsBefore(pHead->szTime, s_szSince) || (!bBusy && !SaysWhereItStands(pHead, pEnd)))
    return;
  pStanding = FindStanding(pHead->szComputer);
  if (pStanding == NULL)
    return;
  pStanding->szBusyTime[0] = '\0';
  if (bBusy) {
    AppendText(pStanding->szBusyTime, sizeof(pStanding->szBusyTime), pHead->szTime);
    return;
  }
  memcpy(pStanding->szComputer, pHead->szComputer, sizeof(pStanding->szComputer));
  memcpy(pStanding->szTime, pHead->szTime, sizeof(pStanding->szTime));
  memcpy(pStanding->szMode, pHead->szMode, sizeof(pStanding->szMode));
  pStanding->iKeep = TextIndex(pHead->szKeep);
  pStanding->iWith = TextIndex(pHead->szWith);
  pStanding->nCategory = pEnd != NULL ? pEnd->nCategory : CATEGORY_UNFINISHED;
  pStanding->dwExit = pEnd != NULL ? pEnd->dwExit : EXIT_UNKNOWN;
}

// A computer is shown when a block stands for it or the list names it.
static int IsShown(const Standing *pStanding)
{
  return pStanding->nCategory != CATEGORY_MISSING || pStanding->bListed;
}

int OrderStandings(void)
{
  int i;

  ListNamesInOrder(&s_computers, s_aiOrder);
  s_cShown = 0;
  for (i = 0; i < s_computers.cEntries; i++)
    if (IsShown(&s_aStandings[s_aiOrder[i]]))
      s_aiOrder[s_cShown++] = s_aiOrder[i];
  return s_cShown;
}

const Standing *ShownStanding(int i)
{
  return &s_aStandings[s_aiOrder[i]];
}

int EveryComputerIsGood(void)
{
  int i;

  for (i = 0; i < s_cShown; i++)
    if (ShownStanding(i)->nCategory != CATEGORY_GOOD)
      return 0;
  return s_cLost == 0;
}

static void AppendCount(char *szLine, size_t cbLine, const char *szName, DWORD dwCount)
{
  AppendText(szLine, cbLine, szName);
  AppendDecimal(szLine, cbLine, dwCount, 1);
}

void FormatTotal(char *szLine, size_t cbLine, DWORD cSkipped)
{
  DWORD acCategories[CATEGORIES] = {0};
  DWORD cUnlisted = 0;
  DWORD cBusy = 0;
  int i;

  for (i = 0; i < s_cShown; i++) {
    acCategories[ShownStanding(i)->nCategory]++;
    cUnlisted += s_bListGiven && !ShownStanding(i)->bListed;
    cBusy += ShownStanding(i)->szBusyTime[0] != '\0';
  }
  szLine[0] = '\0';
  AppendCount(szLine, cbLine, "total computers=", (DWORD)s_cShown);
  for (i = 0; i <= CATEGORY_MISSING; i++) {
    AppendText(szLine, cbLine, " ");
    AppendText(szLine, cbLine, CategoryName(i));
    AppendCount(szLine, cbLine, "=", acCategories[i]);
  }
  AppendCount(szLine, cbLine, " unlisted=", cUnlisted);
  AppendCount(szLine, cbLine, " busy=", cBusy);
  AppendCount(szLine, cbLine, " skipped=", cSkipped);
  AppendCount(szLine, cbLine, " lost=", s_cLost);
}

// A line being written: its length kept, so that each field is appended
// without measuring what is there (65,536 lines of a summary).
struct LineOut {
  char *szLine;
  size_t cbLine;
  size_t cch;
};

static void PutText(LineOut *pOut, const char *szText)
{
  for (; *szText && pOut->cch + 1 < pOut->cbLine; szText++)
    pOut->szLine[pOut->cch++] = *szText;
  pOut->szLine[pOut->cch] = '\0';
}

// Each field a word of its own, appended in turn: a field a later version
// adds is one more call here.
static void PutField(LineOut *pOut, const char *szName, const char *szValue)
{
  PutText(pOut, szName);
  PutText(pOut, szValue);
}

static void PutCount(LineOut *pOut, const char *szName, DWORD dwCount)
{
  char szDigits[12] = "";

  AppendDecimal(szDigits, sizeof(szDigits), dwCount, 1);
  PutField(pOut, szName, szDigits);
}

void FormatStanding(const Standing *pStanding, char *szLine, size_t cbLine)
{
  LineOut out = {szLine, cbLine, 0};

  szLine[0] = '\0';
  PutField(&out, "computer=", pStanding->szComputer);
  if (pStanding->nCategory != CATEGORY_MISSING) {
    PutField(&out, " time=", pStanding->szTime);
    PutField(&out, " mode=", pStanding->szMode);
  }
  PutField(&out, " outcome=", CategoryName(pStanding->nCategory));
  if (pStanding->nCategory != CATEGORY_UNFINISHED && pStanding->nCategory != CATEGORY_MISSING) {
    if (pStanding->dwExit == EXIT_UNKNOWN)
      PutText(&out, " exit=?");
    else
      PutCount(&out, " exit=", pStanding->dwExit);
  }
  if (pStanding->iKeep != TEXT_NONE)
    PutField(&out, " keep=", pStanding->iKeep == TEXT_UNKNOWN ? "?" : PooledText(pStanding->iKeep));
  if (pStanding->iWith != TEXT_NONE)
    PutField(&out, " with=", pStanding->iWith == TEXT_UNKNOWN ? "?" : PooledText(pStanding->iWith));
  if (pStanding->szBusyTime[0] != '\0')
    PutField(&out, " last=busy time=", pStanding->szBusyTime);
}
