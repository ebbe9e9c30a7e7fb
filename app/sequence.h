// The main sequence: start-up checks, the level dialog, the level run, its
// report and the offer to restart. WinMain (platform.h) runs it once.
#pragma once

#include "platform.h"

// Tells the user what a run of nLevel achieved and offers the restart,
// "Status" recorded first as RecordLevel (level.h) decides. A refused run
// (the store is not to be trusted) names the key and why, and writes
// nothing. The restart (EWX_REBOOT, reason: operating system
// reconfiguration) relies on SeShutdownPrivilege, enabled at start.
void FinishRun(int nLevel, int nOutcome);
