// How /summary finds what it reads of a block in a shared log: within a
// block only a line that begins (past any NULs) with a first or last line's
// word matters, and every other byte is skimmed, never read. Each byte of the
// log is looked at a bounded number of times whatever it holds: the skim
// moves forward only, and checks for a word only where a line begins.
// With bSse2 the bytes go 16 at a time (where Windows reports SSE2); else one
// at a time (a Pentium III, and Windows 2000, which never reports it).
#pragma once

#include <stddef.h>

// Where, in the cch bytes at pch, the first line from pch on (pch itself
// begins one) that begins with LOG_FIRST_LINE_BEGINS or LOG_LAST_LINE_BEGINS
// past any NULs has that word; cch when none does. A line is only looked at
// when its LF lies before pch + cch.
size_t FindWordLine(const char *pch, size_t cch, int bSse2);

// The first LF or NUL of the cch bytes at pch, or cch.
size_t FindLfOrNul(const char *pch, size_t cch, int bSse2);

// The first ch of the cch bytes at pch, or cch.
size_t FindByte(const char *pch, size_t cch, char ch, int bSse2);

// 1 when pch (cch bytes) begins with the cchPrefix bytes of szPrefix. Here,
// not by memcmp, and inline: every block makes a dozen of these comparisons,
// each of a few bytes, and a call costs more than the bytes it compares.
inline int BeginsWith(const char *pch, size_t cch, const char *szPrefix, size_t cchPrefix)
{
  size_t i;

  if (cch < cchPrefix)
    return 0;
  for (i = 0; i < cchPrefix && pch[i] == szPrefix[i]; i++) {
  }
  return i == cchPrefix;
}

// Line starts checked for a word since the process started: a count of
// steps for tests and the benchmark.
extern unsigned long long g_cLineStartsChecked;
