#include "language.h"

#include "values.h"

#define PRIMARY_LANGUAGE(wLanguage) ((WORD)((wLanguage) & 0x3FF))
#define PRIMARY_GERMAN 0x07
// Strings are stored sixteen to a block; block n + 1 holds strings 16n to
// 16n + 15, each a count of UTF-16 units and then the units.
#define STRINGS_PER_BLOCK 16

LANGID ChooseLanguage(void)
{
  return PRIMARY_LANGUAGE(GetUserDefaultUILanguage()) == PRIMARY_GERMAN ? LANGUAGE_GERMAN : LANGUAGE_ENGLISH;
}

// The bytes of resource uName of type pszType in exactly wLanguage, or NULL.
// Resources of the program's own image are never freed: FreeResource is a
// no-op since Windows NT, and the image stays mapped while the program runs.
static const BYTE *FindProgramResource(LPCSTR pszType, UINT uName, LANGID wLanguage, DWORD *pcb)
{
  HRSRC hResource;
  HGLOBAL hData;

  *pcb = 0;
  hResource = FindResourceExA(g_hInstance, pszType, MAKEINTRESOURCEA(uName), wLanguage);
  if (hResource == NULL)
    return NULL;
  hData = LoadResource(g_hInstance, hResource);
  if (hData == NULL)
    return NULL;
  *pcb = SizeofResource(g_hInstance, hResource);
  return (const BYTE *)LockResource(hData);
}

// String uID of wLanguage: its first unit and *pcch units, or NULL when the
// language has no block for it, the block holds it empty, or the block is
// shorter than its counts say.
static const WCHAR *FindProgramString(UINT uID, LANGID wLanguage, int *pcch)
{
  DWORD cbBlock;
  const BYTE *pbBlock = FindProgramResource(RT_STRING, uID / STRINGS_PER_BLOCK + 1, wLanguage, &cbBlock);
  DWORD ib = 0;
  UINT iString;
  WORD cch = 0;

  *pcch = 0;
  if (pbBlock == NULL)
    return NULL;
  for (iString = 0; iString <= uID % STRINGS_PER_BLOCK; iString++) {
    if (iString > 0)
      ib += 2 + 2 * (DWORD)cch;
    if (ib + 2 > cbBlock)
      return NULL;
    cch = (WORD)(pbBlock[ib] | (pbBlock[ib + 1] << 8));
  }
  if (cch == 0 || ib + 2 + 2 * (DWORD)cch > cbBlock)
    return NULL;
  *pcch = cch;
  return (const WCHAR *)(pbBlock + ib + 2);
}

int LoadProgramString(UINT uID, LPSTR pszBuffer, int cchBuffer)
{
  int cchString;
  const WCHAR *pwchString = FindProgramString(uID, ChooseLanguage(), &cchString);
  int cchTake;
  int cb = 0;

  if (pszBuffer == NULL || cchBuffer <= 0)
    return 0;
  if (pwchString == NULL)
    pwchString = FindProgramString(uID, LANGUAGE_GERMAN, &cchString);
  // Cut as LoadStringA cuts: by bytes of the ANSI text. A double-byte code
  // page can need more bytes than units, so a text that does not fit is
  // tried again a unit shorter.
  cchTake = cchString < cchBuffer - 1 ? cchString : cchBuffer - 1;
  while (cchTake > 0 && cb == 0) {
    cb = WideCharToMultiByte(CP_ACP, 0, pwchString, cchTake, pszBuffer, cchBuffer - 1, NULL, NULL);
    cchTake--;
  }
  pszBuffer[cb] = '\0';
  return cb;
}

INT_PTR ProgramDialogBox(UINT uTemplate, HWND hOwner, DLGPROC pfnProc, LPARAM lInit)
{
  DWORD cbTemplate;
  const BYTE *pbTemplate = FindProgramResource(RT_DIALOG, uTemplate, ChooseLanguage(), &cbTemplate);

  if (pbTemplate == NULL)
    pbTemplate = FindProgramResource(RT_DIALOG, uTemplate, LANGUAGE_GERMAN, &cbTemplate);
  if (pbTemplate == NULL)
    return -1;
  // A DIALOGEX template, which DialogBoxIndirectParamA tells by its signature.
  return DialogBoxIndirectParamA(g_hInstance, (LPCDLGTEMPLATEA)pbTemplate, hOwner, pfnProc, lInit);
}
