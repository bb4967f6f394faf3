#include "engine/core/time_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
__extension__ typedef __int128 Int128;  // GCC's and clang's 128-bit integer

// The exact answer, worked out in 128 bits and held to what int64 can say.
std::int64_t Exact(std::int64_t frames, int rateHz) {
  if (frames <= 0) return 0;
  const Int128 ms = static_cast<Int128>(frames) * 1000 / rateHz;
  return ms > kMax ? kMax : static_cast<std::int64_t>(ms);
}

struct Conversion {
  std::int64_t frames;
  int rateHz;
};

class FramesToMsOf : public ::testing::TestWithParam<Conversion> {};

// A length claimed by a broken header converts as exactly as an ordinary one, never wrapping round.
TEST_P(FramesToMsOf, IsExactAndNeverOverflows) {
  const auto [frames, rateHz] = GetParam();
  EXPECT_EQ(FramesToMs(frames, rateHz), Exact(frames, rateHz));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FramesToMsOf,
                         ::testing::Values(Conversion{0, 44100}, Conversion{-44100, 44100},
                                           Conversion{44099, 44100}, Conversion{44100, 44100},
                                           Conversion{158760000, 44100},
                                           Conversion{kMax / 1000 + 1, 44100},
                                           Conversion{kMax, 44100}, Conversion{kMax, 768000},
                                           Conversion{kMax, 8000}, Conversion{kMax, 2147483647},
                                           Conversion{kMax / 1000 * 3, 3}, Conversion{kMax, 1}));

}  // namespace
