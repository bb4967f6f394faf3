// The window's view states, moment by moment: the waterfall is enabled exactly while Timer1 runs,
// and it takes in spectra (the scripted engine counts GetSpectrum) exactly while the player plays,
// also while the Open Music dialog is up. And the floating-point word that FormCreate saved is put
// back by FormClose.
#include <functional>

#include "app/startup/fpu_control.h"
#include "window_fixture.h"

namespace {

constexpr int kWatchFrames = 6;  // display frames watched for captures

class ViewStateTest : public WindowTest {
 protected:
  int Captures() const { return engine_.CountCalls("GetSpectrum"); }
  // Whether the view takes in spectra over the next few display frames. They are counted by a
  // frame timer of the test's own, paced as Timer1 (which may be off); a capture already due when
  // the step ended comes before the first of them and is not counted.
  bool CapturesGrowOverFrames() {
    TFrameTimer frames;
    frames.Pacer().SetRefreshRate(form_->Timer1->Pacer().RefreshRate());
    int ticks = 0;
    int before = 0;
    QObject::connect(&frames, &TFrameTimer::timeout, [&] {
      if (ticks++ == 0) before = Captures();
    });
    frames.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > kWatchFrames; }, kWaitMs));
    return Captures() > before;
  }
};

TEST_F(ViewStateTest, TheViewIsEnabledExactlyWhileTimer1RunsAndCapturesOnlyWhilePlaying) {
  bool capturedInsideTheDialog = false;
  const struct {
    const char* moment;
    std::function<void()> act;
    bool enabled;
    bool capturing;
  } steps[] = {
      {"after FormCreate", [] {}, false, false},
      {"Play and Stop with an empty player",
       [&] {
         Click(form_->Button2);
         Click(form_->Button3);
       },
       false, false},
      {"Play of a piece that fails to start",
       [&] {
         Open(MakeFile("a.wav"));
         engine_.startSucceeds = false;
         Click(form_->Button2);
       },
       true, false},
      {"Stop", [&] { Click(form_->Button3); }, false, false},
      {"Play",
       [&] {
         engine_.startSucceeds = true;
         Click(form_->Button2);
       },
       true, true},
      {"the Open Music dialog up while playing, then cancelled",
       [&] {
         watcher_.Then([&](QWidget* modal) {
           capturedInsideTheDialog = CapturesGrowOverFrames();
           ModalWatcher::Cancel(modal);
         });
         Click(form_->Button1);
       },
       true, true},
      {"the piece ended by itself",
       [&] {
         engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
         ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psLoaded; }, kWaitMs));
       },
       true, false},
      {"a failed Open while Timer1 runs", [&] { Open(QDir(dir_.path()).filePath("gone.wav")); },
       true, false},
      {"Stop with the player empty", [&] { Click(form_->Button3); }, true, false},
      {"Open, then Stop",
       [&] {
         Open(MakeFile("c.mod"));
         Click(form_->Button3);
       },
       false, false},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(form_->Graph->isEnabled(), form_->Timer1->isActive()) << step.moment;
    EXPECT_EQ(form_->Graph->isEnabled(), step.enabled) << step.moment;
    EXPECT_EQ(CapturesGrowOverFrames(), step.capturing) << step.moment;
  }
  EXPECT_TRUE(capturedInsideTheDialog);
  EXPECT_EQ(watcher_.messages.size(), 1);  // the failed Open's
}

// main masks floating-point exceptions for the whole run and is the word's only owner: the window
// neither saves nor puts back a word of its own, which would unmask them again if it found another.
TEST(MainWindowFloatingPoint, TheWindowLeavesTheControlWordToTheProgram) {
  constexpr std::uint16_t kOther = 0x033F;  // not the masked word: a change either way shows
  fpu::SetControlWord(kOther);
  ScriptedEngine engine;
  {
    TForm1 form(engine);
    EXPECT_EQ(fpu::DefaultControlWord(), kOther);
    form.close();
    EXPECT_EQ(fpu::DefaultControlWord(), kOther);
  }
  fpu::SetControlWord(fpu::kMaskedControlWord);  // as the rest of the tests expect
}

}  // namespace
