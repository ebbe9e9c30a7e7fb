#include "cmdline.h"

#include <string.h>

#include "events.h"
#include "language.h"
#include "paths.h"
#include "resource.h"
#include "runlog.h"
#include "text.h"
#include "values.h"

// The German usage is the longer one: about 2,300 bytes in the ANSI code page.
#define USAGE_SIZE 4096
#define LINE_TEXT_SIZE 512
// String IDS_USAGE, as the last usage showed it.
static char s_szUsage[USAGE_SIZE];

// What may follow a switch's name.
#define VALUE_NONE 0            // nothing: "/restart"
#define VALUE_LEVEL 1           // ":D"
#define VALUE_OPTIONAL_LEVEL 2  // nothing or ":D"
#define VALUE_PATH 3            // ":F"
#define VALUE_NAMES 4           // ":NAME[,NAME...]"
#define VALUE_DATE 5            // ":YYYY-MM-DD"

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
#define SWITCH_ANY_EDITION 0x400
#define SWITCH_WITH 0x800
#define SWITCH_NOEVENT 0x1000
#define SWITCH_COMPUTERS 0x2000
#define SWITCH_SINCE 0x4000
#define SWITCH_CSV 0x8000
#define SWITCHES_MODE (SWITCH_LEVEL | SWITCH_CHECK | SWITCH_EXPORT)
// What goes with /summary, and with nothing else.
#define SWITCHES_SUMMARY (SWITCH_COMPUTERS | SWITCH_SINCE | SWITCH_CSV)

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
    {"anyedition", SWITCH_ANY_EDITION, VALUE_NONE}, {"with", SWITCH_WITH, VALUE_PATH},
    {"noevent", SWITCH_NOEVENT, VALUE_NONE},       {"computers", SWITCH_COMPUTERS, VALUE_PATH},
    {"since", SWITCH_SINCE, VALUE_DATE},           {"csv", SWITCH_CSV, VALUE_PATH},
};
#define SWITCH_COUNT (sizeof(s_aSwitches) / sizeof(s_aSwitches[0]))

// ASCII only (EqualWideAsciiNoCase): switch names must not change with the
// user's code page, and no look-alike of another script stands for a letter.
static const SwitchRule *FindSwitch(const WCHAR *pwchName, size_t cchName)
{
  size_t i;

  for (i = 0; i < SWITCH_COUNT; i++)
    if (EqualWideAsciiNoCase(pwchName, cchName, s_aSwitches[i].szName))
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

// USAGE_OK: a rule held.
#define USAGE_OK (-1)

static int Refuse(CommandLine *pCommandLine, int nReason, const WCHAR *pwchToken, size_t cchToken)
{
  pCommandLine->refused.nReason = nReason;
  pCommandLine->refused.pwchToken = pwchToken;
  pCommandLine->refused.cchToken = cchToken;
  return nReason;
}

static int RefuseArg(CommandLine *pCommandLine, int nReason, const WCHAR *pwszArg)
{
  return Refuse(pCommandLine, nReason, pwszArg, WideLength(pwszArg));
}

// The path of a value shorter than MAX_PATH UTF-16 units into pwszPath:
// USAGE_OK, USAGE_MISSING_VALUE for an empty one, USAGE_TOO_LONG.
static int TakePath(const WCHAR *pwszValue, WCHAR *pwszPath)
{
  size_t cch = 0;

  while (pwszValue[cch] && cch < MAX_PATH)
    cch++;
  if (cch == 0)
    return USAGE_MISSING_VALUE;
  if (cch >= MAX_PATH)
    return USAGE_TOO_LONG;
  memcpy(pwszPath, pwszValue, (cch + 1) * sizeof(WCHAR));
  return USAGE_OK;
}

// The length of the name at pwszName, up to its ',' or the end: at most
// SERVICE_NAME_MAX + 1, which stands for every longer one.
static size_t NameLength(const WCHAR *pwszName)
{
  size_t cch = 0;

  while (pwszName[cch] && pwszName[cch] != ',' && cch <= SERVICE_NAME_MAX)
    cch++;
  return cch;
}

// The list of /keep into *pKeep: each name one of the table's, once.
// USAGE_OK, USAGE_TWICE naming a name given again (in any case), or
// USAGE_UNKNOWN_SERVICE naming an unknown name (a blank makes any name
// unknown; one longer than a service's is named by its first
// SERVICE_NAME_MAX + 1 units), or for an empty one the whole argument.
static int TakeNames(const WCHAR *pwszArg, const WCHAR *pwszValue, CommandLine *pCommandLine)
{
  WCHAR awName[SERVICE_NAME_MAX + 1];
  KeepList *pKeep = &pCommandLine->keep;
  const char *pszService = NULL;
  size_t cch;

  pKeep->cNames = 0;
  for (;;) {
    cch = NameLength(pwszValue);
    if (cch == 0)
      return RefuseArg(pCommandLine, USAGE_UNKNOWN_SERVICE, pwszArg);
    if (cch <= SERVICE_NAME_MAX) {
      memcpy(awName, pwszValue, cch * sizeof(WCHAR));
      awName[cch] = 0;
      pszService = FindPolicyService(awName);
    }
    if (pszService != NULL && cch <= SERVICE_NAME_MAX && IsKept(pKeep, pszService))
      return Refuse(pCommandLine, USAGE_TWICE, pwszValue, cch);
    if (cch > SERVICE_NAME_MAX || pszService == NULL || pKeep->cNames >= KEEP_MAX)
      return Refuse(pCommandLine, USAGE_UNKNOWN_SERVICE, pwszValue, cch);
    pKeep->apszNames[pKeep->cNames++] = pszService;
    if (pwszValue[cch] == 0)
      return USAGE_OK;
    pwszValue += cch + 1;
  }
}

// Where the path of a VALUE_PATH switch goes.
static WCHAR *PathOf(int fSwitch, CommandLine *pCommandLine)
{
  switch (fSwitch) {
  case SWITCH_LOG:
    return pCommandLine->wszLog;
  case SWITCH_WITH:
    return pCommandLine->wszWith;
  case SWITCH_SUMMARY:
    return pCommandLine->wszSummary;
  case SWITCH_COMPUTERS:
    return pCommandLine->wszComputers;
  case SWITCH_CSV:
    return pCommandLine->wszCsv;
  }
  return pCommandLine->wszOut;
}

static int IsDigits(const WCHAR *pwch, int cch)
{
  int i;

  for (i = 0; i < cch && pwch[i] >= '0' && pwch[i] <= '9'; i++) {
  }
  return i == cch;
}

// A day YYYY-MM-DD (ASCII digits, month 01 to 12, day 01 to 31) into
// szDate: USAGE_OK, USAGE_MISSING_VALUE for an empty one, USAGE_BAD_VALUE.
static int TakeDate(const WCHAR *pwszValue, char *szDate)
{
  int nMonth;
  int nDay;
  int i;

  if (pwszValue[0] == 0)
    return USAGE_MISSING_VALUE;
  if (WideLength(pwszValue) != 10 || !IsDigits(pwszValue, 4) || pwszValue[4] != '-' || !IsDigits(pwszValue + 5, 2) ||
      pwszValue[7] != '-' || !IsDigits(pwszValue + 8, 2))
    return USAGE_BAD_VALUE;
  nMonth = (pwszValue[5] - '0') * 10 + (pwszValue[6] - '0');
  nDay = (pwszValue[8] - '0') * 10 + (pwszValue[9] - '0');
  if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31)
    return USAGE_BAD_VALUE;
  for (i = 0; i < 10; i++)
    szDate[i] = (char)pwszValue[i];
  szDate[10] = '\0';
  return USAGE_OK;
}

// The rule of the switch pwszArg names, or NULL when it is no switch or an
// unknown one; *ppwszValue then points after its first ':' (NULL without one).
static const SwitchRule *RuleOf(const WCHAR *pwszArg, const WCHAR **ppwszValue)
{
  const WCHAR *pwchName = pwszArg + 1;
  size_t cchName = 0;

  *ppwszValue = NULL;
  if (pwszArg[0] != '/' && pwszArg[0] != '-')
    return NULL;
  while (pwchName[cchName] && pwchName[cchName] != ':')
    cchName++;
  if (pwchName[cchName] == ':')
    *ppwszValue = pwchName + cchName + 1;
  return FindSwitch(pwchName, cchName);
}

// The value of a level switch: USAGE_OK with *pnLevel, or why not.
static int TakeLevel(const SwitchRule *pRule, const WCHAR *pwszValue, int *pnLevel)
{
  if (pwszValue == NULL && pRule->nValue == VALUE_OPTIONAL_LEVEL)
    return USAGE_OK;
  // A colon must carry a level: "/check:" is no "/check".
  if (pwszValue == NULL || pwszValue[0] == 0)
    return USAGE_MISSING_VALUE;
  *pnLevel = LevelOf(pwszValue);
  return *pnLevel < 0 ? USAGE_BAD_VALUE : USAGE_OK;
}

// Takes one argument into *pCommandLine: USAGE_OK, or the reason it is no
// switch, an unknown or repeated one, or its value is wrong.
static int TakeSwitch(const WCHAR *pwszArg, CommandLine *pCommandLine, int *pfSeen)
{
  const WCHAR *pwszValue;
  const SwitchRule *pRule = RuleOf(pwszArg, &pwszValue);
  int nLevel = LEVEL_NOT_GIVEN;
  int nReason;

  if (pRule == NULL)
    return RefuseArg(pCommandLine, USAGE_UNKNOWN_SWITCH, pwszArg);
  if (*pfSeen & pRule->fSwitch)
    return RefuseArg(pCommandLine, USAGE_TWICE, pwszArg);
  *pfSeen |= pRule->fSwitch;

  switch (pRule->nValue) {
  case VALUE_NONE:
    nReason = pwszValue == NULL ? USAGE_OK : USAGE_BAD_VALUE;
    break;
  case VALUE_NAMES:
    if (pwszValue == NULL || pwszValue[0] == 0)
      return RefuseArg(pCommandLine, USAGE_MISSING_VALUE, pwszArg);
    return TakeNames(pwszArg, pwszValue, pCommandLine);
  case VALUE_LEVEL:
  case VALUE_OPTIONAL_LEVEL:
    nReason = TakeLevel(pRule, pwszValue, &nLevel);
    if (nReason == USAGE_OK)
      pCommandLine->nLevel = nLevel;
    break;
  case VALUE_DATE:
    nReason = pwszValue == NULL ? USAGE_MISSING_VALUE : TakeDate(pwszValue, pCommandLine->szSince);
    break;
  default:  // VALUE_PATH
    nReason = pwszValue == NULL ? USAGE_MISSING_VALUE : TakePath(pwszValue, PathOf(pRule->fSwitch, pCommandLine));
  }
  return nReason == USAGE_OK ? USAGE_OK : RefuseArg(pCommandLine, nReason, pwszArg);
}

// The argument of the switch fSwitch; with bSecond the second argument of
// any of the switches in fSwitch.
static const WCHAR *ArgOf(int argc, const WCHAR *const *argv, int fSwitch, int bSecond)
{
  const WCHAR *pwszValue;
  const SwitchRule *pRule;
  int cFound = 0;
  int i;

  for (i = 1; i < argc; i++) {
    pRule = RuleOf(argv[i], &pwszValue);
    if (pRule != NULL && (pRule->fSwitch & fSwitch) && ++cFound > bSecond)
      return argv[i];
  }
  return argv[argc - 1];  // cannot happen: the switch was seen
}

// The rules of the line as a whole, after every argument was taken.
static int CheckCombination(int argc, const WCHAR *const *argv, CommandLine *pCommandLine, int fSeen)
{
  int fMode = fSeen & SWITCHES_MODE;

  // /? stands alone: the first other argument is refused.
  if ((fSeen & SWITCH_USAGE) && argc > 2)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, argv[argv[1] == ArgOf(argc, argv, SWITCH_USAGE, 0) ? 2 : 1]);
  if (fSeen & SWITCH_USAGE)
    return USAGE_OK;
  // The summary reads a log and nothing else: /log:G alone goes with it, and
  // a mode beside it is a second mode.
  if ((fSeen & SWITCH_SUMMARY) && fMode != 0)
    return RefuseArg(pCommandLine, USAGE_TWO_MODES, ArgOf(argc, argv, SWITCHES_MODE | SWITCH_SUMMARY, 1));
  if ((fSeen & SWITCH_SUMMARY) && (fSeen & ~(SWITCH_SUMMARY | SWITCH_LOG | SWITCHES_SUMMARY)))
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE,
                     ArgOf(argc, argv, ~(SWITCH_SUMMARY | SWITCH_LOG | SWITCHES_SUMMARY), 0));
  if (fSeen & SWITCH_SUMMARY)
    return USAGE_OK;
  if (fSeen & SWITCHES_SUMMARY)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCHES_SUMMARY, 0));
  if (fMode == 0)
    return RefuseArg(pCommandLine, USAGE_MISSING_MODE, argv[1]);
  if (fMode != SWITCH_LEVEL && fMode != SWITCH_CHECK && fMode != SWITCH_EXPORT)
    return RefuseArg(pCommandLine, USAGE_TWO_MODES, ArgOf(argc, argv, SWITCHES_MODE, 1));
  if ((fSeen & SWITCH_RESTART) && fMode != SWITCH_LEVEL)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCH_RESTART, 0));
  if (((fSeen & SWITCH_OUT) != 0) != (fMode == SWITCH_EXPORT))
    return RefuseArg(pCommandLine, USAGE_MISSING_OUT, ArgOf(argc, argv, SWITCH_OUT | SWITCH_EXPORT, 0));
  if ((fSeen & SWITCH_NOACL) && fMode != SWITCH_EXPORT)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCH_NOACL, 0));
  // A template changes nothing here: where it is applied decides.
  if ((fSeen & SWITCH_ANY_EDITION) && fMode == SWITCH_EXPORT)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCH_ANY_EDITION, 0));
  // A kept service is one a hardening leaves: nothing to keep in an undo,
  // and /check without D does not know its level before it reads.
  if ((fSeen & SWITCH_KEEP) && pCommandLine->nLevel != LEVEL_NETWORK && pCommandLine->nLevel != LEVEL_SINGLE)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCH_KEEP, 0));
  // A template joins a hardening as /keep does: nothing to join to an undo.
  if ((fSeen & SWITCH_WITH) && pCommandLine->nLevel != LEVEL_NETWORK && pCommandLine->nLevel != LEVEL_SINGLE)
    return RefuseArg(pCommandLine, USAGE_NOT_WITH_MODE, ArgOf(argc, argv, SWITCH_WITH, 0));
  return USAGE_OK;
}

int ListFileSwitches(const CommandLine *pCommandLine, FileSwitch *aSwitches)
{
  const FileSwitch aOfLine[] = {
      {"/out", pCommandLine->wszOut},           {"/log", pCommandLine->wszLog},
      {"/summary", pCommandLine->wszSummary},   {"/with", pCommandLine->wszWith},
      {"/computers", pCommandLine->wszComputers}, {"/csv", pCommandLine->wszCsv}};
  int i;

  for (i = 0; i < (int)(sizeof(aOfLine) / sizeof(aOfLine[0])); i++)
    aSwitches[i] = aOfLine[i];
  return i;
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
  pCommandLine->wszWith[0] = 0;
  pCommandLine->wszComputers[0] = 0;
  pCommandLine->wszCsv[0] = 0;
  pCommandLine->szSince[0] = '\0';
  pCommandLine->bNoEvent = 0;
  pCommandLine->keep.cNames = 0;
  pCommandLine->bNoAcl = 0;
  pCommandLine->bAnyEdition = 0;
  Refuse(pCommandLine, USAGE_OK, NULL, 0);
  if (argc <= 1)
    return 1;

  for (i = 1; i < argc; i++) {
    if (argv[i] == NULL) {
      Refuse(pCommandLine, USAGE_UNKNOWN_SWITCH, WIDE(""), 0);
      return 0;
    }
    if (TakeSwitch(argv[i], pCommandLine, &fSeen) != USAGE_OK)
      return 0;
  }
  if (CheckCombination(argc, argv, pCommandLine, fSeen) != USAGE_OK)
    return 0;
  if (fSeen & SWITCH_USAGE) {
    pCommandLine->nMode = MODE_USAGE;
    return 1;
  }
  if (fSeen & SWITCH_SUMMARY) {
    pCommandLine->nMode = MODE_SUMMARY;
    return 1;
  }
  fMode = fSeen & SWITCHES_MODE;
  pCommandLine->nMode = fMode == SWITCH_LEVEL ? MODE_LEVEL : fMode == SWITCH_CHECK ? MODE_CHECK : MODE_EXPORT;
  pCommandLine->bRestart = (fSeen & SWITCH_RESTART) != 0;
  pCommandLine->bNoAcl = (fSeen & SWITCH_NOACL) != 0;
  pCommandLine->bAnyEdition = (fSeen & SWITCH_ANY_EDITION) != 0;
  pCommandLine->bNoEvent = (fSeen & SWITCH_NOEVENT) != 0;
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

// At a '"' that cSlashes backslashes stand before: whether it is a literal
// one to copy, *pbInQuote and *pp (at the '"') moved on as it says.
static int TakeQuote(const WCHAR **pp, size_t cSlashes, int *pbInQuote)
{
  int bLiteral = 0;

  if (cSlashes % 2 != 0)
    return 1;
  // "" inside quotes: one literal '"', and the quoted part ends.
  if (*pbInQuote && (*pp)[1] == '"') {
    (*pp)++;
    bLiteral = 1;
  }
  *pbInQuote = !*pbInQuote;
  return bLiteral;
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
      bCopy = TakeQuote(&p, cSlashes, &bInQuote);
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
    if (argc >= cArgvMax - 1) {
      apwszArgv[argc] = NULL;
      return -1;
    }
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

// In one piece, so that the usage arrives whole in a pipe: OUTPUT_*.
static int WriteUsage(void)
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
  return WriteToOutput(s_szUsageOutput, (DWORD)cch);
}

void ShowUsage(void)
{
  LoadUsage();
  if (WriteUsage() == OUTPUT_NOWHERE)
    MessageBoxA(NULL, s_szUsage, g_szCaption, MB_OK | MB_ICONINFORMATION);
}

// The words of a usage-error line for USAGE_*.
static const char *const s_aszUsageReasons[] = {"unknown-switch", "twice",       "bad-value",   "missing-value",
                                                "unknown-service", "too-long",   "not-with-mode", "missing-mode",
                                                "two-modes",      "missing-out"};
// A refused word longer than this is cut, "..." standing for the rest.
#define TOKEN_SHOWN_MAX 64

// The full path of the first /log:F of the line into pwszFull when that switch
// is well formed and F may be a file's (no device, no folder); 0 otherwise.
static int FirstLogPath(int argc, const WCHAR *const *argv, WCHAR *pwszFull)
{
  WCHAR wszGiven[MAX_PATH];
  const WCHAR *pwszValue;
  const SwitchRule *pRule;
  DWORD dwError = 0;
  int i;

  for (i = 1; i < argc && argv[i] != NULL; i++) {
    pRule = RuleOf(argv[i], &pwszValue);
    if (pRule == NULL || pRule->fSwitch != SWITCH_LOG)
      continue;
    return pwszValue != NULL && TakePath(pwszValue, wszGiven) == USAGE_OK &&
           MakeFilePath(wszGiven, 0, pwszFull, &dwError) == PATH_FILE;
  }
  return 0;
}

// The cchShown units of a refused word, escaped as every name of a line is;
// the path of a whole argument of /log, /out or /summary keeps its '\'
// between names as a key path does, so that a wrong path reads as typed.
static void AppendRefusedWord(int argc, const WCHAR *const *argv, const WCHAR *pwchWord, size_t cchShown, char *sz,
                              size_t cb)
{
  const WCHAR *pwszValue = NULL;
  const SwitchRule *pRule = NULL;
  size_t cchSwitch = cchShown;
  int i;

  for (i = 1; i < argc && argv[i] != NULL && pRule == NULL; i++) {
    if (argv[i] == pwchWord)
      pRule = RuleOf(argv[i], &pwszValue);
  }
  if (pRule != NULL && pRule->nValue == VALUE_PATH && pwszValue != NULL && pwszValue < pwchWord + cchShown)
    cchSwitch = (size_t)(pwszValue - pwchWord);
  AppendEscapedName(sz, cb, pwchWord, cchSwitch);
  if (cchSwitch < cchShown)
    AppendEscapedFilePath(sz, cb, pwszValue, cchShown - cchSwitch);
}

// 1 when an argument of the line is /noevent as it stands alone.
static int HasNoEvent(int argc, const WCHAR *const *argv)
{
  const WCHAR *pwszValue;
  const SwitchRule *pRule;
  int i;

  for (i = 1; i < argc && argv[i] != NULL; i++) {
    pRule = RuleOf(argv[i], &pwszValue);
    if (pRule != NULL && pRule->fSwitch == SWITCH_NOEVENT && pwszValue == NULL)
      return 1;
  }
  return 0;
}

// The block of a rejected line: "usage-error: TOKEN reason=WORD", to the first
// /log:F and the standard output.
static void ReportUsageError(int argc, const WCHAR *const *argv, const UsageError *pRefused)
{
  char szLine[LINE_TEXT_SIZE] = "usage-error: ";
  WCHAR wszLog[MAX_PATH];
  size_t cchShown = pRefused->cchToken < TOKEN_SHOWN_MAX ? pRefused->cchToken : TOKEN_SHOWN_MAX;
  int bLog = FirstLogPath(argc, argv, wszLog);

  SetRunEvents(HasNoEvent(argc, argv) ? EVENTS_NONE : EVENTS_IF_REGISTERED);

  if (cchShown == 0)
    AppendText(szLine, sizeof(szLine), "\"\"");
  else
    AppendRefusedWord(argc, argv, pRefused->pwchToken, cchShown, szLine, sizeof(szLine));
  if (cchShown < pRefused->cchToken)
    AppendText(szLine, sizeof(szLine), "...");
  AppendText(szLine, sizeof(szLine), " reason=");
  AppendText(szLine, sizeof(szLine), s_aszUsageReasons[pRefused->nReason]);
  StartRunBlock(MODE_USAGE, LEVEL_NOT_GIVEN, NULL);
  AppendFreeLine(szLine);
  FinishRunBlock(bLog ? wszLog : NULL, "usage-error", EXIT_BAD_COMMAND_LINE);
}

int StartFromCommandLine(CommandLine *pCommandLine)
{
  static const WCHAR *s_apwszArgv[ARGS_MAX + 1];
  int argc = SplitCommandLine(GetCommandLineW(), s_apwszArgv, ARGS_MAX + 1);
  int bParsed;

  // More arguments than there are switches: those the splitter took already
  // hold an unknown switch or one given twice, which says why. (Were they
  // ever accepted, the last one taken stands for the ones that did not fit.)
  bParsed = argc >= 0 && ParseCommandLine(argc, s_apwszArgv, pCommandLine);
  if (argc < 0 && ParseCommandLine(ARGS_MAX - 1, s_apwszArgv, pCommandLine))
    RefuseArg(pCommandLine, USAGE_TWICE, s_apwszArgv[ARGS_MAX - 2]);
  if (!bParsed) {
    ReportUsageError(argc < 0 ? ARGS_MAX - 1 : argc, s_apwszArgv, &pCommandLine->refused);
    LoadUsage();
    WriteUsage();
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
