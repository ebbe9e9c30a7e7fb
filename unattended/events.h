// The event an unattended run reports to the Application log, source
// "Velmora", after its block is written: what the tools administrators watch
// a fleet with (Event Viewer, collectors that read the event logs of many
// computers) find without reading the shared log. The source's message table
// (resources/messages.mc) gives each event ID, the run's exit code, its text
// in English and German; the strings are the block's first and last lines,
// the data the block itself.
#pragma once

#include <stddef.h>

#include "platform.h"

// The one key outside the store Velmora writes, below HKEY_LOCAL_MACHINE.
#define EVENT_SOURCE_KEY "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Velmora"
#define EVENT_SOURCE_NAME "Velmora"
// The most bytes of a block an event carries as its data.
#define EVENT_DATA_MAX 32768

// Which runs report (SetRunEvents).
#define EVENTS_NONE 0           // /noevent, /summary, the dialogs: none (as at the start)
#define EVENTS_IF_REGISTERED 1  // /check, /export, 87 and 170: only where the source is registered already
#define EVENTS_ALWAYS 2         // /level, after RegisterRunSource
// Process-wide: what ReportBlockEvent does for the blocks that follow.
void SetRunEvents(int nEvents);

// /level's registration of the source: EVENT_SOURCE_KEY opened (made where it
// is missing) by the no-link walk (regwalk.h), "EventMessageFile" the exe's
// full path (GetModuleFileNameW: a share's path when run from one) as
// REG_EXPAND_SZ, "TypesSupported" 7, both written only when either is missing
// or not so (another copy's path among them). Appends a line to the block
// when it wrote them ("event-source=registered"), when a link stands on the
// way ("event-source=link-left key=HKLM\..."; nothing below it is written)
// or when it could not ("event-source=unregistered error=N"). Closes what it
// opened.
void RegisterRunSource(void);

// Reports the cchBlock bytes of pchBlock (a whole block, CRLF line ends) as
// one event, as SetRunEvents says: ID the last line's exit code, type by its
// category (standing.h: information, warning or error; error when bLogLost),
// strings the first and the last line, data the block cut to
// EVENT_DATA_MAX. 1 when reported or when none is to be; 0 with *pdwError
// when RegisterEventSourceW or ReportEventW failed. The source is
// deregistered on every path.
int ReportBlockEvent(const char *pchBlock, size_t cchBlock, int bLogLost, DWORD *pdwError);
