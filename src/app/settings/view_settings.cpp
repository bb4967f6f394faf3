#include "app/settings/view_settings.h"

#include "app/settings/settings_file.h"

namespace view_settings {

namespace {
const char* const kAxisKey = "Waterfall/frequencyAxis";
const char* const kLinear = "linear";
const char* const kMusical = "musical";
const char* const kQueueListKey = "Window/queueList";
const char* const kShown = "shown";
const char* const kHidden = "hidden";
}  // namespace

TFrequencyAxis SavedFrequencyAxis() {
  const QString saved = SettingsFile().value(QString::fromLatin1(kAxisKey)).toString();
  return saved == QString::fromLatin1(kMusical) ? faMusical : faLinear;
}

void SaveFrequencyAxis(TFrequencyAxis axis) {
  SaveSetting(QString::fromLatin1(kAxisKey),
              QString::fromLatin1(axis == faMusical ? kMusical : kLinear));
}

bool SavedQueueListShown() {
  return SettingsFile().value(QString::fromLatin1(kQueueListKey)).toString() ==
         QString::fromLatin1(kShown);
}

void SaveQueueListShown(bool shown) {
  SaveSetting(QString::fromLatin1(kQueueListKey), QString::fromLatin1(shown ? kShown : kHidden));
}

}  // namespace view_settings
