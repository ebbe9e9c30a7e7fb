// The /summary cases of velmora_bench. Ordinary logs as a fleet leaves them
// (one run a day of each computer, day by day) are timed against one plain
// pass of ReadFile over the same file; the logs of the worst cases against an
// ordinary log of the same size. Each pair takes turns in the same process,
// in pieces of the same size, after a warm-up, so both read what the last
// pass left in the system's cache. The summary is SummarizeLog, as
// /summary:F runs it, its lines to NUL.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "benchclock.h"
#include "summarybench.h"
#include "summary.h"

#define PIECE 65536
#define REPS_MAX 64
#define FLEET_MAX 65536
#define INDEX_BITS 17  // the index of the hash table of computers the summary had before its tree
#define INDEX_MASK ((1UL << INDEX_BITS) - 1)
#define FNV_PRIME 16777619UL
#define FNV_BASIS 2166136261UL

static const char *const s_apszServices[] = {
    "DHCP", "dmadmin", "DNSCache", "mnmsrvc", "MSIServer", "NetDDE", "NetDDEdsdm", "Netman", "NTLMSsp", "NtmsSvc",
    "PolicyAgent", "RASAuto", "RASMan", "RSVP", "Scardsvr", "ScardDrv", "SharedAccess", "Sysmonlog", "TAPISrv",
    "TrkWks", "UPS", "W32Time", "WMI", "ALG", "helpsvc"};
#define SERVICES (sizeof(s_apszServices) / sizeof(s_apszServices[0]))
#define KEEP_BITS 12  // 4,096 distinct kept lists: the subsets of the first 12 services

static char s_achBlock[65536];
static char s_achPiece[PIECE];
static char s_aszNames[FLEET_MAX][16];  // the computers of the log being written
static unsigned long s_cComputers;

// --- the blocks ---------------------------------------------------------------

// The first line of block iBlock: computer iBlock mod s_cComputers on day
// iBlock / s_cComputers, a /check:2 every seventh day, szKeep after it.
static int ComposeFirstLine(unsigned long long iBlock, const char *szKeep)
{
  unsigned long iComputer = (unsigned long)(iBlock % s_cComputers);
  unsigned long iDay = (unsigned long)(iBlock / s_cComputers);

  return sprintf(s_achBlock, "velmora version=1.0.0.1 computer=%s windows=5.1.2600 sp=3 mode=%s time=2026-%02lu-%02luT07:%02lu:%02lu%s\r\n",
                 s_aszNames[iComputer], iDay % 7 == 6 ? "check:2" : "level:2", 1 + iDay / 28 % 12, 1 + iDay % 28,
                 iComputer / 60 % 60, iComputer % 60, szKeep);
}

// The last line; one block in a thousand is cut before it.
static int ComposeLastLine(int cch, unsigned long long iBlock)
{
  unsigned long iComputer = (unsigned long)(iBlock % s_cComputers);
  int bCheck = iBlock / s_cComputers % 7 == 6;

  if (iBlock % 1000 == 999)
    return cch;
  return cch + sprintf(s_achBlock + cch, "outcome=%s exit=%d computer=%s mode=%s\r\n", bCheck ? "matches" : "complete",
                       (int)(iBlock % 50 == 0), s_aszNames[iComputer], bCheck ? "check:2" : "level:2");
}

// The service lines of a run, each line szAfter appended.
static int ComposeServiceLines(int cch, const char *szAfter)
{
  for (size_t i = 0; i < SERVICES; i++)
    cch += sprintf(s_achBlock + cch, "%s before=3 target=3 unchanged%s\r\n", s_apszServices[i], szAfter);
  return cch;
}

// An ordinary run: 25 service lines, every third computer keeping two.
static size_t ComposeOrdinary(unsigned long long iBlock)
{
  int cch = ComposeFirstLine(iBlock, iBlock % s_cComputers % 3 ? "" : " keep=RemoteRegistry,HidServ");
  return (size_t)ComposeLastLine(ComposeServiceLines(cch, ""), iBlock);
}

// Each block its own kept list: the services of the bits of iBlock mod 4,096.
static size_t ComposeKeepLists(unsigned long long iBlock)
{
  char szKeep[512] = " keep=";
  unsigned long nSubset = (unsigned long)(iBlock % (1UL << KEEP_BITS));
  int cch;

  for (unsigned i = 0; i < KEEP_BITS; i++) {
    if ((nSubset >> i & 1) == 0)
      continue;
    if (szKeep[6] != '\0')
      strcat(szKeep, ",");
    strcat(szKeep, s_apszServices[i]);
  }
  cch = ComposeFirstLine(iBlock, nSubset ? szKeep : "");
  return (size_t)ComposeLastLine(ComposeServiceLines(cch, ""), iBlock);
}

// Every service line carries the words of a last and a first line, never at a line's start.
static size_t ComposeWordsInLines(unsigned long long iBlock)
{
  int cch = ComposeFirstLine(iBlock, "");
  cch = ComposeServiceLines(cch, " note=outcome=complete exit=0 velmora version=1.0.0.1 computer=WS99 outcome=x");
  return (size_t)ComposeLastLine(cch, iBlock);
}

// A block of an older version, which wrote a link's name with its blanks:
// the name reads as a first line of another computer, but not at a line's start.
static size_t ComposeOlderVersion(unsigned long long iBlock)
{
  int cch = ComposeFirstLine(iBlock, "");
  cch += sprintf(s_achBlock + cch, "not-copied: HKCR\\AIM\\ velmora version=0.9 computer=WS%03lu mode=level:2 time=2026-01-01T07:00:00 reason=link\r\n",
                 (unsigned long)((iBlock + 1) % s_cComputers));
  return (size_t)ComposeLastLine(ComposeServiceLines(cch, ""), iBlock);
}

// --- the names --------------------------------------------------------------------

static void NameComputers(unsigned long cComputers)
{
  for (unsigned long i = 0; i < cComputers; i++)
    sprintf(s_aszNames[i], cComputers > 1000 ? "WS%05lu" : "WS%03lu", i);
  s_cComputers = cComputers;
}

static const char s_szAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
#define ALPHABET 36

static unsigned long FoldedFnvStep(unsigned long dwHash, char ch)
{
  unsigned char b = (unsigned char)(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return ((dwHash ^ b) * FNV_PRIME) & 0xFFFFFFFFUL;
}

static unsigned long FoldedFnv(const char *sz)
{
  unsigned long dwHash = FNV_BASIS;
  for (; *sz; sz++)
    dwHash = FoldedFnvStep(dwHash, *sz);
  return dwHash;
}

// The inverse of the prime modulo 2^32 (Newton's steps).
static unsigned long FnvPrimeInverse(void)
{
  unsigned long x = FNV_PRIME;
  for (int i = 0; i < 5; i++)
    x = (x * (2 - FNV_PRIME * x)) & 0xFFFFFFFFUL;
  return x;
}

// 65,536 names whose hash (FNV-1a of the name in lower case) agrees in its
// 17 low bits: met in the middle, "WS" and 3 characters forward, 4 backward
// from the wanted bits. 0 when fewer were found.
static int NameCollidingComputers(void)
{
  static unsigned long s_aiPrefix[1UL << INDEX_BITS];  // prefix number + 1 by its state
  const unsigned long dwInverse = FnvPrimeInverse();
  const unsigned long dwWanted = 0x0BEEF & INDEX_MASK;
  char szPrefix[8] = "WS";
  unsigned long cFound = 0;

  memset(s_aiPrefix, 0, sizeof(s_aiPrefix));
  for (unsigned long i = 0; i < ALPHABET * ALPHABET * ALPHABET; i++) {
    for (int k = 0; k < 3; k++)
      szPrefix[2 + k] = s_szAlphabet[i / (k == 0 ? 1 : k == 1 ? ALPHABET : ALPHABET * ALPHABET) % ALPHABET];
    szPrefix[5] = '\0';
    unsigned long iState = FoldedFnv(szPrefix) & INDEX_MASK;
    if (s_aiPrefix[iState] == 0)
      s_aiPrefix[iState] = i + 1;
  }
  for (unsigned long j = 0; cFound < FLEET_MAX && j < ALPHABET * ALPHABET * ALPHABET * ALPHABET; j++) {
    char szSuffix[5];
    unsigned long dwState = dwWanted;
    for (int k = 0; k < 4; k++)
      szSuffix[k] = s_szAlphabet[j / (k == 0 ? 1 : k == 1 ? ALPHABET : k == 2 ? ALPHABET * ALPHABET : ALPHABET * ALPHABET * ALPHABET) % ALPHABET];
    szSuffix[4] = '\0';
    for (int k = 3; k >= 0; k--)
      dwState = ((dwState * dwInverse) & INDEX_MASK) ^ (unsigned char)(szSuffix[k] >= 'A' ? szSuffix[k] - 'A' + 'a' : szSuffix[k]);
    if (s_aiPrefix[dwState] == 0)
      continue;
    unsigned long i = s_aiPrefix[dwState] - 1;
    sprintf(s_aszNames[cFound], "WS%c%c%c%s", s_szAlphabet[i % ALPHABET], s_szAlphabet[i / ALPHABET % ALPHABET],
            s_szAlphabet[i / (ALPHABET * ALPHABET) % ALPHABET], szSuffix);
    if ((FoldedFnv(s_aszNames[cFound]) & INDEX_MASK) == dwWanted)
      cFound++;
  }
  s_cComputers = cFound;
  return cFound == FLEET_MAX;
}

// --- the logs and the timing --------------------------------------------------------

typedef size_t (*ComposeFn)(unsigned long long iBlock);

// Writes blocks of pfnCompose to szPath until it holds cbWanted bytes or
// cBlocks blocks; its size in *pcbLog. 0 when it cannot be written.
static int WriteLog(const char *szPath, ComposeFn pfnCompose, unsigned long long cbWanted, unsigned long long cBlocks,
                    unsigned long long *pcbLog)
{
  HANDLE hFile = CreateFileA(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD cbWritten;
  int bWritten = hFile != INVALID_HANDLE_VALUE;

  *pcbLog = 0;
  for (unsigned long long iBlock = 0; bWritten && *pcbLog < cbWanted && iBlock < cBlocks; iBlock++) {
    size_t cb = pfnCompose(iBlock);
    bWritten = WriteFile(hFile, s_achBlock, (DWORD)cb, &cbWritten, NULL) && cbWritten == cb;
    *pcbLog += cb;
  }
  if (hFile != INVALID_HANDLE_VALUE)
    CloseHandle(hFile);
  return bWritten;
}

// One pass of ReadFile over the file, in pieces: its time in ms.
static double TimeReadFile(const char *szPath)
{
  double t0 = NowMs();
  HANDLE hFile = CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD cbRead = 0;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  while (ReadFile(hFile, s_achPiece, PIECE, &cbRead, NULL) && cbRead > 0) {
  }
  CloseHandle(hFile);
  return NowMs() - t0;
}

// SummarizeLog of /summary:F alone, its lines to NUL: its time in ms.
static double TimeSummary(const char *szPath)
{
  static CommandLine summary;
  HANDLE hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE hNul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  double t0;

  memset(&summary, 0, sizeof(summary));
  MultiByteToWideChar(CP_ACP, 0, szPath, -1, summary.wszSummary, MAX_PATH);
  SetStdHandle(STD_OUTPUT_HANDLE, hNul);
  t0 = NowMs();
  SummarizeLog(&summary, NULL);
  t0 = NowMs() - t0;
  SetStdHandle(STD_OUTPUT_HANDLE, hOutput);
  if (hNul != INVALID_HANDLE_VALUE)
    CloseHandle(hNul);
  return t0;
}

typedef double (*TimedFn)(const char *szPath);

// A and B in turns, a warm-up first: the medians of nReps in *pdA and *pdB.
static void TimePair(TimedFn pfnA, const char *szA, TimedFn pfnB, const char *szB, int nReps, double *pdA, double *pdB)
{
  double adA[REPS_MAX], adB[REPS_MAX];

  for (int rep = 0; rep <= nReps; rep++) {
    double dB = pfnB(szB);
    double dA = pfnA(szA);
    if (rep > 0) {
      adA[rep - 1] = dA;
      adB[rep - 1] = dB;
    }
  }
  *pdA = Median(adA, nReps);
  *pdB = Median(adB, nReps);
}

// --- the cases --------------------------------------------------------------------

#define NAMES_NUMBERED 0
#define NAMES_COLLIDING 1
#define ALL_BLOCKS 0xFFFFFFFFFFFFFFFFULL

struct SummaryCase {
  const char *szWhat;
  ComposeFn pfnCompose;  // ComposeOrdinary: timed against a ReadFile pass; else against an ordinary log
  int nNames;
  unsigned long cComputers;
  unsigned long long cbLog;    // at least; ALL_BLOCKS: cBlocks blocks whatever their size
  unsigned long long cBlocks;  // at most
  double dGoal;
};

static const SummaryCase s_aCases[] = {
    {"ordinary, 100 MB", ComposeOrdinary, NAMES_NUMBERED, 300, 100000000ULL, ALL_BLOCKS, 1.5},
    {"ordinary, 300 MB", ComposeOrdinary, NAMES_NUMBERED, 300, 300000000ULL, ALL_BLOCKS, 1.5},
    {"ordinary, 100 MB of 65,536 computers", ComposeOrdinary, NAMES_NUMBERED, FLEET_MAX, 100000000ULL, ALL_BLOCKS, 2},
    {"65,536 names agreeing in the old hash's 17 index bits, a block each", ComposeOrdinary, NAMES_COLLIDING, FLEET_MAX,
     ALL_BLOCKS, FLEET_MAX, 2},
    {"4,096 distinct kept lists, 30 MB", ComposeKeepLists, NAMES_NUMBERED, 300, 30000000ULL, ALL_BLOCKS, 2},
    {"1 MB of lines holding outcome= and velmora version= not at their start", ComposeWordsInLines, NAMES_NUMBERED,
     300, 1000000ULL, ALL_BLOCKS, 2},
    {"30 MB of older blocks, a link name reading as a first line in each", ComposeOlderVersion, NAMES_NUMBERED, 300,
     30000000ULL, ALL_BLOCKS, 2},
};
#define CASES (sizeof(s_aCases) / sizeof(s_aCases[0]))

static int NameCase(const SummaryCase *pCase)
{
  if (pCase->nNames == NAMES_COLLIDING)
    return NameCollidingComputers();
  NameComputers(pCase->cComputers);
  return 1;
}

static void PrintRow(const SummaryCase *pCase, unsigned long long cbLog, unsigned long long cbBase, double dCase,
                     double dBase)
{
  double dRatio = dBase > 0 ? dCase / dBase : 0.0;

  printf("| %s | %lu | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f%s |\n", pCase->szWhat, s_cComputers, (double)cbLog / 1e6,
         (double)cbBase / 1e6, dBase, dCase, dRatio, pCase->dGoal, dRatio <= pCase->dGoal ? ": met" : ": not met");
}

// One case: its log, and the ReadFile pass or the ordinary log it is timed against.
static int BenchCase(const SummaryCase *pCase, const char *szLog, const char *szBase, int nReps)
{
  unsigned long long cbLog = 0, cbBase = 0;
  double dCase = 0, dBase = 0;
  int bOrdinary = pCase->pfnCompose == ComposeOrdinary && pCase->nNames == NAMES_NUMBERED;

  fprintf(stderr, "summary: %s\n", pCase->szWhat);
  if (!NameCase(pCase) || !WriteLog(szLog, pCase->pfnCompose, pCase->cbLog, pCase->cBlocks, &cbLog))
    return 0;
  if (bOrdinary) {
    TimePair(TimeSummary, szLog, TimeReadFile, szLog, nReps, &dCase, &dBase);
    cbBase = cbLog;
  } else {
    NameComputers(pCase->cComputers);
    if (!WriteLog(szBase, ComposeOrdinary, cbLog, pCase->cBlocks, &cbBase))
      return 0;
    TimePair(TimeSummary, szLog, TimeSummary, szBase, nReps, &dCase, &dBase);
    DeleteFileA(szBase);
  }
  DeleteFileA(szLog);
  PrintRow(pCase, cbLog, cbBase, dCase, dBase);
  return 1;
}

int BenchSummary(const char *szLogPath, int nReps)
{
  char szBase[MAX_PATH];
  int bDone = nReps >= 1 && nReps < REPS_MAX && strlen(szLogPath) + 10 < sizeof(szBase);

  if (!bDone) {
    fprintf(stderr, "velmora_bench: --reps wants 1 to 63, and the log a short path\n");
    return 0;
  }
  sprintf(szBase, "%s.ordinary", szLogPath);
  printf("## /summary of a shared log (medians of %d repetitions after a warm-up, pairwise)\n\n", nReps);
  printf("| log | computers | MB | against, MB | against: one ReadFile pass or the ordinary log, ms | summary, ms "
         "| ratio | goal |\n|---|---:|---:|---:|---:|---:|---:|---|\n");
  for (size_t i = 0; bDone && i < CASES; i++)
    bDone = BenchCase(&s_aCases[i], szLogPath, szBase, nReps);
  printf("\n");
  if (!bDone)
    fprintf(stderr, "velmora_bench: the log %s cannot be written\n", szLogPath);
  DeleteFileA(szLogPath);
  DeleteFileA(szBase);
  return bDone;
}
