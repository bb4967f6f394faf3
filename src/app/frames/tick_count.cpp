#include "app/frames/tick_count.h"

#include <ctime>

std::uint32_t GetTickCount32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps like the 32-bit count it stands for
}

QString FormatTickCount(std::uint32_t ticks) {
  return QString::number(ticks);
}
