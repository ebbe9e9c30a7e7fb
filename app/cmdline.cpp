#include "cmdline.h"

#include <string.h>

#include "language.h"
#include "resource.h"
#include "runlog.h"
#include "values.h"

CommandLine g_commandLine;
char g_szUsage[USAGE_SIZE];

// What may follow a switch's name.
#define VALUE_NONE 0            // nothing: "/restart"
#define VALUE_LEVEL 1           // ":D"
#define VALUE_OPTIONAL_LEVEL 2  // nothing or ":D"
#define VALUE_PATH 3            // ":F"

// The switches, each a bit in the set of those seen.
#define SWITCH_USAGE 0x01
#define SWITCH_LEVEL 0x02
#define SWITCH_RESTART 0x04
#define SWITCH_CHECK 0x08
#define SWITCH_EXPORT 0x10
#define SWITCH_OUT 0x20
#define SWITCH_LOG 0x40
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
    {"log", SWITCH_LOG, VALUE_PATH},
};
#define SWITCH_COUNT (sizeof(s_aSwitches) / sizeof(s_aSwitches[0]))

// ASCII only: switch names must not change with the user's code page.
static int IsNameNoCase(const char *pchName, size_t cchName, const char *szKnown)
{
  size_t i;

  for (i = 0; i < cchName; i++) {
    char ch = pchName[i] >= 'A' && pchName[i] <= 'Z' ? (char)(pchName[i] + ('a' - 'A')) : pchName[i];
    if (szKnown[i] == '\0' || ch != szKnown[i])
      return 0;
  }
  return szKnown[cchName] == '\0';
}

static const SwitchRule *FindSwitch(const char *pchName, size_t cchName)
{
  size_t i;

  for (i = 0; i < SWITCH_COUNT; i++)
    if (IsNameNoCase(pchName, cchName, s_aSwitches[i].szName))
      return &s_aSwitches[i];
  return NULL;
}

// The level of a value that is exactly one of "0", "1", "2"; else -1.
static int LevelOf(const char *szValue)
{
  if (szValue[0] >= '0' && szValue[0] <= '2' && szValue[1] == '\0')
    return szValue[0] - '0';
  return -1;
}

// Takes one argument into *pCommandLine. 0 when it is no switch, an unknown
// one, or its value is wrong.
static int TakeSwitch(const char *szArg, CommandLine *pCommandLine, int *pfSeen)
{
  const char *pchName = szArg + 1;
  const char *szValue = NULL;  // after the first ':', NULL without one
  const SwitchRule *pRule;
  size_t cchName = 0;
  int nLevel = LEVEL_NOT_GIVEN;

  if (szArg[0] != '/' && szArg[0] != '-')
    return 0;
  while (pchName[cchName] && pchName[cchName] != ':')
    cchName++;
  if (pchName[cchName] == ':')
    szValue = pchName + cchName + 1;
  pRule = FindSwitch(pchName, cchName);
  if (pRule == NULL || (*pfSeen & pRule->fSwitch))
    return 0;
  *pfSeen |= pRule->fSwitch;

  switch (pRule->nValue) {
  case VALUE_NONE:
    return szValue == NULL;
  case VALUE_LEVEL:
  case VALUE_OPTIONAL_LEVEL:
    if (szValue == NULL && pRule->nValue == VALUE_OPTIONAL_LEVEL)
      break;
    // A colon must carry a level: "/check:" is no "/check".
    if (szValue == NULL || (nLevel = LevelOf(szValue)) < 0)
      return 0;
    break;
  default:  // VALUE_PATH
    if (szValue == NULL || szValue[0] == '\0' || strlen(szValue) >= MAX_PATH)
      return 0;
    memcpy(pRule->fSwitch == SWITCH_LOG ? pCommandLine->szLog : pCommandLine->szOut, szValue, strlen(szValue) + 1);
    return 1;
  }
  pCommandLine->nLevel = nLevel;
  return 1;
}

int ParseCommandLine(int argc, char *const *argv, CommandLine *pCommandLine)
{
  int fSeen = 0;
  int fMode;
  int i;

  pCommandLine->nMode = MODE_DIALOGS;
  pCommandLine->nLevel = LEVEL_NOT_GIVEN;
  pCommandLine->bRestart = 0;
  pCommandLine->szLog[0] = '\0';
  pCommandLine->szOut[0] = '\0';
  if (argc <= 1)
    return 1;

  for (i = 1; i < argc; i++)
    if (argv[i] == NULL || !TakeSwitch(argv[i], pCommandLine, &fSeen))
      return 0;

  if (fSeen & SWITCH_USAGE) {
    pCommandLine->nMode = MODE_USAGE;
    return argc == 2;
  }
  fMode = fSeen & SWITCHES_MODE;
  if (fMode != SWITCH_LEVEL && fMode != SWITCH_CHECK && fMode != SWITCH_EXPORT)
    return 0;  // none of them, or more than one
  if ((fSeen & SWITCH_RESTART) && fMode != SWITCH_LEVEL)
    return 0;
  if (((fSeen & SWITCH_OUT) != 0) != (fMode == SWITCH_EXPORT))
    return 0;
  pCommandLine->nMode = fMode == SWITCH_LEVEL ? MODE_LEVEL : fMode == SWITCH_CHECK ? MODE_CHECK : MODE_EXPORT;
  pCommandLine->bRestart = (fSeen & SWITCH_RESTART) != 0;
  return 1;
}

// The usage with CRLF line ends, for the standard output.
static char s_szUsageOutput[2 * USAGE_SIZE];

static void LoadUsage(void)
{
  g_szUsage[0] = '\0';
  LoadProgramString(IDS_USAGE, g_szUsage, USAGE_SIZE);
}

// One WriteFile, so that the usage arrives in one piece in a pipe.
static void WriteUsage(HANDLE hOutput)
{
  size_t cch = 0;
  size_t i;

  for (i = 0; g_szUsage[i]; i++) {
    if (g_szUsage[i] == '\n')
      s_szUsageOutput[cch++] = '\r';
    s_szUsageOutput[cch++] = g_szUsage[i];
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
    MessageBoxA(NULL, g_szUsage, g_szCaption, MB_OK | MB_ICONINFORMATION);
}

int StartFromCommandLine(void)
{
  VelmoraStartupInfo startInfo = {0};
  char **argv = NULL;
  char **envp = NULL;
  int argc = 0;
  HANDLE hOutput;

  // The start-up code split the same command line already; should the
  // splitter fail now, nothing is known about what was asked, so nothing is done.
  if (__getmainargs(&argc, &argv, &envp, 0, &startInfo) < 0)
    return EXIT_BAD_COMMAND_LINE;
  if (!ParseCommandLine(argc, argv, &g_commandLine)) {
    hOutput = GetStandardOutput();
    if (hOutput != NULL) {
      LoadUsage();
      WriteUsage(hOutput);
    }
    return EXIT_BAD_COMMAND_LINE;
  }
  if (g_commandLine.nMode == MODE_DIALOGS)
    return CONTINUE_WITH_DIALOGS;
  if (g_commandLine.nMode == MODE_USAGE) {
    ShowUsage();
    return 0;
  }
  return CONTINUE_UNATTENDED;
}
