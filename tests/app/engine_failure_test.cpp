// With no usable sound device the window still opens after telling the user; pieces open, and Play
// plays nothing until a device can be opened (a sound server that starts after the program). SDL
// is pointed at an audio driver that does not exist before the engine starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "gl_driver_pin.h"
#include "modal_watcher.h"
#include "private_config.h"
#include "view/gl_surface_format.h"

namespace {

constexpr int kWaitMs = 3000;  // for the window's timer to tick: only a broken one takes this long

TEST(MainWindowWithoutSoundDevice, ShowsWhyOpensAndPlaysNothingWithoutMoreMessages) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{}));
  ModalWatcher watcher;
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  EXPECT_EQ(watcher.messages.join("|").toStdString(), "Error: Unable to allocate sound channels");

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_NE(form.Player, nullptr) << "the window works, waiting for a device";
  EXPECT_NE(form.Graph, nullptr);
  form.OpenAndPlay(QString::fromStdString((dir / "tone.wav").string()));
  EXPECT_EQ(form.Player->State(), psLoaded) << "the piece opened; Play found no device";
  EXPECT_TRUE(form.Timer1->isActive()) << "as after any Play that did not start";
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Label1->text() != "(no problems)"; }, kWaitMs))
      << "the label shows the tick count";
  EXPECT_EQ(form.Player->State(), psLoaded) << "and nothing changed while the timer ran";
  EXPECT_TRUE(watcher.unexpected.isEmpty());
  EXPECT_EQ(watcher.messages.size(), 1);
  form.close();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("SDL_AUDIODRIVER", "mirelune-no-such-driver", 1);
  const PrivateConfig config;
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
