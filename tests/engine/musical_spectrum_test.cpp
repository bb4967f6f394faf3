// The musical axis: where a tone's peak lands, how two close notes stay apart, how fast a note
// shows, and that it shows what is heard. Tones are pushed into the analyzer the way the mixer
// pushes, one 60 Hz video frame of sound (735 frames) between two spectra as the view takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/spectrum/spectrum_analyzer.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kVideoFrame = 735;
constexpr double kSemitone = 1.0594630943592953;  // 2^(1/12)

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

class MusicalTone : public ::testing::TestWithParam<double> {};

// A full-scale sine reads 1.0 in the column its frequency gives, as on the linear axis.
TEST_P(MusicalTone, FullScaleSinePeaksAtOneInItsColumn) {
  const double hz = GetParam();
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({{hz, 1.0}});
  const SpectrumArray s = Play(analyzer, feed, 1.5);
  EXPECT_NEAR(PeakColumn(s), ColumnOf(hz), 1) << hz << " Hz";
  EXPECT_NEAR(s[PeakColumn(s)], 1.0f, 0.05f) << hz << " Hz";
  // Two octaves from the tone the columns are dark (below -34 dB; the bass's skirts are the
  // widest).
  const int far = ColumnOf(hz) + (hz < 4000 ? 103 : -103);
  EXPECT_LT(s[far], 0.02f) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Tones, MusicalTone,
                         ::testing::Values(40.0, 55.0, 110.0, 220.0, 440.0, 1000.0, 4000.0, 10000.0,
                                           16000.0));

class MusicalSemitone : public ::testing::TestWithParam<double> {};

// Two notes a semitone apart: two peaks, and between them a dip of 6 dB or more. The dip beats
// with the notes' phase difference (a cycle of about 150 ms at 110 Hz), so it is judged on the
// average of the spectra over a second, as the eye sees the rows go by.
TEST_P(MusicalSemitone, TwoNotesASemitoneApartShowTwoPeaksWithADipBetween) {
  const double low = GetParam();
  const double high = low * kSemitone;
  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({{low, 0.4}, {high, 0.4}});
  Play(analyzer, feed, 0.8);
  std::vector<double> mean(kSpectrumBins, 0.0);
  constexpr int kSpectra = 60;
  for (int f = 0; f < kSpectra; ++f) {
    feed.Push(analyzer, kVideoFrame);
    const SpectrumArray& s = analyzer.ComputeMusical(0);
    for (int c = 0; c < kSpectrumBins; ++c) mean[c] += s[c] / kSpectra;
  }
  const auto peakNear = [&](int column) {
    return static_cast<int>(std::max_element(mean.begin() + column - 1, mean.begin() + column + 2) -
                            mean.begin());
  };
  const int lowPeak = peakNear(ColumnOf(low));
  const int highPeak = peakNear(ColumnOf(high));
  ASSERT_LT(lowPeak + 1, highPeak) << low << " Hz";
  const double dip = *std::min_element(mean.begin() + lowPeak + 1, mean.begin() + highPeak);
  const double weaker = std::min(mean[lowPeak], mean[highPeak]);
  EXPECT_GT(weaker, 0.3) << low << " Hz";
  EXPECT_LE(20.0 * std::log10(dip / weaker), -6.0) << low << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Notes, MusicalSemitone,
                         ::testing::Values(110.0, 220.0, 440.0, 1000.0, 4000.0, 10000.0));

struct BurstCase {
  double hz;
  double withinMs;  // half its level within this time of being heard
  // Frames mixed but not heard yet. The sound card's output holds at least its 2048-frame buffer;
  // with none, the bass has no frames ahead of the one heard for its decimation filters and shows
  // up to 6 ms later.
  std::int64_t latency;
};

class MusicalBurst : public ::testing::TestWithParam<BurstCase> {};

// From the moment a note becomes audible, its column reaches half its steady level quickly: the
// treble within 25 ms, the bass within 100 ms. Not before it is heard, though: what is still in the
// output buffer does not show.
TEST_P(MusicalBurst, ANoteReachesHalfItsLevelSoonAfterItIsHeard) {
  const BurstCase c = GetParam();
  constexpr std::int64_t kOnset = kRate;  // a second of silence first
  constexpr int kStep = 44;               // spectra taken every millisecond
  const int column = ColumnOf(c.hz);

  SpectrumAnalyzer steadyAnalyzer(kRate);
  ToneFeed steadyFeed({{c.hz, 0.5}});
  const float steady = Play(steadyAnalyzer, steadyFeed, 1.5, c.latency)[column];
  ASSERT_GT(steady, 0.4f);

  SpectrumAnalyzer analyzer(kRate);
  ToneFeed feed({{c.hz, 0.5, kOnset}});
  double reachedMs = -1.0;
  while (feed.pushed() < 2 * kRate) {
    feed.Push(analyzer, kStep);
    const float level = analyzer.ComputeMusical(c.latency)[column];
    if (level >= 0.5f * steady) {
      reachedMs = 1000.0 * static_cast<double>(feed.pushed() - c.latency - kOnset) / kRate;
      break;
    }
  }
  EXPECT_GE(reachedMs, 0.0) << c.hz << " Hz";
  EXPECT_LE(reachedMs, c.withinMs) << c.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Notes, MusicalBurst,
                         ::testing::Values(BurstCase{100, 100, 2048}, BurstCase{1000, 25, 2048},
                                           BurstCase{1000, 25, 0}, BurstCase{4000, 25, 2048},
                                           BurstCase{12000, 25, 0}));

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
