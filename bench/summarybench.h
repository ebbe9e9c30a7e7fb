// The /summary case of velmora_bench (summarybench.cpp).
#pragma once

// Writes a log of 300 computers x 365 runs to szLogPath, times nReps
// summaries of it against as many ReadFile passes after a warm-up, prints
// the table to stdout and deletes the log. 0 when the log cannot be written.
int BenchSummary(const char *szLogPath, int nReps);
