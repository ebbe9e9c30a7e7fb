/*
 * Counts calls by name, either through import table slots redirected to small generated x86 stubs
 * or through explicit CountCall calls. Both routes share one name table, so a function imported by
 * several modules adds to a single counter. A stub bumps its counter and jumps to the slot's
 * former target, leaving arguments and return address untouched. Resetting zeroes the counters but
 * keeps names and hooks, so a run can be measured by resetting, running and then reading.
 */
#include "callcount.h"

#include <string.h>

#define NAME_MAX_COUNTED 1024
#define SLOT_MAX 4096
#define STUB_SIZE 16

static const char *s_aszNames[NAME_MAX_COUNTED];
static volatile LONG s_anCalls[NAME_MAX_COUNTED];
static int s_cNames;

// One jump target per hooked slot: the function the slot held before.
static DWORD s_adwTargets[SLOT_MAX];
static BYTE *s_pbStubs;
static int s_cSlots;

// Finds or adds a name, giving -1 once the table is full. Only the pointer is stored, so the
// string must outlive the table.
static int CounterIndex(const char *szName)
{
  int i;

  for (i = 0; i < s_cNames; i++)
    if (strcmp(s_aszNames[i], szName) == 0)
      return i;
  if (s_cNames == NAME_MAX_COUNTED)
    return -1;
  s_aszNames[s_cNames] = szName;
  return s_cNames++;
}

// lock inc dword [counter]; jmp dword [target]
static void *MakeStub(int iCounter, DWORD dwTarget)
{
  // Slot 2, for example, gets the stub at byte 32 and jumps through s_adwTargets[2]. Both
  // instructions embed absolute 32-bit addresses, so neither array may move.
  BYTE *pb = s_pbStubs + s_cSlots * STUB_SIZE;
  DWORD dwCounter = (DWORD)&s_anCalls[iCounter];
  DWORD dwTargetSlot = (DWORD)&s_adwTargets[s_cSlots];

  s_adwTargets[s_cSlots] = dwTarget;
  pb[0] = 0xF0;
  pb[1] = 0xFF;
  pb[2] = 0x05;
  memcpy(pb + 3, &dwCounter, 4);
  pb[7] = 0xFF;
  pb[8] = 0x25;
  memcpy(pb + 9, &dwTargetSlot, 4);
  pb[13] = pb[14] = pb[15] = 0xCC;
  s_cSlots++;
  return pb;
}

int CountImports(HMODULE hImporter, const char *szDll, const char *szPrefix)
{
  BYTE *pbBase = (BYTE *)hImporter;
  IMAGE_DOS_HEADER *pDos = (IMAGE_DOS_HEADER *)pbBase;
  IMAGE_NT_HEADERS *pNt;
  IMAGE_DATA_DIRECTORY *pDir;
  IMAGE_IMPORT_DESCRIPTOR *pDesc;
  size_t cchPrefix = strlen(szPrefix);
  int cHooked = 0;

  if (hImporter == NULL || pDos->e_magic != IMAGE_DOS_SIGNATURE)
    return 0;
  pNt = (IMAGE_NT_HEADERS *)(pbBase + pDos->e_lfanew);
  pDir = &pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (pDir->VirtualAddress == 0)
    return 0;
  if (s_pbStubs == NULL) {
    s_pbStubs = (BYTE *)VirtualAlloc(NULL, SLOT_MAX * STUB_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (s_pbStubs == NULL)
      return 0;
  }

  for (pDesc = (IMAGE_IMPORT_DESCRIPTOR *)(pbBase + pDir->VirtualAddress); pDesc->Name; pDesc++) {
    IMAGE_THUNK_DATA *pNames;
    IMAGE_THUNK_DATA *pSlots;

    if (lstrcmpiA((const char *)(pbBase + pDesc->Name), szDll) != 0 || pDesc->OriginalFirstThunk == 0)
      continue;
    // The loader overwrites FirstThunk with addresses, so names must come from the parallel
    // OriginalFirstThunk array.
    pNames = (IMAGE_THUNK_DATA *)(pbBase + pDesc->OriginalFirstThunk);
    pSlots = (IMAGE_THUNK_DATA *)(pbBase + pDesc->FirstThunk);
    for (; pNames->u1.AddressOfData; pNames++, pSlots++) {
      const char *szName;
      int iCounter;
      DWORD dwOldProtect;

      if (IMAGE_SNAP_BY_ORDINAL(pNames->u1.Ordinal) || s_cSlots == SLOT_MAX)
        continue;
      szName = (const char *)((IMAGE_IMPORT_BY_NAME *)(pbBase + pNames->u1.AddressOfData))->Name;
      if (strncmp(szName, szPrefix, cchPrefix) != 0 || (iCounter = CounterIndex(szName)) < 0)
        continue;
      if (!VirtualProtect(&pSlots->u1.Function, sizeof(DWORD), PAGE_READWRITE, &dwOldProtect))
        continue;
      // The old target is read before the slot is overwritten. Hooking the same slot again chains
      // stubs, and each call then counts twice.
      pSlots->u1.Function = (DWORD)MakeStub(iCounter, (DWORD)pSlots->u1.Function);
      VirtualProtect(&pSlots->u1.Function, sizeof(DWORD), dwOldProtect, &dwOldProtect);
      cHooked++;
    }
  }
  FlushInstructionCache(GetCurrentProcess(), s_pbStubs, SLOT_MAX * STUB_SIZE);
  return cHooked;
}

void ResetCallCounts(void)
{
  int i;

  for (i = 0; i < s_cNames; i++)
    InterlockedExchange(&s_anCalls[i], 0);
}

void CountCall(const char *szName)
{
  int i = CounterIndex(szName);

  if (i >= 0)
    InterlockedIncrement(&s_anCalls[i]);
}

int GetCallCounts(CallCount *pCounts, int cMax)
{
  int i;
  int n = 0;

  // Names with a zero count are skipped and take no room in pCounts.
  for (i = 0; i < s_cNames && n < cMax; i++) {
    if (s_anCalls[i] == 0)
      continue;
    pCounts[n].szName = s_aszNames[i];
    pCounts[n].nCalls = (unsigned long)s_anCalls[i];
    n++;
  }
  return n;
}
