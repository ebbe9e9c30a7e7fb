#pragma once
// Windows build of the platform boundary: the real kernel32, user32 and advapi32.
#include <windows.h>
#include <sddl.h>
