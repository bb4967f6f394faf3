#include "view/waterfall_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "frame_colours.h"
#include "gl_driver_pin.h"
#include "scene_points.h"
#include "scripted_engine.h"
#include "view/gl_surface_format.h"
#include "view/waterfall_window.h"

namespace {

constexpr int kTolerance = 4;        // per channel, for rasteriser rounding
constexpr int kResizeWaitMs = 3000;  // for a resize to reach the view: only a broken one takes this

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
    engine.Init(44100, 32, 0);  // the FFT unit exists from here on, as on the real engine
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
    engine.SetSpectrum(magnitude);
    for (int n = 0; n < times; ++n) view->Update();
  }

  QImage Frame() const { return view->GrabFrame(); }

  // What the X server (or compositor) shows in the waterfall's own window, in device pixels.
  static QImage OnScreen() {
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (auto* waterfall = qobject_cast<TWaterfallWindow*>(window)) {
        return waterfall->screen()->grabWindow(waterfall->winId()).toImage();
      }
    }
    return {};
  }

  Rgb AtScene(const QImage& frame, QVector3D scene) const {
    return PixelAt(frame, Project(scene, view->width(), view->height()));
  }

  ScriptedEngine engine;
  std::unique_ptr<QWidget> host;
  TWaterfallView* view = nullptr;
};

TEST_F(WaterfallViewTest, FillsItsHostAndIsEnabledAfterConstruction) {
  EXPECT_EQ(view->size(), host->size());
  // The frame has the view's size in device pixels (twice the widget size on a 2x screen).
  EXPECT_EQ(Frame().size(), view->size() * view->devicePixelRatioF());
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.unitSwitchedOn, 1);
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->size() == QSize(1100, 400); }, kResizeWaitMs))
      << view->width() << "x" << view->height();
  const QImage frame = Frame();
  // The wall's left end now sits further right (relative) and the old spot of it is black.
  const QPointF wideLeft = Project(WallPoint(4, y), view->width(), view->height());
  EXPECT_GT(wideLeft.x() / 1100.0, tallLeft.x() / 551.0 + 0.05);
  EXPECT_TRUE(Near(PixelAt(frame, wideLeft), {255, 241, 0}));
  EXPECT_TRUE(Near(PixelAt(frame, {tallLeft.x() / 551.0 * 1100.0, wideLeft.y()}), {0, 0, 0}));
}

TEST_F(WaterfallViewTest, ResetClearsTheHistoryAndShowsBlack) {
  CaptureConstant(0.5f, 5);
  const int before = engine.unitSwitchedOn;
  view->Reset();
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.unitSwitchedOn, before + 1);  // re-enabling switches the FFT unit on again
  for (int row = 0; row < kHistoryRows; ++row) {
    EXPECT_EQ(view->History().Row(row)[100].Level, 0.0f) << row;
    EXPECT_EQ(view->History().Row(row)[100].G, 0.0f) << row;
  }
  EXPECT_EQ(Brightest(Frame()), 0);
}

TEST_F(WaterfallViewTest, ResetKeepsADisabledViewDisabled) {
  view->SetEnabled(false);
  const int before = engine.unitSwitchedOn;
  view->Reset();
  EXPECT_FALSE(view->isEnabled());
  EXPECT_EQ(engine.unitSwitchedOn, before);
}

TEST_F(WaterfallViewTest, SwitchesTheFftUnitOnAtEveryEnableAndNeverOff) {
  const int before = engine.unitSwitchedOn;
  view->SetEnabled(true);
  view->SetEnabled(true);
  view->SetEnabled(false);
  EXPECT_EQ(engine.unitSwitchedOn, before + 2);
  EXPECT_EQ(engine.unitSwitchedOff, 0);
}

TEST_F(WaterfallViewTest, SkipsTheFftUnitWhenTheEngineHasNone) {
  engine.Close();  // the unit is gone with the engine
  view->SetEnabled(true);
  EXPECT_EQ(engine.unitSwitchedOn, 1);  // only the construction's, when the unit still existed
}

TEST_F(WaterfallViewTest, UpdateCapturesAndPresentsAFrameBeforeReturning) {
  QSignalSpy swapped(view, &TWaterfallView::FramePresented);
  const int reads = engine.CountCalls("GetSpectrum");
  view->Update();
  EXPECT_EQ(engine.CountCalls("GetSpectrum"), reads + 1);
  EXPECT_EQ(swapped.count(), 1);
}

// Repaints (a resize, hiding and showing) draw the history as it is; only Update captures. The
// engine's spectrum changes meanwhile, so a repaint that captured would show another colour.
TEST_F(WaterfallViewTest, KeepsShowingItsHistoryWhenNoCapturesArrive) {
  CaptureConstant(0.01f, 3);  // level 135.107: palette (255, 241, 0)
  const float y = view->History().Row(0)[0].Y;
  engine.SetSpectrum(0.5f);  // what a capture would bring in now: level ~232, orange
  const int reads = engine.CountCalls("GetSpectrum");
  QSignalSpy presented(view, &TWaterfallView::FramePresented);

  host->resize(600, 600);
  host->hide();
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented.count() >= 1; }, 5000)) << "no repaint";

  EXPECT_EQ(engine.CountCalls("GetSpectrum"), reads);
  EXPECT_TRUE(Near(AtScene(Frame(), WallPoint(256, y)), {255, 241, 0}));
}

// How many pixels of two frames of the same size differ in colour; the first is told.
::testing::AssertionResult SamePixels(const QImage& shown, const QImage& drawn) {
  if (shown.size() != drawn.size()) {
    return ::testing::AssertionFailure() << "sizes differ";
  }
  int differing = 0;
  QPoint first;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if ((shown.pixel(x, y) & 0xFFFFFF) == (drawn.pixel(x, y) & 0xFFFFFF)) continue;
      if (differing++ == 0) first = {x, y};
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differing << " pixels differ, the first at (" << first.x() << ", " << first.y() << ")";
}

// What reaches the screen is the frame drawn, pixel for pixel (on a software GL the CPU's drawing
// goes to the window past GL, turned upright and into the window's pixel format), also once a
// disabled view's black frame follows a lit one in every buffer the frames go through.
TEST_F(WaterfallViewTest, ShowsOnTheScreenExactlyTheFrameItDraws) {
  CaptureConstant(0.01f, kHistoryRows);  // yellow
  CaptureConstant(0.5f, 4);              // orange in the newest rows: the frame is not symmetric
  const QImage lit = OnScreen();
  EXPECT_GT(Brightest(lit), 0);
  EXPECT_TRUE(SamePixels(lit, Frame()));

  view->SetEnabled(false);
  CaptureConstant(0.5f, 4);  // more frames than any presenter keeps buffers
  const QImage black = OnScreen();
  EXPECT_EQ(Brightest(black), 0);
  EXPECT_TRUE(SamePixels(black, Frame()));
}

// A history that differs from row to row and between the low and the high bins, so that a strip
// built from the wrong rows, or a wall coloured from the wrong row, shows the wrong colour.
// Linear levels, newest first: row 0 at 60 (low bins) / 30 (high bins), rows 1-4 at 0, rows 5-30
// at 200 / 120. The strip from row 5 forward to row 4 is a slope falling towards the viewer,
// shaded from row 5's colour to row 4's.
class VaryingHistoryTest : public WaterfallViewTest {
 protected:
  static constexpr int kLowBin = 128;
  static constexpr int kHighBin = 384;

  static int LevelOf(int row, int bin) {
    const bool low = bin < kHistoryBins / 2;
    if (row == 0) return low ? 60 : 30;
    if (row <= 4) return 0;
    return low ? 200 : 120;
  }
  void CaptureTheHistory() {
    view->SetLogScale(false);  // level = magnitude * 255
    for (int row = kHistoryRows - 1; row >= 0; --row) {
      for (int bin = 0; bin < kHistoryBins; ++bin) {
        engine.spectrum[bin] = static_cast<float>(LevelOf(row, bin) / 255.0);
      }
      view->Update();
    }
  }
  Rgb Colour(int row, int bin) const { return Bytes(view->History().Palette()[LevelOf(row, bin)]); }
  float Height(int row, int bin) const { return view->History().Row(row)[bin].Y; }
  // The point a fraction t of the way from row `row` forward to row - 1, on the strip's top.
  QVector3D OnStrip(int row, int bin, double t) const {
    const float y =
        static_cast<float>(Height(row, bin) + (Height(row - 1, bin) - Height(row, bin)) * t);
    return {(bin + 0.5f) * scene::kBinX, y, static_cast<float>(-(row - t) * scene::kRowDepth)};
  }
  static double Alpha(int row) { return 1.0 - row / 30.0; }
};

TEST_F(VaryingHistoryTest, ColoursTheWallFromTheNewestRowUnderEachBin) {
  CaptureTheHistory();
  const QImage frame = Frame();
  for (int bin : {kLowBin, kHighBin}) {
    EXPECT_TRUE(Near(AtScene(frame, WallPoint(bin, Height(0, bin))), Colour(0, bin)))
        << "bin " << bin;
  }
}

TEST_F(VaryingHistoryTest, ShadesEachStripFromItsOwnRowToTheNextNewer) {
  CaptureTheHistory();
  const QImage frame = Frame();
  for (int bin : {kLowBin, kHighBin}) {
    for (double t : {0.25, 0.75}) {
      const Rgb expected = Faded(Mix(Colour(5, bin), Colour(4, bin), t), Alpha(5));
      EXPECT_TRUE(Near(AtScene(frame, OnStrip(5, bin, t)), expected))
          << "strip 5, bin " << bin << ", " << t << " of the way forward";
    }
    EXPECT_TRUE(Near(AtScene(frame, OnStrip(15, bin, 0.5)), Faded(Colour(15, bin), Alpha(15))))
        << "strip 15, bin " << bin;
  }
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

// ---- The listener's picture choices in the view ----

TWaterfallWindow* WaterfallWindow() {
  for (QWindow* window : QGuiApplication::allWindows()) {
    if (auto* waterfall = qobject_cast<TWaterfallWindow*>(window)) return waterfall;
  }
  return nullptr;
}

// A left drag turns and tilts the relief as the hand moves (down: seen more from above; right:
// the left side nearer), the camera to remember comes once the button is let go; the wheel zooms
// a notch at a time; a double-click puts the original camera back.
TEST_F(WaterfallViewTest, TheMouseTurnsZoomsAndResetsTheCamera) {
  TWaterfallWindow* window = WaterfallWindow();
  ASSERT_NE(window, nullptr);
  QSignalSpy remembered(view, &TWaterfallView::CameraChanged);
  QTest::mousePress(window, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::mouseMove(window, QPoint(220, 220));
  QTest::mouseMove(window, QPoint(240, 232));
  EXPECT_EQ(remembered.count(), 0) << "nothing to remember before the drag ends";
  QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(240, 232));
  const TCamera turned = view->PictureChoices().Camera;
  EXPECT_DOUBLE_EQ(turned.TiltDegrees, 32 * TWaterfallView::kDegreesPerPixel);
  EXPECT_DOUBLE_EQ(turned.TurnDegrees, -40 * TWaterfallView::kDegreesPerPixel);
  EXPECT_EQ(view->Look.FCamera, turned);
  ASSERT_EQ(remembered.count(), 1);
  EXPECT_EQ(remembered.at(0).at(0).value<TCamera>(), turned);

  QWheelEvent wheel(QPointF(200, 200), QPointF(200, 200), {}, QPoint(0, 2 * 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window, &wheel);
  EXPECT_NEAR(view->PictureChoices().Camera.Zoom, std::pow(TWaterfallView::kZoomPerNotch, 2), 1e-9);
  EXPECT_EQ(remembered.count(), 2);

  QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(view->PictureChoices().Camera, TCamera{});
  EXPECT_EQ(remembered.last().at(0).value<TCamera>(), TCamera{});
}

// A drag past the limits stops at them.
TEST_F(WaterfallViewTest, TheCameraStopsAtItsLimits) {
  view->SetCamera({1000.0, -1000.0, 1000.0, false});
  EXPECT_EQ(view->PictureChoices().Camera,
            (TCamera{waterfall_scene::kMaxTilt, -waterfall_scene::kMaxTurn,
                     waterfall_scene::kMaxZoom, false}));
  EXPECT_EQ(view->Look.FCamera, view->PictureChoices().Camera);
}

// While nothing plays, a change of the picture is drawn at once: a new colour map over the rows
// shown, a moved camera.
TEST_F(WaterfallViewTest, AChoiceRedrawsAPausedPicture) {
  CaptureConstant(0.01f, 3);  // level 135.107: palette index 135
  const float y = view->History().Row(0)[0].Y;
  QSignalSpy presented(view, &TWaterfallView::FramePresented);
  TPictureChoices choices = view->PictureChoices();
  choices.Colours = TColourMap::kGrey;
  view->SetPictureChoices(choices);
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented.count() >= 1; }, 5000)) << "no frame";
  EXPECT_TRUE(Near(AtScene(Frame(), WallPoint(256, y)), {135, 135, 135}));

  const QImage before = Frame();
  const int frames = presented.count();
  view->SetCamera({0.0, 0.0, 1.0, true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented.count() > frames; }, 5000)) << "no frame";
  EXPECT_NE(Frame(), before);
}
