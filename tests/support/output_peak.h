#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "testing/manual_output.h"  // mirelune_engine_testing

// Pulls `seconds` of sound from a manual output in 10 ms blocks and returns the largest absolute
// sample: what a listener would have heard in that time.
inline float RenderPeak(ManualOutput& output, double seconds) {
  constexpr int kRateHz = 44100;
  constexpr std::size_t kBlockFrames = 441;
  std::vector<float> block(2 * kBlockFrames);
  float peak = 0.0f;
  for (long i = 0; i < std::lround(seconds * kRateHz / kBlockFrames); ++i) {
    output.Render(block.data(), kBlockFrames);
    for (float sample : block) peak = std::max(peak, std::abs(sample));
  }
  return peak;
}
