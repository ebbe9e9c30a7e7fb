// Keys opened, created and removed one name at a time without ever following
// a registry link. A link (a key made with REG_OPTION_CREATE_LINK whose
// REG_LINK value "SymbolicLinkValue" names another key) is followed by every
// open of a path through it, and REG_OPTION_OPEN_LINK only spares the last
// name of a path; RegCreateKeyExA follows links always. So every walk here
// opens the next single name below a handle already checked, with
// REG_OPTION_OPEN_LINK, and tests that key before it goes further.
#pragma once

#include "platform.h"

// Results of a walk.
#define WALK_OPENED 0  // *phKey is open
#define WALK_ABSENT 1  // the name (or one above it) does not exist
#define WALK_LINK 2    // the name is a link; for a single name *phKey is the link key itself
#define WALK_FAILED 3  // it could not be opened, created or tested

// Opens szName, one name without a backslash, below hParent with samDesired
// (KEY_QUERY_VALUE is added, the link test needs it). For WALK_OPENED and
// WALK_LINK *phKey is open and the caller closes it; else it is NULL.
int OpenKeyNoLink(HKEY hParent, const char *szName, REGSAM samDesired, HKEY *phKey);

// As OpenKeyNoLink, but creates szName (options 0, with psa's descriptor for
// a new key) when the open answers that it does not exist. Never WALK_ABSENT.
int CreateKeyNoLink(HKEY hParent, const char *szName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa,
                    HKEY *phKey);

// The walks of a whole path ("A\B\C") below hRoot: every name is opened (or
// created, with bCreate) as above. WALK_LINK when any name is a link; then,
// as for every result but WALK_OPENED, nothing is open.
int OpenPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, int bCreate, HKEY *phKey);

// Deletes the key of hLink itself, a link opened by OpenKeyNoLink with DELETE
// access, never its target (RegDeleteKeyA would delete the target). 1 when it
// is gone. Reaches NtDeleteKey at run time, so velmora.exe imports nothing of
// ntdll.
int RemoveLinkKey(HKEY hLink);
