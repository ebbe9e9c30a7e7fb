// The modes of the command line that run without any window, for startup
// scripts on many computers: /level, /check, /export and /summary. Each writes one
// block to the log and the standard output (runlog.h) and answers an exit
// code (exitcodes.h).
#pragma once

#include "cmdline.h"
#include "exitcodes.h"

// Runs the unattended mode of *pCommandLine and answers its exit code. Shows
// no window and no message box.
int RunUnattended(const CommandLine *pCommandLine);
