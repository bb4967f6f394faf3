#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "engine/audio_engine.h"
#include "player/music_player.h"
#include "testing/manual_output.h"

// The real engine on a manual output with the music player on top: the test pulls the mix itself
// and runs the player's end-of-piece poll by hand after each block, so a run is deterministic and
// as fast as the machine goes. Needs a QCoreApplication (the poll timer is a QTimer).
class PulledPlayer {
 public:
  static constexpr int kRateHz = 44100;
  static constexpr std::size_t kBlockFrames = 735;  // one 60 Hz video frame of sound
  // What the poll sees between two blocks: 735 frames are about 16.7 ms, near its 15 ms period.

  PulledPlayer();
  ~PulledPlayer();
  PulledPlayer(const PulledPlayer&) = delete;
  PulledPlayer& operator=(const PulledPlayer&) = delete;

  AudioEngine& engine() { return *engine_; }
  TMusicPlayer& player() { return *player_; }
  TMusicPlayer* operator->() { return player_.get(); }

  // Pulls one block and then polls; returns the largest absolute sample of the block.
  float Step();
  // Steps until the player has left psPlaying (its poll saw the end) or maxSeconds of sound were
  // pulled. Returns the seconds pulled, or -1 when it was still playing at the bound.
  double PlayUntilStopped(double maxSeconds);
  // Loads `file`, plays `seconds` of it and returns the loudest sample heard; -1 when it would not
  // load or start. Leaves the player empty.
  float PlayBriefly(const std::filesystem::path& file, double seconds);

 private:
  ManualOutput* pull_ = nullptr;  // owned by the engine
  std::unique_ptr<AudioEngine> engine_;
  std::unique_ptr<TMusicPlayer> player_;
  std::array<float, 2 * kBlockFrames> block_{};
};
