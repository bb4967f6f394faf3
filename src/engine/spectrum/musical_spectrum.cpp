#include "engine/spectrum/musical_spectrum.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kBins = MusicalSpectrum::kFftSize / 2 + 1;

// Each halving stage is a linear-phase half-band FIR (Kaiser, 60 dB): flat to 0.15 of its input
// rate, stopped from 0.35. After a stage, 0 to 0.3 of its output rate is clean of aliases, and the
// bands use no more than that. Output sample k is centred on input sample 2k, so a band sample k
// stands for raw frame k * 2^depth with no delay; it needs kHalfTaps input samples ahead of it.
constexpr int kTaps = 19;
constexpr int kHalfTaps = (kTaps - 1) / 2;
constexpr double kKaiserBeta = 5.65;

// One band: the columns from fromHz up to the next band's fromHz, analysed at rate / 2^depth with
// an exponential window of time constant tauSeconds, which resolves a semitone at fromHz. The
// newest fadeInOfTau * tau samples fade in (raised cosine): the far skirts of a peak then fall
// fast, for a few ms more delay. The bass goes without: there the delay is what limits.
struct BandPlan {
  int depth;
  double fromHz;
  double tauSeconds;
  double fadeInOfTau;
};
constexpr std::array<BandPlan, MusicalSpectrum::kBands> kPlans{{
    {0, 3300.0, 0.00424, 0.25},  // 44100 Hz: the treble, half level within ~4 ms
    {2, 800.0, 0.0175, 0.25},    // 11025 Hz: up to 3.3 kHz (0.30 of its rate), ~15 ms
    {4, 275.0, 0.051, 0.25},     //  2756 Hz: up to 800 Hz (0.29), ~45 ms
    {5, 0.0, 0.14, 0.0},         //  1378 Hz: the bass up to 275 Hz (0.20), ~98 ms
}};

constexpr double kTaperStart = 0.7;  // the oldest 30 % of a window fade out (cos^2)

double Sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

std::array<float, kTaps> HalfBandTaps() {
  std::array<double, kTaps> taps{};
  double sum = 0.0;
  const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
  for (int j = 0; j < kTaps; ++j) {
    const double r = static_cast<double>(j - kHalfTaps) / kHalfTaps;
    const double kaiser = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
    taps[j] = 0.5 * Sinc(0.5 * (j - kHalfTaps)) * kaiser;
    sum += taps[j];
  }
  std::array<float, kTaps> result{};
  for (int j = 0; j < kTaps; ++j) result[j] = static_cast<float>(taps[j] / sum);  // DC gain 1
  return result;
}

const std::array<float, kTaps>& Taps() {
  static const std::array<float, kTaps> taps = HalfBandTaps();
  return taps;
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

// Output of one halving stage. UI thread only.
struct MusicalSpectrum::Stage {
  std::array<float, kStageRing> ring{};  // sample k at ring[k & (kStageRing - 1)]
  std::int64_t produced = 0;             // samples made so far (index of the next one)
};

struct MusicalSpectrum::Band {
  int depth = 0;      // halving stages before the band (0: the raw frames)
  double rateHz = 0;  // sample rate of the band
  int windowLength = 0;
  std::array<float, kFftSize> window{};  // window[age]: age 0 is the newest sample
  float scale = 0;                       // full-scale sine centred on a bin reads 1
  int firstColumn = 0;
  int lastColumn = 0;
  int firstPeakBin = 1;  // bins searched for peaks
  int lastPeakBin = 1;
  std::array<float, kBins> columnAtBin{};  // fractional column of each bin's frequency
};

void MusicalSpectrum::PlanDeleter::operator()(kiss_fftr_state* plan) const {
  kiss_fftr_free(plan);
}

double MusicalSpectrum::ColumnHz(double column) {
  return kLowestHz * std::pow(kHighestHz / kLowestHz, column / (kSpectrumBins - 1));
}

double MusicalSpectrum::ColumnOf(double hz) {
  return (kSpectrumBins - 1) * std::log(hz / kLowestHz) / std::log(kHighestHz / kLowestHz);
}

MusicalSpectrum::MusicalSpectrum(int rateHz)
    : plan_(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr)),
      stages_(std::make_unique<std::array<Stage, kStages>>()),
      bands_(std::make_unique<std::array<Band, kBands>>()) {
  int column = kSpectrumBins - 1;
  for (int b = 0; b < kBands; ++b) {
    const BandPlan& plan = kPlans[b];
    Band& band = (*bands_)[b];
    band.depth = plan.depth;
    band.rateHz = static_cast<double>(rateHz) / (1 << plan.depth);
    const double tau = plan.tauSeconds * band.rateHz;  // in band samples
    band.windowLength = std::min(kFftSize, static_cast<int>(std::ceil(7.0 * tau)));
    const double fadeIn = plan.fadeInOfTau * tau;
    const double taperStart = kTaperStart * band.windowLength;
    double sum = 0.0;
    for (int age = 0; age < band.windowLength; ++age) {
      double w = std::exp(-age / tau);
      if (age < fadeIn) w *= 0.5 - 0.5 * std::cos(std::numbers::pi * (age + 0.5) / fadeIn);
      if (age > taperStart) {
        const double x = (age - taperStart) / (band.windowLength - taperStart);
        w *= std::pow(std::cos(0.5 * std::numbers::pi * x), 2);
      }
      band.window[age] = static_cast<float>(w);
      sum += band.window[age];
    }
    band.scale = static_cast<float>(2.0 / sum);
    band.lastColumn = column;
    while (column >= 0 && ColumnHz(column) >= plan.fromHz) --column;
    band.firstColumn = column + 1;
    PlaceColumns(band);
  }
}

MusicalSpectrum::~MusicalSpectrum() = default;

// Forget the decimated history and go on from the newest frames (the stages fell further behind
// than the input ring reaches: the first call after a long pause).
void MusicalSpectrum::Restart(std::int64_t written) {
  const std::int64_t start = std::max<std::int64_t>(0, written - kStageRing);
  for (int s = 0; s < kStages; ++s) {
    Stage& stage = (*stages_)[s];
    stage.ring.fill(0.0f);
    stage.produced = start >> (s + 1);
  }
}

void MusicalSpectrum::TakeIn(const Input& input) {
  const std::int64_t capacity = input.mask + 1;
  if (input.written - takenIn_ > capacity - 4 * kHalfTaps) Restart(input.written);
  takenIn_ = input.written;
  for (int s = 0; s < kStages; ++s) {
    Stage& stage = (*stages_)[s];
    const Stage* source = s == 0 ? nullptr : &(*stages_)[s - 1];
    const std::int64_t available = s == 0 ? input.written : source->produced;
    // The inputs the new outputs need, gathered in order (frames before 0 are silence).
    const std::int64_t first = 2 * stage.produced - kHalfTaps;
    const std::int64_t count = available - first;
    if (count < kTaps) continue;
    for (std::int64_t n = 0; n < count; ++n) {
      const std::int64_t i = first + n;
      scratch_[n] = i < 0               ? 0.0f
                    : source == nullptr ? input.ring[i & input.mask].load(std::memory_order_relaxed)
                                        : source->ring[i & (kStageRing - 1)];
    }
    Decimate(scratch_.data(), count, stage);
  }
}

// Half-band filter and halving: every other tap (but the centre) is zero and is skipped.
void MusicalSpectrum::Decimate(const float* in, std::int64_t count, Stage& stage) {
  const std::array<float, kTaps>& taps = Taps();
  for (std::int64_t n = 0; n + kTaps <= count; n += 2) {
    float sum = taps[kHalfTaps] * in[n + kHalfTaps];
    for (int j = kHalfTaps % 2 == 0 ? 1 : 0; j < kTaps; j += 2) sum += taps[j] * in[n + j];
    stage.ring[stage.produced & (kStageRing - 1)] = sum;
    ++stage.produced;
  }
}

float MusicalSpectrum::BandSample(const Band& band, std::int64_t index, const Input& input) const {
  if (index < 0) return 0.0f;
  if (band.depth == 0) return input.ring[index & input.mask].load(std::memory_order_relaxed);
  return (*stages_)[band.depth - 1].ring[index & (kStageRing - 1)];
}

void MusicalSpectrum::AnalyseBand(const Band& band, std::int64_t audibleEnd, const Input& input) {
  const std::int64_t available =
      band.depth == 0 ? input.written : (*stages_)[band.depth - 1].produced;
  // The newest sample heard; without enough frames ahead of it (an output with almost no
  // latency), the newest one made, at most 279 frames (6 ms) earlier in the bass.
  const std::int64_t newest = std::min(FloorDiv(audibleEnd - 1, 1 << band.depth), available - 1);
  if (newest - band.windowLength + 1 >= 0 && band.depth > 0) {
    const std::array<float, kStageRing>& ring = (*stages_)[band.depth - 1].ring;
    for (int age = 0; age < band.windowLength; ++age) {
      frame_[age] = ring[(newest - age) & (kStageRing - 1)] * band.window[age];
    }
  } else {
    for (int age = 0; age < band.windowLength; ++age) {
      frame_[age] = BandSample(band, newest - age, input) * band.window[age];
    }
  }
  std::fill(frame_.begin() + band.windowLength, frame_.end(), 0.0f);
  std::array<kiss_fft_cpx, kBins> bins;
  kiss_fftr(plan_.get(), frame_.data(), bins.data());
  for (int k = 0; k <= band.lastPeakBin + 1; ++k) {
    magnitude_[k] = band.scale * std::sqrt(bins[k].r * bins[k].r + bins[k].i * bins[k].i);
  }
}

namespace {

// Height and position (in bins, relative to k) of the peak around the local maximum at bin k.
// The window's spectrum is close to 1 / sqrt(1 + c * f^2), so 1 / magnitude^2 is close to a
// parabola: fitted through three bins it gives the true height of a sine between bins.
std::pair<float, double> RefinePeak(const float* m, int k) {
  if (m[k - 1] <= 0.0f || m[k + 1] <= 0.0f) return {m[k], 0.0};
  const double before = 1.0 / (static_cast<double>(m[k - 1]) * m[k - 1]);
  const double at = 1.0 / (static_cast<double>(m[k]) * m[k]);
  const double after = 1.0 / (static_cast<double>(m[k + 1]) * m[k + 1]);
  const double curvature = before - 2.0 * at + after;
  if (!(curvature > 0.0)) return {m[k], 0.0};
  const double offset = 0.5 * (before - after) / curvature;
  if (!(std::abs(offset) <= 0.5)) return {m[k], 0.0};
  const double lowest = at - 0.25 * (before - after) * offset;
  if (!(lowest > 0.0)) return {m[k], 0.0};
  const float height = static_cast<float>(1.0 / std::sqrt(lowest));
  return {std::clamp(height, m[k], 1.5f * m[k]), offset};
}

}  // namespace

// Where each column of a band reads its band's bins: its centre (fractional bin) and the bins
// within its span (none when it is narrower than a bin), and the bins the band looks for peaks in.
void MusicalSpectrum::PlaceColumns(Band& band) {
  const double binHz = band.rateHz / kFftSize;
  for (int c = band.firstColumn; c <= band.lastColumn; ++c) {
    Column& column = columns_[c];
    column.bin = static_cast<float>(std::min(ColumnHz(c) / binHz, kBins - 2.0));
    column.firstBin = static_cast<int>(std::ceil(ColumnHz(c - 0.5) / binHz));
    column.lastBin = std::min(kBins - 1, static_cast<int>(ColumnHz(c + 0.5) / binHz));
  }
  band.firstPeakBin = std::max(1, static_cast<int>(ColumnHz(band.firstColumn - 0.5) / binHz));
  band.lastPeakBin =
      std::min(kBins - 2, static_cast<int>(ColumnHz(band.lastColumn + 0.5) / binHz) + 1);
  for (int k = 1; k < kBins; ++k) band.columnAtBin[k] = static_cast<float>(ColumnOf(k * binHz));
}

// Each column shows the magnitude at its centre frequency (interpolated between bins), or the
// largest bin within its span when it spans several; a peak between bins raises the column its
// frequency falls in to the peak's true height.
void MusicalSpectrum::FillColumns(const Band& band) {
  for (int c = band.firstColumn; c <= band.lastColumn; ++c) {
    const Column& column = columns_[c];
    const int below = static_cast<int>(column.bin);
    const float t = column.bin - static_cast<float>(below);
    float value = (1.0f - t) * magnitude_[below] + t * magnitude_[below + 1];
    for (int k = column.firstBin; k <= column.lastBin; ++k) value = std::max(value, magnitude_[k]);
    spectrum_[c] = value;
  }
  const std::array<float, kBins>& at = band.columnAtBin;
  for (int k = band.firstPeakBin; k <= band.lastPeakBin; ++k) {
    if (!(magnitude_[k] > magnitude_[k - 1] && magnitude_[k] >= magnitude_[k + 1])) continue;
    const auto [height, offset] = RefinePeak(magnitude_.data(), k);
    // Within a bin the log law is as good as straight.
    const float step = offset >= 0.0 ? at[k + 1] - at[k] : at[k] - at[k - 1];
    const int c = static_cast<int>(std::lround(at[k] + static_cast<float>(offset) * step));
    if (c >= band.firstColumn && c <= band.lastColumn)
      spectrum_[c] = std::max(spectrum_[c], height);
  }
}

const SpectrumArray& MusicalSpectrum::Compute(const Input& input, std::int64_t audibleEnd) {
  if (!plan_) {
    spectrum_.fill(0.0f);
    return spectrum_;
  }
  TakeIn(input);
  for (const Band& band : *bands_) {
    AnalyseBand(band, audibleEnd, input);
    FillColumns(band);
  }
  return spectrum_;
}
