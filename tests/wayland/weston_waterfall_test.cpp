// The real window natively on Wayland, on a private headless weston: the waterfall's native GL
// window must be drawn and its frames presented, and weston's own picture of its output must show
// them (not the grey of a window that never drew). Qt's Wayland plugin leaves a native child
// window unexposed on weston unless the view repairs it, so this fails without that repair.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/startup/wayland_environment.h"
#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "gl_driver_pin.h"
#include "private_config.h"
#include "view/gl_surface_format.h"
#include "weston_compositor.h"

namespace {

constexpr int kWaitMs = 15000;        // for anything to happen; passes take far less
constexpr int kFramesWanted = 20;     // a third of a second at 60 Hz; slow machines take longer
constexpr int kViewArea = 551 * 565;  // the waterfall's size in the window as it opens
constexpr int kBlackMax = 8;          // a component this low is the waterfall's black
constexpr int kPaletteMin = 120;      // the palette's green, yellow and red: blue stays low
constexpr int kPaletteBlueMax = 60;

const WestonCompositor* gCompositor = nullptr;  // null when weston could not start
std::string gWhyNoCompositor;

struct TPixelCensus {
  int black = 0;    // the waterfall's background
  int palette = 0;  // spectrum colours: bright red or green over little blue
};

TPixelCensus Census(const QImage& shot) {
  TPixelCensus census;
  const QImage image = shot.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      if (r <= kBlackMax && g <= kBlackMax && b <= kBlackMax) ++census.black;
      if (b < kPaletteBlueMax && std::max(r, g) > kPaletteMin) ++census.palette;
    }
  }
  return census;
}

class WaylandWaterfallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gCompositor == nullptr) {
      GTEST_SKIP() << "weston cannot run on this machine, so nothing was checked:\n"
                   << gWhyNoCompositor;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ASSERT_TRUE(fixtures::WriteBrownNoiseWav(dir_ / "noise.wav", 30.0, 7));
    form_ = std::make_unique<TForm1>(engine_);
    ASSERT_NE(form_->Graph, nullptr);
    QObject::connect(form_->Graph, &TWaterfallView::FramePresented, [this] { ++frames_; });
  }

  void ShowAndPlay() {
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get(), kWaitMs));
    form_->OpenAndPlay(QString::fromStdString((dir_ / "noise.wav").string()));
    ASSERT_TRUE(form_->Timer1->isActive());
  }

  // Waits for `count` more presented frames; false when they do not come.
  bool FramesComeIn(int count) {
    const int target = frames_ + count;
    return QTest::qWaitFor([&] { return frames_ >= target; }, kWaitMs);
  }

  // weston's output as it is now, captured by weston-screenshooter. Null when that failed.
  QImage Screenshot() {
    const QString folder = QString::fromStdString((dir_ / "shots").string());
    QDir().mkpath(folder);
    QProcess shooter;
    shooter.setWorkingDirectory(folder);
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForStarted(kWaitMs)) return {};
    // The event loop goes on meanwhile: the window keeps drawing.
    if (!QTest::qWaitFor([&] { return shooter.state() == QProcess::NotRunning; }, kWaitMs)) {
      return {};
    }
    const QFileInfoList shots = QDir(folder).entryInfoList({QStringLiteral("*.png")}, QDir::Files);
    if (shots.isEmpty()) return {};
    QImage shot(shots.first().filePath());
    for (const QFileInfo& file : shots) QFile::remove(file.filePath());
    return shot;
  }

  void ExpectWaterfallOnScreen(const char* when) {
    const QImage shot = Screenshot();
    ASSERT_FALSE(shot.isNull()) << "weston-screenshooter gave no picture " << when;
    const TPixelCensus census = Census(shot);
    // The black background fills most of the view, between and behind the coloured ridges.
    EXPECT_GT(census.black, kViewArea / 3) << "the waterfall's area is not black " << when;
    EXPECT_GT(census.palette, 1000) << "no spectrum colours on screen " << when;
  }

  fixtures::TempDir dir_;
  AudioEngine engine_{MakeSdlOutput()};
  std::unique_ptr<TForm1> form_;
  int frames_ = 0;
};

TEST_F(WaylandWaterfallTest, DrawsAndPresentsFramesWhilePlaying) {
  ShowAndPlay();
  EXPECT_TRUE(FramesComeIn(kFramesWanted))
      << "the waterfall presented " << frames_ << " frames on weston";
  ExpectWaterfallOnScreen("while playing");
}

// Hiding destroys the window's surfaces; showing it again makes new ones, and the top-level is
// exposed anew: the waterfall must come back with it.
TEST_F(WaylandWaterfallTest, DrawsAgainAfterTheWindowIsHiddenAndShown) {
  ShowAndPlay();
  ASSERT_TRUE(FramesComeIn(1));
  form_->hide();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->windowHandle()->isExposed(); }, kWaitMs));
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get(), kWaitMs));
  EXPECT_TRUE(FramesComeIn(kFramesWanted))
      << "the waterfall presented " << frames_ << " frames in all, none after showing again";
  ExpectWaterfallOnScreen("after showing the window again");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  WestonCompositor compositor;
  if (!compositor.Start()) {
    gWhyNoCompositor = compositor.Log();
    return RUN_ALL_TESTS();  // every case skips, saying why
  }
  gCompositor = &compositor;
  compositor.PointClientsHere();
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a real sound card
  const PrivateConfig config;
  SetDefaultWaterfallSurfaceFormat();
  PrepareWaylandEnvironment();
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
