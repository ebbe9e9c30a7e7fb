// The /summary cases of velmora_bench (summarybench.cpp).
#pragma once

// Writes each log of the case table to szLogPath (and, for a worst case, an
// ordinary log of its size beside it), times nReps summaries of it in turns
// with a ReadFile pass or with the ordinary log's summary after a warm-up,
// prints one table row a case to stdout and deletes the logs. 0 when a log
// cannot be written or nReps is not 1 to 63.
int BenchSummary(const char *szLogPath, int nReps);
