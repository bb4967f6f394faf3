#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

// For tests that take memory away from a child process of their own, so that an allocation fails
// as it would on a machine out of memory.

// This process's address space in bytes, from /proc/self/status; -1 when it cannot be read.
inline std::int64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  return -1;
}

// Caps this process's address space at `bytes` (RLIM_INFINITY lifts the cap). False when refused.
inline bool LimitAddressSpace(rlim_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}
