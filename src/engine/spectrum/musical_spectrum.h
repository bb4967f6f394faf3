#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/sound_engine.h"

struct kiss_fftr_state;

// The spectrum on a musical frequency axis: 512 columns spaced logarithmically from 20 Hz to
// 20 kHz (the range of human hearing; the top stays below the 22050 Hz Nyquist limit), column c
// centred on 20 * 1000^(c / 511) Hz, about 4.3 columns per semitone.
//
// Multi-resolution: the mono mix is decimated step by step (halving the rate each time) and four
// bands are analysed with 1024-point FFTs at 44100, 11025, 2756 and 1378 Hz. Each band uses a
// one-sided window that decays exponentially into the past (newest frames weigh most), with a time
// constant that resolves a semitone at the bottom of the band: 4.2 ms in the treble (from 3.3 kHz),
// 17.5 ms from 800 Hz, 51 ms from 275 Hz and 140 ms in the bass, so the treble follows the sound
// within a few ms and the bass within about 100 ms while two notes a semitone apart stay apart.
// A one-sided exponential resolves more for a given delay than a symmetric window would.
//
// Scaling: a full-scale sine reads 1.0 in the column of its frequency (its peak is found between
// bins, so this holds for any frequency, not only at bin centres), the same scale as the linear
// spectrum. Silence reads 0.
//
// Threads: UI thread only. The decimated history lives here, so the spectrum must be computed at
// least every ~370 ms (the span of the input ring) to stay seamless; after a longer pause the bass
// builds up again over about half a second.
class MusicalSpectrum {
 public:
  static constexpr double kLowestHz = 20.0;
  static constexpr double kHighestHz = 20000.0;
  static constexpr int kFftSize = 1024;
  static constexpr int kBands = 4;
  static constexpr int kStages = 5;        // halvings: 44100 Hz down to 1378 Hz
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

  // Takes in the frames pushed since the last call, then analyses the audio that ends at frame
  // audibleEnd (exclusive; frames after it are mixed but not heard yet). Latency beyond what the
  // input ring holds must be clamped by the caller.
  const SpectrumArray& Compute(const Input& input, std::int64_t audibleEnd);

 private:
  struct Stage;
  struct Band;
  struct PlanDeleter {
    void operator()(kiss_fftr_state* plan) const;
  };

  void TakeIn(const Input& input);
  static void Decimate(const float* in, std::int64_t count, Stage& stage);
  void Restart(std::int64_t written);
  void AnalyseBand(const Band& band, std::int64_t audibleEnd, const Input& input);
  float BandSample(const Band& band, std::int64_t index, const Input& input) const;
  void PlaceColumns(Band& band);
  void FillColumns(const Band& band);

  struct Column {
    float bin = 0;  // centre frequency in bins of its band
    int firstBin = 0;
    int lastBin = -1;
  };

  std::unique_ptr<kiss_fftr_state, PlanDeleter> plan_;
  std::unique_ptr<std::array<Stage, kStages>> stages_;
  std::unique_ptr<std::array<Band, kBands>> bands_;
  std::int64_t takenIn_ = 0;              // raw frames the stages have seen
  std::array<float, 1 << 15> scratch_{};  // one stage's new inputs: at most the input ring
  std::array<float, kFftSize> frame_{};
  std::array<float, kFftSize / 2 + 1> magnitude_{};
  std::array<Column, kSpectrumBins> columns_{};  // immutable after construction
  SpectrumArray spectrum_{};
};
