#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "testing/manual_output.h"

// The real engine on a manual output: tests pull the mix themselves, deterministically and as fast
// as the machine goes.
class PulledEngine {
 public:
  static constexpr int kRateHz = 44100;
  static constexpr std::size_t kBlockFrames = 735;  // one 60 Hz video frame of sound

  PulledEngine();
  AudioEngine& engine() { return engine_; }
  AudioEngine* operator->() { return &engine_; }

  // Pulls `frames` frames; returns the largest absolute sample among them.
  float Render(std::size_t frames);
  float RenderMs(int ms) { return Render(static_cast<std::size_t>(ms) * kRateHz / 1000); }
  // Pulls blocks until done() or maxSeconds of sound; returns the frames pulled, or -1 on timeout.
  long RenderUntil(const std::function<bool()>& done, double maxSeconds);
  // Like RenderUntil, and returns every sample pulled (interleaved stereo); empty on timeout.
  std::vector<float> Record(const std::function<bool()>& done, double maxSeconds);
  // Index of the largest spectrum bin (analyzer switched on by the constructor).
  int PeakBin();
  // Largest absolute sample of one side (0 left, 1 right) in the last block pulled.
  float SidePeak(int side) const;

  static int BinOf(double hz) { return static_cast<int>(std::lround(hz * 1024.0 / kRateHz)); }

 private:
  ManualOutput* pull_;
  AudioEngine engine_;
  std::array<float, 2 * kBlockFrames> block_{};
};
