/*
 * Pulls audio out of a sound engine by hand, so a test decides how far playback runs. Render fills
 * block_ piece by piece, the timed loops repeat it until a condition holds, and SidePeak reads
 * what the last pull left there.
 */
#include "pulled_engine.h"

#include <algorithm>
#include <cmath>

namespace {
// The engine is handed ownership; raw is a non-owning pointer, good only while that output lives.
std::unique_ptr<ManualOutput> MakeOutput(ManualOutput*& raw) {
  auto output = std::make_unique<ManualOutput>();
  raw = output.get();
  return output;
}
}  // namespace

PulledEngine::PulledEngine() : engine_(MakeOutput(pull_)) {
  if (engine_.Init(kRateHz, 32, 0)) engine_.SetUnitActive(engine_.GetAnalyzerUnit(), true);
}

float PulledEngine::Render(std::size_t frames) {
  float peak = 0.0f;
  while (frames > 0) {
    // A short last piece overwrites just the front of block_, leaving older samples behind it.
    const std::size_t n = std::min(frames, kBlockFrames);
    pull_->Render(block_.data(), n);
    for (std::size_t k = 0; k < 2 * n; ++k) peak = std::max(peak, std::abs(block_[k]));
    frames -= n;
  }
  return peak;
}

long PulledEngine::RenderUntil(const std::function<bool()>& done, double maxSeconds) {
  const auto limit = static_cast<long>(maxSeconds * kRateHz);
  long frames = 0;
  while (!done()) {
    // Checked after done(), so a condition met exactly at the limit still counts.
    if (frames >= limit) return -1;
    Render(kBlockFrames);
    frames += static_cast<long>(kBlockFrames);
  }
  return frames;
}

std::vector<float> PulledEngine::Record(const std::function<bool()>& done, double maxSeconds) {
  const auto limit = static_cast<std::size_t>(maxSeconds * kRateHz);
  std::vector<float> samples;
  while (!done()) {
    // Two samples make one frame; a timeout discards everything recorded.
    if (samples.size() / 2 >= limit) return {};
    Render(kBlockFrames);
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
  const SpectrumArray& spectrum = engine_.GetSpectrum();
  // Ties go to the lowest bin, so a flat spectrum gives 0.
  return static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}
