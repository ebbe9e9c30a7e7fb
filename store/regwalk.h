// Keys opened, created and removed one name at a time without ever following
// a registry link. A link (a key made with REG_OPTION_CREATE_LINK whose
// REG_LINK value "SymbolicLinkValue" names another key) is followed by every
// open of a path through it, and REG_OPTION_OPEN_LINK only spares the last
// name of a path. So every walk here opens the next single name below a
// handle already checked, with REG_OPTION_OPEN_LINK, and tests that key
// before it goes further. Names are UTF-16 and handed to the next call
// exactly as the registry gave them: the ANSI calls would rewrite a name (a
// fullwidth reverse solidus comes back as "\", characters outside the code
// page as look-alikes), and a rewritten name is a path.
#pragma once

#include "platform.h"

// The sizes of the names the walks and the store hand to the registry.
#define NAME_SIZE 1024          // names of the program's own and of services: at most 1023 UTF-16 units
#define KEY_NAME_SIZE 256       // key names the registry hands out: at most 255 UTF-16 units
#define VALUE_NAME_SIZE 16384   // value names: the registry allows at most 16,383 UTF-16 units

// Results of a walk.
#define WALK_OPENED 0  // *phKey is open
#define WALK_ABSENT 1  // the name (or one above it) does not exist
#define WALK_LINK 2    // the name is a link; for a single name *phKey is the link key itself
#define WALK_FAILED 3  // it could not be opened or created
#define WALK_UNTOLD 4  // as WALK_LINK (fail closed), but whether it is a link could not be read

// The error of the call that made the last walk answer WALK_FAILED or
// WALK_UNTOLD (ERROR_ACCESS_DENIED for a key that refused to be opened).
extern DWORD g_dwWalkError;

// What a link test reads of a key, and what a walk below it needs: its
// subkey and value counts, the length of its longest value name, and when
// its values or its own subkey list last changed (a change below a subkey
// leaves it alone), all in one RegQueryInfoKeyW.
struct KeyCounts {
  DWORD cSubKeys;
  DWORD cValues;
  DWORD cchMaxValueName;
  FILETIME ftLastWrite;
};

// Reads the counts of the open key hKey (KEY_QUERY_VALUE) into *pCounts; the
// registry's answer. On failure the counts are 0 and the time is 0.
LONG ReadKeyCounts(HKEY hKey, KeyCounts *pCounts);

// Opens wszName, one name, below hParent with samDesired (KEY_QUERY_VALUE is
// added, the link test needs it). Its counts are read first: a key with
// subkeys (a link has none: a subkey made through it lands in its target),
// without values, or whose longest value name is shorter than
// "SymbolicLinkValue" is no link. Any other key holding a REG_LINK
// "SymbolicLinkValue" is one; a key whose counts or link value cannot be
// read counts as a link (WALK_UNTOLD). For WALK_OPENED, WALK_LINK and
// WALK_UNTOLD *phKey is open and the caller closes it; else it is NULL.
int OpenKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, HKEY *phKey);

// As OpenKeyNoLink, with the counts the test read in *pCounts (for
// WALK_OPENED), so that a walk below the key need not ask again.
int OpenCountedKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, HKEY *phKey, KeyCounts *pCounts);

// As OpenKeyNoLink, but creates wszName (with psa's descriptor for a new key)
// when the open answers that it does not exist. The create carries
// REG_OPTION_OPEN_LINK, so that a link planted since the open is opened
// itself rather than followed to a target it would create. Windows 2000 and
// XP do not document that option for a create, and a create that ignores it
// follows a link planted meanwhile, reports a new key and hands back the
// link's target, which holds no link value. So the create is proved: a key
// it reports as existing was planted since the open and is judged as a found
// key is (opened again as OpenKeyNoLink does); for a key it reports as new
// the name is opened again with REG_OPTION_OPEN_LINK from hParent and tested
// (the handle the create gave would pass a test of its own). A link found
// either way answers WALK_LINK (or WALK_UNTOLD) with *phKey the link key
// itself, opened with samDesired; the handle the create gave is closed
// unused. Never WALK_ABSENT.
int CreateKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa, HKEY *phKey);

// CreateKeyNoLink for a walk that makes a tree: *pbNew says whether the key
// was made new and proved. Below a parent the walk made new
// itself (bParentNew, its *pbNew) nothing was there before, so the open that
// would answer not-found is left out: what is there now was planted since
// the parent was made, and the create's proof catches it as it catches a
// link planted between an open and a create.
int MakeKeyNoLink(HKEY hParent, LPCWSTR wszName, REGSAM samDesired, LPSECURITY_ATTRIBUTES psa, int bParentNew,
                  HKEY *phKey, int *pbNew);

// The walks of a whole path ("A\B\C", the program's own, in the ANSI code
// page) below hRoot: every name is opened (or created, with bCreate) as
// above, the keys above the last name with KEY_QUERY_VALUE (and
// KEY_CREATE_SUB_KEY with bCreate) alone. WALK_LINK (or WALK_UNTOLD) when any
// name is a link; then, as for every result but WALK_OPENED, nothing is open.
// g_cchWalkReached is then the length of the part of szPath up to the end of
// the name that gave the answer ("A\B" when B was a link): the key it names.
extern size_t g_cchWalkReached;
int OpenPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, int bCreate, HKEY *phKey);

// As OpenPathNoLink without creating, with the counts of the last key in
// *pCounts for WALK_OPENED (see OpenCountedKeyNoLink).
int OpenCountedPathNoLink(HKEY hRoot, const char *szPath, REGSAM samDesired, HKEY *phKey, KeyCounts *pCounts);

// What DeleteOpenKey did.
#define DELETE_GONE 0         // the key of the handle is gone (deleted now, or before)
#define DELETE_HAS_SUBKEYS 1  // it stays: it has a subkey (Windows' STATUS_CANNOT_DELETE)
#define DELETE_FAILED 2       // it stays for another reason; g_dwWalkError says which

// Deletes the key of hKey itself, opened by OpenKeyNoLink with DELETE
// access, never a key of its name: a link goes itself and never its target,
// and a key the caller emptied goes wherever it has been renamed to since,
// never a link planted at its old name meanwhile (RegDeleteKeyW by that name
// would follow the link and delete its target). A key with subkeys stays:
// Windows answers STATUS_CANNOT_DELETE (DELETE_HAS_SUBKEYS), Wine 8.0
// STATUS_ACCESS_DENIED (DELETE_FAILED with ERROR_ACCESS_DENIED). For
// DELETE_FAILED g_dwWalkError is ERROR_ACCESS_DENIED for STATUS_ACCESS_DENIED,
// the loader's error when NtDeleteKey cannot be found, else the NTSTATUS.
// Reaches NtDeleteKey at run time, so velmora.exe imports nothing of ntdll.
int DeleteOpenKey(HKEY hKey);

// The next name of *ppszPath (the program's own, names separated by "\\", in
// the ANSI code page) as UTF-16 in awName of NAME_SIZE units, and *ppszPath
// moved past it; 0 at the end of the path, or for a name too long to be one
// (then *ppszPath stands at it). Separators before a name are skipped either
// way.
int NextPathName(const char **ppszPath, WCHAR *awName);

// szText (the program's own, ANSI) as UTF-16 in awText of cchText units; 0
// when it does not fit.
int WidenText(const char *szText, WCHAR *awText, int cchText);
