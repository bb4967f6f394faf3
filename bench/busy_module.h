#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"

// A real tracker module for measuring the waterfall as people see it: an eight-channel ProTracker
// module ("8CHN", played by libopenmpt like any other) whose spectrum is full and changes all the
// time, as a busy piece's does. Six channels play a new chord of bright sawtooth voices (naive
// single cycles: every harmonic up to the playback rate's limit) every second row, one a looped
// white-noise floor, one a noise hit on every row, like a hi-hat; at speed 3 a row lasts 60 ms.
namespace busy_module {

inline constexpr int kChannels = 8;
inline constexpr int kRows = 64;
inline constexpr int kPatterns = 8;
inline constexpr int kSpeed = 3;                             // ticks a row, at 125 bpm: 60 ms
inline constexpr double kRowSeconds = kSpeed * 2.5 / 125.0;  // 0.06 s
inline constexpr int kChordRows = 2;
inline constexpr int kVoices = 6;
inline constexpr int kMaxOrders = 128;

// ProTracker's periods (finetune 0) for C-1 .. B-3: 65 Hz .. 980 Hz as 32-sample cycles.
inline constexpr std::array<int, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
inline constexpr int kHighestPeriod = 113;  // B-3: the noise at the fastest rate a MOD plays

struct TSample {
  const char* name;
  std::vector<std::int8_t> data;  // even length
  int volume;                     // 0..64
  bool looped;
};

namespace detail {

inline void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

inline void PutWord(std::vector<std::uint8_t>& out, std::size_t words) {
  out.push_back(static_cast<std::uint8_t>(words >> 8));
  out.push_back(static_cast<std::uint8_t>(words & 0xFF));
}

inline std::vector<TSample> Samples(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(-127, 127);
  std::vector<TSample> samples;
  TSample saw{"saw", {}, 40, true};
  for (int i = 0; i < 32; ++i) saw.data.push_back(static_cast<std::int8_t>(-120 + i * 240 / 31));
  samples.push_back(saw);
  TSample floor{"noise floor", {}, 10, true};
  for (int i = 0; i < 16384; ++i) floor.data.push_back(static_cast<std::int8_t>(byte(random)));
  samples.push_back(floor);
  TSample hat{"hat", {}, 48, false};
  for (int i = 0; i < 2048; ++i) {
    hat.data.push_back(static_cast<std::int8_t>(std::lround(byte(random) * std::exp(-i / 400.0))));
  }
  samples.push_back(hat);
  return samples;
}

// One pattern cell: sample number (1-based, 0 none), period (0 none), effect and its argument.
inline void PutCell(std::vector<std::uint8_t>& out, int sample, int period, int effect, int arg) {
  out.push_back(static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8)));
  out.push_back(static_cast<std::uint8_t>(period & 0xFF));
  out.push_back(static_cast<std::uint8_t>(((sample & 0x0F) << 4) | effect));
  out.push_back(static_cast<std::uint8_t>(arg));
}

inline void PutPattern(std::vector<std::uint8_t>& out, std::mt19937& random, bool first) {
  std::uniform_int_distribution<int> note(0, static_cast<int>(kPeriods.size()) - 1);
  for (int row = 0; row < kRows; ++row) {
    const bool chord = row % kChordRows == 0;
    for (int voice = 0; voice < kVoices; ++voice) {
      const bool speed = first && row == 0 && voice == 0;
      PutCell(out, chord ? 1 : 0, chord ? kPeriods[note(random)] : 0, speed ? 0xF : 0,
              speed ? kSpeed : 0);
    }
    PutCell(out, row == 0 ? 2 : 0, row == 0 ? kHighestPeriod : 0, 0, 0);
    PutCell(out, 3, kPeriods[24 + note(random) % 12], 0, 0);
  }
}

}  // namespace detail

// About `seconds` of it (at most 128 orders of 3.84 s), the same for the same seed.
inline bool WriteMod(const std::filesystem::path& file, double seconds, unsigned seed = 7) {
  std::mt19937 random(seed);
  const std::vector<TSample> samples = detail::Samples(random);
  const double patternSeconds = kRows * kRowSeconds;
  const int orders =
      std::clamp(static_cast<int>(std::ceil(seconds / patternSeconds)), 1, kMaxOrders);
  std::vector<std::uint8_t> out;
  detail::PutText(out, "mirelune busy", 20);
  for (int s = 0; s < 31; ++s) {
    const TSample* sample = s < static_cast<int>(samples.size()) ? &samples[s] : nullptr;
    const std::size_t words = sample ? sample->data.size() / 2 : 0;
    detail::PutText(out, sample ? sample->name : "", 22);
    detail::PutWord(out, words);
    out.push_back(0);  // finetune
    out.push_back(static_cast<std::uint8_t>(sample ? sample->volume : 0));
    detail::PutWord(out, 0);                                     // loop start
    detail::PutWord(out, sample && sample->looped ? words : 1);  // loop length
  }
  out.push_back(static_cast<std::uint8_t>(orders));
  out.push_back(127);
  for (int order = 0; order < kMaxOrders; ++order) {
    out.push_back(static_cast<std::uint8_t>(order < orders ? order % kPatterns : 0));
  }
  detail::PutText(out, "8CHN", 4);
  for (int pattern = 0; pattern < kPatterns; ++pattern) {
    detail::PutPattern(out, random, pattern == 0);
  }
  for (const TSample& sample : samples) {
    for (std::int8_t value : sample.data) out.push_back(static_cast<std::uint8_t>(value));
  }
  return fixtures::WriteFileBytes(file, out);
}

}  // namespace busy_module
