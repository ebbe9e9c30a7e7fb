// The level run: harden (levels 1 and 2) by snapshotting five keys and
// walking the policy table for the running edition, or undo (level 0) by
// restoring every record and then deleting the backup.
#pragma once

#include "outcome.h"

// Levels a policy group applies to, as a bit per level.
#define LEVELS_NETWORK (1 << 1)
#define LEVELS_SINGLE (1 << 2)
#define LEVELS_HARDENED (LEVELS_NETWORK | LEVELS_SINGLE)
#define EDITION_ANY (-2)

struct PolicyGroup {
  int fLevels;                     // LEVELS_*
  int nEdition;                    // EDITION_WIN2000, EDITION_WINXP or EDITION_ANY
  int nStartType;                  // SERVICE_AUTO_START, _DEMAND_START or _DISABLED
  const char *const *pszServices;  // service key names, ending with NULL
};

// The groups in the order they are applied.
extern const PolicyGroup g_aPolicyTable[];
extern const int g_cPolicyGroups;

// Runs g_nLevel for g_nEdition with the wait cursor showing and returns
// RUN_COMPLETE, RUN_PARTIAL or RUN_NONE; the failed services are left in
// g_szFailedServices. A restore deletes the backup only when every record was
// put back; otherwise the whole backup stays for the next attempt.
int ApplyLevel(void);
