// The program's resources, per language, as velmora.rc holds them: the host
// build compiles velmora.rc with windres into a .res file and links its bytes
// (g_abProgramResources); FakeReset reads them into a table that tests may
// then change. Also the two languages Windows tells a program: the user
// interface language and the thread locale. Like the windowing, these calls
// are not in the call log.
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <tuple>

#include "fake_internal.h"

#define RESOURCE_TYPE_DIALOG 5
#define RESOURCE_TYPE_STRING 6
#define STRINGS_PER_BLOCK 16
#define LANGUAGE_OF_LOCALE(lcid) ((LANGID)((lcid) & 0xFFFF))

struct HRSRC__ {
  WORD wType;
  WORD wName;
  LANGID wLanguage;
  std::vector<BYTE> data;
};

typedef std::tuple<WORD, WORD, LANGID> ResourceKey;  // type, name, language
static std::map<ResourceKey, HRSRC__> s_resources;
static LANGID s_wUiLanguage;
static LCID s_lcidThread;

static DWORD ReadDword(const BYTE *pb)
{
  return (DWORD)pb[0] | ((DWORD)pb[1] << 8) | ((DWORD)pb[2] << 16) | ((DWORD)pb[3] << 24);
}

static WORD ReadWord(const BYTE *pb)
{
  return (WORD)(pb[0] | (pb[1] << 8));
}

// A numbered type or name at pb (0xFFFF, then the number); a named one, which
// the program has none of, gives 0. *pcb is its size in the header.
static WORD ReadResourceId(const BYTE *pb, size_t cbLeft, size_t *pcb)
{
  size_t cb = 0;

  if (cbLeft >= 4 && ReadWord(pb) == 0xFFFF) {
    *pcb = 4;
    return ReadWord(pb + 2);
  }
  while (cb + 2 <= cbLeft && ReadWord(pb + cb) != 0)
    cb += 2;
  *pcb = cb + 2;
  return 0;
}

// A .res file: entries of a header (data size, header size, type, name,
// aligned to 4, then data version, flags, language, version and
// characteristics) and the data, each aligned to 4; the first is empty.
static void ReadProgramResources()
{
  const BYTE *pbFile = g_abProgramResources;
  size_t ib = 0;

  while (ib + 8 <= g_cbProgramResources) {
    DWORD cbData = ReadDword(pbFile + ib);
    DWORD cbHeader = ReadDword(pbFile + ib + 4);
    size_t cbType, cbName, ibFixed;
    if (cbHeader < 8 || ib + cbHeader + cbData > g_cbProgramResources) {
      fprintf(stderr, "fake resources: the entry at byte %zu of velmora.res runs past its end\n", ib);
      abort();
    }
    WORD wType = ReadResourceId(pbFile + ib + 8, cbHeader - 8, &cbType);
    WORD wName = ReadResourceId(pbFile + ib + 8 + cbType, cbHeader - 8 - cbType, &cbName);
    ibFixed = (8 + cbType + cbName + 3) & ~(size_t)3;
    if (wType != 0 && wName != 0 && cbData > 0) {
      HRSRC__ &resource = s_resources[ResourceKey(wType, wName, ReadWord(pbFile + ib + ibFixed + 6))];
      resource.wType = wType;
      resource.wName = wName;
      resource.wLanguage = ReadWord(pbFile + ib + ibFixed + 6);
      resource.data.assign(pbFile + ib + cbHeader, pbFile + ib + cbHeader + cbData);
    }
    ib = (ib + cbHeader + cbData + 3) & ~(size_t)3;
  }
}

void FakeResetResources()
{
  s_resources.clear();
  ReadProgramResources();
  s_wUiLanguage = 0x0407;
  s_lcidThread = 0x0407;
}

static struct ResourcesInit {
  ResourcesInit() { FakeResetResources(); }
} s_resourcesInit;

static HRSRC__ *FindExactly(WORD wType, WORD wName, LANGID wLanguage)
{
  std::map<ResourceKey, HRSRC__>::iterator it = s_resources.find(ResourceKey(wType, wName, wLanguage));
  return it != s_resources.end() ? &it->second : NULL;
}

static HRSRC__ *FindInAnyLanguage(WORD wType, WORD wName)
{
  std::map<ResourceKey, HRSRC__>::iterator it = s_resources.lower_bound(ResourceKey(wType, wName, 0));
  return it != s_resources.end() && it->second.wType == wType && it->second.wName == wName ? &it->second : NULL;
}

HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage)
{
  uintptr_t nType = (uintptr_t)lpType;
  uintptr_t nName = (uintptr_t)lpName;
  HRSRC__ *pResource;

  (void)hModule;  // the one image there is
  if ((nType >> 16) != 0 || (nName >> 16) != 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);  // the program has no named resources
    return NULL;
  }
  if (FindInAnyLanguage((WORD)nType, (WORD)nName) == NULL) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return NULL;
  }
  if (wLanguage != 0)
    pResource = FindExactly((WORD)nType, (WORD)nName, wLanguage);
  else if ((pResource = FindExactly((WORD)nType, (WORD)nName, LANGUAGE_OF_LOCALE(s_lcidThread))) == NULL)
    pResource = FindInAnyLanguage((WORD)nType, (WORD)nName);
  if (pResource == NULL)
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  return pResource;
}

static bool IsTableEntry(HRSRC hResInfo)
{
  std::map<ResourceKey, HRSRC__>::iterator it;

  for (it = s_resources.begin(); it != s_resources.end(); ++it)
    if (&it->second == hResInfo)
      return true;
  return false;
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo)
{
  (void)hModule;
  if (hResInfo == NULL || !IsTableEntry(hResInfo)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
  }
  return hResInfo->data.data();
}

LPVOID WINAPI LockResource(HGLOBAL hResData)
{
  // A loaded resource of an image is its address already.
  return hResData;
}

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
  (void)hModule;
  if (hResInfo == NULL || !IsTableEntry(hResInfo)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return (DWORD)hResInfo->data.size();
}

LANGID WINAPI GetUserDefaultUILanguage(void)
{
  return s_wUiLanguage;
}

LCID WINAPI GetThreadLocale(void)
{
  return s_lcidThread;
}

void FakeSetUiLanguage(LANGID wLanguage)
{
  s_wUiLanguage = wLanguage;
}

void FakeSetThreadLocale(LCID lcid)
{
  s_lcidThread = lcid;
}

// The sixteen strings of a block, as UTF-16.
static std::vector<std::u16string> SplitBlock(const std::vector<BYTE> &block)
{
  std::vector<std::u16string> strings(STRINGS_PER_BLOCK);
  size_t ib = 0;
  int i;

  for (i = 0; i < STRINGS_PER_BLOCK && ib + 2 <= block.size(); i++) {
    size_t cch = ReadWord(&block[ib]);
    ib += 2;
    for (; cch > 0 && ib + 2 <= block.size(); cch--, ib += 2)
      strings[i] += (char16_t)ReadWord(&block[ib]);
  }
  return strings;
}

static std::vector<BYTE> JoinBlock(const std::vector<std::u16string> &strings)
{
  std::vector<BYTE> block;
  size_t i;

  for (const std::u16string &str : strings) {
    block.push_back((BYTE)(str.size() & 0xFF));
    block.push_back((BYTE)(str.size() >> 8));
    for (i = 0; i < str.size(); i++) {
      block.push_back((BYTE)(str[i] & 0xFF));
      block.push_back((BYTE)(str[i] >> 8));
    }
  }
  return block;
}

void FakeSetString(UINT uID, const std::string &strText, LANGID wLanguage)
{
  const WORD wBlock = (WORD)(uID / STRINGS_PER_BLOCK + 1);
  HRSRC__ &resource = s_resources[ResourceKey(RESOURCE_TYPE_STRING, wBlock, wLanguage)];
  std::vector<std::u16string> strings = SplitBlock(resource.data);
  std::u16string strWide(strText.size(), u'\0');

  if (!strText.empty())
    MultiByteToWideChar(CP_ACP, 0, strText.data(), (int)strText.size(), &strWide[0], (int)strWide.size());
  strings[uID % STRINGS_PER_BLOCK] = strWide;
  resource.wType = RESOURCE_TYPE_STRING;
  resource.wName = wBlock;
  resource.wLanguage = wLanguage;
  resource.data = JoinBlock(strings);
}

void FakeRemoveResource(WORD wType, WORD wName, LANGID wLanguage)
{
  s_resources.erase(ResourceKey(wType, wName, wLanguage));
}

void FakeAddDialog(int nTemplate, LANGID wLanguage)
{
  // A DIALOGEX head (version 1, signature 0xFFFF) with no controls, no menu,
  // class or title: the scripted dialogs never read further.
  static const BYTE s_abEmptyDialog[] = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0x80,
                                         0, 0, 0, 0, 0, 0, 100, 0, 50, 0, 0, 0, 0, 0, 0, 0};
  HRSRC__ &resource = s_resources[ResourceKey(RESOURCE_TYPE_DIALOG, (WORD)nTemplate, wLanguage)];

  resource.wType = RESOURCE_TYPE_DIALOG;
  resource.wName = (WORD)nTemplate;
  resource.wLanguage = wLanguage;
  resource.data.assign(s_abEmptyDialog, s_abEmptyDialog + sizeof(s_abEmptyDialog));
}

std::vector<FakeResourceId> FakeResourceIds()
{
  std::vector<FakeResourceId> ids;
  std::map<ResourceKey, HRSRC__>::iterator it;

  for (it = s_resources.begin(); it != s_resources.end(); ++it)
    ids.push_back({it->second.wType, it->second.wName, it->second.wLanguage});
  return ids;
}

bool FakeDialogOfTemplate(const void *pTemplate, int *pnTemplate, LANGID *pwLanguage)
{
  std::map<ResourceKey, HRSRC__>::iterator it;

  for (it = s_resources.begin(); it != s_resources.end(); ++it) {
    if (it->second.wType == RESOURCE_TYPE_DIALOG && it->second.data.data() == pTemplate) {
      *pnTemplate = it->second.wName;
      *pwLanguage = it->second.wLanguage;
      return true;
    }
  }
  return false;
}
