// A template's services joined to a level (/with:F): the lines of F's
// [Service General Setting] as a policy of their own, the merge with the
// table a run, a check and an export walk, and the stored "With" that
// remembers them for the drift check and the undo.
#pragma once

#include "platform.h"
#include "store.h"
#include "table.h"
#include "text.h"
#include "values.h"

// At most this many lines in F's section: more is refused.
#define WITH_LINES_MAX 1024

struct WithEntry {
  char szName[SERVICE_NAME_MAX + 1];  // the table's spelling for a table service, else F's
  DWORD dwMode;                       // SERVICE_AUTO_START, _DEMAND_START or _DISABLED
  int bSddl;                          // F gave a descriptor, which is not applied
  int nLine;                          // its line in the section, 1 for the first
  int bRepeat;                        // an earlier line named it already
};

// F's services in F's order, with an index sorted by name (ASCII case
// ignored) for the lookups: no walk over F per service. Large: keep one
// static, never on the stack.
struct WithPolicy {
  int cEntries;
  WithEntry aEntries[WITH_LINES_MAX];
  unsigned short aiSorted[WITH_LINES_MAX];  // by name, equal names by line
  int bIndexed;
};

// Empties *pPolicy.
void StartWithPolicy(WithPolicy *pPolicy);

// Why a line of F is refused (WITH_LINE_OK: taken).
#define WITH_LINE_OK 0
#define WITH_LINE_MODE 1      // a mode other than 2, 3 or 4 (0 and 1 are drivers')
#define WITH_LINE_NAME 2      // empty, longer than a service name, or a character no service name has
#define WITH_LINE_TWICE 3     // an earlier line named the service (IndexWithPolicy finds it)
#define WITH_LINE_TOO_MANY 4  // the line past WITH_LINES_MAX
#define WITH_LINE_FIELDS 5    // no mode field at all, or one that is no number
// The word of a with-error line for WITH_LINE_*.
const char *WithLineReason(int nReason);

// 1 when the cch units of pwchName may name a service: 1 to SERVICE_NAME_MAX
// printable ASCII characters, none of them a blank, '/', '\\', ',', '=' or '"'
// (the service manager refuses the slashes; the others would make a stored
// "With" or a log word ambiguous).
int IsWithServiceName(const WCHAR *pwchName, size_t cchName);

// Adds F's line nLine: WITH_LINE_OK, or why not (nothing added then).
int AddWithEntry(WithPolicy *pPolicy, const WCHAR *pwchName, size_t cchName, int nMode, int bSddl, int nLine);

// Sorts the index (a merge sort: n log n) and marks every entry an earlier
// line named already (bRepeat); the count of such entries.
int IndexWithPolicy(WithPolicy *pPolicy);

// F's entry for szService (ASCII case ignored), by a binary search of the
// index; NULL when F names it not, or pPolicy is NULL or not indexed.
const WithEntry *FindWithEntry(const WithPolicy *pPolicy, const char *szService);

// The walk of a run of nLevel on nEdition joined with *pWith (NULL: the
// level alone): every service of the table's rows for them in table order,
// F's mode in place of the row's where F names it, then every other service
// of F in F's order. Each service once. Kept services are visited too: the
// visitor keeps them (StepAndTally, the check and the export do).
void ForEachAppliedService(int nLevel, int nEdition, const WithPolicy *pWith, LevelServiceVisitor pfnVisit,
                           void *pContext);

// The stored "With" (WITH_VALUE, store.h): REG_MULTI_SZ of "NAME=MODE", in
// applied order, each zero-ended, the list ended by one more zero; at most
// WITH_DATA_UNITS units.
// The entries of *pWith a run of nLevel on nEdition applies (the kept ones
// of *pKeep left out), in the order it applies them, into awList: its size
// in bytes, or 0 when none is applied (nothing to store).
DWORD ComposeWithList(int nLevel, int nEdition, const WithPolicy *pWith, const KeepList *pKeep, WCHAR *awList);
// The stored list of n units into *pPolicy (indexed): 1 when each item is a
// name IsWithServiceName takes, '=', one digit 2, 3 or 4, each zero-ended, no
// name twice, the list ended by one more zero and nothing behind it; 0 for
// anything else, *pPolicy then empty.
int ParseWithList(const WCHAR *aw, size_t n, WithPolicy *pPolicy);
