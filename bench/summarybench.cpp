// The /summary case of velmora_bench: a shared log of 300 computers and a
// run of each on 365 days is written once (about 100 MB), then the summary
// of it (SummarizeLog, as /summary:F runs it, its lines to NUL) takes turns
// with one plain pass of ReadFile over the same file, in the same process
// and in pieces of the same size. Both read what the first pass left in the
// system's cache.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "summarybench.h"
#include "summary.h"

#define COMPUTERS 300
#define DAYS 365
#define PIECE 65536
#define REPS_MAX 64

static const char *const s_apszServices[] = {
    "DHCP", "dmadmin", "DNSCache", "mnmsrvc", "MSIServer", "NetDDE", "NetDDEdsdm", "Netman", "NTLMSsp", "NtmsSvc",
    "PolicyAgent", "RASAuto", "RASMan", "RSVP", "Scardsvr", "ScardDrv", "SharedAccess", "Sysmonlog", "TAPISrv",
    "TrkWks", "UPS", "W32Time", "WMI", "ALG", "helpsvc"};
#define SERVICES (sizeof(s_apszServices) / sizeof(s_apszServices[0]))

static char s_achBlock[8192];
static char s_achPiece[PIECE];

// One run's block: a /level:2 on most days, a /check:2 on every seventh,
// each third computer keeping two services, one run in a thousand cut
// before its last line.
static size_t ComposeBlock(int iComputer, int iDay)
{
  int bCheck = iDay % 7 == 6;
  const char *szMode = bCheck ? "check:2" : "level:2";
  int cch = sprintf(s_achBlock,
                    "velmora version=1.0.0.1 computer=WS%03d windows=5.1.2600 sp=3 mode=%s time=2026-%02d-%02dT07:%02d:%02d%s\r\n",
                    iComputer, szMode, 1 + iDay / 31 % 12, 1 + iDay % 28, iComputer / 60, iComputer % 60,
                    iComputer % 3 ? "" : " keep=RemoteRegistry,HidServ");

  for (size_t i = 0; i < SERVICES; i++)
    cch += sprintf(s_achBlock + cch, bCheck ? "%s before=3 target=3 matches\r\n" : "%s before=3 target=3 unchanged\r\n",
                   s_apszServices[i]);
  if ((iComputer * DAYS + iDay) % 1000 == 999)
    return (size_t)cch;
  cch += sprintf(s_achBlock + cch, "outcome=%s exit=%d computer=WS%03d mode=%s\r\n", bCheck ? "matches" : "complete",
                 (iComputer + iDay) % 50 == 0 ? 1 : 0, iComputer, szMode);
  return (size_t)cch;
}

static int WriteLog(const char *szPath, unsigned long long *pcbLog)
{
  HANDLE hFile = CreateFileA(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD cbWritten;
  int bWritten = hFile != INVALID_HANDLE_VALUE;

  *pcbLog = 0;
  for (int iDay = 0; bWritten && iDay < DAYS; iDay++)
    for (int iComputer = 0; bWritten && iComputer < COMPUTERS; iComputer++) {
      size_t cb = ComposeBlock(iComputer, iDay);
      bWritten = WriteFile(hFile, s_achBlock, (DWORD)cb, &cbWritten, NULL) && cbWritten == cb;
      *pcbLog += cb;
    }
  if (hFile != INVALID_HANDLE_VALUE)
    CloseHandle(hFile);
  return bWritten;
}

static double NowMs(void)
{
  LARGE_INTEGER li, liFreq;
  QueryPerformanceFrequency(&liFreq);
  QueryPerformanceCounter(&li);
  return 1000.0 * (double)li.QuadPart / (double)liFreq.QuadPart;
}

// One pass of ReadFile over the file, in pieces; the bytes read.
static unsigned long long ReadThrough(const char *szPath)
{
  HANDLE hFile = CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  unsigned long long cbTotal = 0;
  DWORD cbRead = 0;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  while (ReadFile(hFile, s_achPiece, PIECE, &cbRead, NULL) && cbRead > 0)
    cbTotal += cbRead;
  CloseHandle(hFile);
  return cbTotal;
}

static int CompareDoubles(const void *a, const void *b)
{
  double d = *(const double *)a - *(const double *)b;
  return d < 0 ? -1 : d > 0;
}

static double Median(double *ad, int n)
{
  qsort(ad, n, sizeof(double), CompareDoubles);
  return n % 2 ? ad[n / 2] : (ad[n / 2 - 1] + ad[n / 2]) / 2;
}

int BenchSummary(const char *szLogPath, int nReps)
{
  static WCHAR wszPath[MAX_PATH];
  static CommandLine summary;  // /summary:F alone
  double adSummary[REPS_MAX], adRead[REPS_MAX];
  unsigned long long cbLog = 0;
  HANDLE hNul, hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  int nExit = -1;
  double t0, dSummary, dRead;

  if (nReps < 1 || nReps >= REPS_MAX || !WriteLog(szLogPath, &cbLog) ||
      !MultiByteToWideChar(CP_ACP, 0, szLogPath, -1, wszPath, MAX_PATH)) {
    fprintf(stderr, "velmora_bench: the log %s cannot be written\n", szLogPath);
    return 0;
  }
  memset(&summary, 0, sizeof(summary));
  memcpy(summary.wszSummary, wszPath, sizeof(summary.wszSummary));
  hNul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  for (int rep = 0; rep <= nReps; rep++) {
    fprintf(stderr, "summary: %s %d of %d\n", rep ? "repetition" : "warm-up", rep, nReps);
    t0 = NowMs();
    if (ReadThrough(szLogPath) != cbLog)
      fprintf(stderr, "velmora_bench: the ReadFile pass read another size\n");
    dRead = NowMs() - t0;
    SetStdHandle(STD_OUTPUT_HANDLE, hNul);  // the summary's lines to NUL, not into the report
    t0 = NowMs();
    nExit = SummarizeLog(&summary, NULL);
    dSummary = NowMs() - t0;
    SetStdHandle(STD_OUTPUT_HANDLE, hOutput);
    if (rep > 0) {
      adSummary[rep - 1] = dSummary;
      adRead[rep - 1] = dRead;
    }
  }
  if (hNul != INVALID_HANDLE_VALUE)
    CloseHandle(hNul);
  dSummary = Median(adSummary, nReps);
  dRead = Median(adRead, nReps);
  printf("## /summary of a shared log (medians of %d repetitions after a warm-up)\n\n", nReps);
  printf("| what | value |\n|---|---:|\n");
  printf("| the log: computers x days, one run a day | %d x %d |\n", COMPUTERS, DAYS);
  printf("| its size, MB | %.1f |\n", (double)cbLog / 1e6);
  printf("| exit code of the summary (some last runs partial or cut: 1) | %d |\n", nExit);
  printf("| one ReadFile pass in pieces of 64 KiB, ms | %.1f |\n", dRead);
  printf("| SummarizeLog (/summary:F, its lines to NUL), ms | %.1f |\n", dSummary);
  printf("| summary / ReadFile pass (goal ≤ 2) | %.2f%s |\n", dRead > 0 ? dSummary / dRead : 0.0,
         dRead > 0 && dSummary / dRead <= 2 ? ": met" : ": not met");
  printf("| summary, MB/s | %.0f |\n\n", dSummary > 0 ? (double)cbLog / 1e3 / dSummary : 0.0);
  DeleteFileA(szLogPath);
  return 1;
}
