#pragma once

#include <time.h>

// CPU seconds the calling thread has used: what a stage of a render costs, whatever else the
// machine runs at the same time (a wall clock on a shared machine measures the others too).
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
