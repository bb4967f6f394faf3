/*
 * Converts between history columns, frequencies, notes and screen positions, and lays out the
 * ticks and labels of the frequency axis. A frequency becomes a column, the column a point on the
 * scene's floor, and the matrix takes that point to the screen. The layout builds candidate
 * frequencies by rank, places them this way, then thins the labels until they fit and adds finer
 * ticks only while neighbours stay far enough apart. Both directions of the column mapping must
 * change together, or ticks and readouts would disagree with the picture. Nothing is kept between
 * calls.
 */
#include "view/frequency_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace frequency_scale {
namespace {

// The index of the last column, not the column count: the musical axis divides by it so that
// column 0 falls on the lowest frequency and this one exactly on the highest.
constexpr int kLastColumn = kHistoryBins - 1;
constexpr int kSemitonesPerOctave = 12;
constexpr int kMidiA4 = 69;
constexpr int kMidiC1 = 24;
constexpr int kMidiC10 = 132;
constexpr double kCentsPerSemitone = 100.0;

// The natural logarithm of the axis's frequency ratio; ColumnHz, ColumnOf and ResolutionHz share
// it, which keeps them consistent.
double MusicalSpan() {
  return std::log(kMusicalHighestHz / kMusicalLowestHz);
}

bool IsNatural(int midi) {
  const int pitch = ((midi % kSemitonesPerOctave) + kSemitonesPerOctave) % kSemitonesPerOctave;
  return pitch != 1 && pitch != 3 && pitch != 6 && pitch != 8 && pitch != 10;
}

struct TCandidate {
  double Hz;
  int Rank;  // 0: labelled (when the labels fit), 1, 2: ticks of decreasing importance
  std::string Label;
};

// A candidate placed on the screen; false when its column lies off the edge or behind the eye.
bool Place(const waterfall_scene::TMatrix& mvp, int width, int height, TFrequencyAxis axis,
           double hz, TScreenPoint& at) {
  const double column = ColumnOf(axis, hz);
  // Written as a negated range test so that a NaN column is rejected too, as is the minus infinity
  // that the logarithm gives for 0 Hz.
  if (!(column >= 0.0 && column <= kLastColumn)) return false;
  at = ColumnFoot(mvp, width, height, column);
  return at.Valid;
}

// Whether labels at these places, each centred under its tick, stay `gap` apart and inside the
// view.
bool LabelsFit(const std::vector<TTick>& labelled, const TLabelWidth& labelWidth, double gap) {
  // Starts at minus infinity so the first label always passes. The ticks must come sorted by X.
  // With labels 30 wide at 100 and 140 and a gap of 8, the second begins at 125, past 115 + 8, and
  // fits.
  double right = -std::numeric_limits<double>::infinity();
  for (const TTick& tick : labelled) {
    const double half = labelWidth(tick.Label) / 2.0;
    if (tick.X - half < right + gap) return false;
    right = tick.X + half;
  }
  return true;
}

// The least distance on the screen between neighbouring candidates of one rank.
double LeastSpacing(const std::vector<TTick>& ticks) {
  // Fewer than two ticks leave this infinite, which passes any minimum gap. The distance takes in
  // Y as well, since the axis may run slanted across the screen.
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    least = std::min(least, std::hypot(ticks[i].X - ticks[i - 1].X, ticks[i].Y - ticks[i - 1].Y));
  }
  return least;
}

std::vector<TTick> PlaceAll(const waterfall_scene::TMatrix& mvp, int width, int height,
                            TFrequencyAxis axis, const std::vector<TCandidate>& candidates,
                            bool major) {
  std::vector<TTick> ticks;
  for (const TCandidate& c : candidates) {
    TScreenPoint at;
    if (!Place(mvp, width, height, axis, c.Hz, at)) continue;
    ticks.push_back({c.Hz, at.X, at.Y, major, major ? c.Label : std::string()});
  }
  // The spacing and label checks compare neighbours only, so they rely on this order.
  std::sort(ticks.begin(), ticks.end(), [](const TTick& a, const TTick& b) { return a.X < b.X; });
  return ticks;
}

// Labels in the view only: one that would stick out over an edge is left a plain tick.
void DropLabelsOutside(std::vector<TTick>& labelled, int width, const TLabelWidth& labelWidth) {
  for (TTick& tick : labelled) {
    const double half = labelWidth(tick.Label) / 2.0;
    // Only the text goes: a label 24 wide at X = 10 would start at -2, so it is cleared while its
    // tick stays.
    if (tick.X - half < 0.0 || tick.X + half > width) tick.Label.clear();
  }
}

std::string KiloLabel(double hz) {
  char text[16];
  std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
  return hz == 0.0 ? std::string("0") : std::string(text);
}

// Labels every `step` Hz (of `labelSteps`, the first that fits), ticks every half of it.
std::vector<TTick> LinearScale(const waterfall_scene::TMatrix& mvp, int width, int height,
                               const TLabelWidth& labelWidth, double gap, double minTickGap) {
  constexpr std::array<double, 4> kLabelSteps{1000.0, 2000.0, 5000.0, 10000.0};
  // Each tick step divides its label step, so the loop lands on every labelled frequency; labels
  // every 5000 Hz get ticks every 1000.
  constexpr std::array<double, 4> kTickSteps{500.0, 1000.0, 1000.0, 5000.0};
  const double top = ColumnHz(faLinear, kLastColumn);
  for (std::size_t s = 0; s < kLabelSteps.size(); ++s) {
    std::vector<TCandidate> labels, ticks;
    for (double hz = 0.0; hz <= top; hz += kTickSteps[s]) {
      // The exact comparison is sound because the steps and their sums are whole numbers that a
      // double holds exactly.
      const bool labelled = std::fmod(hz, kLabelSteps[s]) == 0.0;
      (labelled ? labels : ticks).push_back({hz, labelled ? 0 : 1, KiloLabel(hz)});
    }
    std::vector<TTick> majors = PlaceAll(mvp, width, height, faLinear, labels, true);
    DropLabelsOutside(majors, width, labelWidth);
    // Labels already cleared at the edges must not count as collisions, so only the remaining ones
    // are tested.
    std::vector<TTick> shown;
    std::copy_if(majors.begin(), majors.end(), std::back_inserter(shown),
                 [](const TTick& t) { return !t.Label.empty(); });
    // The coarsest step is accepted even when its labels do not fit, so the axis still gets its
    // major ticks.
    if (!LabelsFit(shown, labelWidth, gap) && s + 1 < kLabelSteps.size()) continue;
    std::vector<TTick> minors = PlaceAll(mvp, width, height, faLinear, ticks, false);
    std::vector<TTick> all = majors;
    std::vector<TTick> merged = all;
    merged.insert(merged.end(), minors.begin(), minors.end());
    std::sort(merged.begin(), merged.end(),
              [](const TTick& a, const TTick& b) { return a.X < b.X; });
    // The minor ticks are taken all together or not at all; one pair too close leaves just the
    // majors.
    if (LeastSpacing(merged) >= minTickGap) all = merged;
    return all;
  }
  return {};
}

// The C of each octave labelled (every octave, or every second or third where the labels would
// meet), the other naturals and then the sharps as ticks where neighbouring ticks stay apart.
std::vector<TTick> MusicalScale(const waterfall_scene::TMatrix& mvp, int width, int height,
                                const TLabelWidth& labelWidth, double gap, double minTickGap) {
  std::vector<TCandidate> cs, naturals, sharps;
  for (int midi = 0; midi <= kMidiC10 + kSemitonesPerOctave; ++midi) {
    const bool isC = midi % kSemitonesPerOctave == 0;
    if (isC && midi >= kMidiC1 && midi <= kMidiC10) {
      cs.push_back({NoteHz(midi), 0, NoteName(midi)});
    } else if (!isC) {
      (IsNatural(midi) ? naturals : sharps).push_back({NoteHz(midi), IsNatural(midi) ? 1 : 2, ""});
    }
  }
  std::vector<TTick> majors = PlaceAll(mvp, width, height, faMusical, cs, true);
  DropLabelsOutside(majors, width, labelWidth);
  for (int every = 1; every <= 3; ++every) {
    std::vector<TTick> labelled;
    std::vector<TTick> trial = majors;
    for (std::size_t i = 0; i < trial.size(); ++i) {
      // Counts from the leftmost C in view, not from C1: with every = 2 the first, third and fifth
      // keep their names. The others stay as plain ticks.
      if (i % every != 0) trial[i].Label.clear();
      if (!trial[i].Label.empty()) labelled.push_back(trial[i]);
    }
    // Every third octave is the last resort and is used whether or not it fits.
    if (!LabelsFit(labelled, labelWidth, gap) && every < 3) continue;
    majors = trial;
    break;
  }
  std::vector<TTick> all = majors;
  for (const std::vector<TCandidate>* rank : {&naturals, &sharps}) {
    std::vector<TTick> merged = all;
    const std::vector<TTick> more = PlaceAll(mvp, width, height, faMusical, *rank, false);
    merged.insert(merged.end(), more.begin(), more.end());
    std::sort(merged.begin(), merged.end(),
              [](const TTick& a, const TTick& b) { return a.X < b.X; });
    // Stopping here also skips the sharps when the naturals are already too dense, so sharps never
    // appear without the naturals.
    if (LeastSpacing(merged) < minTickGap) break;
    all = merged;
  }
  return all;
}

}  // namespace

double ColumnHz(TFrequencyAxis axis, double column) {
  if (axis == faLinear) return column * kLinearColumnHz;
  return kMusicalLowestHz * std::exp(column / kLastColumn * MusicalSpan());
}

double ColumnOf(TFrequencyAxis axis, double hz) {
  if (axis == faLinear) return hz / kLinearColumnHz;
  return std::log(hz / kMusicalLowestHz) / MusicalSpan() * kLastColumn;
}

double ResolutionHz(TFrequencyAxis axis, double hz) {
  if (axis == faLinear) return kLinearColumnHz;
  // Neighbouring columns differ by a constant ratio, so the step to the next column grows in
  // proportion to the frequency.
  return hz * (std::exp(MusicalSpan() / kLastColumn) - 1.0);
}

TNote NearestNote(double hz) {
  // Semitones above or below concert A, shifted to MIDI numbers. At 1.5 times concert A this is
  // about 76.02: note 76, 2 cents sharp, which FormatNote writes as "E5 +2 ct".
  const double semitones = kSemitonesPerOctave * std::log2(hz / kConcertA) + kMidiA4;
  const double nearest = std::round(semitones);
  return {static_cast<int>(nearest), (semitones - nearest) * kCentsPerSemitone};
}

std::string NoteName(int midi) {
  static constexpr std::array<const char*, kSemitonesPerOctave> kNames{
      "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // The second modulo brings negative remainders into 0 to 11. Subtracting the pitch then makes
  // the octave division exact below zero too: -1 gives pitch 11 and octave -2.
  const int pitch = ((midi % kSemitonesPerOctave) + kSemitonesPerOctave) % kSemitonesPerOctave;
  const int octave = (midi - pitch) / kSemitonesPerOctave - 1;
  return std::string(kNames[pitch]) + std::to_string(octave);
}

double NoteHz(int midi) {
  return kConcertA * std::exp2(static_cast<double>(midi - kMidiA4) / kSemitonesPerOctave);
}

std::string FormatNote(const TNote& n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %+d ct", NoteName(n.Midi).c_str(),
                static_cast<int>(std::lround(n.Cents)));
  return text;
}

std::string FormatHz(double hz, double resolutionHz) {
  // The largest power of ten not above the resolution, and at least 1 Hz, so no digits finer than
  // a column are shown. With a resolution of 25 Hz the step is 10, and 1234 Hz becomes "1.23 kHz".
  const double step = std::pow(10.0, std::floor(std::log10(std::max(resolutionHz, 1.0))));
  const double rounded = std::round(hz / step) * step;
  char text[32];
  // Tests the rounded value, so 996 Hz at a step of 10 reads "1.00 kHz" rather than "1000 Hz".
  if (rounded < 1000.0) {
    std::snprintf(text, sizeof text, "%.0f Hz", rounded);
  } else {
    const int decimals = std::clamp(3 - static_cast<int>(std::lround(std::log10(step))), 0, 3);
    std::snprintf(text, sizeof text, "%.*f kHz", decimals, rounded / 1000.0);
  }
  return text;
}

TScreenPoint Project(const waterfall_scene::TMatrix& m, int width, int height, double x, double y,
                     double z) {
  // The matrix is column-major. Depth is not computed, as only the screen position is needed.
  const double cx = m[0] * x + m[4] * y + m[8] * z + m[12];
  const double cy = m[1] * x + m[5] * y + m[9] * z + m[13];
  const double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
  // A point at or behind the eye has no place on the screen, and dividing by its w would mirror it
  // into view.
  if (!(cw > 0.0)) return {};
  // Y is flipped because clip space points up and screen rows count down: cy / cw = 1 lands on 0.
  return {(cx / cw + 1.0) / 2.0 * width, (1.0 - cy / cw) / 2.0 * std::max(height, 1), true};
}

TScreenPoint ColumnFoot(const waterfall_scene::TMatrix& mvp, int width, int height, double column,
                        int row) {
  return Project(mvp, width, height, column * kBinSpacing, 0.0, waterfall_scene::RowDepth(row));
}

// The inverse of the projection for a known row and height: with y and z fixed, ndc = cx / cw is
// linear in the scene's x and is solved directly. The result is fractional and not clamped, so it
// can lie outside the columns; callers must also expect NaN.
double ColumnAtX(const waterfall_scene::TMatrix& m, int width, int height, double x, int row,
                 double sceneHeight) {
  (void)height;
  if (width <= 0) return std::numeric_limits<double>::quiet_NaN();
  const double y = sceneHeight;
  const double z = waterfall_scene::RowDepth(row);
  const double ndc = 2.0 * x / width - 1.0;
  const double denominator = ndc * m[3] - m[0];
  // Near zero, moving along the row does not change the screen X, so no single column answers.
  if (std::abs(denominator) < 1e-12) return std::numeric_limits<double>::quiet_NaN();
  const double sceneX =
      (m[4] * y + m[8] * z + m[12] - ndc * (m[7] * y + m[11] * z + m[15])) / denominator;
  return sceneX / kBinSpacing;
}

std::vector<TTick> LayOutScale(const waterfall_scene::TMatrix& mvp, int width, int height,
                               TFrequencyAxis axis, const TLabelWidth& labelWidth, double gap,
                               double minTickGap) {
  // A view without area gets no ticks, which also keeps the layout from running on a degenerate
  // size.
  if (width <= 0 || height <= 0) return {};
  return axis == faLinear ? LinearScale(mvp, width, height, labelWidth, gap, minTickGap)
                          : MusicalScale(mvp, width, height, labelWidth, gap, minTickGap);
}

}  // namespace frequency_scale
