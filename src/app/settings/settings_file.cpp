#include "app/settings/settings_file.h"

namespace {
const char* const kOrganization = "mirelune";
const char* const kApplication = "mirelune";
}  // namespace

QSettings SettingsFile() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
}
