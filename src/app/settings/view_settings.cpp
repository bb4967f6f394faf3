#include "app/settings/view_settings.h"

#include "app/settings/settings_file.h"

namespace view_settings {

namespace {
const char* const kAxisKey = "Waterfall/frequencyAxis";
const char* const kLinear = "linear";
const char* const kMusical = "musical";
const char* const kScaleKey = "Waterfall/showScale";
}  // namespace

TFrequencyAxis SavedFrequencyAxis() {
  const QString saved = SettingsFile().value(QString::fromLatin1(kAxisKey)).toString();
  return saved == QString::fromLatin1(kMusical) ? faMusical : faLinear;
}

void SaveFrequencyAxis(TFrequencyAxis axis) {
  SaveSetting(QString::fromLatin1(kAxisKey),
              QString::fromLatin1(axis == faMusical ? kMusical : kLinear));
}

bool SavedShowScale() {
  return SettingsFile().value(QString::fromLatin1(kScaleKey)).toString() == QLatin1String("true");
}

void SaveShowScale(bool show) {
  SaveSetting(QString::fromLatin1(kScaleKey), QString::fromLatin1(show ? "true" : "false"));
}

}  // namespace view_settings
