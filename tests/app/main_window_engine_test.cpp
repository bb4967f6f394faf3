// The main window over the real engine, pulled by hand through a manual output: what the user
// hears after each button, and that a piece ending by itself hands the label back to the ticks.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/frames/tick_count.h"
#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "output_peak.h"
#include "pulled_engine.h"
#include "window_fixture.h"

namespace {

constexpr float kAudible = 0.05f;
constexpr int kWaitMs = 5000;

class MainWindowOnEngineTest : public ShownWindowTest {
 protected:
  void SetUp() override {
    ShowWindow(rig_.engine());  // the window starts the engine itself
    ASSERT_NE(form_->Player, nullptr);
  }

  float RenderPeak(double seconds) { return ::RenderPeak(rig_.output(), seconds); }

  fixtures::TempDir dir_;
  PulledEngine rig_{{.init = false}};
};

TEST_F(MainWindowOnEngineTest, OpenPlayReplaceStopAndANaturalEnd) {
  fixtures::SineSpec spec;
  spec.seconds = 0.3;
  const auto wav = dir_ / "first tone.wav";
  const auto mod = dir_ / "SECOND.MOD";
  ASSERT_TRUE(fixtures::WriteSineWav(wav, spec));
  const auto tone = fixtures::WriteSineMod(mod, 0.5);
  ASSERT_TRUE(tone.has_value());

  Open(wav);
  EXPECT_EQ(RenderPeak(0.05), 0.0f);  // loaded, waiting for Play
  Click(form_->Button2);
  EXPECT_GT(RenderPeak(0.05), kAudible);

  Open(mod);  // while the first plays: it falls silent at once, the second waits
  EXPECT_EQ(RenderPeak(0.05), 0.0f);
  EXPECT_EQ(form_->Player->State(), psLoaded);

  Click(form_->Button2);
  EXPECT_GT(RenderPeak(0.05), kAudible);
  Click(form_->Button3);
  RenderPeak(0.05);
  EXPECT_LT(RenderPeak(0.05), 1e-4f);
  EXPECT_FALSE(form_->Timer1->isActive());

  Click(form_->Button2);  // from the start, to the end by itself
  RenderPeak(tone->lengthSeconds + 0.3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Player->State() == psLoaded; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));
  EXPECT_LE(static_cast<std::uint32_t>(GetTickCount32() - form_->Label1->text().toUInt()), 1000u);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(watcher_.messages.isEmpty());
}

TEST_F(MainWindowOnEngineTest, ClosingWhilePlayingSilencesThePieceAndClosesTheEngine) {
  const auto mod = dir_ / "long.xm.mod";
  ASSERT_TRUE(fixtures::WriteSineMod(mod, 3.0).has_value());
  Open(mod);
  Click(form_->Button2);
  ASSERT_GT(RenderPeak(0.05), kAudible);

  form_->close();
  EXPECT_EQ(form_->Player, nullptr);
  EXPECT_EQ(RenderPeak(0.05), 0.0f);
  EXPECT_EQ(rig_->GetAnalyzerUnit(), AnalyzerUnit::None);  // the engine is closed
}

}  // namespace

namespace {

// The program's own wiring: SDL output (the dummy driver under test), real time, real timers.
TEST(MainWindowOnSdl, AGeneratedWavAndModulePlayAndEndByThemselves) {
  fixtures::TempDir dir;
  fixtures::SineSpec spec;
  spec.seconds = 0.4;
  const auto wav = dir / "tone.wav";
  const auto mod = dir / "tone.it.MOD";
  ASSERT_TRUE(fixtures::WriteSineWav(wav, spec));
  ASSERT_TRUE(fixtures::WriteSineMod(mod, 0.5).has_value());

  ModalWatcher watcher;
  AudioEngine engine(MakeSdlOutput());
  {
    TForm1 form(engine);
    ASSERT_NE(form.Player, nullptr) << "no audio device; the test command selects SDL's dummy";
    form.show();
    for (const auto& file : {wav, mod}) {
      watcher.Then(ModalWatcher::Choose(QString::fromStdString(file.string())));
      QTest::mouseClick(form.Button1, Qt::LeftButton);
      QTest::mouseClick(form.Button2, Qt::LeftButton);
      ASSERT_EQ(form.Player->State(), psPlaying) << file;
      EXPECT_TRUE(QTest::qWaitFor([&] { return form.Player->State() == psLoaded; }, kWaitMs))
          << file;
      EXPECT_TRUE(QTest::qWaitFor([&] { return IsTickCount(form.Label1->text()); }, kWaitMs));
    }
    form.close();
  }
  EXPECT_TRUE(watcher.messages.isEmpty());
  EXPECT_TRUE(watcher.unexpected.isEmpty());
}

}  // namespace
