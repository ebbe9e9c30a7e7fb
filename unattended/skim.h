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

// A first or last line (at most LINE_MASK_BITS bytes), a bit a byte, bit
// i % 32 of word i / 32: its blanks, its '=', and its bytes that the log's
// escaping never leaves as they stand (below '!' but the blank, above '~',
// and the backslash, which stands only in \uXXXX). Made 16 bytes at a time, so that
// the words of a line, and whether a value needs more than a copy, are found
// without looking at its bytes one by one. SSE2 only.
#define LINE_MASK_BITS 4096
struct LineMasks {
  unsigned afBlank[LINE_MASK_BITS / 32];
  unsigned afEquals[LINE_MASK_BITS / 32];
  unsigned afOdd[LINE_MASK_BITS / 32];
};

// The masks of the cch bytes (at most LINE_MASK_BITS) at pch, 16 at a time:
// up to 15 bytes after them are read (and their bits set as they fall), so
// the buffer must hold LINE_PAD bytes more than it fills.
#define LINE_PAD 16
void MaskLineSse2(const char *pch, size_t cch, LineMasks *pMasks);

// The first bit set of af from i up to iEnd, or iEnd.
inline size_t NextMarked(const unsigned *af, size_t i, size_t iEnd)
{
  size_t iWord = i / 32;
  unsigned f;

  if (i >= iEnd)
    return iEnd;
  f = af[iWord] & (~0U << (i % 32));
  while (f == 0) {
    if (++iWord * 32 >= iEnd)
      return iEnd;
    f = af[iWord];
  }
  i = iWord * 32 + (size_t)__builtin_ctz(f);
  return i < iEnd ? i : iEnd;
}

// Line starts checked for a word since the process started: a count of
// steps for tests and the benchmark.
extern unsigned long long g_cLineStartsChecked;
