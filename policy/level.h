// The level run: harden (levels 1 and 2) by snapshotting five keys and
// walking the policy table for the running edition, or undo (level 0) by
// restoring every record and then deleting the backup.
#pragma once

#include "outcome.h"

#include "values.h"

// The levels a policy group applies to, a bit per level value.
#define FOR_LEVEL(nLevel) (1 << (nLevel))
#define FOR_NETWORK FOR_LEVEL(LEVEL_NETWORK)
#define FOR_SINGLE FOR_LEVEL(LEVEL_SINGLE)
#define FOR_HARDENED (FOR_NETWORK | FOR_SINGLE)
#define EDITION_ANY (-2)

struct PolicyGroup {
  int fLevels;                     // FOR_*
  int nEdition;                    // EDITION_WIN2000, EDITION_WINXP or EDITION_ANY
  int nStartType;                  // SERVICE_AUTO_START, _DEMAND_START or _DISABLED
  const char *const *pszServices;  // service key names, ending with NULL
};

// The groups in the order they are applied.
extern const PolicyGroup g_aPolicyTable[];
extern const int g_cPolicyGroups;

// 1 when pGroup is applied by a run of nLevel on nEdition.
int GroupAppliesTo(const PolicyGroup *pGroup, int nLevel, int nEdition);

// Calls pfnVisit for every service a run of nLevel steps on nEdition, in
// table order, with its target start type and pContext.
typedef void (*LevelServiceVisitor)(const char *szService, DWORD dwStartType, void *pContext);
void ForEachLevelService(int nLevel, int nEdition, LevelServiceVisitor pfnVisit, void *pContext);

// The table's own spelling of the service wszName names in any group (any
// level, any edition), compared without regard to ASCII case as the service
// manager compares these names; NULL when it names none.
const char *FindPolicyService(LPCWSTR wszName);

// Runs g_nLevel for g_nEdition with the wait cursor showing and returns
// RUN_COMPLETE, RUN_PARTIAL or RUN_NONE; the failed services are left in
// g_szFailedServices, what else was left undone or removed in the notes
// (notes.h). A restore deletes the backup only when every record was put back;
// otherwise the whole backup stays for the next attempt. RUN_REFUSED when the
// store is not Velmora's alone (g_szStoreKey, g_nStoreTrust): then nothing was
// read or changed beyond the keys that tell it.
int ApplyLevel(void);

// What becomes of the backup in a run.
#define BACKUP_NONE 0     // a restore found none
#define BACKUP_DELETED 1  // a restore put every record back and deleted it
#define BACKUP_KEPT 2     // a restore left something undone and kept it whole
#define BACKUP_HELD 3     // a hardening (or a refused run): it is there as it is

// The run of ApplyLevel as a caller that reports it sees it: pfnObserver
// (may be NULL) is told of every service step with pContext; afterwards
// cWritten holds how many steps changed a start type, nBackup BACKUP_*.
struct LevelRun {
  StepObserver pfnObserver;
  void *pContext;
  int cWritten;
  int nBackup;
};
int ApplyLevelRun(LevelRun *pRun);
