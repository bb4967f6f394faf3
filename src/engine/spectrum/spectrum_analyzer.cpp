#include "engine/spectrum/spectrum_analyzer.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {
constexpr int kOutputBins = SpectrumAnalyzer::kFftSize / 2 + 1;
}  // namespace

void SpectrumAnalyzer::PlanDeleter::operator()(kiss_fftr_state* plan) const {
  kiss_fftr_free(plan);
}

SpectrumAnalyzer::SpectrumAnalyzer(int rateHz)
    : plan_(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr)), musical_(rateHz) {
  for (int n = 0; n < kFftSize; ++n) {
    // Periodic Hann window: its sum is exactly kFftSize / 2.
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize));
  }
  // A sine of amplitude A centred on bin k gives |X[k]| = A * sum(window) / 2.
  scale_ = 2.0f / std::accumulate(window_.begin(), window_.end(), 0.0f);
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::Push(const float* interleavedStereo, std::size_t frames) {
  const std::int64_t start = written_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < frames; ++i) {
    const float mono = 0.5f * (interleavedStereo[2 * i] + interleavedStereo[2 * i + 1]);
    ring_[(start + static_cast<std::int64_t>(i)) & (kRingFrames - 1)].store(
        mono, std::memory_order_relaxed);
  }
  written_.store(start + static_cast<std::int64_t>(frames), std::memory_order_release);
}

const SpectrumArray& SpectrumAnalyzer::Compute(std::int64_t latencyFrames) {
  return Analyse(Reachable(written_.load(std::memory_order_acquire) - latencyFrames));
}

const SpectrumArray& SpectrumAnalyzer::ComputeMusical(std::int64_t latencyFrames) {
  return AnalyseMusical(Reachable(written_.load(std::memory_order_acquire) - latencyFrames));
}

const SpectrumArray& SpectrumAnalyzer::ComputeCentredOn(std::int64_t moment) {
  // Half the window behind the moment and half ahead of it; what lies past the newest frame is
  // silence, as for a window that reaches back before the first.
  const std::int64_t oldest =
      written_.load(std::memory_order_acquire) - (kRingFrames - 2 * kFftSize);
  return Analyse(std::max(moment, oldest) + kFftSize / 2);
}

const SpectrumArray& SpectrumAnalyzer::ComputeMusicalCentredOn(std::int64_t moment) {
  return AnalyseMusical(Reachable(moment));
}

const SpectrumArray& SpectrumAnalyzer::Analyse(std::int64_t endFrame) {
  if (!plan_) {
    spectrum_.fill(0.0f);
    return spectrum_;
  }
  CopyWindow(endFrame);
  std::array<kiss_fft_cpx, kOutputBins> bins;
  kiss_fftr(plan_.get(), frame_.data(), bins.data());
  for (int k = 0; k < kSpectrumBins; ++k) {
    spectrum_[k] = scale_ * std::sqrt(bins[k].r * bins[k].r + bins[k].i * bins[k].i);
  }
  return spectrum_;
}

const SpectrumArray& SpectrumAnalyzer::AnalyseMusical(std::int64_t heardFrame) {
  const std::int64_t newest = written_.load(std::memory_order_acquire);
  const MusicalSpectrum::Input input{ring_.data(), kRingFrames - 1, newest};
  return musical_.Compute(input, heardFrame);
}

// A latency beyond what the ring holds behind the newest frames is taken as the most it can hold;
// a negative one (a moment not pushed yet) as none.
std::int64_t SpectrumAnalyzer::Reachable(std::int64_t endFrame) const {
  const std::int64_t newest = written_.load(std::memory_order_acquire);
  return std::clamp<std::int64_t>(endFrame, newest - (kRingFrames - 2 * kFftSize), newest);
}

void SpectrumAnalyzer::CopyWindow(std::int64_t endFrame) {
  const std::int64_t newest = written_.load(std::memory_order_acquire);
  const std::int64_t first = endFrame - kFftSize;
  for (int n = 0; n < kFftSize; ++n) {
    const std::int64_t frame = first + n;
    const float sample = frame < 0 || frame >= newest
                             ? 0.0f
                             : ring_[frame & (kRingFrames - 1)].load(std::memory_order_relaxed);
    frame_[n] = sample * window_[n];
  }
}
