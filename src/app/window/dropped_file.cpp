/*
 * Filters a drag's URLs down to local paths. Only folders are searched for music; any other path
 * passes, even one that does not exist.
 */
#include "app/window/dropped_file.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/startup/queue_files.h"

QStringList DroppedMusicFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  QStringList names;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo file(url.toLocalFile());
    if (!file.isDir() || queue_files::IsMusicFolder(file.absoluteFilePath())) {
      names << file.absoluteFilePath();
    }
  }
  return names;
}
