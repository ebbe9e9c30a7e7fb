// Bounded text for the reports, the log and the template: every append stops
// at the buffer's end and always leaves it terminated.
#pragma once

#include <stddef.h>

#include "platform.h"

// Appends szText to the zero-terminated szBuffer of cbBuffer bytes.
void AppendText(char *szBuffer, size_t cbBuffer, const char *szText);

// Appends dwNumber in decimal, with leading zeros to at least cMinDigits.
void AppendDecimal(char *szBuffer, size_t cbBuffer, DWORD dwNumber, int cMinDigits);

// Appends the date of *pst as ISO 8601, "2026-12-22".
void AppendIsoDate(char *szBuffer, size_t cbBuffer, const SYSTEMTIME *pst);

// ch with an ASCII lower-case letter made upper-case, every other unit as it
// is: how the service manager compares the table's names, and how a shared
// log's computer names meet whatever their case.
unsigned FoldAscii(unsigned ch);
