// The modes of the command line that run without any window, for startup
// scripts on many computers: /level, /check and /export. Each writes one
// block to the log and the standard output (runlog.h) and answers the exit
// code, decided in the order of the table below.
#pragma once

#include "cmdline.h"

#define EXIT_COMPLETE 0            // complete, and no start type had to be written
#define EXIT_PARTIAL 1             // something left undone; the report names it
#define EXIT_NONE 2                // nothing could be done
#define EXIT_DIFFERS 3             // a check: a service differs
#define EXIT_LOG_FAILED 4          // the log cannot be opened: nothing read or changed
#define EXIT_UNTRUSTED 5           // the store is not Velmora's alone: nothing changed
#define EXIT_ALREADY_RUNNING 170   // another copy runs, or that cannot be told: nothing read or changed
#define EXIT_RESTART_STARTED 1641  // complete, start types written, the restart started
#define EXIT_RESTART_NEEDED 3010   // complete, start types written, the restart not started

// Runs the unattended mode of *pCommandLine and answers its exit code. Shows
// no window and no message box.
int RunUnattended(const CommandLine *pCommandLine);
