// The CPU's drawing built for each instruction set draws the same image, byte for byte: each set's
// functions are called here, not only the one this machine would pick. (Its likeness to the GL
// drawing is waterfall_picture_test's.)
#include "view/waterfall_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "scripted_engine.h"
#include "view/spectrum_history.h"

namespace {

using TSet = TWaterfallRaster::TInstructions;

// A history of noisy spectra with a moving ridge: every bin differs from its neighbours.
void FillHistory(ScriptedEngine& engine, TSpectrumHistory& history) {
  std::mt19937 random(7);
  std::lognormal_distribution<double> level(std::log(0.01), 1.5);
  for (int capture = 0; capture < kHistoryRows + 3; ++capture) {
    for (int bin = 0; bin < kSpectrumBins; ++bin) {
      const double ridge = 0.7 * std::exp(-std::pow((bin - 40 - 13 * capture) / 6.0, 2));
      engine.spectrum[bin] =
          static_cast<float>(std::min(1.0, level(random) / (1 + bin * 0.005) + ridge));
    }
    history.CaptureSpectrum();
  }
}

std::vector<std::uint8_t> Image(const TWaterfallRaster& raster) {
  const std::uint8_t* bytes = raster.Columns();
  return {bytes, bytes + static_cast<std::size_t>(raster.Width()) * raster.Height() * 4};
}

struct TSizeCase {
  const char* name;
  int width, height;  // the full-screen one is drawn in two halves, one by the worker
  TCamera camera;
};

class RasterInstructionsTest : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(RasterInstructionsTest, EverySetDrawsTheSameImage) {
  const TSizeCase& c = GetParam();
  ScriptedEngine engine;
  const auto history = std::make_unique<TSpectrumHistory>(engine);
  FillHistory(engine, *history);
  TWaterfallLook look;
  look.FCamera = c.camera;

  TWaterfallRaster baseline;
  ASSERT_TRUE(baseline.UseInstructions(TSet::kBaseline));
  baseline.SetupProjection(c.width, c.height, 1.0);
  const TWaterfallRaster::TRect lit = baseline.Draw(*history, look);
  ASSERT_FALSE(lit.Empty());
  const std::vector<std::uint8_t> expected = Image(baseline);

  int compared = 0;
  for (TSet set : {TSet::kSse41, TSet::kAvx2}) {
    TWaterfallRaster raster;
    if (!TWaterfallRaster::Supports(set)) {
      EXPECT_FALSE(raster.UseInstructions(set)) << "a set the CPU lacks is refused";
      continue;
    }
    ASSERT_TRUE(raster.UseInstructions(set));
    raster.SetupProjection(c.width, c.height, 1.0);
    const TWaterfallRaster::TRect drawn = raster.Draw(*history, look);
    EXPECT_EQ(std::memcmp(&drawn, &lit, sizeof drawn), 0) << "set " << static_cast<int>(set);
    EXPECT_TRUE(Image(raster) == expected) << "set " << static_cast<int>(set);
    ++compared;
  }
#if defined(__x86_64__)
  // Any x86-64 machine this is built on since 2008 has SSE4.1: at least one set was compared.
  EXPECT_GE(compared, 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RasterInstructionsTest,
    ::testing::Values(TSizeCase{"DefaultWindow", 551, 565, {}},
                      TSizeCase{"TurnedAndFilled", 551, 565, {8.0, 40.0, 1.0, true}},
                      TSizeCase{"FullScreenInTwoHalves", 1920, 1080, {-20.0, -30.0, 1.3, false}}),
    [](const ::testing::TestParamInfo<TSizeCase>& info) { return info.param.name; });

// Drawing in two halves on two threads gives the one-thread image at any size, frame after frame
// (the second frame splits where the first one lit, not at the middle), and the same lit rectangle.
TEST(RasterHalvesTest, SplitImageEqualsOneThreadImage) {
  struct TCase {
    int width, height;
    TCamera camera;
  };
  const TCase cases[] = {{551, 565, {}}, {1280, 720, {8.0, 40.0, 1.0, true}}, {3, 2, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    ScriptedEngine engine;
    const auto history = std::make_unique<TSpectrumHistory>(engine);
    FillHistory(engine, *history);
    TWaterfallLook look;
    look.FCamera = c.camera;
    TWaterfallRaster whole;
    TWaterfallRaster halves;
    halves.SetOneThreadPixels(0);
    whole.SetupProjection(c.width, c.height, 1.0);
    halves.SetupProjection(c.width, c.height, 1.0);
    for (int frame = 0; frame < 3; ++frame) {
      const TWaterfallRaster::TRect expected = whole.Draw(*history, look);
      const TWaterfallRaster::TRect drawn = halves.Draw(*history, look);
      EXPECT_EQ(std::memcmp(&drawn, &expected, sizeof drawn), 0) << "frame " << frame;
      EXPECT_TRUE(Image(halves) == Image(whole)) << "frame " << frame;
      history->CaptureSpectrum();
    }
  }
}

}  // namespace
