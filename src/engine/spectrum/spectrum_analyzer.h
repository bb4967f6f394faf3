#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/sound_engine.h"
#include "engine/spectrum/musical_spectrum.h"

struct kiss_fftr_state;

// The FFT unit on the mixed output. The callback pushes the mono mix ((L + R) / 2) into a lock-free
// single-producer/single-consumer ring; the UI takes the newest 1024 audible frames, applies a Hann
// window and turns them into 512 magnitudes, bin k centred on k * rate / 1024 Hz.
// Scaling: a full-scale sine centred on a bin reads 1.0 there; silence reads 0.
class SpectrumAnalyzer {
 public:
  static constexpr int kFftSize = 2 * kSpectrumBins;  // 1024 frames per transform
  static constexpr int kRingFrames = 16384;           // power of two, far more than fft + latency

  explicit SpectrumAnalyzer(int rateHz);  // rate of the pushed frames
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  bool valid() const { return plan_ != nullptr && musical_.valid(); }

  // Audio callback: appends `frames` interleaved stereo frames.
  void Push(const float* interleavedStereo, std::size_t frames);
  // UI thread: the spectrum of the newest kFftSize frames, leaving out the latencyFrames newest
  // ones that are mixed but not heard yet. Frames before the first push count as silence.
  const SpectrumArray& Compute(std::int64_t latencyFrames);
  // UI thread: the moment heard on the musical axis, each window centred on it as far as the
  // latencyFrames not heard yet reach (see MusicalSpectrum).
  const SpectrumArray& ComputeMusical(std::int64_t latencyFrames);
  // UI thread, for renders to a file, where every frame is pushed before it is shown: the same two
  // analyses with every window centred on frame `moment` (frames pushed since construction; the
  // first pushed is 0) instead of ending at the moment heard. Frames after the newest pushed count
  // as silence, so a window is centred only when the caller has pushed half a window past the
  // moment (kFftSize / 2 frames for the linear analysis, MusicalSpectrum::kLongestSeconds / 2 and
  // its filters' delay for the musical one); a moment further back than the ring holds is taken
  // at the oldest frame it still holds.
  const SpectrumArray& ComputeCentredOn(std::int64_t moment);
  const SpectrumArray& ComputeMusicalCentredOn(std::int64_t moment);

 private:
  // Both analyses of the window that ends at endFrame (exclusive), and of the moment heard.
  const SpectrumArray& Analyse(std::int64_t endFrame);
  const SpectrumArray& AnalyseMusical(std::int64_t heardFrame);
  void CopyWindow(std::int64_t endFrame);
  // endFrame kept within what the ring still holds behind the newest frame and not past it.
  std::int64_t Reachable(std::int64_t endFrame) const;

  struct PlanDeleter {
    void operator()(kiss_fftr_state* plan) const;
  };

  std::array<std::atomic<float>, kRingFrames> ring_{};  // callback writes, UI reads (relaxed)
  std::atomic<std::int64_t> written_{0};  // frames pushed; callback stores (release), UI loads
  std::unique_ptr<kiss_fftr_state, PlanDeleter> plan_;  // UI only
  std::array<float, kFftSize> window_{};                // immutable after construction
  float scale_ = 0.0f;                   // magnitude scale: immutable after construction
  std::array<float, kFftSize> frame_{};  // UI only
  SpectrumArray spectrum_{};             // UI only
  MusicalSpectrum musical_;              // UI only
};
