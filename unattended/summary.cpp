#include "summary.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "exitcodes.h"
#include "modes.h"
#include "paths.h"
#include "runlog.h"
#include "text.h"

#define PIECE_SIZE 65536
// A cut line with the next block's first line glued to it, each at most
// LOG_LINE_MAX and a CR: a longer line is no line of the log.
#define CARRY_SIZE (2 * (LOG_LINE_MAX + 1))
// A computer's name of 15 characters, each written \uXXXX when it is not
// printable ASCII, fits.
#define COMPUTER_SIZE 96
#define FIELD_SIZE 32
#define KEEP_POOL_SIZE (1 << 20)
#define HASH_SIZE (2 * SUMMARY_COMPUTERS_MAX)  // a power of two
#define LOST_BITS (1 << 23)
// A computer's line: its fields, the longest outcome and exit code, and the
// longest kept list (runlog.h holds it to LOG_LINE_MAX).
#define OUTPUT_LINE_SIZE (COMPUTER_SIZE + 2 * FIELD_SIZE + LOG_KEEP_LIST_MAX + 96)

#define KEEP_NONE (-1)
#define KEEP_UNKNOWN (-2)
#define EXIT_UNKNOWN 0xFFFFFFFF  // a last line without a number in exit=

static const char s_szFirstLine[] = LOG_FIRST_LINE_BEGINS;
#define FIRST_LINE_CCH (sizeof(s_szFirstLine) - 1)
static const char s_szLastLine[] = LOG_LAST_LINE_BEGINS;
#define LAST_LINE_CCH (sizeof(s_szLastLine) - 1)

#define CATEGORY_GOOD 0
#define CATEGORY_DIFFERS 1
#define CATEGORY_PARTIAL 2
#define CATEGORY_NONE 3
#define CATEGORY_REFUSED 4
#define CATEGORY_USAGE 5
#define CATEGORY_UNFINISHED 6
#define CATEGORY_OTHER 7
#define CATEGORIES 8
static const char *const s_aszCategories[CATEGORIES] = {"good",    "differs", "partial",    "none",
                                                        "refused", "usage",   "unfinished", "other"};

// The fields of a block's first line.
struct BlockHead {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  char szKeep[LOG_KEEP_LIST_MAX + 1];  // "" without keep=; no kept list of the program is longer
};

// Where a computer stands: the fields of its last block that counts.
struct Standing {
  char szComputer[COMPUTER_SIZE];
  char szTime[FIELD_SIZE];
  char szMode[FIELD_SIZE];
  int iKeep;  // into s_aiKeepStart, or KEEP_NONE, KEEP_UNKNOWN
  int nCategory;
  DWORD dwExit;
};

static Standing s_aStandings[SUMMARY_COMPUTERS_MAX];
static int s_cStandings;
static int s_aiHash[HASH_SIZE];  // index into s_aStandings + 1; 0 free
static int s_aiOrder[SUMMARY_COMPUTERS_MAX];
static unsigned char s_abLost[LOST_BITS / 8];
static DWORD s_cLost;
static DWORD s_cSkipped;

static char s_achKeepPool[KEEP_POOL_SIZE];
static size_t s_cchKeepPool;
static size_t s_aiKeepStart[SUMMARY_KEEP_LISTS_MAX];
static int s_cKeeps;

static BlockHead s_aHeads[2];
static BlockHead *s_pOpen = &s_aHeads[0];  // the block being read
static BlockHead *s_pNext = &s_aHeads[1];  // a first line being parsed
static int s_bOpen;

static char s_achPiece[PIECE_SIZE];
static char s_achCarry[CARRY_SIZE];
static size_t s_cchCarry;
static int s_bCarryTooLong;
static int s_bSse2;  // the skim may use SSE2

static void StartSummary(void)
{
  s_cStandings = 0;
  memset(s_aiHash, 0, sizeof(s_aiHash));
  memset(s_abLost, 0, sizeof(s_abLost));
  s_cLost = 0;
  s_cSkipped = 0;
  s_cchKeepPool = 0;
  s_cKeeps = 0;
  s_bOpen = 0;
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
  s_bSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
}

// The comparisons of every block are made here, not by memcmp or strcmp: a
// call into msvcrt costs more than the few bytes each compares.
static int BeginsWith(const char *pch, size_t cch, const char *szPrefix, size_t cchPrefix)
{
  size_t i;

  if (cch < cchPrefix)
    return 0;
  for (i = 0; i < cchPrefix && pch[i] == szPrefix[i]; i++) {
  }
  return i == cchPrefix;
}

static int IsSameText(const char *szA, const char *szB)
{
  for (; *szA && *szA == *szB; szA++, szB++) {
  }
  return *szA == *szB;
}

// --- the table of computers ---------------------------------------------------

static int CompareNoCase(const char *szA, const char *szB)
{
  for (; *szA && FoldAscii((unsigned char)*szA) == FoldAscii((unsigned char)*szB); szA++, szB++) {
  }
  return (int)FoldAscii((unsigned char)*szA) - (int)FoldAscii((unsigned char)*szB);
}

// FNV-1a of the name, ASCII case folded: names of one computer meet.
static unsigned long HashName(const char *szName)
{
  unsigned long dwHash = 2166136261UL;

  for (; *szName; szName++)
    dwHash = ((dwHash ^ FoldAscii((unsigned char)*szName)) * 16777619UL) & 0xFFFFFFFFUL;
  return dwHash;
}

// A computer past the table, once per name as far as its hash tells.
static void CountLost(const char *szName)
{
  unsigned long iBit = HashName(szName) & (LOST_BITS - 1);

  if (s_abLost[iBit / 8] & (1 << (iBit % 8)))
    return;
  s_abLost[iBit / 8] |= (unsigned char)(1 << (iBit % 8));
  s_cLost++;
}

// The computer's standing, made empty when it is new; NULL when the table is full.
static Standing *FindStanding(const char *szName)
{
  unsigned long iSlot = HashName(szName) & (HASH_SIZE - 1);

  while (s_aiHash[iSlot] != 0) {
    if (CompareNoCase(s_aStandings[s_aiHash[iSlot] - 1].szComputer, szName) == 0)
      return &s_aStandings[s_aiHash[iSlot] - 1];
    iSlot = (iSlot + 1) & (HASH_SIZE - 1);
  }
  if (s_cStandings >= SUMMARY_COMPUTERS_MAX)
    return NULL;
  s_aiHash[iSlot] = ++s_cStandings;
  return &s_aStandings[s_cStandings - 1];
}

// The keep= list's number, the lists told apart kept once each.
static int KeepIndex(const char *szKeep)
{
  size_t cb = strlen(szKeep) + 1;
  int i;

  if (szKeep[0] == '\0')
    return KEEP_NONE;
  for (i = s_cKeeps - 1; i >= 0; i--)
    if (IsSameText(s_achKeepPool + s_aiKeepStart[i], szKeep))
      return i;
  if (s_cKeeps >= SUMMARY_KEEP_LISTS_MAX || s_cchKeepPool + cb > KEEP_POOL_SIZE)
    return KEEP_UNKNOWN;
  memcpy(s_achKeepPool + s_cchKeepPool, szKeep, cb);
  s_aiKeepStart[s_cKeeps] = s_cchKeepPool;
  s_cchKeepPool += cb;
  return s_cKeeps++;
}

static int CategoryOf(DWORD dwExit)
{
  switch (dwExit) {
  case EXIT_COMPLETE:
  case EXIT_RESTART_NEEDED:
  case EXIT_RESTART_STARTED:
    return CATEGORY_GOOD;
  case EXIT_DIFFERS:
    return CATEGORY_DIFFERS;
  case EXIT_PARTIAL:
    return CATEGORY_PARTIAL;
  case EXIT_NONE:
    return CATEGORY_NONE;
  case EXIT_UNTRUSTED:
    return CATEGORY_REFUSED;
  case EXIT_BAD_COMMAND_LINE:
    return CATEGORY_USAGE;
  }
  return CATEGORY_OTHER;
}

static int IsModeOf(const char *szMode, const char *szName)
{
  for (; *szName && *szMode == *szName; szMode++, szName++) {
  }
  return *szName == '\0' && (*szMode == '\0' || *szMode == ':');
}

// Only a run of /level or /check, or a bad command line, says where a
// computer stands; an unfinished block has no exit code to tell by.
static int SaysWhereItStands(const BlockHead *pHead, int bFinished, DWORD dwExit)
{
  if (bFinished && dwExit == EXIT_ALREADY_RUNNING)
    return 0;
  if (IsModeOf(pHead->szMode, "level") || IsModeOf(pHead->szMode, "check") || IsSameText(pHead->szMode, "usage"))
    return 1;
  return bFinished && dwExit == EXIT_BAD_COMMAND_LINE;
}

// The block ends: with its last line (bFinished) or cut by the next one.
static void SettleBlock(const BlockHead *pHead, int bFinished, DWORD dwExit)
{
  Standing *pStanding;

  if (!SaysWhereItStands(pHead, bFinished, dwExit))
    return;
  pStanding = FindStanding(pHead->szComputer);
  if (pStanding == NULL) {
    CountLost(pHead->szComputer);
    return;
  }
  memcpy(pStanding->szComputer, pHead->szComputer, sizeof(pStanding->szComputer));
  memcpy(pStanding->szTime, pHead->szTime, sizeof(pStanding->szTime));
  memcpy(pStanding->szMode, pHead->szMode, sizeof(pStanding->szMode));
  pStanding->iKeep = KeepIndex(pHead->szKeep);
  pStanding->nCategory = bFinished ? CategoryOf(dwExit) : CATEGORY_UNFINISHED;
  pStanding->dwExit = dwExit;
}

// --- finding bytes fast -----------------------------------------------------------

// A block's middle lines are never read: within a block only the next
// "velmora version=" (anywhere: it may follow a cut line) or "outcome=" (at a
// line's start) matters, and the bytes are skimmed for the pair of bytes
// seven apart that each begins with ('v' and ' ', 'o' and '='), 32 at a time
// where Windows reports SSE2, one at a time where it does not: a Pentium III,
// and Windows 2000, which never reports it. Asked once a summary (s_bSse2).
static int HasSse2(void)
{
  return s_bSse2;
}

static int IsWordAt(const char *pch, size_t cch, size_t i)
{
  return BeginsWith(pch + i, cch - i, s_szFirstLine, FIRST_LINE_CCH) ||
         BeginsWith(pch + i, cch - i, s_szLastLine, LAST_LINE_CCH);
}

// The first i from iFrom with either word at pch + i; cch when there is none.
static size_t FindWordPlain(const char *pch, size_t cch, size_t iFrom)
{
  size_t i;

  for (i = iFrom; i + LAST_LINE_CCH <= cch; i++) {
    if (((pch[i] == s_szFirstLine[0] && pch[i + 7] == s_szFirstLine[7]) ||
         (pch[i] == s_szLastLine[0] && pch[i + 7] == s_szLastLine[7])) && IsWordAt(pch, cch, i))
      return i;
  }
  return cch;
}

// The first word among the bits of fMask (bytes from i on), or cch.
static size_t FirstWordOfMask(const char *pch, size_t cch, size_t i, unsigned fMask)
{
  for (; fMask != 0; fMask &= fMask - 1) {
    if (IsWordAt(pch, cch, i + (size_t)__builtin_ctz(fMask)))
      return i + (size_t)__builtin_ctz(fMask);
  }
  return cch;
}

// Where either word's pair of bytes seven apart begins among the 16 bytes at
// pch, a bit a byte.
__attribute__((target("sse2"))) static unsigned PairMask(const char *pch)
{
  const __m128i vAt = _mm_loadu_si128((const __m128i *)pch);
  const __m128i vLater = _mm_loadu_si128((const __m128i *)(pch + 7));
  const __m128i vFirst = _mm_and_si128(_mm_cmpeq_epi8(vAt, _mm_set1_epi8(s_szFirstLine[0])),
                                      _mm_cmpeq_epi8(vLater, _mm_set1_epi8(s_szFirstLine[7])));
  const __m128i vLast = _mm_and_si128(_mm_cmpeq_epi8(vAt, _mm_set1_epi8(s_szLastLine[0])),
                                     _mm_cmpeq_epi8(vLater, _mm_set1_epi8(s_szLastLine[7])));

  return (unsigned)_mm_movemask_epi8(_mm_or_si128(vFirst, vLast));
}

__attribute__((target("sse2"))) static size_t FindWordSse2(const char *pch, size_t cch)
{
  size_t i;
  size_t iWord;
  unsigned fMask;

  // 32 bytes a turn: the two halves' masks are looked at only when either has a bit.
  for (i = 0; i + 32 + 7 <= cch; i += 32) {
    fMask = PairMask(pch + i) | (PairMask(pch + i + 16) << 16);
    if (fMask != 0 && (iWord = FirstWordOfMask(pch, cch, i, fMask)) < cch)
      return iWord;
  }
  return FindWordPlain(pch, cch, i);
}

static size_t FindWord(const char *pch, size_t cch)
{
  return HasSse2() ? FindWordSse2(pch, cch) : FindWordPlain(pch, cch, 0);
}

// The first LF or NUL from iFrom on, or cch.
static size_t FindLfOrNulPlain(const char *pch, size_t cch, size_t iFrom)
{
  size_t i;

  for (i = iFrom; i < cch && pch[i] != '\n' && pch[i] != '\0'; i++) {
  }
  return i;
}

__attribute__((target("sse2"))) static size_t FindLfOrNulSse2(const char *pch, size_t cch)
{
  const __m128i vLf = _mm_set1_epi8('\n');
  const __m128i vNul = _mm_setzero_si128();
  size_t i;
  unsigned fMask;

  for (i = 0; i + 16 <= cch; i += 16) {
    __m128i vAt = _mm_loadu_si128((const __m128i *)(pch + i));
    fMask = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(vAt, vLf), _mm_cmpeq_epi8(vAt, vNul)));
    if (fMask != 0)
      return i + (size_t)__builtin_ctz(fMask);
  }
  return FindLfOrNulPlain(pch, cch, i);
}

static size_t FindLfOrNul(const char *pch, size_t cch)
{
  return HasSse2() ? FindLfOrNulSse2(pch, cch) : FindLfOrNulPlain(pch, cch, 0);
}

// The first ch from iFrom on, or cch.
static size_t FindBytePlain(const char *pch, size_t cch, size_t iFrom, char ch)
{
  size_t i;

  for (i = iFrom; i < cch && pch[i] != ch; i++) {
  }
  return i;
}

__attribute__((target("sse2"))) static size_t FindByteSse2(const char *pch, size_t cch, char ch)
{
  const __m128i vCh = _mm_set1_epi8(ch);
  size_t i;
  unsigned fMask;

  for (i = 0; i + 16 <= cch; i += 16) {
    fMask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(pch + i)), vCh));
    if (fMask != 0)
      return i + (size_t)__builtin_ctz(fMask);
  }
  return FindBytePlain(pch, cch, i, ch);
}

static size_t FindByte(const char *pch, size_t cch, char ch)
{
  return HasSse2() ? FindByteSse2(pch, cch, ch) : FindBytePlain(pch, cch, 0, ch);
}

// --- the lines ------------------------------------------------------------------

// Where the first first line glued to the end of a cut line begins, or cch.
static size_t GluedFirstLine(const char *pch, size_t cch)
{
  size_t i;

  for (i = 1; i + FIRST_LINE_CCH <= cch; i++) {
    if (pch[i] == s_szFirstLine[0] && BeginsWith(pch + i, cch - i, s_szFirstLine, FIRST_LINE_CCH))
      return i;
  }
  return cch;
}

// The field of *pHead a name of the first line fills, and its size; NULL for
// any other name.
static char *FieldOf(const char *pchName, size_t cchName, BlockHead *pHead, size_t *pcbField)
{
  if (cchName == 8 && BeginsWith(pchName, cchName, "computer", 8)) {
    *pcbField = sizeof(pHead->szComputer);
    return pHead->szComputer;
  }
  *pcbField = FIELD_SIZE;
  if (cchName == 4 && BeginsWith(pchName, cchName, "time", 4))
    return pHead->szTime;
  if (cchName == 4 && BeginsWith(pchName, cchName, "mode", 4))
    return pHead->szMode;
  *pcbField = sizeof(pHead->szKeep);
  return cchName == 4 && BeginsWith(pchName, cchName, "keep", 4) ? pHead->szKeep : NULL;
}

// The field of the token NAME=VALUE at pch, cch bytes, into *pHead unless
// it has one already (the first counts). 0 when the value is too long.
static int TakeToken(const char *pch, size_t cch, BlockHead *pHead)
{
  size_t cchName = 0;
  size_t cbField = 0;
  char *szField;

  while (cchName < cch && pch[cchName] != '=')
    cchName++;
  szField = cchName < cch ? FieldOf(pch, cchName, pHead, &cbField) : NULL;
  if (szField == NULL || szField[0] != '\0')
    return 1;
  if (cch - cchName - 1 >= cbField)
    return 0;
  memcpy(szField, pch + cchName + 1, cch - cchName - 1);
  szField[cch - cchName - 1] = '\0';
  return 1;
}

// The first line's fields, blank-separated NAME=VALUE, into *pHead; 0 when
// a value is too long for its field.
static int TakeHead(const char *pch, size_t cch, BlockHead *pHead)
{
  size_t i = 0;
  size_t iEnd;

  pHead->szComputer[0] = pHead->szTime[0] = pHead->szMode[0] = pHead->szKeep[0] = '\0';
  for (; i < cch; i = iEnd + 1) {
    iEnd = i + FindByte(pch + i, cch - i, ' ');
    // Only computer=, time=, mode= and keep= are read: a look at the first letter first.
    if ((pch[i] == 'c' || pch[i] == 't' || pch[i] == 'm' || pch[i] == 'k') && !TakeToken(pch + i, iEnd - i, pHead))
      return 0;
  }
  return 1;
}

// A line that is no first or last line: it belongs to the open block, or
// to none.
static void TakeMiddleLine(void)
{
  if (!s_bOpen)
    s_cSkipped++;
}

static void TakeFirstLine(const char *pch, size_t cch)
{
  BlockHead *pHead = s_pNext;

  if (!TakeHead(pch, cch, pHead)) {
    s_cSkipped++;  // no name or mode of this log is that long
    return;
  }
  if (pHead->szComputer[0] == '\0')
    memcpy(pHead->szComputer, "?", 2);
  if (pHead->szTime[0] == '\0')
    memcpy(pHead->szTime, "?", 2);
  if (pHead->szMode[0] == '\0')
    memcpy(pHead->szMode, "?", 2);
  if (s_bOpen)
    SettleBlock(s_pOpen, 0, EXIT_UNKNOWN);
  s_pNext = s_pOpen;
  s_pOpen = pHead;
  s_bOpen = 1;
}

// The number of " exit=N", at most ten digits below 2^32; EXIT_UNKNOWN else.
static DWORD ExitOf(const char *pch, size_t cch)
{
  static const char s_szExit[] = " exit=";
  DWORD dwExit = 0;
  size_t i = 0;

  while (i + sizeof(s_szExit) - 1 <= cch && !BeginsWith(pch + i, cch - i, s_szExit, sizeof(s_szExit) - 1))
    i++;
  i += sizeof(s_szExit) - 1;
  if (i >= cch || pch[i] == ' ')
    return EXIT_UNKNOWN;
  for (; i < cch && pch[i] != ' '; i++) {
    if (pch[i] < '0' || pch[i] > '9' || dwExit > (0xFFFFFFFEUL - (DWORD)(pch[i] - '0')) / 10)
      return EXIT_UNKNOWN;
    dwExit = dwExit * 10 + (DWORD)(pch[i] - '0');
  }
  return dwExit;
}

static void TakeLastLine(const char *pch, size_t cch)
{
  if (!s_bOpen) {
    s_cSkipped++;
    return;
  }
  SettleBlock(s_pOpen, 1, ExitOf(pch, cch));
  s_bOpen = 0;
}

// One line without its LF and NULs. bWhole: its line end was read; a last
// line without it may still be being written and ends nothing. A first or
// last line longer than the log's lines is skipped; a middle line is never
// looked at.
static void TakeLine(const char *pch, size_t cch, int bWhole)
{
  int bFirst;
  size_t iGlued;

  if (cch > 0 && pch[cch - 1] == '\r')
    cch--;
  bFirst = BeginsWith(pch, cch, s_szFirstLine, FIRST_LINE_CCH);
  iGlued = bFirst ? cch : GluedFirstLine(pch, cch);
  if (iGlued < cch) {
    TakeMiddleLine();  // the cut line, of the block it cut
    pch += iGlued;
    cch -= iGlued;
    bFirst = 1;
  }
  if (!bFirst && !(bWhole && BeginsWith(pch, cch, s_szLastLine, LAST_LINE_CCH)))
    TakeMiddleLine();
  else if (cch > LOG_LINE_MAX)
    s_cSkipped++;
  else if (bFirst)
    TakeFirstLine(pch, cch);
  else
    TakeLastLine(pch, cch);
}

// Keeps a piece of a line that goes on in the next piece, or has NULs.
static void CarryLine(const char *pch, size_t cch)
{
  size_t i;

  for (i = 0; i < cch; i++) {
    if (pch[i] == '\0')
      continue;
    if (s_cchCarry >= CARRY_SIZE)
      s_bCarryTooLong = 1;
    else
      s_achCarry[s_cchCarry++] = pch[i];
  }
}

// A line no longer than CARRY_SIZE without its NULs, else none of the log's.
static void TakeCarried(int bWhole)
{
  if (!s_bCarryTooLong)
    TakeLine(s_achCarry, s_cchCarry, bWhole);
  else if (!s_bOpen)
    s_cSkipped++;
  s_cchCarry = 0;
  s_bCarryTooLong = 0;
}

// A whole line of the piece, its LF not counted; bNul: it may hold NULs.
static void TakeWholeLine(const char *pch, size_t cch, int bNul)
{
  if (bNul && memchr(pch, '\0', cch) != NULL) {
    CarryLine(pch, cch);
    TakeCarried(1);
  } else if (cch <= CARRY_SIZE) {
    TakeLine(pch, cch, 1);
  } else if (!s_bOpen) {
    s_cSkipped++;
  }
}

// The line at pch read whole, or what of it the piece holds: every line
// outside a block, and inside one the line a piece ends in. Where it ended.
static const char *TakeNextLine(const char *pch, const char *pchEnd)
{
  const char *pLf = pch + FindLfOrNul(pch, (size_t)(pchEnd - pch));
  int bNul = pLf < pchEnd && *pLf == '\0';

  // A line with NULs is taken without them, through the carry.
  if (bNul)
    pLf = (const char *)memchr(pLf, '\n', (size_t)(pchEnd - pLf));
  else if (pLf == pchEnd)
    pLf = NULL;
  if (s_cchCarry != 0 || s_bCarryTooLong || pLf == NULL) {
    CarryLine(pch, (size_t)((pLf != NULL ? pLf : pchEnd) - pch));
    if (pLf == NULL)
      return pchEnd;
    TakeCarried(1);
  } else {
    TakeWholeLine(pch, (size_t)(pLf - pch), bNul);
  }
  return pLf + 1;
}

static int IsAllNul(const char *pch, const char *pchEnd)
{
  for (; pch < pchEnd; pch++)
    if (*pch != '\0')
      return 0;
  return 1;
}

// Inside a block, from a line's start: on to the next first or last line,
// which is taken; what follows the piece's last LF is left to TakeNextLine.
// Where it ended: pch itself when the piece has no LF from pch on.
static const char *SkimBlock(const char *pch, const char *pchEnd)
{
  const char *pWhole = pchEnd;  // after the piece's last LF
  const char *pFrom = pch;
  const char *pWord;
  const char *pLine;
  const char *pLf;
  int bNul;

  while (pWhole > pch && pWhole[-1] != '\n')
    pWhole--;
  for (;;) {
    pWord = pFrom + FindWord(pFrom, (size_t)(pWhole - pFrom));
    if (pWord >= pWhole)
      return pWhole;
    for (pLine = pWord; pLine > pch && pLine[-1] != '\n';)
      pLine--;
    // "outcome=" counts only at a line's start, NULs before it skipped.
    if (*pWord == s_szFirstLine[0] || IsAllNul(pLine, pWord))
      break;
    pFrom = pWord + 1;
  }
  pLf = pWord + FindLfOrNul(pWord, (size_t)(pWhole - pWord));
  bNul = *pLf == '\0';
  if (bNul)
    pLf = (const char *)memchr(pLf, '\n', (size_t)(pWhole - pLf));
  if ((size_t)(pLf - pLine) <= CARRY_SIZE)
    TakeWholeLine(pWord, (size_t)(pLf - pWord), bNul);
  return pLf + 1;  // a longer line is no line of the log: the block goes on
}

// The lines of cb bytes of the log, a line cut at the end kept for the next.
static void SummarizePiece(const char *pch, size_t cb)
{
  const char *pchEnd = pch + cb;
  const char *pSkimmed;

  while (pch < pchEnd) {
    pSkimmed = s_bOpen && s_cchCarry == 0 && !s_bCarryTooLong ? SkimBlock(pch, pchEnd) : pch;
    pch = pSkimmed != pch ? pSkimmed : TakeNextLine(pch, pchEnd);
  }
}

static void EndSummary(void)
{
  if (s_cchCarry != 0 || s_bCarryTooLong)
    TakeCarried(0);
}

// --- reading ----------------------------------------------------------------------

// Reads the file up to the size it had when opened. 1, or 0 with *pdwError.
static int ReadLog(HANDLE hFile, DWORD *pdwError)
{
  unsigned long long cbLeft;
  DWORD dwHigh = 0;
  DWORD dwLow;
  DWORD cbRead;

  SetLastError(ERROR_SUCCESS);
  dwLow = GetFileSize(hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    *pdwError = GetLastError();
    return 0;
  }
  cbLeft = ((unsigned long long)dwHigh << 32) | dwLow;
  while (cbLeft > 0) {
    cbRead = 0;
    if (!ReadFile(hFile, s_achPiece, cbLeft < PIECE_SIZE ? (DWORD)cbLeft : PIECE_SIZE, &cbRead, NULL)) {
      *pdwError = GetLastError();
      return 0;
    }
    if (cbRead == 0)
      break;  // it became shorter meanwhile
    SummarizePiece(s_achPiece, cbRead);
    cbLeft -= cbRead;
  }
  EndSummary();
  return 1;
}

// Opens and reads the log; 1, or 0 with the line that says why in szWhy.
static int SummarizeFile(LPCWSTR pwszPath, char *szWhy, size_t cbWhy)
{
  WCHAR wszFull[MAX_PATH];
  DWORD dwError = 0;
  HANDLE hFile;
  int nPath = MakeFilePath(pwszPath, 0, wszFull, &dwError);
  int bRead;

  if (nPath == PATH_DEVICE || nPath == PATH_FOLDER) {
    AppendText(szWhy, cbWhy, "summary=");
    AppendPathRefusal(szWhy, cbWhy, nPath, dwError);
    return 0;
  }
  // Every sharing mode: the computers appending meanwhile are not held up.
  hFile = nPath != PATH_FILE ? INVALID_HANDLE_VALUE
                             : CreateFileW(wszFull, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE) {
    if (nPath == PATH_FILE)
      dwError = GetLastError();
    AppendText(szWhy, cbWhy, "summary=unavailable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
    return 0;
  }
  bRead = 0;
  if (GetFileType(hFile) != FILE_TYPE_DISK)
    AppendText(szWhy, cbWhy, "summary=refused: not a file on a disk");
  else if (!(bRead = ReadLog(hFile, &dwError))) {
    AppendText(szWhy, cbWhy, "summary=unreadable error=");
    AppendDecimal(szWhy, cbWhy, dwError, 1);
  }
  CloseHandle(hFile);
  return bRead;
}

// --- writing ----------------------------------------------------------------------

static int CompareOrder(const void *pA, const void *pB)
{
  const Standing *pStandingA = &s_aStandings[*(const int *)pA];
  const Standing *pStandingB = &s_aStandings[*(const int *)pB];
  int nOrder = CompareNoCase(pStandingA->szComputer, pStandingB->szComputer);

  return nOrder != 0 ? nOrder : strcmp(pStandingA->szComputer, pStandingB->szComputer);
}

static void AppendCount(char *szLine, const char *szName, DWORD dwCount)
{
  AppendText(szLine, OUTPUT_LINE_SIZE, szName);
  AppendDecimal(szLine, OUTPUT_LINE_SIZE, dwCount, 1);
}

static void FormatTotal(char *szLine)
{
  DWORD acCategories[CATEGORIES] = {0};
  int i;

  for (i = 0; i < s_cStandings; i++)
    acCategories[s_aStandings[i].nCategory]++;
  szLine[0] = '\0';
  AppendCount(szLine, "total computers=", (DWORD)s_cStandings);
  for (i = 0; i < CATEGORIES; i++) {
    AppendText(szLine, OUTPUT_LINE_SIZE, " ");
    AppendText(szLine, OUTPUT_LINE_SIZE, s_aszCategories[i]);
    AppendCount(szLine, "=", acCategories[i]);
  }
  AppendCount(szLine, " skipped=", s_cSkipped);
  AppendCount(szLine, " lost=", s_cLost);
}

// Line i of the summary with its CRLF: a computer's below s_cStandings, then the total.
static size_t FormatLine(int i, char *szLine)
{
  const Standing *pStanding;

  if (i >= s_cStandings) {
    FormatTotal(szLine);
  } else {
    pStanding = &s_aStandings[s_aiOrder[i]];
    szLine[0] = '\0';
    AppendText(szLine, OUTPUT_LINE_SIZE, "computer=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szComputer);
    AppendText(szLine, OUTPUT_LINE_SIZE, " time=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szTime);
    AppendText(szLine, OUTPUT_LINE_SIZE, " mode=");
    AppendText(szLine, OUTPUT_LINE_SIZE, pStanding->szMode);
    AppendText(szLine, OUTPUT_LINE_SIZE, " outcome=");
    AppendText(szLine, OUTPUT_LINE_SIZE, s_aszCategories[pStanding->nCategory]);
    if (pStanding->nCategory != CATEGORY_UNFINISHED && pStanding->dwExit == EXIT_UNKNOWN)
      AppendText(szLine, OUTPUT_LINE_SIZE, " exit=?");
    else if (pStanding->nCategory != CATEGORY_UNFINISHED)
      AppendCount(szLine, " exit=", pStanding->dwExit);
    if (pStanding->iKeep != KEEP_NONE)
      AppendText(szLine, OUTPUT_LINE_SIZE, " keep=");
    if (pStanding->iKeep != KEEP_NONE)
      AppendText(szLine, OUTPUT_LINE_SIZE,
                 pStanding->iKeep == KEEP_UNKNOWN ? "?" : s_achKeepPool + s_aiKeepStart[pStanding->iKeep]);
  }
  AppendText(szLine, OUTPUT_LINE_SIZE, "\r\n");
  return strlen(szLine);
}

// Every line to the standard output or console, in pieces of PIECE_SIZE at most.
static void WriteLines(void)
{
  char szLine[OUTPUT_LINE_SIZE];
  size_t cchPiece = 0;
  size_t cchLine;
  int i;

  for (i = 0; i <= s_cStandings; i++) {
    cchLine = FormatLine(i, szLine);
    if (cchPiece + cchLine > PIECE_SIZE) {
      WriteToOutput(s_achPiece, (DWORD)cchPiece);
      cchPiece = 0;
    }
    memcpy(s_achPiece + cchPiece, szLine, cchLine);
    cchPiece += cchLine;
  }
  WriteToOutput(s_achPiece, (DWORD)cchPiece);
}

// Puts cchText bytes at pchBlock + cch unless pchBlock is NULL; the length then.
static size_t PutText(char *pchBlock, size_t cch, const char *pchText, size_t cchText)
{
  if (pchBlock != NULL)
    memcpy(pchBlock + cch, pchText, cchText);
  return cch + cchText;
}

// The block for the log: the first line, the computers that fit, the cut
// line when some did not, the total and the last line, into pchBlock
// (NULL: only counted). Its length.
static size_t ComposeLogBlock(char *pchBlock, const char *szHead, const char *szTail)
{
  char szLine[OUTPUT_LINE_SIZE];
  // The first, the total and the last line, and the cut line when needed.
  int cShown = s_cStandings + 3 <= SUMMARY_LOG_LINES_MAX ? s_cStandings : SUMMARY_LOG_LINES_MAX - 4;
  size_t cch = 0;
  int i;

  cch = PutText(pchBlock, cch, szHead, strlen(szHead));
  for (i = 0; i < cShown; i++)
    cch = PutText(pchBlock, cch, szLine, FormatLine(i, szLine));
  if (cShown < s_cStandings) {
    szLine[0] = '\0';
    AppendCount(szLine, "cut omitted=", (DWORD)(s_cStandings - cShown));
    AppendText(szLine, sizeof(szLine), "\r\n");
    cch = PutText(pchBlock, cch, szLine, strlen(szLine));
  }
  cch = PutText(pchBlock, cch, szLine, FormatLine(s_cStandings, szLine));
  return PutText(pchBlock, cch, szTail, strlen(szTail));
}

// Appends the block (first line mode=summary, the lines, the outcome) to the
// log pwszLog with one WriteFile, the log opened only now, as every run's is:
// LOG_*, with *pdwError where the answer names one.
static int WriteLogBlock(LPCWSTR pwszLog, const char *szOutcome, int nExitCode, DWORD *pdwError)
{
  char szHead[LOG_LINE_MAX + 3];
  const char *szTail;
  char *pchBlock;
  size_t cch;
  int nLog;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  szHead[0] = '\0';
  AppendText(szHead, sizeof(szHead), g_szRunBlock);
  EndRunBlock(szOutcome, (DWORD)nExitCode);
  szTail = g_szRunBlock + strlen(szHead);
  cch = ComposeLogBlock(NULL, szHead, szTail);
  pchBlock = (char *)malloc(cch);
  if (pchBlock == NULL) {
    *pdwError = ERROR_NOT_ENOUGH_MEMORY;
    return LOG_FAILED;
  }
  ComposeLogBlock(pchBlock, szHead, szTail);
  nLog = AppendToLog(pwszLog, pchBlock, (DWORD)cch, pdwError);
  free(pchBlock);
  return nLog;
}

static int EveryComputerIsGood(void)
{
  int i;

  for (i = 0; i < s_cStandings; i++)
    if (s_aStandings[i].nCategory != CATEGORY_GOOD)
      return 0;
  return s_cLost == 0;
}

// F could not be read: that line alone, and as a block to the log.
static int EndsUnread(LPCWSTR pwszLog, const char *szWhy)
{
  char szLine[LOG_LINE_MAX + 3] = "";
  DWORD dwError;

  StartRunBlock(MODE_SUMMARY, LEVEL_NOT_GIVEN, NULL);
  AppendFreeLine(szWhy);
  EndRunBlock("read-failed", EXIT_LOG_FAILED);
  if (pwszLog != NULL)
    AppendBlockToLog(pwszLog, &dwError);
  AppendText(szLine, sizeof(szLine), szWhy);
  AppendText(szLine, sizeof(szLine), "\r\n");
  WriteToOutput(szLine, (DWORD)strlen(szLine));
  return EXIT_LOG_FAILED;
}

int SummarizeLog(LPCWSTR pwszPath, LPCWSTR pwszLog)
{
  char szWhy[LOG_LINE_MAX + 1] = "";
  DWORD dwError = 0;
  int nExitCode;
  int nLog = LOG_WRITTEN;
  int i;

  StartSummary();
  if (!SummarizeFile(pwszPath, szWhy, sizeof(szWhy)))
    return EndsUnread(pwszLog, szWhy);
  for (i = 0; i < s_cStandings; i++)
    s_aiOrder[i] = i;
  qsort(s_aiOrder, (size_t)s_cStandings, sizeof(s_aiOrder[0]), CompareOrder);
  nExitCode = EveryComputerIsGood() ? EXIT_COMPLETE : EXIT_PARTIAL;
  if (pwszLog != NULL)
    nLog = WriteLogBlock(pwszLog, nExitCode == EXIT_COMPLETE ? "good" : "not-good", nExitCode, &dwError);
  if (nLog != LOG_WRITTEN) {
    nExitCode = EXIT_PARTIAL;
    szWhy[0] = '\0';
    AppendLogLost(szWhy, sizeof(szWhy), nLog, dwError);
    AppendText(szWhy, sizeof(szWhy), "\r\n");
  }
  WriteLines();
  if (szWhy[0])
    WriteToOutput(szWhy, (DWORD)strlen(szWhy));
  return nExitCode;
}
