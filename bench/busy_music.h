#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "fixtures.h"

// Music for measuring the waterfall: a spectrum that is full from the lowest bin to the highest and
// changes all the time, as real music's does (a sine draws one ridge over a flat floor, which costs
// a rasteriser far less). Every 100 ms a new chord of eight detuned sawtooth voices (roots spread
// log-uniformly over 40 Hz-2 kHz; their harmonics reach the top of the spectrum), over a floor of
// white noise and a decaying noise burst at each chord change, like a hi-hat.
namespace busy_music {

inline constexpr int kRateHz = 44100;
inline constexpr int kChannels = 2;
inline constexpr double kChordSeconds = 0.1;
inline constexpr int kVoices = 8;

// `seconds` of it as a 32-bit float stereo WAV, the same for the same seed.
inline bool WriteWav(const std::filesystem::path& file, double seconds, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto frames = static_cast<std::size_t>(seconds * kRateHz);
  const auto chordFrames = static_cast<std::size_t>(kChordSeconds * kRateHz);
  std::vector<float> samples(frames * kChannels);
  double freq[kVoices][kChannels] = {};
  double phase[kVoices][kChannels] = {};
  for (std::size_t n = 0; n < frames; ++n) {
    const std::size_t inChord = n % chordFrames;
    if (inChord == 0) {
      for (auto& voice : freq) {
        const double root = 40.0 * std::pow(50.0, unit(random));  // 40 Hz .. 2 kHz
        voice[0] = root * (1.0 - 0.003 * unit(random));
        voice[1] = root * (1.0 + 0.003 * unit(random));
      }
    }
    const double burst = 0.25 * std::exp(-static_cast<double>(inChord) / (0.01 * kRateHz));
    for (int c = 0; c < kChannels; ++c) {
      double sum = (0.02 + burst) * noise(random);
      for (int v = 0; v < kVoices; ++v) {
        phase[v][c] += freq[v][c] / kRateHz;
        phase[v][c] -= std::floor(phase[v][c]);
        sum += 0.07 * (2.0 * phase[v][c] - 1.0);  // sawtooth: every harmonic, falling as 1/k
      }
      samples[n * kChannels + c] = static_cast<float>(std::clamp(sum, -1.0, 1.0));
    }
  }
  return fixtures::WriteFloatWav(file, kRateHz, kChannels, samples);
}

}  // namespace busy_music
