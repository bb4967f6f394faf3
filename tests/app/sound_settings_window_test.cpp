// The sound settings in the window: the dialog from the menu, each change handed to the engine at
// once and remembered, the remembered ones handed over before the engine starts, and what the
// configuration file may hold.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <cmath>
#include <functional>
#include <vector>

#include "app/settings/settings_file.h"
#include "app/settings/sound_settings.h"
#include "app/window/sound_settings_dialog.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "window_fixture.h"

namespace {

// Settings with every field away from its default.
SoundSettings Unusual() {
  SoundSettings s;
  s.modules = {70, ModuleInterpolation::kCubic, AmigaResampler::kA1200, 0};
  s.midi = {"/music/fonts/Arachno.sf2", false, 0.25, true, 0.6, 0.5};
  s.replayGain = {ReplayGainMode::kAlbum, -6.5, false};
  s.output = {"USB Headphones", 4096};
  s.gapless = true;
  return s;
}

template <typename Widget>
Widget* Control(QWidget* dialog, const char* name) {
  return dialog->findChild<Widget*>(QString::fromLatin1(name));
}

class SoundSettingsWindowTest : public WindowTest {};

// The menu's item opens the dialog over the settings the engine has; a change in it reaches the
// engine while the dialog is still up, and is in the configuration file for the next run.
TEST_F(SoundSettingsWindowTest, AChangeInTheDialogReachesTheEngineAtOnceAndIsRemembered) {
  engine_.outputDevices = {"Speakers", "USB Headphones"};
  int separationWhileOpen = -1;
  watcher_.Then([&](QWidget* modal) {
    ASSERT_NE(qobject_cast<TSoundSettingsDialog*>(modal), nullptr);
    auto* devices = Control<QComboBox>(modal, "device");
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->itemText(0), "The system's default");
    EXPECT_EQ(devices->count(), 3);
    Control<QSpinBox>(modal, "stereoSeparationPercent")->setValue(60);
    separationWhileOpen = engine_.moduleSettings.stereoSeparationPercent;
    Control<QCheckBox>(modal, "reverb")->setChecked(false);
    devices->setCurrentIndex(2);
    static_cast<QDialog*>(modal)->reject();
  });
  form_->Settings1->trigger();
  EXPECT_EQ(separationWhileOpen, 60);
  EXPECT_FALSE(engine_.midiSettings.reverb);
  EXPECT_EQ(engine_.outputSettings.device, "USB Headphones");

  const SoundSettings saved = sound_settings::Saved();
  EXPECT_EQ(saved.modules.stereoSeparationPercent, 60);
  EXPECT_FALSE(saved.midi.reverb);
  EXPECT_EQ(saved.output.device, "USB Headphones");
}

// The next run hands the remembered settings to the engine before it starts, so the first device
// opened is the one chosen; the dialog then shows them.
TEST_F(SoundSettingsWindowTest, TheRememberedSettingsReachTheEngineBeforeItStarts) {
  sound_settings::Save(Unusual());
  form_.reset();
  ScriptedEngine next;
  ShowWindow(next);
  EXPECT_TRUE(next.outputSettingsBeforeInit);
  EXPECT_EQ(next.moduleSettings, Unusual().modules);
  EXPECT_EQ(next.midiSettings, Unusual().midi);
  EXPECT_EQ(next.outputSettings, Unusual().output);
  watcher_.Then([](QWidget* modal) {
    auto* dialog = qobject_cast<TSoundSettingsDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Settings(), Unusual());
    dialog->reject();
  });
  form_->Settings1->trigger();
  form_.reset();  // before `next` goes
}

// Nothing chosen: the engine is given its own defaults, which change nothing.
TEST_F(SoundSettingsWindowTest, WithNothingRememberedTheEngineKeepsItsOwnSound) {
  EXPECT_EQ(engine_.moduleSettings, ModuleSettings{});
  EXPECT_EQ(engine_.midiSettings, MidiSettings{});
  EXPECT_EQ(engine_.outputSettings, OutputSettings{});
}

TEST_F(SoundSettingsWindowTest, TheMenuItemShowsCtrlComma) {
  EXPECT_TRUE(form_->PopupMenu1->actions().contains(form_->Settings1));
  EXPECT_TRUE(form_->Settings1->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Comma)));
}

// The real engine under the window: a module playing hard left and right turns mono once the
// dialog's stereo separation is set to 0 %, heard after the half second already decoded.
class SoundSettingsOnEngineTest : public ShownWindowTest {
 protected:
  void SetUp() override {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "mirelune", "mirelune").clear();
    ShowWindow(rig_.engine());
    ASSERT_NE(form_->Player, nullptr);
  }
  void TearDown() override {
    ShownWindowTest::TearDown();
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "mirelune", "mirelune").clear();
  }
  // The largest difference between left and right over the next `seconds`.
  float SideDifference(double seconds) {
    std::vector<float> block(2 * 441);
    float most = 0.0f;
    for (int pulled = 0; pulled < seconds * 100; ++pulled) {
      rig_.output().Render(block.data(), 441);
      for (std::size_t i = 0; i < block.size(); i += 2) {
        most = std::max(most, std::abs(block[i] - block[i + 1]));
      }
    }
    return most;
  }
  fixtures::TempDir dir_;
  PulledEngine rig_{{.init = false}};
};

TEST_F(SoundSettingsOnEngineTest, SeparationZeroInTheDialogMakesThePlayingModuleMono) {
  const auto mod = dir_ / "apart.mod";
  ASSERT_TRUE(fixtures::WriteTwoSongMod(mod));
  Open(mod);
  Click(form_->Button2);
  EXPECT_GT(SideDifference(0.5), 0.1f);
  watcher_.Then([](QWidget* modal) {
    Control<QSpinBox>(modal, "stereoSeparationPercent")->setValue(0);
    static_cast<QDialog*>(modal)->reject();
  });
  form_->Settings1->trigger();
  SideDifference(0.6);  // what was decoded before the change
  EXPECT_LT(SideDifference(1.0), 1e-6f);
  EXPECT_EQ(form_->Player->State(), psPlaying);
}

// ---- The dialog alone ------------------------------------------------------------------------

TEST(SoundSettingsDialog, ShowsWhatItIsGivenAndAnnouncesOnlyChanges) {
  TSoundSettingsDialog dialog(nullptr, Unusual(), {"Speakers"});
  QSignalSpy changed(&dialog, &TSoundSettingsDialog::Changed);
  EXPECT_EQ(dialog.Settings(), Unusual());
  auto* device = Control<QComboBox>(&dialog, "device");
  EXPECT_EQ(device->currentText(), "USB Headphones (not present)");
  EXPECT_FALSE(Control<QDoubleSpinBox>(&dialog, "reverbLevel")->isEnabled()) << "reverb is off";

  Control<QComboBox>(&dialog, "interpolation")->setCurrentIndex(0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<SoundSettings>().modules.interpolation,
            ModuleInterpolation::kNone);
  Control<QComboBox>(&dialog, "interpolation")->setCurrentIndex(0);
  EXPECT_EQ(changed.count(), 1) << "the same choice again is no change";

  dialog.Show(SoundSettings{});  // what Restore defaults does
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(dialog.Settings(), SoundSettings{});
  EXPECT_EQ(Control<QComboBox>(&dialog, "device")->currentIndex(), 0);
}

// ---- The configuration file ------------------------------------------------------------------

class SoundSettingsFile : public testing::Test {
 protected:
  static void Forget() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "mirelune", "mirelune").clear();
  }
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }
};

TEST_F(SoundSettingsFile, WhatIsSavedComesBack) {
  EXPECT_EQ(sound_settings::Saved(), SoundSettings{}) << "nothing saved yet";
  sound_settings::Save(Unusual());
  EXPECT_EQ(sound_settings::Saved(), Unusual());
}

// A value out of range or of another form is its default; the others stay as saved.
TEST_F(SoundSettingsFile, AValueTheProgramCannotUseIsItsDefault) {
  const struct {
    const char* key;
    QVariant value;
    std::function<bool(const SoundSettings&)> isDefault;
  } cases[] = {
      {"Sound/moduleStereoSeparation", 201,
       [](const SoundSettings& s) { return s.modules.stereoSeparationPercent == 100; }},
      {"Sound/moduleStereoSeparation", "wide",
       [](const SoundSettings& s) { return s.modules.stereoSeparationPercent == 100; }},
      {"Sound/moduleInterpolation", 3,
       [](const SoundSettings& s) {
         return s.modules.interpolation == ModuleInterpolation::kSinc8;
       }},
      {"Sound/moduleAmigaResampler", 9,
       [](const SoundSettings& s) { return s.modules.amiga == AmigaResampler::kOff; }},
      {"Sound/moduleVolumeRamping", -2,
       [](const SoundSettings& s) { return s.modules.volumeRampingStrength == -1; }},
      {"Sound/midiReverb", "maybe", [](const SoundSettings& s) { return s.midi.reverb; }},
      {"Sound/midiReverbLevel", 1.5,
       [](const SoundSettings& s) { return s.midi.reverbLevel == 0.9; }},
      {"Sound/midiGain", "nan", [](const SoundSettings& s) { return s.midi.gain == 0.3; }},
      {"Sound/midiChorusLevel", -1,
       [](const SoundSettings& s) { return s.midi.chorusLevel == 2.0; }},
      {"Sound/replayGainMode", 3,
       [](const SoundSettings& s) { return s.replayGain.mode == ReplayGainMode::kOff; }},
      {"Sound/replayGainPreampDb", 20,
       [](const SoundSettings& s) { return s.replayGain.preampDb == 0.0; }},
      {"Sound/outputBufferFrames", 100,
       [](const SoundSettings& s) { return s.output.bufferFrames == 0; }},
      {"Sound/outputBufferFrames", 65536,
       [](const SoundSettings& s) { return s.output.bufferFrames == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
    sound_settings::Save(Unusual());
    SaveSetting(QString::fromLatin1(c.key), c.value);
    const SoundSettings read = sound_settings::Saved();
    EXPECT_TRUE(c.isDefault(read));
    EXPECT_EQ(read.output.device, Unusual().output.device) << "the rest is as saved";
    EXPECT_EQ(read.gapless, true) << "the rest is as saved";
  }
}

}  // namespace
