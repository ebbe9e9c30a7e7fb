#include "standing.h"

#include "exitcodes.h"

static const char *const s_aszCategories[CATEGORIES] = {
    "good",    "restart",     "not-holding", "differs", "partial",    "none",  "refused",
    "unsupported", "with-error", "usage",     "unfinished", "other", "missing", "busy"};

const char *CategoryName(int nCategory)
{
  return s_aszCategories[nCategory];
}

static int IsWord(const char *pch, size_t cch, const char *szWord)
{
  size_t i;

  for (i = 0; i < cch && szWord[i] != '\0' && pch[i] == szWord[i]; i++) {
  }
  return i == cch && szWord[i] == '\0';
}

static int CategoryOfExit(DWORD dwExit)
{
  switch (dwExit) {
  case EXIT_COMPLETE:
    return CATEGORY_GOOD;
  case EXIT_RESTART_NEEDED:
  case EXIT_RESTART_STARTED:
    return CATEGORY_RESTART;
  case EXIT_DIFFERS:
    return CATEGORY_DIFFERS;
  case EXIT_PARTIAL:
    return CATEGORY_PARTIAL;
  case EXIT_NONE:
    return CATEGORY_NONE;
  case EXIT_UNTRUSTED:
    return CATEGORY_REFUSED;
  case EXIT_BAD_COMMAND_LINE:
    return CATEGORY_USAGE;
  case EXIT_ALREADY_RUNNING:
    return CATEGORY_BUSY;
  }
  return CATEGORY_OTHER;
}

int CategoryOfEnd(const char *pchOutcome, size_t cchOutcome, DWORD dwExit, int bRestartSkipped)
{
  if (IsWord(pchOutcome, cchOutcome, "unsupported"))
    return CATEGORY_UNSUPPORTED;
  if (IsWord(pchOutcome, cchOutcome, "with-error"))
    return CATEGORY_WITH_ERROR;
  if (bRestartSkipped)
    return CATEGORY_NOT_HOLDING;
  return CategoryOfExit(dwExit);
}

WORD EventTypeOf(int nCategory)
{
  switch (nCategory) {
  case CATEGORY_GOOD:
    return EVENTLOG_INFORMATION_TYPE;
  case CATEGORY_RESTART:
  case CATEGORY_NOT_HOLDING:
  case CATEGORY_DIFFERS:
  case CATEGORY_PARTIAL:
  case CATEGORY_NONE:
  case CATEGORY_BUSY:
    return EVENTLOG_WARNING_TYPE;
  }
  return EVENTLOG_ERROR_TYPE;
}
