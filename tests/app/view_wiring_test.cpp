// The waterfall inside the real window, fed by the real engine on SDL's dummy driver in real time:
// Play brings the heard tone into the picture, Stop blanks it, and the view follows the window.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"

// The view tests' scene projection and colours, to find a bin's pixel in the window's frame.
#include "frame_colours.h"
#include "scene_points.h"

namespace {

constexpr double kToneHz = 1000.0;  // centre of bin 23 at 1024 points and 44.1 kHz is 990.5 Hz
constexpr int kToneBin = 23;
constexpr int kWaitMs = 5000;
// Filling all 31 rows takes 31 frames: on a loaded machine llvmpipe may draw only a few a second.
// Waiting is for the condition; the tone lasts 10 s, so this still ends while it sounds.
constexpr int kFillHistoryWaitMs = 9000;
constexpr int kColourTolerance = 6;  // per channel, rasteriser rounding
constexpr float kSteadyToneLevel = 200.0f;

int LoudestBin(const TSpectrumRow& row) {
  const auto loudest = std::max_element(
      row.begin(), row.end(), [](const auto& a, const auto& b) { return a.Level < b.Level; });
  return static_cast<int>(loudest - row.begin());
}

// Whether colour c lies on the straight way from `from` to `to` (a blend of the two), each channel
// within `tolerance`.
bool OnTheWay(const Rgb& c, const Rgb& from, const Rgb& to, int tolerance) {
  const double d[3] = {double(to.r - from.r), double(to.g - from.g), double(to.b - from.b)};
  const double v[3] = {double(c.r - from.r), double(c.g - from.g), double(c.b - from.b)};
  const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double t =
      length2 > 0 ? std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / length2, 0.0, 1.0) : 0.0;
  for (int i = 0; i < 3; ++i)
    if (std::abs(v[i] - t * d[i]) > tolerance) return false;
  return true;
}

bool RowIsCleared(const TSpectrumRow& row) {
  return std::all_of(row.begin(), row.end(), [](const auto& v) { return v.Level == 0.0f; });
}

class ViewWiringTest : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::SineSpec spec;
    spec.freqHz = kToneHz;
    spec.seconds = 10.0;
    ASSERT_TRUE(fixtures::WriteSineWav(tone_, spec));
    form_ = std::make_unique<TForm1>(engine_);
    ASSERT_NE(form_->Graph, nullptr) << "no audio device; the test command selects SDL's dummy";
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    watcher_.Then(ModalWatcher::Choose(QString::fromStdString(tone_.string())));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    ASSERT_EQ(form_->Player->State(), psLoaded);
  }
  void TearDown() override {
    form_->close();
    form_.reset();
    EXPECT_TRUE(watcher_.messages.isEmpty());
  }

  const TSpectrumHistory& History() const { return form_->Graph->History(); }
  // Until the newest row holds the steady tone (not its onset, which the analysis window only
  // partly covers): loudest in the tone's bin, at the level of a -6 dB sine (about 0.5: ~235).
  bool WaitForToneAtTheFront() {
    return QTest::qWaitFor(
        [&] {
          const TSpectrumRow& front = History().Row(0);
          return LoudestBin(front) == kToneBin && front[kToneBin].Level > kSteadyToneLevel;
        },
        kWaitMs);
  }

  fixtures::TempDir dir_;
  std::filesystem::path tone_ = dir_ / "tone 1kHz.wav";
  ModalWatcher watcher_;
  AudioEngine engine_{MakeSdlOutput()};
  std::unique_ptr<TForm1> form_;
};

TEST_F(ViewWiringTest, PlayShowsTheHeardToneAndStopBlanksTheView) {
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  EXPECT_TRUE(form_->Graph->isEnabled());
  ASSERT_TRUE(WaitForToneAtTheFront());

  // The wall under the tone's bin shows that bin's palette colour, as the history holds it. A bin's
  // wall quad is under a pixel wide here, so a pixel centre near the bin's vertex shows a blend of
  // its colour and a neighbour's: one of the pixels around the vertex must show a colour on the way
  // from the tone's bin to the bin beside it (within the rasteriser's rounding).
  const QImage frame = form_->Graph->GrabFrame();
  const TSpectrumRow& front = History().Row(0);
  const TSpectrumVertex& peak = front[kToneBin];
  const QPointF at = scene::Project(scene::WallPoint(kToneBin, peak.Y), form_->Graph->width(),
                                    form_->Graph->height());
  const Rgb vertex = Bytes(peak);
  const Rgb beside[] = {Bytes(front[kToneBin - 1]), Bytes(front[kToneBin + 1])};
  const double pixel = 1.0 / frame.devicePixelRatio();  // one device pixel, in logical units
  QStringList seen;
  bool shown = false;
  for (double dx : {-pixel, 0.0, pixel}) {
    const Rgb c = PixelAt(frame, at + QPointF(dx, 0.0));
    for (const Rgb& other : beside) shown = shown || OnTheWay(c, vertex, other, kColourTolerance);
    seen << QString("(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b);
  }
  EXPECT_TRUE(shown) << "vertex " << vertex << ", beside it " << beside[0] << " and " << beside[1]
                     << ", pixels " << seen.join(' ').toStdString();

  QTest::mouseClick(form_->Button3, Qt::LeftButton);
  EXPECT_FALSE(form_->Graph->isEnabled());
  for (int row = 0; row < kHistoryRows; ++row) EXPECT_TRUE(RowIsCleared(History().Row(row))) << row;
  EXPECT_EQ(Brightest(form_->Graph->GrabFrame()), 0);
}

TEST_F(ViewWiringTest, StopThenPlayStartsFromAnEmptyHistory) {
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  ASSERT_TRUE(WaitForToneAtTheFront());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !RowIsCleared(History().Row(kHistoryRows - 1)); },
                              kFillHistoryWaitMs));  // the old run filled every row

  QTest::mouseClick(form_->Button3, Qt::LeftButton);
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  for (int row = 0; row < kHistoryRows; ++row) EXPECT_TRUE(RowIsCleared(History().Row(row))) << row;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !RowIsCleared(History().Row(0)); }, kWaitMs));
  // The new run's first sound is at the front; its few captures have not reached the oldest row.
  EXPECT_TRUE(RowIsCleared(History().Row(kHistoryRows - 1)));
}

TEST_F(ViewWiringTest, TheViewFillsTheClientPanelAboveThePositionBarAcrossResizes) {
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  for (const QSize size : {QSize(900, 500), QSize(400, 700)}) {
    form_->resize(size);
    // The position bar takes the bottom of the client panel while a piece is loaded.
    const auto above = [&] {
      return QRect(0, 0, form_->Panel1->width(), form_->Panel1->height() - form_->Bar->height());
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return form_->Panel1->height() == size.height() - form_->Panel2->height() &&
                 form_->Bar->isVisible() && form_->Graph->geometry() == above();
        },
        kWaitMs))
        << size.width();
    EXPECT_EQ(form_->Graph->geometry(), above()) << size.width();
    EXPECT_EQ(form_->Bar->geometry().bottomRight(), form_->Panel1->rect().bottomRight());
    EXPECT_EQ(form_->Panel1->height(), size.height() - form_->Panel2->height());
  }
  EXPECT_TRUE(WaitForToneAtTheFront());  // still refreshed after the resizes
}

}  // namespace
