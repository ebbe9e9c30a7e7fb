// A DWORD read or written by a path below a root, for test and benchmark
// code that holds no handle of the store: the program itself reads and
// writes the store only through OpenStore's keys (GetStoreDword and
// PutStoreDword on them), and has no use for a path walk without its trust
// check. Include it after "store.h".
#pragma once

#include "store.h"

// The DWORD szName (ANSI) of szKeyPath under hRoot, as GetStoreDword reads
// it, the key reached as OpenPathNoLink walks (nDefault also when a name of
// the path is a link). Creates nothing.
int ReadDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, int nDefault);
// Writes dwValue as PutStoreDword does, creating szKeyPath and every missing
// key above it. 1 on success, 0 when a name of the path is a link, a key could
// not be created or the value not set.
int WriteDwordValue(HKEY hRoot, const char *szKeyPath, const char *szName, DWORD dwValue);
