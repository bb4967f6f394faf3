/*
 * Keeps the folder of the last opened file in the user's native settings and gives it back as a
 * starting directory. RememberFileOpened writes the entry and StartFolder reads it, each through
 * its own temporary QSettings object, so the stored key is what links them.
 */
#include "app/recent_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace recent_folder {

namespace {

const char* const kOrganization = "mirelune";
const char* const kApplication = "mirelune";
const char* const kFolderKey = "OpenMusic/folder";

QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
}

}  // namespace

QString StartFolder() {
  QString folder = Settings().value(QString::fromLatin1(kFolderKey)).toString();
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return QDir::rootPath();
  // A folder removed since: start as close to it as still exists.
  while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot()) {
    // With /music/a/b stored and just /music left, two passes end at /music.
    folder = QFileInfo(folder).absolutePath();
  }
  return folder;
}

void RememberFileOpened(const QString& fileName) {
  const QFileInfo file(fileName);
  const QString folder = file.absolutePath();
  if (fileName.isEmpty() || !QFileInfo(folder).isDir()) return;
  Settings().setValue(QString::fromLatin1(kFolderKey), folder);
}

}  // namespace recent_folder
