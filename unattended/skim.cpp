#include "skim.h"

#include <emmintrin.h>

#include "runlog.h"

static const char s_szFirstLine[] = LOG_FIRST_LINE_BEGINS;
#define FIRST_LINE_CCH (sizeof(s_szFirstLine) - 1)
static const char s_szLastLine[] = LOG_LAST_LINE_BEGINS;
#define LAST_LINE_CCH (sizeof(s_szLastLine) - 1)

unsigned long long g_cLineStartsChecked;

// At the line start i: past its NULs, the word's place, or cch when the line
// has no word. *piNext: where the search goes on (the end of the NULs).
static size_t WordAtLineStart(const char *pch, size_t cch, size_t i, size_t *piNext)
{
  g_cLineStartsChecked++;
  while (i < cch && pch[i] == '\0')
    i++;
  *piNext = i;
  if (BeginsWith(pch + i, cch - i, s_szFirstLine, FIRST_LINE_CCH) ||
      BeginsWith(pch + i, cch - i, s_szLastLine, LAST_LINE_CCH))
    return i;
  return cch;
}

static int MayBeginWord(char ch)
{
  return ch == s_szFirstLine[0] || ch == s_szLastLine[0] || ch == '\0';
}

// From i on: the first LF whose next byte may begin a word (or a NUL run).
static size_t FindLineStartPlain(const char *pch, size_t cch, size_t i)
{
  for (; i + 1 < cch; i++)
    if (pch[i] == '\n' && MayBeginWord(pch[i + 1]))
      return i + 1;
  return cch;
}

// Of the 16 bytes at pch, 0xFF for an LF whose next byte may begin a word.
__attribute__((target("sse2"))) static __m128i LineStarts(const char *pch)
{
  const __m128i vAt = _mm_loadu_si128((const __m128i *)pch);
  const __m128i vNext = _mm_loadu_si128((const __m128i *)(pch + 1));
  const __m128i vWord = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(vNext, _mm_set1_epi8(s_szFirstLine[0])),
                                                  _mm_cmpeq_epi8(vNext, _mm_set1_epi8(s_szLastLine[0]))),
                                     _mm_cmpeq_epi8(vNext, _mm_setzero_si128()));

  return _mm_and_si128(_mm_cmpeq_epi8(vAt, _mm_set1_epi8('\n')), vWord);
}

__attribute__((target("sse2"))) static size_t FindLineStartSse2(const char *pch, size_t cch, size_t i)
{
  __m128i vAny;
  unsigned fMask;

  // 64 bytes a test where lines are long and words rare (a block's service
  // lines), then the 16 bytes that hold the line start.
  for (; i + 65 <= cch; i += 64) {
    vAny = _mm_or_si128(_mm_or_si128(LineStarts(pch + i), LineStarts(pch + i + 16)),
                        _mm_or_si128(LineStarts(pch + i + 32), LineStarts(pch + i + 48)));
    if (_mm_movemask_epi8(vAny) != 0)
      break;
  }
  for (; i + 17 <= cch; i += 16) {
    fMask = (unsigned)_mm_movemask_epi8(LineStarts(pch + i));
    if (fMask != 0)
      return i + (size_t)__builtin_ctz(fMask) + 1;
  }
  return FindLineStartPlain(pch, cch, i);
}

// The masks of the 16 bytes at pch into bits iBit to iBit + 15.
__attribute__((target("sse2"))) static void MaskSixteen(const char *pch, size_t iBit, LineMasks *pMasks)
{
  const __m128i vAt = _mm_loadu_si128((const __m128i *)pch);
  const __m128i vBlank = _mm_cmpeq_epi8(vAt, _mm_set1_epi8(' '));
  // Signed: below '!' is also every byte from 0x80 on.
  const __m128i vOdd = _mm_or_si128(_mm_andnot_si128(vBlank, _mm_cmplt_epi8(vAt, _mm_set1_epi8('!'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(vAt, _mm_set1_epi8(0x7F)),
                                                 _mm_cmpeq_epi8(vAt, _mm_set1_epi8('\\'))));
  const size_t iWord = iBit / 32;
  const unsigned nShift = (unsigned)(iBit % 32);

  if (nShift == 0)
    pMasks->afBlank[iWord] = pMasks->afEquals[iWord] = pMasks->afOdd[iWord] = 0;
  pMasks->afBlank[iWord] |= (unsigned)_mm_movemask_epi8(vBlank) << nShift;
  pMasks->afEquals[iWord] |= (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(vAt, _mm_set1_epi8('='))) << nShift;
  pMasks->afOdd[iWord] |= (unsigned)_mm_movemask_epi8(vOdd) << nShift;
}

__attribute__((target("sse2"))) static void MaskLine(const char *pch, size_t cch, LineMasks *pMasks)
{
  size_t i;

  for (i = 0; i < cch; i += 16)
    MaskSixteen(pch + i, i, pMasks);
}

void MaskLineSse2(const char *pch, size_t cch, LineMasks *pMasks)
{
  MaskLine(pch, cch, pMasks);
}

size_t FindWordLine(const char *pch, size_t cch, int bSse2)
{
  size_t iNext = 0;
  size_t iWord = WordAtLineStart(pch, cch, 0, &iNext);

  while (iWord == cch && iNext < cch) {
    iNext = bSse2 ? FindLineStartSse2(pch, cch, iNext) : FindLineStartPlain(pch, cch, iNext);
    if (iNext >= cch)
      return cch;
    iWord = WordAtLineStart(pch, cch, iNext, &iNext);
  }
  return iWord;
}

static size_t FindLfOrNulPlain(const char *pch, size_t cch, size_t i)
{
  for (; i < cch && pch[i] != '\n' && pch[i] != '\0'; i++) {
  }
  return i;
}

__attribute__((target("sse2"))) static size_t FindLfOrNulSse2(const char *pch, size_t cch)
{
  const __m128i vLf = _mm_set1_epi8('\n');
  const __m128i vNul = _mm_setzero_si128();
  size_t i;
  unsigned fMask;

  for (i = 0; i + 16 <= cch; i += 16) {
    __m128i vAt = _mm_loadu_si128((const __m128i *)(pch + i));
    fMask = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(vAt, vLf), _mm_cmpeq_epi8(vAt, vNul)));
    if (fMask != 0)
      return i + (size_t)__builtin_ctz(fMask);
  }
  return FindLfOrNulPlain(pch, cch, i);
}

size_t FindLfOrNul(const char *pch, size_t cch, int bSse2)
{
  return bSse2 ? FindLfOrNulSse2(pch, cch) : FindLfOrNulPlain(pch, cch, 0);
}
