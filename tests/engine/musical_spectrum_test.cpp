// The musical axis: where a tone's peak lands, how two close notes stay apart, how fast a note
// shows, and that it shows what is heard. Tones are pushed into the analyzer the way the mixer
// pushes, one 60 Hz video frame of sound (735 frames) between two spectra as the view takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/spectrum/spectrum_analyzer.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kVideoFrame = 735;

struct Tone {
  double hz;
  double amplitude;
  std::int64_t from = 0;  // first frame that sounds
};

// Pushes a sum of sines, the same on both sides, frame by frame from frame 0 on.
class ToneFeed {
 public:
  explicit ToneFeed(std::vector<Tone> tones) : tones_(std::move(tones)) {}

  void Push(SpectrumAnalyzer& analyzer, int frames) {
    std::vector<float> block(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      const std::int64_t n = pushed_ + i;
      double sample = 0.0;
      for (const Tone& tone : tones_) {
        if (n < tone.from) continue;
        sample += tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.hz * n / kRate);
      }
      block[2 * i] = block[2 * i + 1] = static_cast<float>(sample);
    }
    analyzer.Push(block.data(), static_cast<std::size_t>(frames));
    pushed_ += frames;
  }
  std::int64_t pushed() const { return pushed_; }

 private:
  std::vector<Tone> tones_;
  std::int64_t pushed_ = 0;
};

int ColumnOf(double hz) {
  return static_cast<int>(std::lround(MusicalSpectrum::ColumnOf(hz)));
}

int PeakColumn(const SpectrumArray& s) {
  return static_cast<int>(std::max_element(s.begin(), s.end()) - s.begin());
}

// Plays `seconds` of the feed into the analyzer, taking a spectrum after every video frame.
SpectrumArray Play(SpectrumAnalyzer& analyzer, ToneFeed& feed, double seconds,
                   std::int64_t latency = 0) {
  SpectrumArray last{};
  for (int f = 0; f < static_cast<int>(seconds * kRate / kVideoFrame); ++f) {
    feed.Push(analyzer, kVideoFrame);
    last = analyzer.ComputeMusical(latency);
  }
  return last;
}

TEST(MusicalAxis, ColumnsRunLogarithmicallyFrom20HzTo20kHz) {
  EXPECT_NEAR(MusicalSpectrum::ColumnHz(0), 20.0, 1e-9);
  EXPECT_NEAR(MusicalSpectrum::ColumnHz(kSpectrumBins - 1), 20000.0, 1e-6);
  // An octave is 511 / log2(1000) = 51.3 columns wherever it lies.
  EXPECT_NEAR(MusicalSpectrum::ColumnOf(880) - MusicalSpectrum::ColumnOf(440), 51.28, 0.01);
  EXPECT_NEAR(MusicalSpectrum::ColumnOf(MusicalSpectrum::ColumnHz(300.25)), 300.25, 1e-9);
}

// The output's latency as a callback device gives it: its 2048-frame buffer (46 ms) at the least.
constexpr std::int64_t kDeviceLatency = 2048;
constexpr double kColumnsPerOctave = (kSpectrumBins - 1) / 9.965784284662087;  // log2(1000)
constexpr double kColumnsPerSemitone = kColumnsPerOctave / 12.0;

double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

// The loudest column more than `distance` columns from `centre`, and its level.
std::pair<int, float> LoudestBeyond(const SpectrumArray& s, double centre, double distance) {
  std::pair<int, float> loudest{-1, 0.0f};
  for (int c = 0; c < kSpectrumBins; ++c) {
    if (std::abs(c - centre) > distance && s[c] > loudest.second) loudest = {c, s[c]};
  }
  return loudest;
}

class MusicalTone : public ::testing::TestWithParam<double> {};

// A full-scale sine reads 1.0 (within 0.3 dB) in the column its frequency gives, as on the linear
// axis, and stays there: more than an octave away every column is 60 dB down, and from 220 Hz up
// also more than three semitones away. Judged on every spectrum of a third of a second.
TEST_P(MusicalTone, FullScaleSinePeaksAtOneInItsColumnAndNowhereElse) {
  const double hz = GetParam();
  const double column = MusicalSpectrum::ColumnOf(hz);
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({{hz, 1.0}});
  Play(analyzer, feed, 1.0, kDeviceLatency);
  for (int f = 0; f < 20; ++f) {
    feed.Push(analyzer, kVideoFrame);
    const SpectrumArray& s = analyzer.ComputeMusical(kDeviceLatency);
    const int peak = PeakColumn(s);
    ASSERT_NEAR(peak, column, 1) << hz << " Hz";
    ASSERT_NEAR(s[peak], 1.0f, 0.035f) << hz << " Hz";
    const auto [farColumn, far] = LoudestBeyond(s, column, kColumnsPerOctave);
    ASSERT_LE(Db(far / s[peak]), -60.0) << hz << " Hz, column " << farColumn;
    if (hz < 220.0) continue;
    const auto [nearColumn, near] = LoudestBeyond(s, column, 3.0 * kColumnsPerSemitone);
    ASSERT_LE(Db(near / s[peak]), -60.0) << hz << " Hz, column " << nearColumn;
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, MusicalTone,
                         ::testing::Values(55.0, 110.0, 220.0, 440.0, 1000.0, 4000.0, 10000.0));

// A C major chord with the bass two octaves down (C2 C4 E4 G4 C5, a minor third the closest):
// on every single spectrum each note is a peak of its own, and between two neighbouring notes the
// columns fall at least 20 dB below the weaker one, whatever the notes' phases at that moment.
TEST(MusicalChord, EveryNoteIsAPeakWithTwentyDecibelsDownBetweenNeighbours) {
  const std::vector<double> notes{65.406, 261.626, 329.628, 391.995, 523.251};
  std::vector<Tone> tones;
  for (double hz : notes) tones.push_back({hz, 0.2});
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed(tones);
  Play(analyzer, feed, 1.0, kDeviceLatency);
  for (int f = 0; f < 60; ++f) {
    feed.Push(analyzer, kVideoFrame);
    const SpectrumArray& s = analyzer.ComputeMusical(kDeviceLatency);
    std::vector<int> peaks;
    for (double hz : notes) {
      const int c = ColumnOf(hz);
      const int peak =
          static_cast<int>(std::max_element(s.begin() + c - 1, s.begin() + c + 2) - s.begin());
      ASSERT_GT(s[peak], s[peak - 1]) << hz << " Hz, spectrum " << f;
      ASSERT_GT(s[peak], s[peak + 1]) << hz << " Hz, spectrum " << f;
      peaks.push_back(peak);
    }
    for (std::size_t n = 0; n + 1 < peaks.size(); ++n) {
      const float dip = *std::min_element(s.begin() + peaks[n], s.begin() + peaks[n + 1]);
      const float weaker = std::min(s[peaks[n]], s[peaks[n + 1]]);
      ASSERT_LE(Db(dip / weaker), -20.0)
          << notes[n] << " and " << notes[n + 1] << " Hz, spectrum " << f;
    }
  }
}

struct BurstCase {
  double hz;
  // Half its level within this time of being heard: 30 ms from 1 kHz up and 100 ms at 100 Hz at
  // the most; with the device's latency the treble's windows are centred on the moment heard
  // (3 ms), the bass's 150 ms reach 46 ms into the future and are late by the rest.
  double withinMs;
  // Frames mixed but not heard yet: the device's buffer; with none (an output without latency)
  // the windows end at the moment heard and show a note half a window late.
  std::int64_t latency;
};

void PrintTo(const BurstCase& c, std::ostream* out) {
  *out << c.hz << " Hz, latency " << c.latency << " frames";
}

class MusicalBurst : public ::testing::TestWithParam<BurstCase> {};

// From the moment a note becomes audible, its column reaches half its steady level quickly. Not
// before it is heard, though: a window centred on the moment heard reaches half a note's level as
// the note starts.
TEST_P(MusicalBurst, ANoteReachesHalfItsLevelAsItIsHeard) {
  const BurstCase c = GetParam();
  constexpr std::int64_t kOnset = kRate;  // a second of silence first
  constexpr int kStep = 44;               // spectra taken every millisecond
  const int column = ColumnOf(c.hz);

  SpectrumAnalyzer steadyAnalyzer(kRate);
  ToneFeed steadyFeed({{c.hz, 0.5}});
  const float steady = Play(steadyAnalyzer, steadyFeed, 1.5, c.latency)[column];
  ASSERT_GT(steady, 0.45f);

  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({{c.hz, 0.5, kOnset}});
  double reachedMs = -1000.0;
  while (feed.pushed() < 2 * kRate) {
    feed.Push(analyzer, kStep);
    const float level = analyzer.ComputeMusical(c.latency)[column];
    if (level >= 0.5f * steady) {
      reachedMs = 1000.0 * static_cast<double>(feed.pushed() - c.latency - kOnset) / kRate;
      break;
    }
  }
  EXPECT_GE(reachedMs, -1.5) << c.hz << " Hz";
  EXPECT_LE(reachedMs, c.withinMs) << c.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Notes, MusicalBurst,
                         ::testing::Values(BurstCase{100, 60, kDeviceLatency},
                                           BurstCase{1000, 3, kDeviceLatency},
                                           BurstCase{4000, 3, kDeviceLatency},
                                           BurstCase{10000, 3, kDeviceLatency},
                                           BurstCase{1000, 30, 0}, BurstCase{12000, 30, 0}));

TEST(MusicalSpectrum, SilenceReadsZeroEverywhere) {
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({});
  const SpectrumArray s = Play(analyzer, feed, 0.5);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float m) { return m == 0.0f; }));
}

// The first spectrum after a pause longer than the input ring (no spectra taken while the view was
// disabled or on the linear axis) picks up the current sound, not the sound before the pause.
TEST(MusicalSpectrum, AfterALongPauseShowsTheSoundOfNow) {
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed before({{3000, 0.5}});
  Play(analyzer, before, 0.5);
  ToneFeed now({{440, 0.5, 0}});
  now.Push(analyzer, 2 * kRate);
  const SpectrumArray& s = analyzer.ComputeMusical(0);
  EXPECT_NEAR(PeakColumn(s), ColumnOf(440), 1);
  EXPECT_LT(s[ColumnOf(3000)], 0.01f);
}

// Through the engine: the mixed output, the unit switch and the output's latency, as for the
// linear spectrum.
TEST(MusicalEngine, ShowsWhatPlaysAndNothingWhileTheUnitIsOff) {
  PulledEngine pe;
  fixtures::TempDir dir;
  fixtures::SineSpec spec{440, 44100, 2, fixtures::SampleFormat::Float, 1.0, 1.0};
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "sine.wav", spec));
  const StreamHandle stream = pe->OpenStream((dir / "sine.wav").string(), SE_2D, 0);
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);
  for (int f = 0; f < 30; ++f) {
    pe.Render(kVideoFrame);
    pe->GetMusicalSpectrum();
  }
  const SpectrumArray& on = pe->GetMusicalSpectrum();
  EXPECT_NEAR(PeakColumn(on), ColumnOf(440), 1);
  EXPECT_NEAR(on[PeakColumn(on)], 1.0f, 0.05f);
  ASSERT_TRUE(pe->SetUnitActive(pe->GetAnalyzerUnit(), false));
  const SpectrumArray& off = pe->GetMusicalSpectrum();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](float m) { return m == 0.0f; }));
}

}  // namespace
