// The policy table: which services each level sets to which start type, by
// edition, and the lookups every part of the level run makes in it.
#pragma once

#include "platform.h"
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

// The services a run keeps as each computer has them (the command line's
// /keep): the table's own spellings, cNames of them. A run without any has
// cNames 0.
#define KEEP_MAX 128
struct KeepList {
  const char *apszNames[KEEP_MAX];
  int cNames;
};
// 1 when szService is on the list (ASCII case ignored, as the service
// manager compares names).
int IsKept(const KeepList *pKeep, const char *szService);
// The names of *pKeep in table order (the first group that names one
// places it), whatever order they were given in, into *pOrdered.
void KeepInTableOrder(const KeepList *pKeep, KeepList *pOrdered);
// 1 when a run of nLevel on nEdition steps szService.
int IsLevelService(int nLevel, int nEdition, const char *szService);
