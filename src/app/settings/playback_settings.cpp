/*
 * Reads and writes the playback volume and the gapless switch through the shared settings file.
 * The readers check what they find and fall back to full volume or to off, so callers need no
 * check of their own.
 */
#include "app/settings/playback_settings.h"

#include "app/settings/settings_file.h"

namespace playback_settings {

namespace {
const char* const kVolumeKey = "Playback/volume";
const char* const kGaplessKey = "Playback/gapless";
constexpr double kFullVolume = 1.0;
}  // namespace

double SavedVolume() {
  bool valid = false;
  const double saved = SettingsFile().value(QString::fromLatin1(kVolumeKey)).toDouble(&valid);
  // NaN fails both comparisons, so it gives full volume like a missing entry.
  return valid && saved >= 0.0 && saved <= kFullVolume ? saved : kFullVolume;
}

void SaveVolume(double volume) {
  SaveSetting(QString::fromLatin1(kVolumeKey), volume);
}

bool SavedGapless() {
  return SettingsFile().value(QString::fromLatin1(kGaplessKey)).toString() ==
         QStringLiteral("true");
}

void SaveGapless(bool gapless) {
  SaveSetting(QString::fromLatin1(kGaplessKey), gapless);
}

}  // namespace playback_settings
