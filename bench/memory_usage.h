#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

// Memory figures of this process for the long-run benchmarks, in KiB.

// Resident set size, from /proc/self/status; -1 if it cannot be read.
inline double ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// Bytes the heap has handed out and not had back (all arenas): a leak shows here even when the
// resident size hides it.
inline double HeapInUseKiB() {
  return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}
