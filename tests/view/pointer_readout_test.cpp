// What the pointer reads on the waterfall, over a history that the real engine's analyses filled
// from a steady 440 Hz sine at half of full scale (-6 dBFS): anywhere on the tone's ridge, on any
// row, it reads the ridge's own peak (440 Hz within 5 Hz on the linear axis, 2 Hz on the musical
// one, A4, -6 dBFS); off the ridge it reads the column under it; above the relief, beside it or
// over rows not captured it reads nothing. Points are placed with an independent projection
// (scene_points.h).
#include "view/pointer_readout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "fixtures.h"
#include "pulled_engine.h"
#include "scene_points.h"
#include "view/frequency_scale.h"
#include "view/spectrum_history.h"

namespace {

constexpr int kWidth = 551;
constexpr int kHeight = 565;
constexpr double kRidgePixels = 4.0;
constexpr double kRowSeconds = 1.0 / 60.0;
constexpr std::size_t kFramesPerRow = 735;  // 44100 / 60

class PointerReadoutTest : public testing::TestWithParam<TFrequencyAxis> {
 protected:
  void SetUp() override {
    fixtures::SineSpec spec;
    spec.freqHz = 440.0;
    spec.seconds = 3.0;
    spec.amplitude = 0.5;
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "a4.wav", spec));
    const StreamHandle stream = engine_->OpenStream((dir_ / "a4.wav").string(), SE_2D, 0);
    ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
    history_->FFrequencyAxis = GetParam();
    engine_.RenderMs(300);
  }
  void Capture(int rows) {
    for (int row = 0; row < rows; ++row) {
      engine_.Render(kFramesPerRow);
      history_->CaptureSpectrum(++captures_ * kRowSeconds);
    }
  }
  double MaxHzError() const { return GetParam() == faMusical ? 2.0 : 5.0; }

  // The top of the relief along `row` at a fractional column, on the screen.
  QPointF Top(int row, double column) const {
    const TSpectrumRow& bins = history_->Row(row);
    const int left = std::clamp(static_cast<int>(column), 0, kHistoryBins - 2);
    const double t = column - left;
    const double y = bins[left].Y * (1.0 - t) + bins[left + 1].Y * t;
    return scene::Project(QVector3D(static_cast<float>(column * scene::kBinX),
                                    static_cast<float>(y), -row * scene::kRowDepth),
                          kWidth, kHeight);
  }
  int LoudestColumn(int row) const {
    const TSpectrumRow& bins = history_->Row(row);
    return static_cast<int>(
        std::max_element(bins.begin(), bins.end(),
                         [](const auto& a, const auto& b) { return a.Raw < b.Raw; }) -
        bins.begin());
  }
  std::optional<TReadout> ReadAt(QPointF point) const {
    return pointer_readout::Read(*history_, waterfall_scene::ViewProjection(kWidth, kHeight),
                                 kWidth, kHeight, point.x(), point.y(), kRidgePixels);
  }

  fixtures::TempDir dir_;
  PulledEngine engine_;
  std::unique_ptr<TSpectrumHistory> history_ = std::make_unique<TSpectrumHistory>(engine_.engine());
  int captures_ = 0;
};

TEST_P(PointerReadoutTest, ReadsTheRidgesPeakWhereverOnTheRidgeThePointerRests) {
  Capture(kHistoryRows);
  for (const int row : {0, 10, 30}) {
    // The ridge as drawn: from the peak down towards its foot (in perspective it leans, most near
    // the view's edges).
    const int k = LoudestColumn(row);
    const QPointF peak = Top(row, k);
    const QPointF foot = scene::Project(
        QVector3D(static_cast<float>(k * scene::kBinX), 0.0f, -row * scene::kRowDepth), kWidth,
        kHeight);
    const QPointF down = (foot - peak) / std::hypot(foot.x() - peak.x(), foot.y() - peak.y());
    const QPointF across(-down.y(), down.x());
    // Just under the peak, a tenth of the way down, and three pixels to either side of both.
    // Beside the peak the ridge of a row in front may be drawn over it: what is read there is
    // that row's (the same tone).
    for (const QPointF on : {peak + down, peak + 0.1 * (foot - peak)}) {
      for (const double side : {0.0, -3.0, 3.0}) {
        SCOPED_TRACE(testing::Message()
                     << "row " << row << " at " << on.x() << "," << on.y() << " side " << side);
        const std::optional<TReadout> readout = ReadAt(on + side * across);
        ASSERT_TRUE(readout.has_value());
        EXPECT_TRUE(readout->OnRidge);
        EXPECT_NEAR(readout->Hz, 440.0, MaxHzError());
        EXPECT_EQ(frequency_scale::NoteName(frequency_scale::NearestNote(readout->Hz).Midi), "A4");
        EXPECT_NEAR(readout->LevelDb, -6.02, 1.0);
        EXPECT_NEAR(readout->AgeSeconds, readout->Row * kRowSeconds, 1e-9);
      }
    }
    EXPECT_EQ(ReadAt(peak + down)->Row, row);
  }
}

TEST_P(PointerReadoutTest, MarksTheFrequencyAtTheFootOfTheFrontEdge) {
  Capture(kHistoryRows);
  const std::optional<TReadout> readout = ReadAt(Top(12, LoudestColumn(12)) + QPointF(0, 1));
  ASSERT_TRUE(readout.has_value());
  ASSERT_TRUE(readout->Marker.Valid);
  const QPointF foot = scene::Project(
      QVector3D(static_cast<float>(frequency_scale::ColumnOf(GetParam(), 440.0) * scene::kBinX),
                0.0f, 0.0f),
      kWidth, kHeight);
  EXPECT_NEAR(readout->Marker.X, foot.x(), 1.0);
  EXPECT_NEAR(readout->Marker.Y, foot.y(), 0.5);
}

TEST_P(PointerReadoutTest, ReadsTheColumnUnderThePointerAwayFromRidges) {
  Capture(kHistoryRows);
  // Under the front edge at 10 kHz, where the sine leaves nothing to see.
  const double column = frequency_scale::ColumnOf(GetParam(), 10000.0);
  const QPointF foot = scene::Project(
      QVector3D(static_cast<float>(column * scene::kBinX), 0.0f, 0.0f), kWidth, kHeight);
  const std::optional<TReadout> readout = ReadAt(foot + QPointF(0.0, 10.0));
  ASSERT_TRUE(readout.has_value());
  EXPECT_FALSE(readout->OnRidge);
  EXPECT_EQ(readout->Row, 0);
  EXPECT_NEAR(readout->Hz, 10000.0, frequency_scale::ResolutionHz(GetParam(), 10000.0));
  EXPECT_LT(readout->LevelDb, -60.0);
}

TEST_P(PointerReadoutTest, ReadsNothingAboveBesideOrBehindTheCapturedRows) {
  Capture(3);  // rows 3 .. 30 are still cleared
  const double column = frequency_scale::ColumnOf(GetParam(), 5000.0);
  const QPointF row20 = Top(20, column);
  const QPointF row1 = Top(1, column);
  EXPECT_FALSE(ReadAt(QPointF(row20.x(), row20.y() + 0.5)).has_value()) << "a cleared row";
  EXPECT_TRUE(ReadAt(QPointF(row1.x(), row1.y() + 0.5)).has_value()) << "a captured row";
  EXPECT_FALSE(ReadAt(QPointF(row1.x(), 2.0)).has_value()) << "above the oldest row";
  EXPECT_FALSE(ReadAt(QPointF(2.0, row1.y())).has_value()) << "left of column 0";
  EXPECT_FALSE(ReadAt(QPointF(kWidth - 2.0, row1.y())).has_value()) << "right of column 511";
}

INSTANTIATE_TEST_SUITE_P(BothAxes, PointerReadoutTest, testing::Values(faLinear, faMusical),
                         [](const testing::TestParamInfo<TFrequencyAxis>& info) {
                           return std::string(info.param == faMusical ? "Musical" : "Linear");
                         });

TEST(PointerReadoutLinesTest, SaysFrequencyNoteLevelAndAge) {
  const struct {
    double hz;
    double resolution;
    double db;
    double age;
    std::vector<std::string> lines;
  } cases[] = {
      {440.4, 1.0, -6.02, 0.0, {"440 Hz", "A4 +2 ct", "-6.0 dBFS", "0.00 s"}},
      {1318.5, 43.07, -20.46, 0.2667, {"1.32 kHz", "E6 +0 ct", "-20.5 dBFS", "-0.27 s"}},
      {9000.0, 135.0, -HUGE_VAL, 0.5, {"9.0 kHz", "C#9 +25 ct", "silent", "-0.50 s"}},
  };
  for (const auto& c : cases) {
    TReadout readout;
    readout.Hz = c.hz;
    readout.ResolutionHz = c.resolution;
    readout.LevelDb = c.db;
    readout.AgeSeconds = c.age;
    EXPECT_EQ(pointer_readout::Lines(readout), c.lines) << c.hz;
  }
}

}  // namespace
