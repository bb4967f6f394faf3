/*
 * Pulls the engine's mix block by block through the ManualOutput handed to the engine, and
 * measures what comes out. Every pull goes through PullBlock, so block_ and lastFrames_ describe
 * the latest one. Step adds the spectrum read and the player's poll; PlayUntilStopped and
 * PlayBriefly advance by Step for the sake of that poll, and both need the player option.
 */
#include "pulled_engine.h"

#include <algorithm>
#include <cmath>

#include "output_peak.h"

PulledEngine::PulledEngine() : PulledEngine(Options{}) {}

PulledEngine::PulledEngine(const Options& options)
    : blockFrames_(options.blockFrames), block_(2 * options.blockFrames) {
  auto output = std::make_unique<ManualOutput>(ManualOutput::Options{
      .waitsForDecoders = options.waitsForDecoders, .latencyFrames = options.latencyFrames});
  // Taken before the move: the engine owns the output afterwards, so pull_ is valid only while
  // engine_ lives.
  pull_ = output.get();
  engine_ = std::make_unique<AudioEngine>(std::move(output));
  if (options.init) ready_ = engine_->Init(kRateHz, kChannels, 0);
  if (ready_ && options.analyzer) engine_->SetUnitActive(engine_->GetAnalyzerUnit(), true);
  if (options.player) player_ = std::make_unique<TMusicPlayer>(*engine_);
}

PulledEngine::~PulledEngine() {
  player_.reset();
  engine_->Close();
}

// frames must not exceed blockFrames_, since block_ has room for 2 * blockFrames_ samples.
float PulledEngine::PullBlock(std::size_t frames) {
  pull_->Render(block_.data(), frames);
  lastFrames_ = frames;
  return PeakOf(std::span(block_).first(2 * frames));
}

float PulledEngine::Render(std::size_t frames) {
  float peak = 0.0f;
  while (frames > 0) {
    // With blocks of 735 frames, 1000 frames are pulled as 735 and then 265.
    const std::size_t n = std::min(frames, blockFrames_);
    peak = std::max(peak, PullBlock(n));
    frames -= n;
  }
  return peak;
}

long PulledEngine::RenderUntil(const std::function<bool()>& done, double maxSeconds) {
  const auto limit = static_cast<long>(maxSeconds * kRateHz);
  long frames = 0;
  while (!done()) {
    // Checked after done(), so a condition met by the last block still counts. For 1 s the limit
    // is 44100 frames, or 60 blocks of 735.
    if (frames >= limit) return -1;
    PullBlock(blockFrames_);
    frames += static_cast<long>(blockFrames_);
  }
  return frames;
}

std::vector<float> PulledEngine::Record(const std::function<bool()>& done, double maxSeconds) {
  const auto limit = static_cast<std::size_t>(maxSeconds * kRateHz);
  std::vector<float> samples;
  while (!done()) {
    if (samples.size() / 2 >= limit) return {};
    PullBlock(blockFrames_);
    samples.insert(samples.end(), block_.begin(), block_.end());
  }
  return samples;
}

float PulledEngine::SidePeak(int side) const {
  float peak = 0.0f;
  for (std::size_t i = static_cast<std::size_t>(side); i < block_.size(); i += 2) {
    peak = std::max(peak, std::abs(block_[i]));
  }
  return peak;
}

int PulledEngine::PeakBin() {
  const SpectrumArray& spectrum = engine_->GetSpectrum();
  return static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

float PulledEngine::Step() {
  const float peak = PullBlock(blockFrames_);
  engine_->GetSpectrum();
  if (player_) player_->TimerTimer();
  return peak;
}

double PulledEngine::PlayUntilStopped(double maxSeconds) {
  const auto maxBlocks =
      static_cast<long>(maxSeconds * kRateHz / static_cast<double>(blockFrames_));
  for (long blocks = 1; blocks <= maxBlocks; ++blocks) {
    Step();
    // The block whose poll saw the stop is counted: a stop on the third Step gives 3 * 735 / 44100
    // = 0.05 s.
    if (player_->State() != psPlaying) {
      return static_cast<double>(blocks * static_cast<long>(blockFrames_)) / kRateHz;
    }
  }
  return -1.0;
}

float PulledEngine::PlayBriefly(const std::filesystem::path& file, double seconds) {
  // Stays below zero unless the piece starts, which tells a failure from silence (0).
  float peak = -1.0f;
  if (player_->Load(file.string()) && player_->Play()) {
    peak = 0.0f;
    const auto blocks = static_cast<long>(seconds * kRateHz / static_cast<double>(blockFrames_));
    for (long i = 0; i < blocks; ++i) peak = std::max(peak, Step());
  }
  player_->Unload();
  return peak;
}
