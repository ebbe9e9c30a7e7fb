// The benchmark's clock: the performance counter in milliseconds.
#pragma once

#include <windows.h>

static inline double NowMs(void)
{
  LARGE_INTEGER li, liFreq;

  QueryPerformanceFrequency(&liFreq);
  QueryPerformanceCounter(&li);
  return 1000.0 * (double)li.QuadPart / (double)liFreq.QuadPart;
}
