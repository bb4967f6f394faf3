#include "view/waterfall_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "gl_driver_pin.h"
#include "scene_points.h"
#include "scripted_engine.h"
#include "view/gl_surface_format.h"

namespace {

struct Rgb {
  int r, g, b;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The colour a flat row of palette colour `c` shows once its alpha has multiplied it.
Rgb Faded(Rgb c, double alpha) {
  return {static_cast<int>(std::lround(c.r * alpha)), static_cast<int>(std::lround(c.g * alpha)),
          static_cast<int>(std::lround(c.b * alpha))};
}

constexpr int kTolerance = 4;  // per channel, for rasteriser rounding

::testing::AssertionResult Near(Rgb actual, Rgb expected) {
  if (std::abs(actual.r - expected.r) <= kTolerance &&
      std::abs(actual.g - expected.g) <= kTolerance &&
      std::abs(actual.b - expected.b) <= kTolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected;
}

using scene::Project;
using scene::StripPoint;
using scene::WallPoint;

// A host panel with the view filling it, shown in a window of its own.
class WaterfallViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TWaterfallView(engine, host.get());
    layout->addWidget(view);
    host->resize(551, 565);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }

  void CaptureConstant(float magnitude, int times) {
    engine.SetAll(magnitude);
    for (int n = 0; n < times; ++n) view->Update();
  }

  QImage Frame() const { return view->GrabFrame(); }

  // The pixel at a logical position, in the frame's device pixels.
  Rgb At(const QImage& frame, QPointF logical) const {
    const double ratio = frame.devicePixelRatio();
    const int x = static_cast<int>(logical.x() * ratio);
    const int y = static_cast<int>(logical.y() * ratio);
    const QRgb raw = frame.pixel(x, y);
    return {qRed(raw), qGreen(raw), qBlue(raw)};
  }

  Rgb AtScene(const QImage& frame, QVector3D scene) const {
    return At(frame, Project(scene, view->width(), view->height()));
  }

  static int Brightest(const QImage& frame) {
    const QImage& rgb = frame;
    int brightest = 0;
    for (int y = 0; y < rgb.height(); ++y) {
      for (int x = 0; x < rgb.width(); ++x) {
        const QRgb p = rgb.pixel(x, y);
        brightest = std::max({brightest, qRed(p), qGreen(p), qBlue(p)});
      }
    }
    return brightest;
  }

  TScriptedEngine engine;
  std::unique_ptr<QWidget> host;
  TWaterfallView* view = nullptr;
};

TEST_F(WaterfallViewTest, FillsItsHostAndIsEnabledAfterConstruction) {
  EXPECT_EQ(view->size(), host->size());
  // The frame has the view's size in device pixels (twice the widget size on a 2x screen).
  EXPECT_EQ(Frame().size(), view->size() * view->devicePixelRatioF());
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.UnitSwitchedOn, 1);
}

TEST_F(WaterfallViewTest, ShowsOnlyBlackWhileDisabled) {
  view->SetEnabled(false);
  CaptureConstant(0.5f, kHistoryRows);
  EXPECT_EQ(Brightest(Frame()), 0);
}

TEST_F(WaterfallViewTest, DrawsAConstantSpectrumInItsColourFadingWithAge) {
  CaptureConstant(0.01f, kHistoryRows);  // level 135.107: palette (255, 241, 0)
  const Rgb colour{255, 241, 0};
  const float y = view->History().Row(0)[0].Y;
  const QImage frame = Frame();
  for (int bin : {64, 256, 448}) {
    EXPECT_TRUE(Near(AtScene(frame, WallPoint(bin, y)), colour)) << "wall, bin " << bin;
  }
  for (int row : {1, 10, 20, 29}) {
    const Rgb expected = Faded(colour, 1.0 - row / 30.0);
    EXPECT_TRUE(Near(AtScene(frame, StripPoint(row, 256, y)), expected)) << "row " << row;
  }
  EXPECT_TRUE(Near(AtScene(frame, StripPoint(30, 256, y)), {0, 0, 0})) << "row 30";
}

TEST_F(WaterfallViewTest, LeavesFadedRowsOpaque) {
  // A faded fragment's alpha must not reach the window, or a compositor would show the desktop
  // through the oldest rows.
  CaptureConstant(0.01f, kHistoryRows);
  const float y = view->History().Row(0)[0].Y;
  const QImage frame = Frame();
  for (int row : {15, 30}) {
    const QPointF p = Project(StripPoint(row, 256, y), view->width(), view->height());
    const double ratio = frame.devicePixelRatio();
    EXPECT_EQ(qAlpha(frame.pixel(int(p.x() * ratio), int(p.y() * ratio))), 255) << "row " << row;
  }
}

TEST_F(WaterfallViewTest, DrawsEveryRowAtFullBrightnessWithoutFading) {
  CaptureConstant(0.01f, kHistoryRows);
  const float y = view->History().Row(0)[0].Y;
  for (auto configure : {+[](TWaterfallView& v) { v.Look.FFadeRows = false; },
                         +[](TWaterfallView& v) { v.Look.FFadeStart = 30; }}) {
    view->Look.FFadeRows = true;
    view->Look.FFadeStart = 0;
    configure(*view);
    const QImage frame = Frame();
    for (int row : {1, 15, 30}) {
      EXPECT_TRUE(Near(AtScene(frame, StripPoint(row, 256, y)), {255, 241, 0})) << "row " << row;
    }
  }
}

TEST_F(WaterfallViewTest, PutsTheNewestRowAcrossTheLowerHalf) {
  CaptureConstant(0.01f, kHistoryRows);
  // A near-square view: the wall's base spans from about a fifth in to about a tenth from the
  // right.
  const QImage frame = Frame();
  const QPointF base = Project({1.36f, 0.0f, 0.0f}, view->width(), view->height());
  const int y = static_cast<int>((base.y() - 3) * frame.devicePixelRatio());
  EXPECT_GT(base.y(), view->height() / 2.0);
  int first = -1, last = -1;
  for (int x = 0; x < frame.width(); ++x) {
    if (qRed(frame.pixel(x, y)) > 128) {
      if (first < 0) first = x;
      last = x;
    }
  }
  ASSERT_GE(first, 0);
  EXPECT_NEAR(first / double(frame.width()), 0.20, 0.04);
  EXPECT_NEAR(last / double(frame.width()), 0.90, 0.04);
}

TEST_F(WaterfallViewTest, FollowsTheAspectRatioWhenResized) {
  CaptureConstant(0.01f, kHistoryRows);
  const float y = view->History().Row(0)[0].Y;
  const QPointF tallLeft = Project(WallPoint(4, y), view->width(), view->height());
  host->resize(1100, 400);
  QTest::qWait(50);
  ASSERT_EQ(view->size(), QSize(1100, 400));
  const QImage frame = Frame();
  // The wall's left end now sits further right (relative) and the old spot of it is black.
  const QPointF wideLeft = Project(WallPoint(4, y), view->width(), view->height());
  EXPECT_GT(wideLeft.x() / 1100.0, tallLeft.x() / 551.0 + 0.05);
  EXPECT_TRUE(Near(At(frame, wideLeft), {255, 241, 0}));
  EXPECT_TRUE(Near(At(frame, {tallLeft.x() / 551.0 * 1100.0, wideLeft.y()}), {0, 0, 0}));
}

TEST_F(WaterfallViewTest, ResetClearsTheHistoryAndShowsBlack) {
  CaptureConstant(0.5f, 5);
  const int before = engine.UnitSwitchedOn;
  view->Reset();
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.UnitSwitchedOn, before + 1);  // re-enabling switches the FFT unit on again
  for (int row = 0; row < kHistoryRows; ++row) {
    EXPECT_EQ(view->History().Row(row)[100].Level, 0.0f) << row;
    EXPECT_EQ(view->History().Row(row)[100].G, 0.0f) << row;
  }
  EXPECT_EQ(Brightest(Frame()), 0);
}

TEST_F(WaterfallViewTest, ResetKeepsADisabledViewDisabled) {
  view->SetEnabled(false);
  const int before = engine.UnitSwitchedOn;
  view->Reset();
  EXPECT_FALSE(view->isEnabled());
  EXPECT_EQ(engine.UnitSwitchedOn, before);
}

TEST_F(WaterfallViewTest, SwitchesTheFftUnitOnAtEveryEnableAndNeverOff) {
  const int before = engine.UnitSwitchedOn;
  view->SetEnabled(true);
  view->SetEnabled(true);
  view->SetEnabled(false);
  EXPECT_EQ(engine.UnitSwitchedOn, before + 2);
  EXPECT_EQ(engine.UnitSwitchedOff, 0);
}

TEST_F(WaterfallViewTest, SkipsTheFftUnitWhenTheEngineHasNone) {
  engine.Unit = AnalyzerUnit::None;
  view->SetEnabled(true);
  EXPECT_EQ(engine.UnitSwitchedOn, 1);  // only the construction's, when the unit still existed
}

TEST_F(WaterfallViewTest, UpdateCapturesAndPresentsAFrameBeforeReturning) {
  QSignalSpy swapped(view, &TWaterfallView::FramePresented);
  const int reads = engine.SpectrumReads;
  view->Update();
  EXPECT_EQ(engine.SpectrumReads, reads + 1);
  EXPECT_EQ(swapped.count(), 1);
}

TEST_F(WaterfallViewTest, KeepsShowingItsHistoryWhenNoCapturesArrive) {
  CaptureConstant(0.01f, 3);
  const float y = view->History().Row(0)[0].Y;
  view->update();
  QTest::qWait(20);
  EXPECT_TRUE(Near(AtScene(Frame(), WallPoint(256, y)), {255, 241, 0}));
}

}  // namespace

int main(int argc, char** argv) {
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
