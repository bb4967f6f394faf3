#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sound_engine.h"

struct kiss_fftr_state;

// The spectrum on a musical frequency axis: 512 columns spaced logarithmically from 20 Hz to
// 20 kHz (the range of human hearing; the top stays below the 22050 Hz Nyquist limit), column c
// centred on 20 * 1000^(c / 511) Hz, about 4.3 columns per semitone.
//
// A constant-Q analysis: each column is the magnitude of the sound seen through a Kaiser window
// (beta 10: side lobes 74 dB down) of its own length, kCycles periods of its frequency (30: a
// minor third apart, two notes show a dip of 20 dB or more between them; a tone reads 60 dB down
// three semitones away), but at most kLongestSeconds in the bass (150 ms, below 200 Hz), so a bass
// note still shows within about 100 ms; one octave from a bass tone the columns are 60 dB down.
//
// Time: every window is centred on the moment that is heard, using the audio that is mixed but
// not heard yet (the output's latency), as far as that reaches: a note's column reaches half its
// level when the note is heard. What reaches is the least latency of the last ~0.4 s (the
// latency of a callback output is a sawtooth; windows placed by its low point move smoothly).
// A window that needs more than that ends at the newest frame instead, half its length late.
//
// How: the mono mix is decimated step by step (half-band filters, 90 dB), and each column is
// computed at the lowest rate that holds its window's main lobe cleanly, from one 256-point FFT
// per rate (six of them) and a sparse frequency-domain kernel per column (the window times the
// column's complex tone, transformed once at construction), as FFmpeg's showcqt does in one rate.
//
// Scaling: a full-scale sine reads 1.0 in the column of its frequency (within 0.3 dB between
// columns), the same scale as the linear spectrum. Silence reads 0.
//
// Threads: UI thread only. The decimated history lives here, so the spectrum must be computed at
// least every ~370 ms (the span of the input ring) to stay seamless; after a longer pause it
// starts again from the newest 186 ms of the ring. Nothing is allocated after construction.
class MusicalSpectrum {
 public:
  static constexpr double kLowestHz = 20.0;
  static constexpr double kHighestHz = 20000.0;
  static constexpr double kCycles = 30.0;           // window length in periods of the column
  static constexpr double kLongestSeconds = 0.150;  // the bass's window length
  static constexpr int kFftSize = 256;              // every rate's transform
  static constexpr int kBinMargin = 32;             // bins a kernel may reach past either end
  static constexpr int kRates = 6;                  // 44100 Hz and five halvings, down to 1378 Hz
  static constexpr int kStages = kRates - 1;
  static constexpr int kStageRing = 8192;  // power of two: window + latency at every stage

  // Read-only view of the mono ring the audio callback fills.
  struct Input {
    const std::atomic<float>* ring;  // ring[frame & mask]; frames before 0 read as silence
    std::int64_t mask;
    std::int64_t written;  // frames pushed so far
  };

  explicit MusicalSpectrum(int rateHz);
  ~MusicalSpectrum();
  MusicalSpectrum(const MusicalSpectrum&) = delete;
  MusicalSpectrum& operator=(const MusicalSpectrum&) = delete;

  bool valid() const { return plan_ != nullptr; }

  // Centre frequency of a column and the (fractional) column of a frequency, by the log law.
  static double ColumnHz(double column);
  static double ColumnOf(double hz);

  // Takes in the frames pushed since the last call, then analyses the moment heard: frame
  // audibleEnd (frames from it on are mixed but not heard yet). Latency beyond what the input
  // ring holds must be clamped by the caller.
  const SpectrumArray& Compute(const Input& input, std::int64_t audibleEnd);

 private:
  struct Stage;
  struct Band;
  struct Bins;
  struct Coefficient {
    float re;
    float im;
  };
  struct Kernel {
    int band = 0;
    int firstBin = 0;  // -kBinMargin..: bins below 0 and past N/2 are the mirror images
    int count = 0;
    int offset = 0;  // into coefficients_
  };
  struct PlanDeleter {
    void operator()(kiss_fftr_state* plan) const;
  };

  void PlanColumns(int rateHz);
  void MakeKernel(int column, double hz, double seconds);
  void TakeIn(const Input& input);
  static void Decimate(const float* in, std::int64_t count, Stage& stage);
  void Restart(std::int64_t written);
  std::int64_t Lookahead(std::int64_t latency, std::int64_t written);
  void AnalyseBand(const Band& band, std::int64_t audibleEnd, std::int64_t lookahead,
                   const Input& input);
  float BandSample(const Band& band, std::int64_t index, const Input& input) const;

  std::unique_ptr<kiss_fftr_state, PlanDeleter> plan_;
  std::unique_ptr<std::array<Stage, kStages>> stages_;
  std::unique_ptr<std::array<Band, kRates>> bands_;  // band d analyses rate / 2^d
  std::int64_t takenIn_ = 0;                         // raw frames the stages have seen
  // The least latency seen in the current and the previous span of kLatencySpan frames.
  std::int64_t spanStart_ = 0;
  std::int64_t spanLeast_ = -1;  // -1: none seen yet
  std::int64_t previousLeast_ = -1;
  std::array<float, 1 << 15> scratch_{};  // one stage's new inputs: at most the input ring
  std::array<float, kFftSize> frame_{};
  std::unique_ptr<Bins> bins_;                   // the band's transform, both halves
  std::array<Kernel, kSpectrumBins> kernels_{};  // immutable after construction
  std::vector<Coefficient> coefficients_;        // immutable after construction
  SpectrumArray spectrum_{};
};
