// Where a run leaves a computer, in the words an administrator acts on: one
// category a run, decided by the block's last line alone, for /summary, its
// sheet and the event a run reports.
#pragma once

#include <stddef.h>

#include "platform.h"

// In the order the summary's total line counts them.
#define CATEGORY_GOOD 0         // 0: nothing to do
#define CATEGORY_RESTART 1      // 3010, 1641: hardened from its next start
#define CATEGORY_NOT_HOLDING 2  // " restart=skipped": its start types did not hold
#define CATEGORY_DIFFERS 3      // 3
#define CATEGORY_PARTIAL 4      // 1
#define CATEGORY_NONE 5         // 2
#define CATEGORY_REFUSED 6      // 5: the store is not Velmora's alone
#define CATEGORY_UNSUPPORTED 7  // "unsupported" (5): an edition the table was not made for
#define CATEGORY_WITH_ERROR 8   // "with-error": what the run was given to apply is wrong
#define CATEGORY_USAGE 9        // 87
#define CATEGORY_UNFINISHED 10  // a block without its last line
#define CATEGORY_OTHER 11       // any other code, or a last line without one
#define CATEGORY_MISSING 12     // a listed computer without a block
#define CATEGORY_BUSY 13        // 170: another copy ran; a standing is kept, never this
#define CATEGORIES 14

// The category's word ("not-holding"), for CATEGORY_* below CATEGORIES.
const char *CategoryName(int nCategory);

// The category of a finished block, from its last line's outcome word
// (pchOutcome, cchOutcome bytes), its exit code and whether the line carries
// " restart=skipped": the word first where it has a category of its own
// (unsupported, with-error), then restart=skipped, then the exit code.
int CategoryOfEnd(const char *pchOutcome, size_t cchOutcome, DWORD dwExit, int bRestartSkipped);

// The event type (EVENTLOG_*_TYPE) of a category: information for good,
// warning for what waits on a restart or another look, error for what the
// run could not do at all.
WORD EventTypeOf(int nCategory);
