#include "cmdline.h"

#include <string.h>

#include "language.h"
#include "resource.h"
#include "runlog.h"
#include "values.h"

#define USAGE_SIZE 2048
#define SERVICE_NAME_SIZE 257  // a service key name holds at most 256 characters
// String IDS_USAGE, as the last usage showed it.
static char s_szUsage[USAGE_SIZE];

// What may follow a switch's name.
#define VALUE_NONE 0            // nothing: "/restart"
#define VALUE_LEVEL 1           // ":D"
#define VALUE_OPTIONAL_LEVEL 2  // nothing or ":D"
#define VALUE_PATH 3            // ":F"
#define VALUE_NAMES 4           // ":NAME[,NAME...]"

// The switches, each a bit in the set of those seen.
#define SWITCH_USAGE 0x01
#define SWITCH_LEVEL 0x02
#define SWITCH_RESTART 0x04
#define SWITCH_CHECK 0x08
#define SWITCH_EXPORT 0x10
#define SWITCH_OUT 0x20
#define SWITCH_LOG 0x40
#define SWITCH_KEEP 0x80
#define SWITCH_NOACL 0x100
#define SWITCH_SUMMARY 0x200
#define SWITCHES_MODE (SWITCH_LEVEL | SWITCH_CHECK | SWITCH_EXPORT)

struct SwitchRule {
  const char *szName;
  int fSwitch;
  int nValue;
};

static const SwitchRule s_aSwitches[] = {
    {"?", SWITCH_USAGE, VALUE_NONE},       {"level", SWITCH_LEVEL, VALUE_LEVEL},
    {"restart", SWITCH_RESTART, VALUE_NONE}, {"check", SWITCH_CHECK, VALUE_OPTIONAL_LEVEL},
    {"export", SWITCH_EXPORT, VALUE_LEVEL}, {"out", SWITCH_OUT, VALUE_PATH},
    {"log", SWITCH_LOG, VALUE_PATH},       {"keep", SWITCH_KEEP, VALUE_NAMES},
    {"noacl", SWITCH_NOACL, VALUE_NONE},   {"summary", SWITCH_SUMMARY, VALUE_PATH},
};
#define SWITCH_COUNT (sizeof(s_aSwitches) / sizeof(s_aSwitches[0]))

// ASCII only: switch names must not change with the user's code page, and
// no look-alike of another script stands for a letter.
static int IsNameNoCase(const WCHAR *pwchName, size_t cchName, const char *szKnown)
{
  size_t i;

  for (i = 0; i < cchName; i++) {
    WCHAR wch = pwchName[i] >= 'A' && pwchName[i] <= 'Z' ? (WCHAR)(pwchName[i] + ('a' - 'A')) : pwchName[i];
    if (szKnown[i] == '\0' || wch != (WCHAR)(unsigned char)szKnown[i])
      return 0;
  }
  return szKnown[cchName] == '\0';
}

static const SwitchRule *FindSwitch(const WCHAR *pwchName, size_t cchName)
{
  size_t i;

  for (i = 0; i < SWITCH_COUNT; i++)
    if (IsNameNoCase(pwchName, cchName, s_aSwitches[i].szName))
      return &s_aSwitches[i];
  return NULL;
}

// The level of a value that is exactly one of "0", "1", "2" (ASCII); else -1.
static int LevelOf(const WCHAR *pwszValue)
{
  if (pwszValue[0] >= '0' && pwszValue[0] <= '2' && pwszValue[1] == 0)
    return pwszValue[0] - '0';
  return -1;
}

// The path of a value shorter than MAX_PATH UTF-16 units into pwszPath; 0 when
// it is empty or too long.
static int TakePath(const WCHAR *pwszValue, WCHAR *pwszPath)
{
  size_t cch = 0;

  while (pwszValue[cch] && cch < MAX_PATH)
    cch++;
  if (cch == 0 || cch >= MAX_PATH)
    return 0;
  memcpy(pwszPath, pwszValue, (cch + 1) * sizeof(WCHAR));
  return 1;
}

// The list of /keep into *pKeep: each name one of the table's, once; 0 for an
// empty list or name, an unknown one (a blank makes any name unknown) or one
// given twice.
static int TakeNames(const WCHAR *pwszValue, KeepList *pKeep)
{
  WCHAR awName[SERVICE_NAME_SIZE];
  const char *pszService;
  size_t cch;

  pKeep->cNames = 0;
  for (;;) {
    for (cch = 0; pwszValue[cch] && pwszValue[cch] != ','; cch++) {
      if (cch + 1 >= SERVICE_NAME_SIZE)
        return 0;
      awName[cch] = pwszValue[cch];
    }
    awName[cch] = 0;
    pszService = cch ? FindPolicyService(awName) : NULL;
    if (pszService == NULL || IsKept(pKeep, pszService) || pKeep->cNames >= KEEP_MAX)
      return 0;
    pKeep->apszNames[pKeep->cNames++] = pszService;
    if (pwszValue[cch] == 0)
      return 1;
    pwszValue += cch + 1;
  }
}

// Where the path of a VALUE_PATH switch goes.
static WCHAR *PathOf(int fSwitch, CommandLine *pCommandLine)
{
  if (fSwitch == SWITCH_LOG)
    return pCommandLine->wszLog;
  return fSwitch == SWITCH_SUMMARY ? pCommandLine->wszSummary : pCommandLine->wszOut;
}

// Takes one argument into *pCommandLine. 0 when it is no switch, an unknown
// one, or its value is wrong.
static int TakeSwitch(const WCHAR *pwszArg, CommandLine *pCommandLine, int *pfSeen)
{
  const WCHAR *pwchName = pwszArg + 1;
  const WCHAR *pwszValue = NULL;  // after the first ':', NULL without one
  const SwitchRule *pRule;
  size_t cchName = 0;
  int nLevel = LEVEL_NOT_GIVEN;

  if (pwszArg[0] != '/' && pwszArg[0] != '-')
    return 0;
  while (pwchName[cchName] && pwchName[cchName] != ':')
    cchName++;
  if (pwchName[cchName] == ':')
    pwszValue = pwchName + cchName + 1;
  pRule = FindSwitch(pwchName, cchName);
  if (pRule == NULL || (*pfSeen & pRule->fSwitch))
    return 0;
  *pfSeen |= pRule->fSwitch;

  switch (pRule->nValue) {
  case VALUE_NONE:
    return pwszValue == NULL;
  case VALUE_NAMES:
    return pwszValue != NULL && TakeNames(pwszValue, &pCommandLine->keep);
  case VALUE_LEVEL:
  case VALUE_OPTIONAL_LEVEL:
    if (pwszValue == NULL && pRule->nValue == VALUE_OPTIONAL_LEVEL)
      break;
    // A colon must carry a level: "/check:" is no "/check".
    if (pwszValue == NULL || (nLevel = LevelOf(pwszValue)) < 0)
      return 0;
    break;
  default:  // VALUE_PATH
    return pwszValue != NULL && TakePath(pwszValue, PathOf(pRule->fSwitch, pCommandLine));
  }
  pCommandLine->nLevel = nLevel;
  return 1;
}

int ParseCommandLine(int argc, const WCHAR *const *argv, CommandLine *pCommandLine)
{
  int fSeen = 0;
  int fMode;
  int i;

  pCommandLine->nMode = MODE_DIALOGS;
  pCommandLine->nLevel = LEVEL_NOT_GIVEN;
  pCommandLine->bRestart = 0;
  pCommandLine->wszLog[0] = 0;
  pCommandLine->wszOut[0] = 0;
  pCommandLine->wszSummary[0] = 0;
  pCommandLine->keep.cNames = 0;
  pCommandLine->bNoAcl = 0;
  if (argc <= 1)
    return 1;

  for (i = 1; i < argc; i++)
    if (argv[i] == NULL || !TakeSwitch(argv[i], pCommandLine, &fSeen))
      return 0;

  if (fSeen & SWITCH_USAGE) {
    pCommandLine->nMode = MODE_USAGE;
    return argc == 2;
  }
  // The summary reads a log and nothing else: no level, no store to keep from.
  if (fSeen & SWITCH_SUMMARY) {
    pCommandLine->nMode = MODE_SUMMARY;
    return (fSeen & ~(SWITCH_SUMMARY | SWITCH_LOG)) == 0;
  }
  fMode = fSeen & SWITCHES_MODE;
  if (fMode != SWITCH_LEVEL && fMode != SWITCH_CHECK && fMode != SWITCH_EXPORT)
    return 0;  // none of them, or more than one
  if ((fSeen & SWITCH_RESTART) && fMode != SWITCH_LEVEL)
    return 0;
  if (((fSeen & SWITCH_OUT) != 0) != (fMode == SWITCH_EXPORT))
    return 0;
  if ((fSeen & SWITCH_NOACL) && fMode != SWITCH_EXPORT)
    return 0;
  // A kept service is one a hardening leaves: nothing to keep in an undo,
  // and /check without D does not know its level before it reads.
  if ((fSeen & SWITCH_KEEP) && pCommandLine->nLevel != LEVEL_NETWORK && pCommandLine->nLevel != LEVEL_SINGLE)
    return 0;
  pCommandLine->nMode = fMode == SWITCH_LEVEL ? MODE_LEVEL : fMode == SWITCH_CHECK ? MODE_CHECK : MODE_EXPORT;
  pCommandLine->bRestart = (fSeen & SWITCH_RESTART) != 0;
  pCommandLine->bNoAcl = (fSeen & SWITCH_NOACL) != 0;
  return 1;
}

// --- the splitter -------------------------------------------------------------

// Windows passes at most 32767 characters; the arguments never take more
// than the line and a terminator.
#define ARG_TEXT_SIZE 32770

static WCHAR s_awArgText[ARG_TEXT_SIZE];
static size_t s_cchArgText;

static void PutArgChar(WCHAR wch)
{
  if (s_cchArgText < ARG_TEXT_SIZE - 1)
    s_awArgText[s_cchArgText++] = wch;
}

static int IsBlank(WCHAR wch)
{
  return wch == ' ' || wch == '\t';
}

// The program's name: no escapes, a file name holds no '"'.
static const WCHAR *SplitProgramName(const WCHAR *p)
{
  if (*p == '"') {
    for (p++; *p && *p != '"'; p++)
      PutArgChar(*p);
    return *p == '"' ? p + 1 : p;
  }
  for (; *p && !IsBlank(*p); p++)
    PutArgChar(*p);
  return p;
}

// One argument from p; where it ended.
static const WCHAR *SplitArgument(const WCHAR *p)
{
  int bInQuote = 0;

  for (;;) {
    size_t cSlashes = 0;
    int bCopy = 1;

    while (*p == '\\') {
      p++;
      cSlashes++;
    }
    if (*p == '"') {
      if (cSlashes % 2 == 0) {
        if (bInQuote && p[1] == '"')
          p++;  // "" inside quotes: one literal '"', and the quoted part ends
        else
          bCopy = 0;
        bInQuote = !bInQuote;
      }
      cSlashes /= 2;
    }
    for (; cSlashes > 0; cSlashes--)
      PutArgChar('\\');
    if (*p == 0 || (!bInQuote && IsBlank(*p)))
      return p;
    if (bCopy)
      PutArgChar(*p);
    p++;
  }
}

int SplitCommandLine(LPCWSTR pwszLine, const WCHAR **apwszArgv, int cArgvMax)
{
  const WCHAR *p = pwszLine != NULL ? pwszLine : WIDE("");
  int argc = 1;

  s_cchArgText = 0;
  apwszArgv[0] = s_awArgText;
  p = SplitProgramName(p);
  PutArgChar(0);
  for (;;) {
    while (IsBlank(*p))
      p++;
    if (*p == 0)
      break;
    if (argc >= cArgvMax - 1)
      return -1;
    apwszArgv[argc++] = s_awArgText + s_cchArgText;
    p = SplitArgument(p);
    PutArgChar(0);
  }
  apwszArgv[argc] = NULL;
  return argc;
}

// The usage with CRLF line ends, for the standard output.
static char s_szUsageOutput[2 * USAGE_SIZE];

static void LoadUsage(void)
{
  s_szUsage[0] = '\0';
  LoadProgramString(IDS_USAGE, s_szUsage, USAGE_SIZE);
}

// One WriteFile, so that the usage arrives in one piece in a pipe.
static void WriteUsage(HANDLE hOutput)
{
  size_t cch = 0;
  size_t i;

  for (i = 0; s_szUsage[i]; i++) {
    if (s_szUsage[i] == '\n')
      s_szUsageOutput[cch++] = '\r';
    s_szUsageOutput[cch++] = s_szUsage[i];
  }
  s_szUsageOutput[cch++] = '\r';
  s_szUsageOutput[cch++] = '\n';
  WriteToHandle(hOutput, s_szUsageOutput, (DWORD)cch);
}

void ShowUsage(void)
{
  HANDLE hOutput = GetStandardOutput();

  LoadUsage();
  if (hOutput != NULL)
    WriteUsage(hOutput);
  else
    MessageBoxA(NULL, s_szUsage, g_szCaption, MB_OK | MB_ICONINFORMATION);
}

int StartFromCommandLine(CommandLine *pCommandLine)
{
  static const WCHAR *s_apwszArgv[ARGS_MAX + 1];
  int argc = SplitCommandLine(GetCommandLineW(), s_apwszArgv, ARGS_MAX + 1);
  HANDLE hOutput;

  if (argc < 0 || !ParseCommandLine(argc, s_apwszArgv, pCommandLine)) {
    hOutput = GetStandardOutput();
    if (hOutput != NULL) {
      LoadUsage();
      WriteUsage(hOutput);
    }
    return EXIT_BAD_COMMAND_LINE;
  }
  if (pCommandLine->nMode == MODE_DIALOGS)
    return CONTINUE_WITH_DIALOGS;
  if (pCommandLine->nMode == MODE_USAGE) {
    ShowUsage();
    return 0;
  }
  return CONTINUE_UNATTENDED;
}
