#include "engine/spectrum/musical_spectrum.h"

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr int kBins = MusicalSpectrum::kFftSize / 2 + 1;
constexpr int kCentre = MusicalSpectrum::kFftSize / 2;  // block index every window is centred on

// Each halving stage is a linear-phase half-band FIR (Kaiser, about 90 dB): flat to 0.175 of its
// input rate, stopped from 0.325. After a stage, 0 to 0.35 of its output rate is clean of
// aliases; a column is analysed at a rate only when its window's main lobe ends below
// kCleanFraction of it. Output sample k is centred on input sample 2k, so a band sample k stands
// for raw frame k * 2^depth with no delay; it needs kHalfTaps input samples ahead of it.
constexpr int kTaps = 39;  // 4k + 3: every other tap but the centre is zero
constexpr int kHalfTaps = (kTaps - 1) / 2;
constexpr double kFilterBeta = 8.96;
constexpr double kCleanFraction = 0.33;

// The analysis window: Kaiser, beta 10. Its main lobe reaches kLobeBins bins (of 1 / its length)
// from its centre; beyond it every side lobe is 74 dB down.
constexpr double kWindowBeta = 10.0;
constexpr double kLobeBins = 3.35;
// Frequency-domain kernel coefficients below this share of the kernel's peak are left out (the
// window's side lobes, which only add what lies beyond the main lobe).
constexpr double kKernelThreshold = 2e-4;

// Latency below which a window cannot be centred is judged over two spans of this many frames.
constexpr std::int64_t kLatencySpan = 8192;

double Sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// The modified Bessel function I0 by its power series, which converges fast for the arguments
// here (up to 10); std::cyl_bessel_i made building the kernels take a quarter of a second.
double BesselI0(double x) {
  const double quarterSquare = 0.25 * x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; term > 1e-17 * sum; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

double Kaiser(double r, double beta) {
  if (std::abs(r) >= 1.0) return 0.0;
  return BesselI0(beta * std::sqrt(1.0 - r * r)) / BesselI0(beta);
}

std::array<float, kTaps> HalfBandTaps() {
  std::array<double, kTaps> taps{};
  double sum = 0.0;
  for (int j = 0; j < kTaps; ++j) {
    const double r = static_cast<double>(j - kHalfTaps) / (kHalfTaps + 1);
    taps[j] = 0.5 * Sinc(0.5 * (j - kHalfTaps)) * Kaiser(r, kFilterBeta);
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

// Raw frames by which the newest sample of a band trails the newest raw frame: each stage needs
// kHalfTaps of its inputs ahead of an output.
std::int64_t FilterLagFrames(int depth) {
  return static_cast<std::int64_t>(kHalfTaps) * ((std::int64_t{1} << depth) - 1);
}

}  // namespace

// Output of one halving stage. UI thread only.
struct MusicalSpectrum::Stage {
  std::array<float, kStageRing> ring{};  // sample k at ring[k & (kStageRing - 1)]
  std::int64_t produced = 0;             // samples made so far (index of the next one)
};

// The columns analysed at one rate. Immutable after construction.
struct MusicalSpectrum::Band {
  int depth = 0;        // halving stages before the band (0: the raw frames)
  double rateHz = 0;    // sample rate of the band
  int firstColumn = 0;  // columns firstColumn..lastColumn; none when lastColumn < firstColumn
  int lastColumn = -1;  //
  int halfLongest = 0;  // half the longest window, in band samples (rounded up)
};

// A band's transform over bins -kBinMargin..kFftSize + kBinMargin - 1 (the real transform's
// bins 0..N/2 and their mirror images, conjugated), so that every kernel reads one run of bins.
struct MusicalSpectrum::Bins {
  std::array<kiss_fft_cpx, kFftSize + 2 * kBinMargin> at{};  // bin k at at[k + kBinMargin]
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
      bands_(std::make_unique<std::array<Band, kRates>>()),
      bins_(std::make_unique<Bins>()) {
  for (int d = 0; d < kRates; ++d) {
    (*bands_)[d].depth = d;
    (*bands_)[d].rateHz = static_cast<double>(rateHz) / (1 << d);
    (*bands_)[d].firstColumn = kSpectrumBins;
  }
  PlanColumns(rateHz);
}

MusicalSpectrum::~MusicalSpectrum() = default;

// Each column goes to the lowest rate whose clean range holds its window's main lobe (and whose
// transform holds the window), and gets its kernel there.
void MusicalSpectrum::PlanColumns(int rateHz) {
  for (int c = 0; c < kSpectrumBins; ++c) {
    const double hz = ColumnHz(c);
    const double seconds = std::min(kCycles / hz, kLongestSeconds);
    const double lobeTopHz = hz + kLobeBins / seconds;
    int depth = kRates - 1;
    while (depth > 0 && (lobeTopHz > kCleanFraction * rateHz / (1 << depth) ||
                         seconds * rateHz / (1 << depth) > kFftSize - 2)) {
      --depth;
    }
    Band& band = (*bands_)[depth];
    band.firstColumn = std::min(band.firstColumn, c);
    band.lastColumn = std::max(band.lastColumn, c);
    band.halfLongest =
        std::max(band.halfLongest, static_cast<int>(std::ceil(0.5 * seconds * band.rateHz)));
    kernels_[c].band = depth;
    MakeKernel(c, hz, seconds);
  }
}

// The column's kernel: the transform of its window times its complex tone, centred on block index
// kCentre, conjugated and scaled so that the sum of bins times coefficients of a full-scale sine
// at the column's frequency has magnitude 1. Only the main lobe's bins are kept.
void MusicalSpectrum::MakeKernel(int column, double hz, double seconds) {
  const Band& band = (*bands_)[kernels_[column].band];
  const double halfLength = 0.5 * seconds * band.rateHz;  // in band samples
  std::vector<kiss_fft_cpx> tone(kFftSize);
  std::vector<kiss_fft_cpx> spectrum(kFftSize);
  double windowSum = 0.0;
  for (int n = 0; n < kFftSize; ++n) {
    const double t = n - kCentre;
    const double w = Kaiser(t / halfLength, kWindowBeta);
    const std::complex<double> value = std::polar(w, 2.0 * std::numbers::pi * hz * t / band.rateHz);
    tone[n] = {static_cast<float>(value.real()), static_cast<float>(value.imag())};
    windowSum += w;
  }
  kiss_fft_cfg plan = kiss_fft_alloc(kFftSize, 0, nullptr, nullptr);
  kiss_fft(plan, tone.data(), spectrum.data());
  kiss_fft_free(plan);

  const auto magnitude = [&](int k) {
    const kiss_fft_cpx& v = spectrum[k & (kFftSize - 1)];
    return std::hypot(v.r, v.i);
  };
  const int peak = static_cast<int>(std::lround(hz * kFftSize / band.rateHz));
  const double floor = kKernelThreshold * magnitude(peak);
  int first = peak;
  int last = peak;
  while (first > -kBinMargin && magnitude(first - 1) >= floor) --first;
  while (last < kFftSize + kBinMargin - 1 && magnitude(last + 1) >= floor) ++last;

  Kernel& kernel = kernels_[column];
  kernel.firstBin = first;
  kernel.count = last - first + 1;
  kernel.offset = static_cast<int>(coefficients_.size());
  // Parseval: sum(x * conj(k)) = sum(X * conj(K)) / N; a sine of amplitude A gives A * sum(w) / 2.
  const double scale = 2.0 / (windowSum * kFftSize);
  for (int k = first; k <= last; ++k) {
    const kiss_fft_cpx& v = spectrum[k & (kFftSize - 1)];
    coefficients_.push_back({static_cast<float>(scale * v.r), static_cast<float>(-scale * v.i)});
  }
}

// Forget the decimated history and go on from the newest frames (the stages fell further behind
// than the input ring reaches: the first call after a long pause).
void MusicalSpectrum::Restart(std::int64_t written) {
  const std::int64_t start = std::max<std::int64_t>(0, written - kStageRing);
  for (int s = 0; s < kStages; ++s) {
    Stage& stage = (*stages_)[s];
    stage.ring.fill(0.0f);
    stage.produced = start >> (s + 1);
  }
  spanLeast_ = previousLeast_ = -1;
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
    for (int j = 0; j < kTaps; j += 2) sum += taps[j] * in[n + j];
    stage.ring[stage.produced & (kStageRing - 1)] = sum;
    ++stage.produced;
  }
}

// The least latency of the last one to two spans: the part of the mixed-but-not-heard audio that
// can be counted on from one spectrum to the next.
std::int64_t MusicalSpectrum::Lookahead(std::int64_t latency, std::int64_t written) {
  if (spanLeast_ < 0 || written - spanStart_ >= kLatencySpan) {
    previousLeast_ = spanLeast_ < 0 ? latency : spanLeast_;
    spanLeast_ = latency;
    spanStart_ = written;
  }
  spanLeast_ = std::min(spanLeast_, latency);
  return std::max<std::int64_t>(0, std::min(spanLeast_, previousLeast_));
}

float MusicalSpectrum::BandSample(const Band& band, std::int64_t index, const Input& input) const {
  if (index < 0) return 0.0f;
  if (band.depth == 0) return input.ring[index & input.mask].load(std::memory_order_relaxed);
  return (*stages_)[band.depth - 1].ring[index & (kStageRing - 1)];
}

// Centres the band's windows on the moment heard, or as near as the lookahead and the band's
// filters allow, transforms the block around it and applies each column's kernel.
void MusicalSpectrum::AnalyseBand(const Band& band, std::int64_t audibleEnd, std::int64_t lookahead,
                                  const Input& input) {
  const std::int64_t step = std::int64_t{1} << band.depth;
  const std::int64_t available =
      band.depth == 0 ? input.written : (*stages_)[band.depth - 1].produced;
  const std::int64_t late =
      std::max<std::int64_t>(0, band.halfLongest * step + FilterLagFrames(band.depth) - lookahead);
  const std::int64_t centre =
      std::min(FloorDiv(audibleEnd - late, step), available - 1 - band.halfLongest);
  const std::int64_t first = centre - kCentre;
  for (int n = 0; n < kFftSize; ++n) {
    const std::int64_t index = first + n;
    frame_[n] = index < available ? BandSample(band, index, input) : 0.0f;
  }
  // The real transform gives bins 0..N/2; the kernels of the lowest and highest columns reach
  // past them, into the other half, which mirrors this one (conjugated).
  kiss_fft_cpx* bins = bins_->at.data() + kBinMargin;
  kiss_fftr(plan_.get(), frame_.data(), bins);
  for (int k = 1; k < kFftSize / 2; ++k) bins[kFftSize - k] = {bins[k].r, -bins[k].i};
  for (int k = 1; k <= kBinMargin; ++k) {
    bins[-k] = bins[kFftSize - k];
    bins[kFftSize - 1 + k] = bins[k - 1];
  }

  for (int c = band.firstColumn; c <= band.lastColumn; ++c) {
    const Kernel& kernel = kernels_[c];
    const Coefficient* coefficient = coefficients_.data() + kernel.offset;
    const kiss_fft_cpx* x = bins + kernel.firstBin;
    float re = 0.0f;
    float im = 0.0f;
    for (int j = 0; j < kernel.count; ++j) {
      re += x[j].r * coefficient[j].re - x[j].i * coefficient[j].im;
      im += x[j].r * coefficient[j].im + x[j].i * coefficient[j].re;
    }
    spectrum_[c] = std::sqrt(re * re + im * im);
  }
}

const SpectrumArray& MusicalSpectrum::Compute(const Input& input, std::int64_t audibleEnd) {
  if (!plan_) {
    spectrum_.fill(0.0f);
    return spectrum_;
  }
  TakeIn(input);
  const std::int64_t lookahead = Lookahead(input.written - audibleEnd, input.written);
  for (const Band& band : *bands_) {
    if (band.lastColumn >= band.firstColumn) AnalyseBand(band, audibleEnd, lookahead, input);
  }
  return spectrum_;
}
