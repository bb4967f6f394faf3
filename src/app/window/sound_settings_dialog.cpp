/*
 * Builds a four-tab dialog over one SoundSettings value and keeps the controls and that value in
 * step both ways. A user's change runs from the control's signal to Announce, which reads the
 * controls through Settings(), compares the result with FShown and emits Changed only on a
 * difference. The other way, Show and ShowQuietly write a value into the controls with FShowing
 * raised, so that the signals this causes announce nothing. Both directions touch controls of all
 * four tabs, so the tabs have to be built before either runs.
 */
#include "app/window/sound_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Used here only to turn buffer frames into the milliseconds of BufferText; no output rate is set
// from it.
constexpr int kMixRateHz = 44100;
constexpr double kMaxPreampDb = 15.0;
constexpr double kPreampStepDb = 0.5;
constexpr double kLevelStep = 0.1;
constexpr double kGainStep = 0.05;
constexpr int kHintWidth = 400;  // px at 96 dpi: the hints wrap instead of widening the dialog
constexpr int kSoundFontWidth = 220;  // px: room for a file name or the default's path

const char* const kDefaultSoundFontHint = "The desktop's default";

// A wrapped line under a group of controls: what the settings cost and when they apply. Of a fixed
// width, so that the form gives it the height its lines take (a form row asks a wrapped label for
// its height before it knows the width it will have, and would cut it).
QLabel* Hint(const QString& text) {
  auto* label = new QLabel(text);
  // The constructor finds the hints by this object name to set their height, so the two strings
  // must stay the same.
  label->setObjectName(QString::fromLatin1("hint"));
  label->setWordWrap(true);
  label->setFixedWidth(kHintWidth);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Label of a buffer size with its length rounded to whole milliseconds: 1024 frames are 1000 *
// 1024 / 44100 = 23.2, shown as "1024 frames (23 ms)". Zero stands for the engine's standard size,
// whose real frame count follows "Standard: ".
QString BufferText(int frames) {
  const int shown = frames == 0 ? OutputSettings::kStandardBufferFrames : frames;
  const int ms = static_cast<int>(std::lround(1000.0 * shown / kMixRateHz));
  const QString size = QString::fromLatin1("%1 frames (%2 ms)").arg(shown).arg(ms);
  return frames == 0 ? QString::fromLatin1("Standard: ") + size : size;
}

// The combo box entry whose data is `value`; the first when none is.
void SelectData(QComboBox* box, const QVariant& value) {
  // findData gives -1 for no match, and that index would leave the box blank, with no data for
  // Settings() to read; max turns it into entry 0.
  box->setCurrentIndex(std::max(0, box->findData(value)));
}

// The lower end is fixed at 0, so the preamp, which goes negative, is set up separately. The
// decimals given here also decide in Settings() how small a difference still counts as rounding.
QDoubleSpinBox* NumberBox(const char* name, double most, double step, int decimals) {
  auto* box = new QDoubleSpinBox;
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(0.0, most);
  box->setSingleStep(step);
  box->setDecimals(decimals);
  return box;
}

}  // namespace

const char* const TSoundSettingsDialog::kTitle = "Sound settings";

const std::vector<int>& TSoundSettingsDialog::BufferChoices() {
  // Built on the first call and kept, so the returned reference stays valid. Zero comes first,
  // which makes the standard size the entry SelectData falls back to.
  static const std::vector<int> choices{0, 512, 1024, 1536, 4096, 8192};
  return choices;
}

// FShown takes `current` before the tabs are built because BuildOutput looks up the chosen device
// in it.
TSoundSettingsDialog::TSoundSettingsDialog(QWidget* parent, const SoundSettings& current,
                                           const std::vector<std::string>& devices)
    : QDialog(parent), FShown(current) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* tabs = new QTabWidget;
  tabs->addTab(BuildModules(), QString::fromLatin1("Modules"));
  tabs->addTab(BuildMidi(), QString::fromLatin1("MIDI"));
  tabs->addTab(BuildOutput(devices), QString::fromLatin1("Output"));
  tabs->addTab(BuildPlayback(), QString::fromLatin1("Playback"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // This button has the reset role, which triggers neither accepted nor rejected, so it needs a
  // connection of its own. Going through Show gives one Changed for the whole reset, or none when
  // the defaults are already shown.
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { Show(SoundSettings{}); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // In the font the dialog has now (the window's): every line of each hint shows.
  for (QLabel* hint : findChildren<QLabel*>(QString::fromLatin1("hint"))) {
    // Has to come after the tabs are in the layout: only then are the labels descendants of the
    // dialog, where findChildren reaches them and its font applies.
    hint->setMinimumHeight(hint->heightForWidth(kHintWidth));
  }
  // Last, since it writes to the controls the four Build methods create.
  ShowQuietly(current);
}

QWidget* TSoundSettingsDialog::BuildModules() {
  FSeparation = new QSpinBox;
  FSeparation->setObjectName(QString::fromLatin1("stereoSeparationPercent"));
  FSeparation->setRange(ModuleSettings::kMinSeparationPercent,
                        ModuleSettings::kMaxSeparationPercent);
  FSeparation->setSingleStep(10);
  FSeparation->setSuffix(QString::fromLatin1(" %"));

  FInterpolation = new QComboBox;
  FInterpolation->setObjectName(QString::fromLatin1("interpolation"));
  // Each entry carries its enum value as an int. Settings() and SelectData go by that data, so
  // labels and order can change freely, except that the first entry is also the fallback for a
  // value without one.
  FInterpolation->addItem(QString::fromLatin1("None (nearest sample)"),
                          static_cast<int>(ModuleInterpolation::kNone));
  FInterpolation->addItem(QString::fromLatin1("Linear"),
                          static_cast<int>(ModuleInterpolation::kLinear));
  FInterpolation->addItem(QString::fromLatin1("Cubic"),
                          static_cast<int>(ModuleInterpolation::kCubic));
  FInterpolation->addItem(QString::fromLatin1("8-tap sinc (standard)"),
                          static_cast<int>(ModuleInterpolation::kSinc8));

  FAmiga = new QComboBox;
  FAmiga->setObjectName(QString::fromLatin1("amiga"));
  FAmiga->addItem(QString::fromLatin1("Off (standard)"), static_cast<int>(AmigaResampler::kOff));
  FAmiga->addItem(QString::fromLatin1("As the module suggests"),
                  static_cast<int>(AmigaResampler::kAuto));
  FAmiga->addItem(QString::fromLatin1("Amiga 500"), static_cast<int>(AmigaResampler::kA500));
  FAmiga->addItem(QString::fromLatin1("Amiga 1200"), static_cast<int>(AmigaResampler::kA1200));

  FRamping = new QSpinBox;
  FRamping->setObjectName(QString::fromLatin1("volumeRampingStrength"));
  FRamping->setRange(ModuleSettings::kLibraryRamping, ModuleSettings::kMaxRampingStrength);
  // Qt shows this text in place of the number at the range's minimum, here kLibraryRamping;
  // value() still returns that number.
  FRamping->setSpecialValueText(QString::fromLatin1("Standard"));

  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QString::fromLatin1("Stereo &separation:"), FSeparation);
  form->addRow(Hint(QString::fromLatin1(
      "100 % is the module's own panning, 0 % mono. Old four-channel Amiga modules pan hard left "
      "and right: 50 to 70 % is gentler on headphones.")));
  form->addRow(QString::fromLatin1("&Interpolation:"), FInterpolation);
  form->addRow(QString::fromLatin1("&Amiga resampler:"), FAmiga);
  form->addRow(Hint(QString::fromLatin1(
      "The Amiga's own sound (Paula's filter) for Amiga modules (.mod and the like), in place of "
      "the interpolation; other formats keep the interpolation. Sinc costs the most CPU, none the "
      "least.")));
  form->addRow(QString::fromLatin1("&Volume ramping:"), FRamping);
  form->addRow(Hint(QString::fromLatin1(
      "How softly notes start and stop: 0 is off (clicks as on the original hardware), 1 to 10 "
      "ever smoother.")));
  form->addRow(Hint(QString::fromLatin1(
      "Heard at once while a module plays, after the half second already prepared.")));

  // Connected only after ranges and entries are set: adding the first entry to a combo box already
  // changes its index, and Announce would then read controls of later tabs that are still null.
  // The other Build methods keep the same order.
  for (QSpinBox* box : {FSeparation, FRamping}) {
    connect(box, &QSpinBox::valueChanged, this, &TSoundSettingsDialog::Announce);
  }
  for (QComboBox* box : {FInterpolation, FAmiga}) {
    connect(box, &QComboBox::currentIndexChanged, this, &TSoundSettingsDialog::Announce);
  }
  return page;
}

QWidget* TSoundSettingsDialog::BuildMidi() {
  FSoundFont = new QLineEdit;
  FSoundFont->setObjectName(QString::fromLatin1("soundFont"));
  // The text is the setting itself, and empty means the default font. It cannot be typed, and its
  // change signal is not connected, so code that changes it for the user must call Announce
  // itself.
  FSoundFont->setReadOnly(true);
  FSoundFont->setPlaceholderText(QString::fromLatin1(kDefaultSoundFontHint));
  FSoundFont->setMinimumWidth(kSoundFontWidth);
  auto* choose = new QPushButton(QString::fromLatin1("C&hoose..."));
  choose->setObjectName(QString::fromLatin1("chooseSoundFont"));
  auto* standard = new QPushButton(QString::fromLatin1("&Default"));
  standard->setObjectName(QString::fromLatin1("defaultSoundFont"));
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(FSoundFont, 1);
  fontRow->addWidget(choose);
  fontRow->addWidget(standard);
  connect(choose, &QPushButton::clicked, this, &TSoundSettingsDialog::ChooseSoundFont);
  connect(standard, &QPushButton::clicked, this, [this] {
    FSoundFont->clear();
    Announce();
  });

  FReverb = new QCheckBox(QString::fromLatin1("&Reverb, level:"));
  FReverb->setObjectName(QString::fromLatin1("reverb"));
  FReverbLevel = NumberBox("reverbLevel", MidiSettings::kMaxReverbLevel, kLevelStep, 2);
  FChorus = new QCheckBox(QString::fromLatin1("C&horus, level:"));
  FChorus->setObjectName(QString::fromLatin1("chorus"));
  FChorusLevel = NumberBox("chorusLevel", MidiSettings::kMaxChorusLevel, kLevelStep, 2);
  FGain = NumberBox("gain", MidiSettings::kMaxGain, kGainStep, 2);

  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QString::fromLatin1("SoundFont:"), fontRow);
  form->addRow(Hint(QString::fromLatin1(
      "Any .sf2 or .sf3 file; from the next MIDI piece. One that cannot be loaded gives way to "
      "the desktop's default.")));
  form->addRow(FReverb, FReverbLevel);
  form->addRow(FChorus, FChorusLevel);
  form->addRow(QString::fromLatin1("Synthesizer &gain:"), FGain);
  form->addRow(Hint(QString::fromLatin1(
      "Standard: FluidSynth 2.3's reverb 0.9 and chorus 2.0, gain 0.3. Newer FluidSynth releases "
      "chose a quieter chorus (0.6). Reverb and chorus each cost CPU while on. Heard at once "
      "while MIDI plays, after the half second already prepared.")));

  for (QCheckBox* box : {FReverb, FChorus}) {
    // Connected apart from Announce because the level boxes must follow the check boxes even while
    // FShowing silences announcements.
    connect(box, &QCheckBox::toggled, this, &TSoundSettingsDialog::EnableLevels);
    connect(box, &QCheckBox::toggled, this, &TSoundSettingsDialog::Announce);
  }
  for (QDoubleSpinBox* box : {FReverbLevel, FChorusLevel, FGain}) {
    connect(box, &QDoubleSpinBox::valueChanged, this, &TSoundSettingsDialog::Announce);
  }
  return page;
}

QWidget* TSoundSettingsDialog::BuildOutput(const std::vector<std::string>& devices) {
  FDevice = new QComboBox;
  FDevice->setObjectName(QString::fromLatin1("device"));
  // The empty string as data matches an empty output.device, so the default is found by the same
  // lookup as a named device.
  FDevice->addItem(QString::fromLatin1("The system's default"), QString());
  for (const std::string& device : devices) {
    const QString name = QString::fromStdString(device);
    FDevice->addItem(name, name);
  }
  // Without this entry SelectData would fall back to the system's default, and the next change of
  // any control would announce that in place of the listener's choice. The data is the bare name,
  // so the "(not present)" suffix never reaches the settings.
  if (!FShown.output.device.empty() &&
      FDevice->findData(QString::fromStdString(FShown.output.device)) < 0) {
    const QString name = QString::fromStdString(FShown.output.device);
    FDevice->addItem(name + QString::fromLatin1(" (not present)"), name);
  }

  FBuffer = new QComboBox;
  FBuffer->setObjectName(QString::fromLatin1("bufferFrames"));
  for (int frames : BufferChoices()) FBuffer->addItem(BufferText(frames), frames);

  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QString::fromLatin1("&Device:"), FDevice);
  form->addRow(QString::fromLatin1("&Buffer:"), FBuffer);
  form->addRow(Hint(QString::fromLatin1(
      "A smaller buffer brings the sound sooner and keeps the picture closer to it, but wakes the "
      "CPU more often and may crackle when the machine is busy. A larger one rides out a busy "
      "machine and costs delay: the sound and the picture answer Play, pause and seeks later.")));
  form->addRow(Hint(QString::fromLatin1(
      "Applied at once: the device is opened again while the music plays on. A device that is "
      "gone gives way to the system's default.")));

  for (QComboBox* box : {FDevice, FBuffer}) {
    connect(box, &QComboBox::currentIndexChanged, this, &TSoundSettingsDialog::Announce);
  }
  return page;
}

QWidget* TSoundSettingsDialog::BuildPlayback() {
  FReplayGain = new QComboBox;
  FReplayGain->setObjectName(QString::fromLatin1("replayGainMode"));
  FReplayGain->addItem(QString::fromLatin1("Off"), static_cast<int>(ReplayGainMode::kOff));
  FReplayGain->addItem(QString::fromLatin1("Track"), static_cast<int>(ReplayGainMode::kTrack));
  FReplayGain->addItem(QString::fromLatin1("Album (else track)"),
                       static_cast<int>(ReplayGainMode::kAlbum));
  FPreamp = new QDoubleSpinBox;
  FPreamp->setObjectName(QString::fromLatin1("preampDb"));
  // Symmetric around 0 dB, so the preamp can cut as well as boost: -15.0 to 15.0 in steps of 0.5.
  FPreamp->setRange(-kMaxPreampDb, kMaxPreampDb);
  FPreamp->setSingleStep(kPreampStepDb);
  FPreamp->setDecimals(1);
  FPreamp->setSuffix(QString::fromLatin1(" dB"));
  FPreventClipping = new QCheckBox(QString::fromLatin1("Prevent &clipping with the tagged peak"));
  FPreventClipping->setObjectName(QString::fromLatin1("preventClipping"));
  FGapless =
      new QCheckBox(QString::fromLatin1("&Gapless: each piece of a queue follows the last "
                                        "without a pause"));
  FGapless->setObjectName(QString::fromLatin1("gapless"));

  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QString::fromLatin1("&ReplayGain:"), FReplayGain);
  form->addRow(QString::fromLatin1("&Preamp:"), FPreamp);
  form->addRow(FPreventClipping);
  form->addRow(Hint(QString::fromLatin1(
      "Evens out loudness with the pieces' ReplayGain tags; pieces without tags play as they "
      "are.")));
  form->addRow(FGapless);

  connect(FReplayGain, &QComboBox::currentIndexChanged, this, &TSoundSettingsDialog::Announce);
  connect(FPreamp, &QDoubleSpinBox::valueChanged, this, &TSoundSettingsDialog::Announce);
  for (QCheckBox* box : {FPreventClipping, FGapless}) {
    connect(box, &QCheckBox::toggled, this, &TSoundSettingsDialog::Announce);
  }
  return page;
}

void TSoundSettingsDialog::ChooseSoundFont() {
  // The dialog opens in the folder of the font now chosen, or in a common system folder when the
  // default is in use.
  const QString start = FSoundFont->text().isEmpty() ? QString::fromLatin1("/usr/share/sounds/sf2")
                                                     : QFileInfo(FSoundFont->text()).absolutePath();
  const QString chosen = QFileDialog::getOpenFileName(
      this, QString::fromLatin1("Choose a SoundFont"), start,
      QString::fromLatin1("SoundFonts (*.sf2 *.sf3 *.SF2 *.SF3);;All files (*)"));
  // An empty name means the user cancelled: the font stays as it was. Picking the same file again
  // is caught by the comparison in Announce.
  if (chosen.isEmpty()) return;
  FSoundFont->setText(chosen);
  Announce();
}

// Reads every control into a fresh value, then puts back the exact numbers of FShown where a spin
// box merely rounded them.
SoundSettings TSoundSettingsDialog::Settings() const {
  SoundSettings settings;
  settings.modules.stereoSeparationPercent = FSeparation->value();
  settings.modules.interpolation =
      static_cast<ModuleInterpolation>(FInterpolation->currentData().toInt());
  settings.modules.amiga = static_cast<AmigaResampler>(FAmiga->currentData().toInt());
  settings.modules.volumeRampingStrength = FRamping->value();
  settings.midi.soundFont = FSoundFont->text().toStdString();
  settings.midi.reverb = FReverb->isChecked();
  settings.midi.reverbLevel = FReverbLevel->value();
  settings.midi.chorus = FChorus->isChecked();
  settings.midi.chorusLevel = FChorusLevel->value();
  settings.midi.gain = FGain->value();
  settings.output.device = FDevice->currentData().toString().toStdString();
  settings.output.bufferFrames = FBuffer->currentData().toInt();
  settings.replayGain.mode = static_cast<ReplayGainMode>(FReplayGain->currentData().toInt());
  settings.replayGain.preampDb = FPreamp->value();
  settings.replayGain.preventClipping = FPreventClipping->isChecked();
  settings.gapless = FGapless->isChecked();
  // A level the spin box rounded for display is not a change: keep what was given.
  const auto same = [](double shown, double given, int decimals) {
    // Within half of the last decimal shown counts as the same. With 2 decimals the limit is
    // 0.005: a given gain of 0.333 shows as 0.33, differs by 0.003 and stays 0.333, while 0.34
    // typed over it differs by 0.007 and is taken. Without this, touching any other control would
    // also announce the rounded gain.
    return std::abs(shown - given) < 0.5 * std::pow(10.0, -decimals);
  };
  if (same(settings.midi.reverbLevel, FShown.midi.reverbLevel, FReverbLevel->decimals())) {
    settings.midi.reverbLevel = FShown.midi.reverbLevel;
  }
  if (same(settings.midi.chorusLevel, FShown.midi.chorusLevel, FChorusLevel->decimals())) {
    settings.midi.chorusLevel = FShown.midi.chorusLevel;
  }
  if (same(settings.midi.gain, FShown.midi.gain, FGain->decimals())) {
    settings.midi.gain = FShown.midi.gain;
  }
  if (same(settings.replayGain.preampDb, FShown.replayGain.preampDb, FPreamp->decimals())) {
    settings.replayGain.preampDb = FShown.replayGain.preampDb;
  }
  return settings;
}

void TSoundSettingsDialog::Show(const SoundSettings& settings) {
  // Compared first, because ShowQuietly overwrites FShown.
  const bool changed = !(settings == FShown);
  ShowQuietly(settings);
  if (changed) emit Changed(settings);
}

void TSoundSettingsDialog::ShowQuietly(const SoundSettings& settings) {
  // Each setter below may fire a change signal while later controls still hold old values;
  // unguarded, Announce would send out a mixture of old and new settings.
  FShowing = true;
  // Keeps the unrounded values, which Settings() compares the spin boxes against.
  FShown = settings;
  FSeparation->setValue(settings.modules.stereoSeparationPercent);
  SelectData(FInterpolation, static_cast<int>(settings.modules.interpolation));
  SelectData(FAmiga, static_cast<int>(settings.modules.amiga));
  FRamping->setValue(settings.modules.volumeRampingStrength);
  FSoundFont->setText(QString::fromStdString(settings.midi.soundFont));
  FReverb->setChecked(settings.midi.reverb);
  FReverbLevel->setValue(settings.midi.reverbLevel);
  FChorus->setChecked(settings.midi.chorus);
  FChorusLevel->setValue(settings.midi.chorusLevel);
  FGain->setValue(settings.midi.gain);
  SelectData(FDevice, QString::fromStdString(settings.output.device));
  // A size outside BufferChoices, say 2048, gets its own entry, "2048 frames (46 ms)", instead of
  // falling back to the first. It stays in the list for the dialog's lifetime.
  if (FBuffer->findData(settings.output.bufferFrames) < 0) {
    FBuffer->addItem(BufferText(settings.output.bufferFrames), settings.output.bufferFrames);
  }
  SelectData(FBuffer, settings.output.bufferFrames);
  SelectData(FReplayGain, static_cast<int>(settings.replayGain.mode));
  FPreamp->setValue(settings.replayGain.preampDb);
  FPreventClipping->setChecked(settings.replayGain.preventClipping);
  FGapless->setChecked(settings.gapless);
  // Called outright because toggled fires only on a change: a new check box starts unchecked, so
  // setting it to false is silent and would leave its level box enabled.
  EnableLevels();
  FShowing = false;
}

// Once for each change a control makes; nothing while the controls are being set.
void TSoundSettingsDialog::Announce() {
  if (FShowing) return;
  const SoundSettings settings = Settings();
  // Reached when a control fires but the resulting value is the same, such as Default pressed with
  // no font chosen.
  if (settings == FShown) return;
  // Stored before the signal, so a slot that calls Show with these same settings causes no second
  // Changed.
  FShown = settings;
  emit Changed(settings);
}

void TSoundSettingsDialog::EnableLevels() {
  // Only greys the level out; its value is kept and still part of Settings(), so switching the
  // effect back on restores it.
  FReverbLevel->setEnabled(FReverb->isChecked());
  FChorusLevel->setEnabled(FChorus->isChecked());
}
