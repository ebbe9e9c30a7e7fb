#pragma once
// Windows build of the platform boundary: the real kernel32, user32 and advapi32.
#include <windows.h>
#include <sddl.h>

// msvcrt's splitter of the command line. The C runtime's start-up has already
// called it (so it adds no import); a second call hands back the same argc and
// argv, split by the rules every msvcrt program uses. mingw-w64 declares it in
// no public header, hence this declaration; the start-up information holds
// only the new-handler mode, 0 as the start-up passes it.
typedef struct VelmoraStartupInfo {
  int newmode;
} VelmoraStartupInfo;
#ifdef __cplusplus
extern "C"
#endif
    int __cdecl __getmainargs(int *pArgc, char ***pArgv, char ***pEnv, int bDoWildCard,
                              VelmoraStartupInfo *pStartInfo);
