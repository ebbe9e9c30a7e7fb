// The modes of the command line and its "no level" (cmdline.h parses them,
// the log's first line names them).
#pragma once

#define MODE_DIALOGS 0  // no arguments: the program as it always was
#define MODE_USAGE 1    // /?
#define MODE_LEVEL 2
#define MODE_CHECK 3
#define MODE_EXPORT 4
#define MODE_SUMMARY 5  // /summary:F, which reads a shared log

#define LEVEL_NOT_GIVEN (-1)  // /check alone, and every mode without a level
