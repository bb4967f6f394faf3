#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "engine/sound_settings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// The sound settings dialog (the window's menu and Ctrl+,): one tab each for tracker modules,
// MIDI, the output device and playback (ReplayGain and gapless). Every change is announced at once
// (Changed), so the window can apply it while the music plays; each tab says when its settings
// are heard. "Restore defaults" puts every control back to the engine's own sound; Close closes.
//
// The controls carry object names (the SoundSettings field they set) for tests and accessibility.
//
// Threads: UI thread only.
class TSoundSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  static const char* const kTitle;
  // The output buffer sizes offered, in frames at 44.1 kHz; 0 is the engine's own
  // (OutputSettings::kStandardBufferFrames).
  static const std::vector<int>& BufferChoices();

  // Shows `current`; `devices` are the output device names the engine offers (the system's
  // default comes first in the list, before them). A chosen device that is not among them stays
  // listed, marked as not present.
  TSoundSettingsDialog(QWidget* parent, const SoundSettings& current,
                       const std::vector<std::string>& devices);

  // What the controls show now.
  SoundSettings Settings() const;
  // Shows `settings`, announcing them once when they differ from what was shown.
  void Show(const SoundSettings& settings);

 signals:
  void Changed(const SoundSettings& settings);

 private:
  QWidget* BuildModules();
  QWidget* BuildMidi();
  QWidget* BuildOutput(const std::vector<std::string>& devices);
  QWidget* BuildPlayback();
  void ChooseSoundFont();
  void ShowQuietly(const SoundSettings& settings);
  void Announce();
  void EnableLevels();

  SoundSettings FShown;   // the settings the controls were last given or announced
  bool FShowing = false;  // while the controls are set from FShown: nothing is announced

  QSpinBox* FSeparation = nullptr;
  QComboBox* FInterpolation = nullptr;
  QComboBox* FAmiga = nullptr;
  QSpinBox* FRamping = nullptr;
  QLineEdit* FSoundFont = nullptr;
  QCheckBox* FReverb = nullptr;
  QDoubleSpinBox* FReverbLevel = nullptr;
  QCheckBox* FChorus = nullptr;
  QDoubleSpinBox* FChorusLevel = nullptr;
  QDoubleSpinBox* FGain = nullptr;
  QComboBox* FDevice = nullptr;
  QComboBox* FBuffer = nullptr;
  QComboBox* FReplayGain = nullptr;
  QDoubleSpinBox* FPreamp = nullptr;
  QCheckBox* FPreventClipping = nullptr;
  QCheckBox* FGapless = nullptr;
};
