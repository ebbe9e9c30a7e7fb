// The benchmark's clock (the performance counter in milliseconds) and the
// median its timed cases report.
#pragma once

#include <windows.h>
#include <stdlib.h>

static inline double NowMs(void)
{
  LARGE_INTEGER li, liFreq;

  QueryPerformanceFrequency(&liFreq);
  QueryPerformanceCounter(&li);
  return 1000.0 * (double)li.QuadPart / (double)liFreq.QuadPart;
}

static inline int CompareDoubles(const void *a, const void *b)
{
  double d = *(const double *)a - *(const double *)b;
  return d < 0 ? -1 : d > 0;
}

// The median of the n values of ad, which it sorts.
static inline double Median(double *ad, int n)
{
  qsort(ad, n, sizeof(double), CompareDoubles);
  return n % 2 ? ad[n / 2] : (ad[n / 2 - 1] + ad[n / 2]) / 2;
}
