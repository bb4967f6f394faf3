// The listener's choices for the picture without a display: the colour maps, the musical axis'
// slope, the camera's limits and what the CPU's drawing relies on, and their way into the history
// and the look.
#include "view/picture_choices.h"

#include <gtest/gtest.h>

#include <QMatrix4x4>
#include <QVector4D>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "frame_colours.h"
#include "scripted_engine.h"
#include "view/colour_maps.h"
#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

namespace {

// CIE L* (D65) of an 8-bit sRGB colour, from the sRGB standard's transfer function and its
// luminance weights: 0 for black, 100 for white.
double Lightness(Rgb c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double y = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
  return y > kEpsilon ? 116.0 * std::cbrt(y) - 16.0 : kKappa * y;
}

struct TMapCase {
  const char* name;
  TColourMap map;
  Rgb floor, top;  // entries 0 and 255 as published (grey: black and white)
};

class ColourMapTest : public ::testing::TestWithParam<TMapCase> {};

// A perceptual map reads louder as lighter everywhere: no two neighbouring levels look the same
// or the wrong way round.
TEST_P(ColourMapTest, LightnessRisesFromTheFloorToTheTop) {
  const TMapCase& c = GetParam();
  ScriptedEngine engine;
  const auto history = std::make_unique<TSpectrumHistory>(engine);
  history->BuildPalette(c.map);
  const TPalette& palette = history->Palette();
  EXPECT_EQ(Bytes(palette[0]), c.floor);
  EXPECT_EQ(Bytes(palette[255]), c.top);
  for (int k = 1; k < kPaletteSize; ++k) {
    EXPECT_GT(Lightness(Bytes(palette[k])), Lightness(Bytes(palette[k - 1])))
        << "entry " << k << " " << Bytes(palette[k]) << " after " << Bytes(palette[k - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PerceptualMaps, ColourMapTest,
    ::testing::Values(TMapCase{"Magma", TColourMap::kMagma, {0, 0, 4}, {252, 253, 191}},
                      TMapCase{"Cividis", TColourMap::kCividis, {0, 34, 78}, {254, 232, 56}},
                      TMapCase{"Grey", TColourMap::kGrey, {0, 0, 0}, {255, 255, 255}}),
    [](const ::testing::TestParamInfo<TMapCase>& info) { return info.param.name; });

class PictureChoicesTest : public ::testing::Test {
 protected:
  ScriptedEngine engine;
  std::unique_ptr<TSpectrumHistory> history = std::make_unique<TSpectrumHistory>(engine);

  void CaptureMusical(float magnitude) {
    history->FFrequencyAxis = faMusical;
    engine.musicalSpectrum.fill(magnitude);
    history->CaptureSpectrum();
  }
};

// Back to the classic map after another, the palette is the original one to the bit.
TEST_F(PictureChoicesTest, TheClassicMapComesBackBitForBit) {
  ScriptedEngine other;
  const auto fresh = std::make_unique<TSpectrumHistory>(other);
  history->SetColourMap(TColourMap::kMagma);
  ASSERT_NE(history->Palette(), fresh->Palette());
  history->SetColourMap(TColourMap::kClassic);
  EXPECT_EQ(history->Palette(), fresh->Palette());
}

// A paused picture shows a new map at once: every row captured is coloured again from its level,
// and what is black stays black (a cleared row, the musical axis' silent floor).
TEST_F(PictureChoicesTest, ANewMapRecoloursTheRowsShownFromTheirLevels) {
  engine.SetSpectrum(0.02f);  // linear axis, log scale: a mid level
  history->CaptureSpectrum();
  CaptureMusical(0.0f);  // silence: black on the musical axis
  CaptureMusical(0.1f);  // -20 dB
  history->SetColourMap(TColourMap::kGrey);
  const TColourTable& grey = ColourTable(TColourMap::kGrey);
  for (int row = 0; row < 3; ++row) {
    const TSpectrumVertex& v = history->Row(row)[5];
    const TRgb expected = grey[TSpectrumHistory::PaletteIndex(v.Level)];
    const Rgb want = row == 1 ? Rgb{0, 0, 0} : Rgb{expected[0], expected[1], expected[2]};
    EXPECT_EQ(Bytes(v), want) << "row " << row << " level " << v.Level;
  }
  EXPECT_EQ(Bytes(history->Row(1)[5]), (Rgb{0, 0, 0}));
  EXPECT_EQ(Bytes(history->Row(3)[5]), (Rgb{0, 0, 0})) << "a cleared row stays black";
  EXPECT_GT(Bytes(history->Row(0)[5]).r, 0);
  // The next capture takes the new palette too.
  CaptureMusical(0.1f);
  EXPECT_EQ(Bytes(history->Row(0)[5]), Bytes(history->Row(1)[5]));
}

// On the musical log scale a level is 255 / 60 a dB; a slope of s dB an octave adds
// s * log2(f / 1 kHz) dB to the column at f = 20 * 1000^(c / 511) Hz, nothing at 1 kHz.
TEST_F(PictureChoicesTest, TheSlopePivotsAtOneKilohertz) {
  constexpr float kMagnitude = 0.03f;  // -30.5 dB: room for 25 dB down at 20 Hz, 20 up at 20 kHz
  CaptureMusical(kMagnitude);
  const TSpectrumRow flat = history->Row(0);
  for (double slope : {3.0, 4.5}) {
    history->SetMusicalSlope(slope);
    CaptureMusical(kMagnitude);
    for (int column : {0, 100, 300, 370, 511}) {
      const double hz = 20.0 * std::pow(1000.0, column / 511.0);
      const double db = slope * std::log2(hz / 1000.0);
      EXPECT_NEAR(history->Row(0)[column].Level - flat[column].Level, db * 255.0 / 60.0, 0.01)
          << slope << " dB/octave at " << hz << " Hz";
      EXPECT_EQ(history->Row(0)[column].Raw, kMagnitude) << "the raw magnitude stays as delivered";
    }
  }
}

TEST_F(PictureChoicesTest, TheLinearAxisTakesNoSlope) {
  engine.SetSpectrum(0.01f);
  history->CaptureSpectrum();
  const TSpectrumRow flat = history->Row(0);
  history->SetMusicalSlope(4.5);
  history->CaptureSpectrum();
  for (int bin = 0; bin < kHistoryBins; ++bin) {
    ASSERT_EQ(history->Row(0)[bin].Level, flat[bin].Level) << "bin " << bin;
  }
}

// What the offline renderer relies on: everything a choice changes reaches the history and the
// look through ApplyPictureChoices.
TEST_F(PictureChoicesTest, ApplyingTheChoicesReachesTheHistoryAndTheLook) {
  TPictureChoices choices;
  choices.Axis = faMusical;
  choices.Colours = TColourMap::kCividis;
  choices.SlopeDbPerOctave = 3.0;
  choices.Camera = {10.0, -20.0, 1.5, true};
  TWaterfallLook look;
  ApplyPictureChoices(choices, *history, look);
  EXPECT_EQ(history->FFrequencyAxis, faMusical);
  EXPECT_EQ(history->ColourMap(), TColourMap::kCividis);
  EXPECT_EQ(Bytes(history->Palette()[0]), (Rgb{0, 34, 78}));
  EXPECT_EQ(history->MusicalSlope(), 3.0);
  EXPECT_EQ(look.FCamera, choices.Camera);
  // The defaults are the original picture.
  ApplyPictureChoices(TPictureChoices{}, *history, look);
  EXPECT_EQ(look, TWaterfallLook{});
  EXPECT_EQ(history->FFrequencyAxis, faLinear);
  EXPECT_EQ(history->ColourMap(), TColourMap::kClassic);
}

// ---- The camera ----

using waterfall_scene::ClampCamera;
using waterfall_scene::kMaxTilt;
using waterfall_scene::kMaxTurn;
using waterfall_scene::kMaxZoom;
using waterfall_scene::kMinTilt;
using waterfall_scene::kMinZoom;

TEST(CameraTest, IsKeptWithinItsLimits) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    TCamera asked, kept;
  } cases[] = {
      {{}, {}},
      {{5.0, -12.0, 1.5, true}, {5.0, -12.0, 1.5, true}},
      {{-90.0, 0.0, 1.0, false}, {kMinTilt, 0.0, 1.0, false}},
      {{90.0, 0.0, 1.0, false}, {kMaxTilt, 0.0, 1.0, false}},
      {{0.0, 180.0, 1.0, false}, {0.0, kMaxTurn, 1.0, false}},
      {{0.0, -180.0, 1.0, false}, {0.0, -kMaxTurn, 1.0, false}},
      {{0.0, 0.0, 0.0, false}, {0.0, 0.0, kMinZoom, false}},
      {{0.0, 0.0, 1e9, true}, {0.0, 0.0, kMaxZoom, true}},
      {{kNaN, kNaN, kNaN, false}, {}},
  };
  for (const auto& c : cases) {
    const TCamera kept = ClampCamera(c.asked);
    EXPECT_EQ(kept, c.kept) << c.asked.TiltDegrees << " " << c.asked.TurnDegrees << " "
                            << c.asked.Zoom;
  }
}

// Every camera the listener can reach keeps what the CPU's drawing relies on: the eye in front of
// row 0 and the whole relief beyond the near plane. The worst cases lie at the corners of the
// limits (the eye comes nearest the wall's plane at the top tilt and the largest turn).
TEST(CameraTest, EveryReachableCameraKeepsTheRastersRules) {
  for (double tilt : {kMinTilt, 0.0, kMaxTilt}) {
    for (double turn : {-kMaxTurn, -kMaxTurn / 2, 0.0, kMaxTurn / 2, kMaxTurn}) {
      const TCamera camera{tilt, turn, 1.0, false};
      EXPECT_GT(waterfall_scene::EyeInScene(camera)[2], 0.0) << tilt << ", " << turn;
      EXPECT_GT(waterfall_scene::NearestReliefDepth(camera), 1.0) << tilt << ", " << turn;
      EXPECT_TRUE(waterfall_scene::CameraKeepsRasterRules(camera)) << tilt << ", " << turn;
    }
  }
}

// The original camera, built another way: Qt's perspective, translate and rotate.
QMatrix4x4 OriginalCamera(int w, int h) {
  QMatrix4x4 m;
  m.perspective(90.0f, static_cast<float>(w) / static_cast<float>(h), 1.0f, 100.0f);
  m.translate(-1.15f, -1.0f, -2.091f);
  m.rotate(45.0f, 1.0f, 0.0f, 0.0f);
  return m;
}

// Scene point -> normalised device coordinates (-1..1) by a column-major matrix.
QPointF Project(const waterfall_scene::TMatrix& m, double x, double y, double z) {
  double clip[4];
  for (int row = 0; row < 4; ++row) {
    clip[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
  }
  return {clip[0] / clip[3], clip[1] / clip[3]};
}

constexpr double kWidth = (kHistoryBins - 1) * kBinSpacing;
constexpr double kHeight = 1.15;
constexpr double kDepth = 30 * 0.091;

TEST(CameraTest, TheDefaultIsTheOriginalCamera) {
  const waterfall_scene::TMatrix m = waterfall_scene::ViewProjection(551, 565, TCamera{});
  const QMatrix4x4 reference = OriginalCamera(551, 565);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], reference.constData()[i], 1e-6) << i;
}

// Fill frames the relief's box: it stays inside the panel and spans it (less a small margin) in
// width or height, in a wide and a tall panel and with the camera turned.
TEST(CameraTest, FillFramesTheReliefInThePanel) {
  for (const TCamera& camera : {TCamera{0, 0, 1, true}, TCamera{kMaxTilt, kMaxTurn, 1, true},
                                TCamera{kMinTilt, -kMaxTurn, 1, true}}) {
    for (const QSize size : {QSize(551, 565), QSize(1920, 1080), QSize(300, 800)}) {
      const auto m = waterfall_scene::ViewProjection(size.width(), size.height(), camera);
      double left = 9, right = -9, bottom = 9, top = -9;
      for (double x : {0.0, kWidth}) {
        for (double y : {0.0, kHeight}) {
          for (double z : {0.0, -kDepth}) {
            const QPointF p = Project(m, x, y, z);
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            bottom = std::min(bottom, p.y());
            top = std::max(top, p.y());
          }
        }
      }
      const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                " turn " + std::to_string(camera.TurnDegrees);
      EXPECT_GE(left, -1.0) << where;
      EXPECT_LE(right, 1.0) << where;
      EXPECT_GE(bottom, -1.0) << where;
      EXPECT_LE(top, 1.0) << where;
      EXPECT_NEAR(std::max(right - left, top - bottom), 2.0 * 0.98, 1e-3) << where;
      EXPECT_NEAR(left + right, 0.0, 1e-3) << where << ": in the middle";
      EXPECT_NEAR(bottom + top, 0.0, 1e-3) << where;
    }
  }
}

// The zoom magnifies about the panel's middle; the eye stays where it is.
TEST(CameraTest, ZoomMagnifiesAboutTheMiddle) {
  const auto plain = waterfall_scene::ViewProjection(551, 565, TCamera{});
  const auto zoomed = waterfall_scene::ViewProjection(551, 565, TCamera{0, 0, 2.0, false});
  for (double z : {0.0, -1.0, -kDepth}) {
    const QPointF a = Project(plain, kWidth, kHeight, z), b = Project(zoomed, kWidth, kHeight, z);
    EXPECT_NEAR(b.x(), 2.0 * a.x(), 1e-5);
    EXPECT_NEAR(b.y(), 2.0 * a.y(), 1e-5);
  }
}

// Tilt and turn go the ways their names say: more tilt shows the relief more from above (the
// back row's top rises on screen above the front's), a positive turn brings the right side nearer
// (its front corner lower and wider apart from the left's).
TEST(CameraTest, TiltAndTurnGoTheWaysTheySay) {
  const auto at = [](const TCamera& camera, double x, double y, double z) {
    return Project(waterfall_scene::ViewProjection(551, 565, camera), x, y, z);
  };
  const auto depthOnScreen = [&](const TCamera& camera) {
    return at(camera, kWidth / 2, 0, -kDepth).y() - at(camera, kWidth / 2, 0, 0).y();
  };
  EXPECT_GT(depthOnScreen(TCamera{kMaxTilt, 0, 1, false}), depthOnScreen(TCamera{}));
  EXPECT_LT(depthOnScreen(TCamera{kMinTilt, 0, 1, false}), depthOnScreen(TCamera{}));
  const TCamera right{0, 30, 1, false};
  // The right front corner nearer: further below the middle than the left one.
  EXPECT_LT(at(right, kWidth, 0, 0).y(), at(right, 0, 0, 0).y());
  EXPECT_GT(at(TCamera{0, -30, 1, false}, kWidth, 0, 0).y(),
            at(TCamera{0, -30, 1, false}, 0, 0, 0).y());
}

}  // namespace
