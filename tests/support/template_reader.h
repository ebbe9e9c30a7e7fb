/* A reader of security templates for the tests, written from the format's
   rules and not from Velmora's writer, so that a fault of the writer shows as
   a template this reader refuses. One reader for both platforms: the host
   unit tests read with the host layer's SDDL conversion, the end-to-end probe
   with the real one under Wine. Plain C that also compiles as C++; include
   it after <windows.h> and <sddl.h>, or after "platform.h".

   The rules, every one checked:
   - UTF-16LE behind the byte-order mark FF FE, an even number of bytes, no
     second mark and no NUL in the text.
   - Every line ends with CR LF, the last one too; no CR or LF on its own.
   - The first line is a comment (";..."), the one that says where the
     template came from. Later lines that are empty or start with ';' are
     comments too.
   - The sections, each once and in this order: [Unicode] with Unicode=yes;
     [Version] with signature="$CHICAGO$" and Revision=1; [Service General
     Setting]. Section names, keys and the words yes and $CHICAGO$ compare
     without regard to case, as the format's processors compare them; blanks
     around '=' are allowed. Any other section or key, or a line before the
     first section, is a fault.
   - In [Service General Setting] each line is "Name",Mode,"SDDL" and
     nothing else: a service name of printable ASCII without '"', '/' and
     '\', once in the section (without regard to case); Mode 2 (automatic),
     3 (manual) or 4 (disabled); an SDDL string of printable ASCII that
     ConvertStringSecurityDescriptorToSecurityDescriptorA turns into a
     descriptor whose DACL is present and has entries, or the empty string
     "", which sets the start mode alone and leaves the permissions as each
     computer has them. A processor stops the
     whole section at the first line it cannot take, and a DACL that is
     missing or empty would leave the service open to everyone or to no one
     on every computer the template reaches. */
#pragma once

#include <string.h>

#define TEMPLATE_MAX_SERVICES 128
#define TEMPLATE_NAME_SIZE 256
#define TEMPLATE_SDDL_SIZE 2048
#define TEMPLATE_TEXT_SIZE 512
#define TEMPLATE_LINE_SIZE 4096

typedef struct TemplateService {
  char szName[TEMPLATE_NAME_SIZE];
  int nMode;
  char szSddl[TEMPLATE_SDDL_SIZE];
} TemplateService;

/* What the reader found. bValid 0: szFault says why and nLine where (0 for
   the file as a whole); the services up to the fault are kept. */
typedef struct TemplateReading {
  int bValid;
  unsigned nLine;
  char szFault[TEMPLATE_TEXT_SIZE];
  char szComment[TEMPLATE_TEXT_SIZE]; /* the first line after ';', anything outside ASCII as '?' */
  int cServices;
  TemplateService aServices[TEMPLATE_MAX_SERVICES];
} TemplateReading;

/* The sections in their order. */
#define TEMPLATE_SECTIONS 3
static const char *const s_aszTemplateSections[TEMPLATE_SECTIONS] = {"Unicode", "Version",
                                                                     "Service General Setting"};

typedef struct TemplateReaderState {
  TemplateReading *pReading;
  unsigned nLine;
  int iSection;      /* -1 before the first section */
  int bUnicodeYes;   /* Unicode=yes seen */
  int bSignature;    /* signature="$CHICAGO$" seen */
  int bRevision;     /* Revision=1 seen */
} TemplateReaderState;

/* Appends szText to szBuffer of TEMPLATE_TEXT_SIZE bytes, cut to fit. */
static void TemplateAppend(char *szBuffer, const char *szText)
{
  size_t cch = strlen(szBuffer);

  for (; *szText && cch + 1 < TEMPLATE_TEXT_SIZE; szText++)
    szBuffer[cch++] = *szText;
  szBuffer[cch] = '\0';
}

static int TemplateFault(TemplateReaderState *pState, unsigned nLine, const char *szWhat, const char *szDetail)
{
  TemplateReading *pReading = pState->pReading;

  if (!pReading->bValid)
    return 0; /* the first fault is the one reported */
  pReading->bValid = 0;
  pReading->nLine = nLine;
  pReading->szFault[0] = '\0';
  TemplateAppend(pReading->szFault, szWhat);
  if (szDetail != NULL) {
    TemplateAppend(pReading->szFault, ": ");
    TemplateAppend(pReading->szFault, szDetail);
  }
  return 0;
}

static int TemplateEqualNoCase(const char *szA, const char *szB)
{
  for (; *szA && *szB; szA++, szB++) {
    char chA = *szA >= 'a' && *szA <= 'z' ? (char)(*szA - 'a' + 'A') : *szA;
    char chB = *szB >= 'a' && *szB <= 'z' ? (char)(*szB - 'a' + 'A') : *szB;
    if (chA != chB)
      return 0;
  }
  return *szA == *szB;
}

/* The text from pchFirst to pchEnd without the blanks and tabs at either
   end, into szOut (cut to fit). */
static void TemplateTrim(const char *pchFirst, const char *pchEnd, char *szOut, size_t cbOut)
{
  size_t cch;

  while (pchFirst < pchEnd && (*pchFirst == ' ' || *pchFirst == '\t'))
    pchFirst++;
  while (pchEnd > pchFirst && (pchEnd[-1] == ' ' || pchEnd[-1] == '\t'))
    pchEnd--;
  cch = (size_t)(pchEnd - pchFirst);
  if (cch >= cbOut)
    cch = cbOut - 1;
  memcpy(szOut, pchFirst, cch);
  szOut[cch] = '\0';
}

/* A key=value line of [Unicode] or [Version]. */
static int TemplateReadSetting(TemplateReaderState *pState, const char *szLine)
{
  const char *pchEquals = strchr(szLine, '=');
  char szKey[TEMPLATE_TEXT_SIZE];
  char szValue[TEMPLATE_TEXT_SIZE];
  int *pbSeen = NULL;
  int bRight = 0;

  if (pchEquals == NULL)
    return TemplateFault(pState, pState->nLine, "a line of no setting", szLine);
  TemplateTrim(szLine, pchEquals, szKey, sizeof(szKey));
  TemplateTrim(pchEquals + 1, pchEquals + strlen(pchEquals), szValue, sizeof(szValue));
  if (pState->iSection == 0 && TemplateEqualNoCase(szKey, "Unicode")) {
    pbSeen = &pState->bUnicodeYes;
    bRight = TemplateEqualNoCase(szValue, "yes");
  } else if (pState->iSection == 1 && TemplateEqualNoCase(szKey, "signature")) {
    pbSeen = &pState->bSignature;
    bRight = TemplateEqualNoCase(szValue, "\"$CHICAGO$\"");
  } else if (pState->iSection == 1 && TemplateEqualNoCase(szKey, "Revision")) {
    pbSeen = &pState->bRevision;
    bRight = strcmp(szValue, "1") == 0;
  } else {
    return TemplateFault(pState, pState->nLine, "a key this section does not have", szLine);
  }
  if (*pbSeen)
    return TemplateFault(pState, pState->nLine, "a key given twice", szLine);
  if (!bRight)
    return TemplateFault(pState, pState->nLine, "a wrong value", szLine);
  *pbSeen = 1;
  return 1;
}

/* A quoted field starting at *ppch: its text into szOut, *ppch past the
   closing quote. Characters allowed: printable ASCII without '"', and without
   the ones szForbidden names. */
/* A quoted text of printable ASCII without the characters of szForbidden;
   empty only when bMayBeEmpty. */
static int TemplateReadQuoted(const char **ppch, char *szOut, size_t cbOut, const char *szForbidden, int bMayBeEmpty)
{
  const char *pch = *ppch;
  size_t cch = 0;

  if (*pch != '"')
    return 0;
  for (pch++; *pch != '"'; pch++) {
    if (*pch < 0x20 || *pch > 0x7E || strchr(szForbidden, *pch) != NULL || cch + 1 >= cbOut)
      return 0;
    szOut[cch++] = *pch;
  }
  szOut[cch] = '\0';
  *ppch = pch + 1;
  return cch > 0 || bMayBeEmpty;
}

/* The SDDL must make a descriptor with a DACL that has entries. */
static const char *TemplateJudgeSddl(const char *szSddl)
{
  PSECURITY_DESCRIPTOR pDescriptor = NULL;
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;
  PACL pDacl = NULL;
  const char *szWhy = NULL;

  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(szSddl, SDDL_REVISION_1, &pDescriptor, NULL))
    return "an SDDL string that is no descriptor";
  if (!GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted))
    szWhy = "a descriptor whose DACL cannot be read";
  else if (!bPresent)
    szWhy = "a descriptor without a DACL";
  else if (pDacl == NULL)
    szWhy = "a descriptor with a NULL DACL"; /* Wine 8.0 reads "D:NO_ACCESS_CONTROL" as an empty DACL instead */
  else if (pDacl->AceCount == 0)
    szWhy = "a DACL without entries";
  LocalFree(pDescriptor);
  return szWhy;
}

static int TemplateReadService(TemplateReaderState *pState, const char *szLine)
{
  TemplateReading *pReading = pState->pReading;
  TemplateService *pService;
  const char *pch = szLine;
  const char *szWhy;
  int i;

  if (pReading->cServices >= TEMPLATE_MAX_SERVICES)
    return TemplateFault(pState, pState->nLine, "more services than this reader holds", NULL);
  pService = &pReading->aServices[pReading->cServices];
  if (!TemplateReadQuoted(&pch, pService->szName, sizeof(pService->szName), "/\\", 0))
    return TemplateFault(pState, pState->nLine, "no quoted service name", szLine);
  if (pch[0] != ',' || pch[1] < '2' || pch[1] > '4' || pch[2] != ',')
    return TemplateFault(pState, pState->nLine, "no mode 2, 3 or 4 between commas", szLine);
  pService->nMode = pch[1] - '0';
  pch += 3;
  if (!TemplateReadQuoted(&pch, pService->szSddl, sizeof(pService->szSddl), "", 1))
    return TemplateFault(pState, pState->nLine, "no quoted SDDL string", szLine);
  if (*pch != '\0')
    return TemplateFault(pState, pState->nLine, "text after the SDDL string", szLine);
  for (i = 0; i < pReading->cServices; i++) {
    if (TemplateEqualNoCase(pReading->aServices[i].szName, pService->szName))
      return TemplateFault(pState, pState->nLine, "a service named twice", szLine);
  }
  /* An empty SDDL string sets the start mode alone (MS-DTYP 2.5.1.1 allows
     the empty string); "D:" would set a DACL without entries. */
  szWhy = pService->szSddl[0] != '\0' ? TemplateJudgeSddl(pService->szSddl) : NULL;
  if (szWhy != NULL)
    return TemplateFault(pState, pState->nLine, szWhy, szLine);
  pReading->cServices++;
  return 1;
}

static int TemplateReadLine(TemplateReaderState *pState, const char *szLine, int bAscii)
{
  size_t cch = strlen(szLine);
  int iNext = pState->iSection + 1;

  if (pState->nLine == 1) {
    if (szLine[0] != ';')
      return TemplateFault(pState, 1, "no comment line at the top", szLine);
    TemplateAppend(pState->pReading->szComment, szLine + 1);
    return 1;
  }
  if (cch == 0 || szLine[0] == ';')
    return 1;
  if (!bAscii)
    return TemplateFault(pState, pState->nLine, "a character outside ASCII", szLine);
  if (szLine[0] == '[') {
    char szName[TEMPLATE_TEXT_SIZE] = "";
    if (cch >= 2 && szLine[cch - 1] == ']')
      TemplateTrim(szLine + 1, szLine + cch - 1, szName, sizeof(szName));
    if (szName[0] == '\0' || iNext >= TEMPLATE_SECTIONS || !TemplateEqualNoCase(szName, s_aszTemplateSections[iNext]))
      return TemplateFault(pState, pState->nLine, "a section out of place or unknown", szLine);
    if (pState->iSection == 0 && !pState->bUnicodeYes)
      return TemplateFault(pState, pState->nLine, "[Unicode] ends without Unicode=yes", NULL);
    if (pState->iSection == 1 && !(pState->bSignature && pState->bRevision))
      return TemplateFault(pState, pState->nLine, "[Version] ends without signature and Revision", NULL);
    pState->iSection = iNext;
    return 1;
  }
  if (pState->iSection < 0)
    return TemplateFault(pState, pState->nLine, "a line before the first section", szLine);
  if (pState->iSection < 2)
    return TemplateReadSetting(pState, szLine);
  return TemplateReadService(pState, szLine);
}

/* Reads the cb bytes at pb into *pReading. 1 when the template keeps every
   rule above, else 0 with the first fault in *pReading. */
static int ReadSecurityTemplate(const unsigned char *pb, size_t cb, TemplateReading *pReading)
{
  static char s_szLine[TEMPLATE_LINE_SIZE];
  TemplateReaderState state;
  size_t cchLine = 0;
  size_t iAt;
  int bAscii = 1;
  int bAfterCr = 0;

  memset(pReading, 0, sizeof(*pReading));
  pReading->bValid = 1;
  memset(&state, 0, sizeof(state));
  state.pReading = pReading;
  state.nLine = 1;
  state.iSection = -1;
  if (cb < 2 || pb[0] != 0xFF || pb[1] != 0xFE)
    return TemplateFault(&state, 0, "no UTF-16LE byte-order mark", NULL);
  if (cb % 2 != 0)
    return TemplateFault(&state, 0, "an odd number of bytes", NULL);
  for (iAt = 2; iAt < cb && pReading->bValid; iAt += 2) {
    unsigned wch = (unsigned)pb[iAt] | (unsigned)pb[iAt + 1] << 8;
    if (bAfterCr && wch != '\n')
      return TemplateFault(&state, state.nLine, "a CR without LF", NULL);
    if (wch == '\r') {
      bAfterCr = 1;
      continue;
    }
    if (wch == '\n') {
      if (!bAfterCr)
        return TemplateFault(&state, state.nLine, "an LF without CR", NULL);
      bAfterCr = 0;
      s_szLine[cchLine] = '\0';
      TemplateReadLine(&state, s_szLine, bAscii);
      state.nLine++;
      cchLine = 0;
      bAscii = 1;
      continue;
    }
    if (wch == 0 || wch == 0xFEFF)
      return TemplateFault(&state, state.nLine, wch == 0 ? "a NUL character" : "a second byte-order mark", NULL);
    if (cchLine + 1 >= sizeof(s_szLine))
      return TemplateFault(&state, state.nLine, "a line longer than this reader holds", NULL);
    if (wch > 0x7E || wch < 0x20) {
      bAscii = wch == '\t' ? bAscii : 0;
      wch = wch == '\t' ? wch : '?';
    }
    s_szLine[cchLine++] = (char)wch;
  }
  if (!pReading->bValid)
    return 0;
  if (cchLine != 0 || bAfterCr)
    return TemplateFault(&state, state.nLine, "the last line does not end with CR LF", NULL);
  if (state.iSection < TEMPLATE_SECTIONS - 1)
    return TemplateFault(&state, 0, "a section is missing",
                         s_aszTemplateSections[state.iSection < 0 ? 0 : state.iSection + 1]);
  return 1;
}
