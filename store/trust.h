// Whether a key of the store is Velmora's alone: only Administrators and
// SYSTEM may change it, and it belongs to them or to the account running the
// program. The store is created so (STORE_DESCRIPTOR); a key that is not is
// never read further, written or deleted, since whoever may change it could
// plant records that an administrator's run would apply.
#pragma once

#include "platform.h"

// Owner Administrators; Administrators and SYSTEM full control, inherited by
// every key below; nothing inherited from above.
#define STORE_DESCRIPTOR "O:BAD:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)"

// Answers of the check; TRUST_LINK is the walk's (regwalk.h).
#define TRUST_OK 0
#define TRUST_LINK 1         // the key is a registry link
#define TRUST_PERMISSIONS 2  // another account may change it, or its permissions cannot be judged
#define TRUST_OWNER 3        // it belongs to another account
#define TRUST_UNREADABLE 4   // its descriptor cannot be read
#define TRUST_DENIED 5       // OpenStore's: it refuses the administrators what a run asks of it
#define TRUST_ANSWERS 6      // how many answers there are

// Judges the key of hKey, which must carry READ_CONTROL (KEY_READ does).
// TRUST_OK, TRUST_PERMISSIONS, TRUST_OWNER or TRUST_UNREADABLE.
int CheckKeyTrust(HKEY hKey);

// The same judgement of a file the program is to take orders from (a
// security template, /with:F), through hFile opened with READ_CONTROL: no
// account but Administrators, SYSTEM and the file's owner, where that owner
// is one of them or the account running the program (an administrator), may
// write it, append to it, delete it, change its permissions or take it; an
// entry that applies to files below only (inherit-only) gives this file
// nothing. TRUST_OK; TRUST_PERMISSIONS with *ppAccount the first account that
// may change it (NULL for no DACL or a NULL one: everybody); TRUST_OWNER with
// *ppAccount the owner; TRUST_UNREADABLE. *ppAccount points into a
// process-wide buffer that the next check overwrites.
int CheckFileTrust(HANDLE hFile, PSID *ppAccount);
