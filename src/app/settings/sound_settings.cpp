/*
 * Converts between a SoundSettings object and entries in the settings file. Saved opens the file
 * once and passes it to one reader per group, and those readers check every number, flag and enum
 * through small helpers that fall back to a default. Save writes the same keys back in a single
 * batch. The readers and Save must agree on both the key and the stored form of a value, or the
 * choice is lost at the next start.
 */
#include "app/settings/sound_settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cmath>
#include <initializer_list>

#include "app/settings/settings_file.h"

namespace sound_settings {

namespace {

// The part before the slash is the group in the file. Changing a key's text orphans the value
// stored under the old one, and the reader then returns the default.
const char* const kSeparation = "Sound/moduleStereoSeparation";
const char* const kInterpolation = "Sound/moduleInterpolation";
const char* const kAmiga = "Sound/moduleAmigaResampler";
const char* const kRamping = "Sound/moduleVolumeRamping";
const char* const kSoundFont = "Sound/midiSoundFont";
const char* const kReverb = "Sound/midiReverb";
const char* const kReverbLevel = "Sound/midiReverbLevel";
const char* const kChorus = "Sound/midiChorus";
const char* const kChorusLevel = "Sound/midiChorusLevel";
const char* const kGain = "Sound/midiGain";
const char* const kReplayGain = "Sound/replayGainMode";
const char* const kPreamp = "Sound/replayGainPreampDb";
const char* const kPreventClipping = "Sound/replayGainPreventClipping";
const char* const kDevice = "Sound/outputDevice";
const char* const kBuffer = "Sound/outputBufferFrames";
const char* const kGapless = "Sound/gapless";

constexpr double kMaxPreampDb = 15.0;

QString Key(const char* key) {
  return QString::fromLatin1(key);
}

// The stored integer when it is one within [low, high]; else `otherwise`.
int IntIn(const QSettings& file, const char* key, int low, int high, int otherwise) {
  bool valid = false;
  const int value = file.value(Key(key)).toInt(&valid);
  return valid && value >= low && value <= high ? value : otherwise;
}

// Same contract as IntIn, with both ends of the range accepted. A value outside is replaced, not
// clamped: a preamp of 15.5 with a limit of 15 gives `otherwise`, not 15.
double NumberIn(const QSettings& file, const char* key, double low, double high, double otherwise) {
  bool valid = false;
  const double value = file.value(Key(key)).toDouble(&valid);
  // Text such as "inf" or "nan" converts successfully, so `valid` alone does not prove a usable
  // number.
  return valid && std::isfinite(value) && value >= low && value <= high ? value : otherwise;
}

// QSettings writes booleans as "true"/"false"; anything else is the default.
bool Flag(const QSettings& file, const char* key, bool otherwise) {
  // The comparison is exact: "1", "yes" and "True" all give `otherwise`.
  const QString value = file.value(Key(key)).toString();
  if (value == QLatin1String("true")) return true;
  if (value == QLatin1String("false")) return false;
  return otherwise;
}

// One of `allowed` (an enum's stored values), else `otherwise`.
template <typename Enum>
Enum OneOf(const QSettings& file, const char* key, std::initializer_list<Enum> allowed,
           Enum otherwise) {
  bool valid = false;
  const int value = file.value(Key(key)).toInt(&valid);
  if (!valid) return otherwise;
  // The integer is matched against the listed choices instead of being cast, so an unknown number
  // never becomes an enum value. A new enumerator must be added to the caller's list, or it is
  // saved but read back as the default.
  for (Enum choice : allowed) {
    if (static_cast<int>(choice) == value) return choice;
  }
  return otherwise;
}

ModuleSettings SavedModules(const QSettings& file) {
  // Fallbacks come from a default-constructed object, so a changed default in the type takes
  // effect here without an edit.
  const ModuleSettings defaults;
  ModuleSettings modules;
  modules.stereoSeparationPercent =
      IntIn(file, kSeparation, ModuleSettings::kMinSeparationPercent,
            ModuleSettings::kMaxSeparationPercent, defaults.stereoSeparationPercent);
  modules.interpolation = OneOf(file, kInterpolation,
                                {ModuleInterpolation::kNone, ModuleInterpolation::kLinear,
                                 ModuleInterpolation::kCubic, ModuleInterpolation::kSinc8},
                                defaults.interpolation);
  modules.amiga = OneOf(
      file, kAmiga,
      {AmigaResampler::kOff, AmigaResampler::kAuto, AmigaResampler::kA500, AmigaResampler::kA1200},
      defaults.amiga);
  // The lower bound is kLibraryRamping itself, so that setting can be stored and read back like
  // any strength.
  modules.volumeRampingStrength =
      IntIn(file, kRamping, ModuleSettings::kLibraryRamping, ModuleSettings::kMaxRampingStrength,
            defaults.volumeRampingStrength);
  return modules;
}

MidiSettings SavedMidi(const QSettings& file) {
  const MidiSettings defaults;
  MidiSettings midi;
  // Taken as it stands, with no check that the file exists; a missing key gives an empty string.
  midi.soundFont = file.value(Key(kSoundFont)).toString().toStdString();
  midi.reverb = Flag(file, kReverb, defaults.reverb);
  midi.reverbLevel =
      NumberIn(file, kReverbLevel, 0.0, MidiSettings::kMaxReverbLevel, defaults.reverbLevel);
  midi.chorus = Flag(file, kChorus, defaults.chorus);
  midi.chorusLevel =
      NumberIn(file, kChorusLevel, 0.0, MidiSettings::kMaxChorusLevel, defaults.chorusLevel);
  midi.gain = NumberIn(file, kGain, 0.0, MidiSettings::kMaxGain, defaults.gain);
  return midi;
}

ReplayGainSettings SavedReplayGain(const QSettings& file) {
  const ReplayGainSettings defaults;
  ReplayGainSettings replayGain;
  replayGain.mode =
      OneOf(file, kReplayGain,
            {ReplayGainMode::kOff, ReplayGainMode::kTrack, ReplayGainMode::kAlbum}, defaults.mode);
  // The limit is symmetric, so -15 and 15 dB are both accepted.
  replayGain.preampDb = NumberIn(file, kPreamp, -kMaxPreampDb, kMaxPreampDb, defaults.preampDb);
  replayGain.preventClipping = Flag(file, kPreventClipping, defaults.preventClipping);
  return replayGain;
}

OutputSettings SavedOutput(const QSettings& file) {
  const OutputSettings defaults;
  OutputSettings output;
  output.device = file.value(Key(kDevice)).toString().toStdString();
  // 0 (the engine's own) or a size the engine can ask for.
  const int frames = IntIn(file, kBuffer, 0, OutputSettings::kMaxBufferFrames, 0);
  // IntIn has already turned a negative, oversized or unreadable entry into 0. A positive count
  // below kMinBufferFrames still gets through it, and this test replaces that with the default.
  output.bufferFrames =
      frames == 0 || frames >= OutputSettings::kMinBufferFrames ? frames : defaults.bufferFrames;
  return output;
}

}  // namespace

SoundSettings Saved() {
  // One object serves all the readers, so the file is opened once for the whole set.
  const QSettings file = SettingsFile();
  SoundSettings settings;
  settings.modules = SavedModules(file);
  settings.midi = SavedMidi(file);
  settings.replayGain = SavedReplayGain(file);
  settings.output = SavedOutput(file);
  // This entry is separate from the Playback/gapless key that playback_settings uses; writing one
  // does not change the other.
  settings.gapless = Flag(file, kGapless, SoundSettings{}.gapless);
  return settings;
}

void Save(const SoundSettings& settings) {
  // One call means one sync and at most one error report for the whole set. Enums are stored as
  // integers because OneOf reads them that way, and the strings go through QString to match
  // toStdString on reading.
  SaveSettings({
      {Key(kSeparation), settings.modules.stereoSeparationPercent},
      {Key(kInterpolation), static_cast<int>(settings.modules.interpolation)},
      {Key(kAmiga), static_cast<int>(settings.modules.amiga)},
      {Key(kRamping), settings.modules.volumeRampingStrength},
      {Key(kSoundFont), QString::fromStdString(settings.midi.soundFont)},
      {Key(kReverb), settings.midi.reverb},
      {Key(kReverbLevel), settings.midi.reverbLevel},
      {Key(kChorus), settings.midi.chorus},
      {Key(kChorusLevel), settings.midi.chorusLevel},
      {Key(kGain), settings.midi.gain},
      {Key(kReplayGain), static_cast<int>(settings.replayGain.mode)},
      {Key(kPreamp), settings.replayGain.preampDb},
      {Key(kPreventClipping), settings.replayGain.preventClipping},
      {Key(kDevice), QString::fromStdString(settings.output.device)},
      {Key(kBuffer), settings.output.bufferFrames},
      {Key(kGapless), settings.gapless},
  });
}

}  // namespace sound_settings
