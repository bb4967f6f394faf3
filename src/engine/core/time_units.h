#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

// Frame counts to milliseconds without overflow: a file's header may claim any number of frames,
// and `frames * 1000` overflows long before a count that large stops being representable.

// Milliseconds that `frames` last at rateHz (> 0), rounded down; 0 for frames <= 0; saturates at
// the largest int64.
constexpr std::int64_t FramesToMs(std::int64_t frames, int rateHz) {
  constexpr std::int64_t kMsPerSecond = 1000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (frames <= 0 || rateHz <= 0) return 0;
  const std::int64_t seconds = frames / rateHz;
  if (seconds > kMax / kMsPerSecond) return kMax;
  const std::int64_t whole = seconds * kMsPerSecond;
  // The remainder is below rateHz (an int), so its product with 1000 stays far inside int64.
  const std::int64_t part = frames % rateHz * kMsPerSecond / rateHz;
  return part > kMax - whole ? kMax : whole + part;
}

// The steady clock in nanoseconds since its (arbitrary) epoch: the one clock that output timing,
// latency and the test rigs compare. Any thread; never goes back.
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
