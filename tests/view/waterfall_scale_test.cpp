// The scale and the readout on the waterfall as drawn: the scale's ticks under the columns they
// name at several view sizes (and on a 2x screen, as view_gl_tests_at_scale_2 runs these cases
// again), nothing of it over the relief, the picture unchanged once it is switched off, the
// readout shown by the pointer's move alone (no capture, as while paused) and gone when it
// leaves, and what reaches the screen equal to what GrabFrame (Save picture) gives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "frame_colours.h"
#include "scene_points.h"
#include "scripted_engine.h"
#include "view/frequency_scale.h"
#include "view/waterfall_view.h"
#include "view/waterfall_window.h"

namespace {

constexpr int kWaitMs = 3000;
constexpr int kGrey = 60;  // a scale's pixel is grey at least this bright; black is 0

class WaterfallScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.Init(44100, 32, 0);
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TWaterfallView(engine, host.get());
    layout->addWidget(view);
    host->resize(551, 565);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    // The X server's pointer may rest where the window came up; these tests move their own.
    PointerLeaves();
  }
  void Resize(int width, int height) {
    host->resize(width, height);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->size() == QSize(width, height); }, kWaitMs));
  }
  // A quiet spectrum (yellow-green, far above the black under the edge) with one loud bin.
  void CaptureRows(TFrequencyAxis axis) {
    view->SetFrequencyAxis(axis);
    engine.SetSpectrum(0.001f);
    engine.musicalSpectrum.fill(0.01f);
    engine.spectrum[200] = 0.5f;
    engine.musicalSpectrum[200] = 0.5f;
    for (int n = 0; n < kHistoryRows; ++n) view->Update();
  }
  static TWaterfallWindow* Window() {
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (auto* waterfall = qobject_cast<TWaterfallWindow*>(window)) return waterfall;
    }
    return nullptr;
  }
  static QImage OnScreen() {
    TWaterfallWindow* waterfall = Window();
    return waterfall->screen()->grabWindow(waterfall->winId()).toImage();
  }
  // The foot of the front edge under `hz`, in device pixels of `frame`.
  QPointF Foot(const QImage& frame, TFrequencyAxis axis, double hz) const {
    const double column = frequency_scale::ColumnOf(axis, hz);
    return scene::Project(QVector3D(static_cast<float>(column * scene::kBinX), 0.0f, 0.0f),
                          view->width(), view->height()) *
           frame.devicePixelRatio();
  }
  static bool Grey(const QImage& frame, int x, int y) {
    if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) return false;
    const QRgb p = frame.pixel(x, y);
    return std::min({qRed(p), qGreen(p), qBlue(p)}) >= kGrey;
  }
  static bool Black(const QImage& frame, int x, int y) {
    return (frame.pixel(x, y) & 0xFFFFFF) == 0;
  }
  // Moves the pointer over the waterfall's window (local logical pixels), or out of it.
  static void MovePointer(QPointF local) {
    TWaterfallWindow* waterfall = Window();
    QMouseEvent move(QEvent::MouseMove, local, waterfall->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(waterfall, &move);
  }
  static void PointerLeaves() {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Window(), &leave);
  }

  ScriptedEngine engine;
  std::unique_ptr<QWidget> host;
  TWaterfallView* view = nullptr;
};

::testing::AssertionResult SamePixels(const QImage& a, const QImage& b, int firstRow = 0) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  int differing = 0;
  for (int y = firstRow; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++differing;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ";
}

TEST_F(WaterfallScaleTest, PutsEachTickUnderTheColumnItNamesAtEverySize) {
  const struct { int width, height; } sizes[] = {{551, 565}, {320, 300}, {1200, 760}};
  const struct {
    TFrequencyAxis axis;
    double hz;  // a tick at every size: 10 and 20 kHz on the linear axis, C4 and C8 on the other
  } ticks[] = {{faLinear, 10000.0},
               {faLinear, 20000.0},
               {faMusical, frequency_scale::NoteHz(60)},
               {faMusical, frequency_scale::NoteHz(108)}};
  view->SetShowScale(true);
  for (const auto& size : sizes) {
    Resize(size.width, size.height);
    for (const auto& tick : ticks) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " axis " << tick.axis
                                      << " " << tick.hz << " Hz");
      CaptureRows(tick.axis);
      const QImage frame = view->GrabFrame();
      const double ratio = frame.devicePixelRatio();
      const QPointF foot = Foot(frame, tick.axis, tick.hz);
      const int x = static_cast<int>(foot.x());
      const int y = static_cast<int>(std::ceil(foot.y())) + static_cast<int>(2 * ratio);
      // Grey at the tick's column or a pixel beside it, black a little further out.
      EXPECT_TRUE(Grey(frame, x - 1, y) || Grey(frame, x, y) || Grey(frame, x + 1, y));
      const int clear = static_cast<int>(std::ceil(2 * ratio)) + 1;
      EXPECT_TRUE(Black(frame, x - clear, y) && Black(frame, x + clear, y));
    }
  }
}

TEST_F(WaterfallScaleTest, LabelsTheTicksUnderneathInGrey) {
  view->SetShowScale(true);
  CaptureRows(faMusical);
  const QImage frame = view->GrabFrame();
  const double ratio = frame.devicePixelRatio();
  const QPointF foot = Foot(frame, faMusical, frequency_scale::NoteHz(72));  // C5, labelled
  int grey = 0;
  for (int y = static_cast<int>(foot.y() + 8 * ratio); y < foot.y() + 24 * ratio; ++y) {
    for (int x = static_cast<int>(foot.x() - 10 * ratio); x < foot.x() + 10 * ratio; ++x) {
      if (Grey(frame, x, y)) ++grey;
    }
  }
  EXPECT_GT(grey, 5) << "no label under C5";
}

TEST_F(WaterfallScaleTest, LeavesTheReliefAloneAndThePictureAsItWasOnceSwitchedOff) {
  CaptureRows(faLinear);
  const QImage before = view->GrabFrame();
  view->SetShowScale(true);
  const QImage scaled = view->GrabFrame();
  EXPECT_FALSE(SamePixels(before, scaled)) << "no scale drawn";
  // Every pixel row above the front edge's foot stays the relief's.
  const int footRow = static_cast<int>(std::floor(Foot(before, faLinear, 0.0).y()));
  EXPECT_TRUE(SamePixels(before.copy(0, 0, before.width(), footRow),
                         scaled.copy(0, 0, scaled.width(), footRow)));
  view->SetShowScale(false);
  EXPECT_TRUE(SamePixels(before, view->GrabFrame()));
  EXPECT_TRUE(SamePixels(before, OnScreen()));
}

TEST_F(WaterfallScaleTest, TheReadoutComesWithThePointerAloneAndGoesWhenItLeaves) {
  view->SetShowScale(true);
  CaptureRows(faLinear);  // no capture from here on: frames come only when asked, as when paused
  QSignalSpy presented(view, &TWaterfallView::FramePresented);
  const QImage without = OnScreen();
  const int reads = engine.CountCalls("GetSpectrum");
  presented.clear();

  // Over the loud bin's ridge on row 0, below its peak.
  const TSpectrumVertex& loud = view->History().Row(0)[200];
  const QPointF over =
      scene::Project(QVector3D(loud.X, loud.Y * 0.5f, 0.0f), view->width(), view->height());
  // A frame asked for before the move (an expose) may come first: wait for the one that reads. The
  // pointer moves again while waiting, as a hand resting on a mouse does: a single move at 2x on a
  // loaded X server has twice gone without a readout (cause not found yet).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        MovePointer(over);
        return presented.count() > 0 && view->Readout().has_value();
      },
      kWaitMs))
      << "no frame with the readout";
  EXPECT_TRUE(view->Readout()->OnRidge);
  EXPECT_NEAR(view->Readout()->Column, 200.0, 0.01);
  EXPECT_EQ(view->Readout()->Row, 0);
  const QImage with = OnScreen();
  EXPECT_FALSE(SamePixels(without, with)) << "no readout on the screen";
  EXPECT_TRUE(SamePixels(with, view->GrabFrame())) << "Save picture would not show the screen";

  presented.clear();
  PointerLeaves();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return presented.count() > 0 && !view->Readout().has_value(); }, kWaitMs))
      << "the readout stays";
  EXPECT_TRUE(SamePixels(without, OnScreen()));
  EXPECT_EQ(engine.CountCalls("GetSpectrum"), reads) << "the pointer captured a spectrum";
}

TEST_F(WaterfallScaleTest, ShowsNoReadoutWhileDisabled) {
  CaptureRows(faLinear);
  view->SetEnabled(false);
  const TSpectrumVertex& loud = view->History().Row(0)[200];
  MovePointer(
      scene::Project(QVector3D(loud.X, loud.Y * 0.5f, 0.0f), view->width(), view->height()));
  const QImage frame = view->GrabFrame();
  EXPECT_EQ(Brightest(frame), 0);
  EXPECT_FALSE(view->Readout().has_value());
}

}  // namespace
