/*
 * Stores the folder of the last opened file through the shared settings helpers and finds a
 * starting directory from it. StartFolder checks the path again when reading, since the folder may
 * have vanished after it was saved.
 */
#include "app/settings/recent_folder.h"

#include <QDir>
#include <QFileInfo>

#include "app/settings/settings_file.h"

namespace recent_folder {

namespace {
const char* const kFolderKey = "OpenMusic/folder";
}  // namespace

QString StartFolder() {
  QString folder = SettingsFile().value(QString::fromLatin1(kFolderKey)).toString();
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return QDir::rootPath();
  // A folder removed since: start as close to it as still exists.
  while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot()) {
    folder = QFileInfo(folder).absolutePath();
  }
  return folder;
}

void RememberFileOpened(const QString& fileName) {
  const QFileInfo file(fileName);
  const QString folder = file.absolutePath();
  // A rejected name leaves the earlier entry as it was.
  if (fileName.isEmpty() || !QFileInfo(folder).isDir()) return;
  SaveSetting(QString::fromLatin1(kFolderKey), folder);
}

}  // namespace recent_folder
