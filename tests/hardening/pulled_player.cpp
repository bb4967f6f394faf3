/*
 * Drives the engine and the player by hand: each block pulled is followed by one poll, and playing
 * time is counted in blocks, not read from a clock.
 */
#include "pulled_player.h"

#include <algorithm>
#include <cmath>

PulledPlayer::PulledPlayer() {
  auto output = std::make_unique<ManualOutput>();
  // The raw pointer has to be taken before std::move leaves output null.
  pull_ = output.get();
  engine_ = std::make_unique<AudioEngine>(std::move(output));
  if (engine_->Init(kRateHz, 32, 0)) engine_->SetUnitActive(engine_->GetAnalyzerUnit(), true);
  player_ = std::make_unique<TMusicPlayer>(*engine_);
}

PulledPlayer::~PulledPlayer() {
  player_.reset();  // releases its piece while the engine still runs
  engine_->Close();
}

float PulledPlayer::Step() {
  pull_->Render(block_.data(), kBlockFrames);
  engine_->GetSpectrum();
  player_->TimerTimer();
  float peak = 0.0f;
  for (float sample : block_) peak = std::max(peak, std::fabs(sample));
  return peak;
}

double PulledPlayer::PlayUntilStopped(double maxSeconds) {
  // Truncated to whole blocks: 0.25 s is 11025 frames, exactly 15 blocks. Less than one block
  // means no step and a result of -1.
  const auto maxBlocks = static_cast<long>(maxSeconds * kRateHz / kBlockFrames);
  for (long blocks = 1; blocks <= maxBlocks; ++blocks) {
    Step();
    if (player_->State() != psPlaying) {
      return static_cast<double>(blocks * kBlockFrames) / kRateHz;
    }
  }
  return -1.0;
}

float PulledPlayer::PlayBriefly(const std::filesystem::path& file, double seconds) {
  // No absolute sample is below 0, so -1 tells a failed start from silence.
  float peak = -1.0f;
  if (player_->Load(file.string()) && player_->Play()) {
    peak = 0.0f;
    const auto blocks = static_cast<long>(seconds * kRateHz / kBlockFrames);
    for (long i = 0; i < blocks; ++i) peak = std::max(peak, Step());
  }
  player_->Unload();
  return peak;
}
