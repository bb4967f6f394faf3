#include "app/desktop/cover_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

// The extension a viewer expects for the MIME type; "img" for a type this does not know (the
// desktop then goes by the content).
QString ExtensionOf(const std::string& mimeType) {
  if (mimeType == "image/png") return QStringLiteral("png");
  if (mimeType == "image/jpeg" || mimeType == "image/jpg") return QStringLiteral("jpg");
  if (mimeType == "image/gif") return QStringLiteral("gif");
  if (mimeType == "image/webp") return QStringLiteral("webp");
  return QStringLiteral("img");
}

}  // namespace

TCoverFile::~TCoverFile() {
  Remove();
}

void TCoverFile::Show(const PieceTags& tags, int piece) {
  Remove();
  if (tags.cover.empty()) return;
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return;
  const QString path = QDir(folder).filePath(QStringLiteral("mirelune-cover-%1-%2.%3")
                                                 .arg(QCoreApplication::applicationPid())
                                                 .arg(piece)
                                                 .arg(ExtensionOf(tags.coverMimeType)));
  QSaveFile file(path);  // written whole or not at all: a viewer never reads half a picture
  if (!file.open(QIODevice::WriteOnly)) return;
  const auto size = static_cast<qint64>(tags.cover.size());
  if (file.write(reinterpret_cast<const char*>(tags.cover.data()), size) != size ||
      !file.commit()) {
    return;
  }
  FPath = path;
}

void TCoverFile::Remove() {
  if (FPath.isEmpty()) return;
  QFile::remove(FPath);
  FPath.clear();
}

QString TCoverFile::Url() const {
  return FPath.isEmpty() ? QString() : QUrl::fromLocalFile(FPath).toString(QUrl::FullyEncoded);
}
