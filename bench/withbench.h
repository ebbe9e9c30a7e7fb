// The /with case of velmora_bench (withbench.cpp).
#pragma once

// Writes a security template of WITH_LINES_MAX lines to szPath, times nReps
// reads of it (ReadWithFile), merges with level 2 on XP and both together
// against setupapi's own walk of the same lines, after a warm-up; prints the
// table to stdout and deletes the template. 0 when it cannot be written or
// read.
int BenchWith(const char *szPath, int nReps);
