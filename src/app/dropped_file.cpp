/*
 * Picks one usable file path out of a drop's URLs.
 */
#include "app/dropped_file.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QString DroppedMusicFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo file(url.toLocalFile());
    // isDir() is false for a missing path too, so that passes.
    if (!file.isDir()) return file.absoluteFilePath();
  }
  return {};
}
