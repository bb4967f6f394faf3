#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/audio_engine.h"
#include "player/music_player.h"
#include "testing/manual_output.h"

class QObject;

// The real engine on a manual output, optionally with the music player on top: the caller pulls the
// mix itself (and, with a player, runs its end-of-piece poll by hand after each block), so a run is
// deterministic and as fast as the machine goes. Shared by the engine, player, window, hardening
// and packaging tests, the fuzz entry point and the benchmarks.
//
// Threads: everything on one thread, except that output().Render may run on another thread while
// that one calls the engine (as a sound card's callback would). A player needs a QCoreApplication
// (its poll timer is a QTimer).
class PulledEngine {
 public:
  static constexpr int kRateHz = 44100;
  static constexpr int kChannels = 32;
  static constexpr std::size_t kBlockFrames = 735;  // one 60 Hz video frame of sound
  // What a player's poll sees between two blocks: 735 frames are about 16.7 ms, near its 15 ms
  // period.

  struct Options {
    bool init = true;      // Init at kRateHz with kChannels channels (off: the test or window does)
    bool analyzer = true;  // after Init, switch the spectrum analyzer on
    bool player = false;   // a TMusicPlayer on the engine
    // false: the output is pulled like a sound card's callback, which plays silence for a decoder
    // that has not caught up.
    bool waitsForDecoders = true;
    // Frames the output holds but has not played yet, as a real device reports (ManualOutput).
    std::int64_t latencyFrames = 0;
    std::size_t blockFrames = kBlockFrames;  // frames per pull in Render, Step and Record
  };

  PulledEngine();
  explicit PulledEngine(const Options& options);
  ~PulledEngine();  // releases the player's piece while the engine still runs, then closes it
  PulledEngine(const PulledEngine&) = delete;
  PulledEngine& operator=(const PulledEngine&) = delete;

  AudioEngine& engine() { return *engine_; }
  AudioEngine* operator->() { return engine_.get(); }
  ManualOutput& output() { return *pull_; }
  // True when the constructor's Init succeeded (always false with init off).
  bool ready() const { return ready_; }
  // Only with the player option.
  TMusicPlayer& player() { return *player_; }

  // Pulls `frames` frames; returns the largest absolute sample among them.
  float Render(std::size_t frames);
  float RenderMs(int ms) { return Render(static_cast<std::size_t>(ms) * kRateHz / 1000); }
  // Pulls blocks until done() or maxSeconds of sound; returns the frames pulled, or -1 on timeout.
  long RenderUntil(const std::function<bool()>& done, double maxSeconds);
  // Like RenderUntil, and returns every sample pulled (interleaved stereo); empty on timeout.
  std::vector<float> Record(const std::function<bool()>& done, double maxSeconds);
  // Index of the largest spectrum bin (the analyzer must be on).
  int PeakBin();
  // Largest absolute sample of one side (0 left, 1 right) in the block buffer: the last block
  // pulled, and what stayed of the one before when the last was shorter.
  float SidePeak(int side) const;
  // The last block pulled (interleaved stereo), as the callback would have played it.
  std::span<const float> LastBlock() const { return {block_.data(), 2 * lastFrames_}; }

  // Pulls one block, reads the spectrum as the view would and, with a player, polls it; returns the
  // largest absolute sample of the block.
  float Step();
  // Steps until the player has left psPlaying (its poll saw the end) or maxSeconds of sound were
  // pulled. Returns the seconds pulled, or -1 when it was still playing at the bound.
  double PlayUntilStopped(double maxSeconds);
  // Loads `file`, plays `seconds` of it and returns the loudest sample heard; -1 when it would not
  // load or start. Leaves the player empty.
  float PlayBriefly(const std::filesystem::path& file, double seconds);

  static int BinOf(double hz) { return static_cast<int>(std::lround(hz * 1024.0 / kRateHz)); }

 private:
  float PullBlock(std::size_t frames);

  const std::size_t blockFrames_;
  ManualOutput* pull_ = nullptr;  // owned by the engine
  std::unique_ptr<AudioEngine> engine_;
  std::unique_ptr<TMusicPlayer> player_;
  bool ready_ = false;
  std::vector<float> block_;  // 2 * blockFrames_ samples
  std::size_t lastFrames_ = 0;
};
