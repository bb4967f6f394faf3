/*
 * Opens the program's settings file and writes values to it, reporting the first write that fails.
 * SaveSetting wraps its pair in a list for SaveSettings, so one value and a batch share the same
 * sync and error check.
 */
#include "app/settings/settings_file.h"

#include <string>

#include "engine/diagnostics.h"

namespace {
const char* const kOrganization = "mirelune";
const char* const kApplication = "mirelune";

// Qt gives no reason in words, only a kind of failure.
std::string ReasonOf(QSettings::Status status) {
  // Called once NoError is ruled out, which leaves the format error for the second branch.
  return status == QSettings::AccessError
             ? "the file or its folder cannot be written (QSettings: access error)"
             : "the file is not in the settings format (QSettings: format error)";
}
}  // namespace

QSettings SettingsFile() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
}

void SaveSetting(const QString& key, const QVariant& value) {
  SaveSettings({{key, value}});
}

void SaveSettings(std::initializer_list<std::pair<QString, QVariant>> values) {
  static bool told = false;  // once a run: a folder that cannot be written stays so
  QSettings settings = SettingsFile();
  for (const auto& [key, value] : values) settings.setValue(key, value);
  // setValue changes the values in memory; the status tells of a failed write after this sync.
  settings.sync();
  if (settings.status() == QSettings::NoError || told) return;
  told = true;
  diagnostics::Say("cannot save settings in " + settings.fileName().toStdString(),
                   ReasonOf(settings.status()));
}
