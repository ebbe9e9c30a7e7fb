// The /with case of velmora_bench: a template of the most lines /with takes
// (WITH_LINES_MAX), in UTF-16 behind a mark as /export writes it, is read as
// a run reads it (ReadWithFile: the file judged, setupapi's parse, each line
// taken, the index sorted) and merged with level 2 on XP as a run walks it
// (ForEachAppliedService and the stored list ComposeWithList makes), each
// timed alone and both together, beside setupapi's own walk of the same
// lines (load, open, three fields a line, close): the floor no reader of the
// file goes below. The template names every service of the table (each
// takes F's mode in its row's place) and as many others (added after the
// table's); one line in eight carries a descriptor.
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "benchclock.h"
#include "table.h"
#include "values.h"
#include "with.h"
#include "withbench.h"
#include "withfile.h"

#define REPS_MAX 64
#define SDDL "D:AR(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"

typedef HINF(WINAPI *OpenInfFn)(LPCWSTR, LPCWSTR, DWORD, UINT *);
typedef BOOL(WINAPI *FindFirstLineFn)(HINF, LPCWSTR, LPCWSTR, PINFCONTEXT);
typedef BOOL(WINAPI *FindNextLineFn)(const INFCONTEXT *, PINFCONTEXT);
typedef BOOL(WINAPI *GetStringFieldFn)(const INFCONTEXT *, DWORD, LPWSTR, DWORD, LPDWORD);
typedef BOOL(WINAPI *GetIntFieldFn)(const INFCONTEXT *, DWORD, int *);
typedef void(WINAPI *CloseInfFn)(HINF);

static WithPolicy s_policy;
static WithReading s_reading;
static WCHAR s_awList[WITH_DATA_UNITS];
static char s_achText[WITH_LINES_MAX * 160];
static int s_cTable;  // the table's services at level 2 on XP, each once

// The services of the table, once each, in the template's first lines.
struct TableNames {
  const char *apsz[WITH_LINES_MAX];
  int c;
};

static void CollectName(const char *szService, DWORD dwStartType, void *pContext)
{
  TableNames *pNames = (TableNames *)pContext;
  (void)dwStartType;
  for (int i = 0; i < pNames->c; i++)
    if (_stricmp(pNames->apsz[i], szService) == 0)
      return;
  if (pNames->c < WITH_LINES_MAX)
    pNames->apsz[pNames->c++] = szService;
}

// The template's text: the table's services disabled, then others on demand
// up to WITH_LINES_MAX lines, every eighth line with a descriptor.
static size_t ComposeTemplate(void)
{
  static TableNames s_names;
  size_t cch = 0;
  char szOther[32];

  s_names.c = 0;
  ForEachLevelService(LEVEL_SINGLE, EDITION_WINXP, CollectName, &s_names);
  s_cTable = s_names.c;
  cch += sprintf(s_achText, "[Unicode]\r\nUnicode=yes\r\n[Version]\r\nsignature=\"$CHICAGO$\"\r\nRevision=1\r\n"
                            "[Service General Setting]\r\n");
  for (int i = 0; i < WITH_LINES_MAX; i++) {
    const char *szName = szOther;
    if (i < s_names.c)
      szName = s_names.apsz[i];
    else
      sprintf(szOther, "VelmoraBench%04d", i);
    cch += sprintf(s_achText + cch, "\"%s\",%d,\"%s\"\r\n", szName, i < s_names.c ? 4 : 3, i % 8 ? "" : SDDL);
  }
  return cch;
}

static int WriteTemplate(const char *szPath)
{
  static WCHAR s_awFile[1 + sizeof(s_achText)];
  size_t cch = ComposeTemplate();
  HANDLE hFile = CreateFileA(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD cbWritten = 0;
  DWORD cb;
  int bWritten;

  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  s_awFile[0] = 0xFEFF;
  for (size_t i = 0; i < cch; i++)
    s_awFile[1 + i] = (WCHAR)(unsigned char)s_achText[i];
  cb = (DWORD)((cch + 1) * sizeof(WCHAR));
  bWritten = WriteFile(hFile, s_awFile, cb, &cbWritten, NULL) && cbWritten == cb;
  CloseHandle(hFile);
  return bWritten;
}

// setupapi's own walk of the section: its lines, or -1.
static int WalkBySetupapi(LPCWSTR pwszPath)
{
  WCHAR awSystem[MAX_PATH];
  WCHAR awField[512];
  UINT cch = GetSystemDirectoryW(awSystem, MAX_PATH - 16);
  HMODULE hModule;
  INFCONTEXT context;
  DWORD cchNeeded;
  UINT uLine;
  int nMode;
  int cLines = -1;

  if (cch == 0 || cch >= MAX_PATH - 16)
    return -1;
  wcscpy(awSystem + cch, L"\\setupapi.dll");
  hModule = LoadLibraryW(awSystem);
  if (hModule == NULL)
    return -1;
  OpenInfFn pfnOpen = (OpenInfFn)(void (*)(void))GetProcAddress(hModule, "SetupOpenInfFileW");
  FindFirstLineFn pfnFirst = (FindFirstLineFn)(void (*)(void))GetProcAddress(hModule, "SetupFindFirstLineW");
  FindNextLineFn pfnNext = (FindNextLineFn)(void (*)(void))GetProcAddress(hModule, "SetupFindNextLine");
  GetStringFieldFn pfnString = (GetStringFieldFn)(void (*)(void))GetProcAddress(hModule, "SetupGetStringFieldW");
  GetIntFieldFn pfnInt = (GetIntFieldFn)(void (*)(void))GetProcAddress(hModule, "SetupGetIntField");
  CloseInfFn pfnClose = (CloseInfFn)(void (*)(void))GetProcAddress(hModule, "SetupCloseInfFile");
  HINF hInf = pfnOpen ? pfnOpen(pwszPath, NULL, INF_STYLE_WIN4, &uLine) : INVALID_HANDLE_VALUE;
  if (hInf != INVALID_HANDLE_VALUE && pfnFirst(hInf, L"Service General Setting", NULL, &context)) {
    cLines = 0;
    do {
      pfnString(&context, 1, awField, 512, &cchNeeded);
      pfnInt(&context, 2, &nMode);
      pfnString(&context, 3, NULL, 0, &cchNeeded);
      cLines++;
    } while (pfnNext(&context, &context));
  }
  if (hInf != INVALID_HANDLE_VALUE)
    pfnClose(hInf);
  FreeLibrary(hModule);
  return cLines;
}

struct MergeCount {
  int cVisited;
  int cWithMode;  // the visits at the start type F's line gives (the checking pass's)
};

static void CountVisit(const char *szService, DWORD dwStartType, void *pContext)
{
  (void)szService;
  (void)dwStartType;
  ((MergeCount *)pContext)->cVisited++;
}

// Outside the timing: each visit against F's own line for the service.
static void CheckVisit(const char *szService, DWORD dwStartType, void *pContext)
{
  const WithEntry *pEntry = FindWithEntry(&s_policy, szService);
  MergeCount *pCount = (MergeCount *)pContext;

  pCount->cVisited++;
  pCount->cWithMode += pEntry != NULL && pEntry->dwMode == dwStartType;
}

// The merge as a level 2 run on XP walks it, and the list it stores.
static DWORD Merge(LevelServiceVisitor pfnVisit, MergeCount *pCount)
{
  static KeepList s_none;

  pCount->cVisited = pCount->cWithMode = 0;
  ForEachAppliedService(LEVEL_SINGLE, EDITION_WINXP, &s_policy, pfnVisit, pCount);
  return ComposeWithList(LEVEL_SINGLE, EDITION_WINXP, &s_policy, &s_none, s_awList);
}

// One repetition: the four timings, in turn. 0 when a read or a walk failed.
static int TimeOnce(LPCWSTR pwszPath, double *pdWalk, double *pdRead, double *pdMerge, double *pdBoth,
                    MergeCount *pCount, DWORD *pcbList)
{
  double t0 = NowMs();
  int cWalked = WalkBySetupapi(pwszPath);

  *pdWalk = NowMs() - t0;
  t0 = NowMs();
  ReadWithFile(pwszPath, &s_policy, &s_reading);
  *pdRead = NowMs() - t0;
  t0 = NowMs();
  *pcbList = Merge(CountVisit, pCount);
  *pdMerge = NowMs() - t0;
  t0 = NowMs();
  ReadWithFile(pwszPath, &s_policy, &s_reading);
  Merge(CountVisit, pCount);
  *pdBoth = NowMs() - t0;
  Merge(CheckVisit, pCount);
  return cWalked == WITH_LINES_MAX && s_reading.nAnswer == WITH_FILE_READ && s_policy.cEntries == WITH_LINES_MAX;
}

int BenchWith(const char *szPath, int nReps)
{
  static WCHAR s_awPath[MAX_PATH];
  double adWalk[REPS_MAX], adRead[REPS_MAX], adMerge[REPS_MAX], adBoth[REPS_MAX];
  double dWalk, dRead, dMerge, dBoth;
  MergeCount count = {0, 0};
  DWORD cbList = 0;

  if (nReps < 1 || nReps >= REPS_MAX || !WriteTemplate(szPath) ||
      !MultiByteToWideChar(CP_ACP, 0, szPath, -1, s_awPath, MAX_PATH)) {
    fprintf(stderr, "velmora_bench: the template %s cannot be written\n", szPath);
    return 0;
  }
  for (int rep = 0; rep <= nReps; rep++) {
    fprintf(stderr, "with: %s %d of %d\n", rep ? "repetition" : "warm-up", rep, nReps);
    if (!TimeOnce(s_awPath, &dWalk, &dRead, &dMerge, &dBoth, &count, &cbList)) {
      fprintf(stderr, "velmora_bench: the template was not read whole: %s\n", s_reading.szRefusal);
      DeleteFileA(szPath);
      return 0;
    }
    if (rep > 0) {
      adWalk[rep - 1] = dWalk;
      adRead[rep - 1] = dRead;
      adMerge[rep - 1] = dMerge;
      adBoth[rep - 1] = dBoth;
    }
  }
  DeleteFileA(szPath);
  dWalk = Median(adWalk, nReps);
  dRead = Median(adRead, nReps);
  dMerge = Median(adMerge, nReps);
  dBoth = Median(adBoth, nReps);
  printf("## /with: a template of %d lines read and merged (medians of %d repetitions after a warm-up)\n\n",
         WITH_LINES_MAX, nReps);
  printf("| what | value |\n|---|---:|\n");
  printf("| the template: UTF-16 as /export writes it, lines (a descriptor on one in eight) | %d |\n", WITH_LINES_MAX);
  printf("| of them the table's services at level 2 on XP, each in its row's place | %d |\n", s_cTable);
  printf("| services the merge visits (the table's, then F's others) | %d |\n", count.cVisited);
  printf("| steps F adds to the level's (counted apart: each one more service a run changes) | %d |\n",
         count.cVisited - s_cTable);
  printf("| visits at the start type F's line gives (all of them: F's mode wins a row) | %d |\n", count.cWithMode);
  printf("| the stored With, bytes | %lu |\n", (unsigned long)cbList);
  printf("| setupapi's own walk (load, open, three fields a line, close), ms | %.2f |\n", dWalk);
  printf("| ReadWithFile (judged, parsed by setupapi, taken, indexed), ms | %.2f |\n", dRead);
  printf("| the merge (ForEachAppliedService and ComposeWithList), ms | %.3f |\n", dMerge);
  printf("| parse and merge together (goal ≤ 50 ms) | %.2f%s |\n", dBoth, dBoth <= 50 ? ": met" : ": not met");
  printf("| parse and merge / setupapi's walk | %.2f |\n\n", dWalk > 0 ? dBoth / dWalk : 0.0);
  return 1;
}
