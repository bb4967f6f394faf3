// With no usable sound device the window still opens after telling the user, and every button
// does nothing. SDL is pointed at an audio driver that does not exist before the engine starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "app/main_window.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "modal_watcher.h"
#include "private_config.h"
#include "view/gl_surface_format.h"

namespace {

TEST(MainWindowWithoutSoundDevice, ShowsWhyOpensAndLeavesEveryButtonInert) {
  ModalWatcher watcher;
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  EXPECT_EQ(watcher.messages.join("|").toStdString(), "Error: Unable to allocate sound channels");

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.Player, nullptr);
  EXPECT_EQ(form.Graph, nullptr);
  for (QPushButton* button : {form.Button1, form.Button2, form.Button3})
    QTest::mouseClick(button, Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_TRUE(watcher.unexpected.isEmpty());  // Open Music showed no dialog
  EXPECT_EQ(watcher.messages.size(), 1);
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_EQ(form.Label1->text(), "(no problems)");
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
  return RUN_ALL_TESTS();
}
