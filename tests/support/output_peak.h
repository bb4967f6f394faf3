#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "testing/manual_output.h"  // mirelune_test_support

// The one measure of loudness the tests share: the largest absolute sample.
inline float PeakOf(std::span<const float> samples) {
  float peak = 0.0f;
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  return peak;
}

// Frames [firstFrame, endFrame) of interleaved stereo, cut to the frames there are.
inline std::span<const float> StereoFrames(std::span<const float> stereo, std::size_t firstFrame,
                                           std::size_t endFrame) {
  const std::size_t frames = stereo.size() / 2;
  endFrame = std::min(endFrame, frames);
  firstFrame = std::min(firstFrame, endFrame);
  return stereo.subspan(2 * firstFrame, 2 * (endFrame - firstFrame));
}

// Pulls `seconds` of sound from a manual output in 10 ms blocks and returns the largest absolute
// sample: what a listener would have heard in that time.
inline float RenderPeak(ManualOutput& output, double seconds) {
  constexpr int kRateHz = 44100;
  constexpr std::size_t kBlockFrames = 441;
  std::vector<float> block(2 * kBlockFrames);
  float peak = 0.0f;
  for (long i = 0; i < std::lround(seconds * kRateHz / kBlockFrames); ++i) {
    output.Render(block.data(), kBlockFrames);
    peak = std::max(peak, PeakOf(block));
  }
  return peak;
}
