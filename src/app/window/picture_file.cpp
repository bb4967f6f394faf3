/*
 * Builds a file name from a title and a playing time, picks a folder for pictures, and writes an
 * image as PNG. The functions share no state and none calls another: Save takes a finished path
 * and does not apply FileName or Folder itself.
 */
#include "app/window/picture_file.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace picture_file {
namespace {
constexpr int kLongestTitle = 100;
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
const char* const kProgramName = "Mirelune";
}  // namespace

QString FileName(const QString& title, qint64 positionMs) {
  QString name = title.trimmed().left(kLongestTitle);
  for (QChar& c : name) {
    if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) c = QLatin1Char('_');
  }
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    name = QString::fromLatin1(kProgramName);
  }
  // A negative position counts as 0. Minutes do not roll over into hours: 3725000 ms is 3725 s,
  // giving "62m05s".
  const qint64 seconds = std::max<qint64>(positionMs, 0) / kMsPerSecond;
  return QStringLiteral("%1 %2m%3s.png")
      .arg(name)
      .arg(seconds / kSecondsPerMinute)
      .arg(seconds % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QString Folder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // The platform may name a pictures folder that was never created, so its existence is checked
  // too.
  if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures;
  return QDir::homePath();
}

bool Save(const QImage& picture, const QString& path, QString& error) {
  if (picture.isNull()) {
    error = QStringLiteral("there is no picture to save");
    return false;
  }
  // Written beside the target and renamed over it once complete: a failure half-way (a full disk)
  // leaves an existing file as it was and no partial picture.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  QImageWriter writer(&file, "png");
  if (!writer.write(picture)) {
    error = writer.errorString();
    file.cancelWriting();
    return false;
  }
  // The rename happens here, so a failure can still surface after every byte was written; only a
  // true commit means the picture is in place.
  if (!file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace picture_file
