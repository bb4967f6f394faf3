#include "accepted_extensions.h"

#include <QFile>
#include <QRegularExpression>

#include "player/music_player.h"

namespace accepted_extensions {

namespace {

// A string literal naming the dialog's first filter: "All (*.mod *.s3m ...)".
const QRegularExpression kAllFilter(QStringLiteral(R"re("All \(([^)"]*)\))re"));
// A glob that is one plain extension: "*.mod", not "*.tar.gz", "README" or "*~".
const QRegularExpression kPlainExtensionGlob(QStringLiteral(R"re(^\*(\.[A-Za-z0-9]+)$)re"));

QString PlainExtension(const QString& glob) {
  const auto match = kPlainExtensionGlob.match(glob);
  return match.hasMatch() ? match.captured(1).toLower() : QString();
}

}  // namespace

QStringList FromDialogFilter(const QStringList& sourceFiles) {
  for (const QString& file : sourceFiles) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) continue;
    const auto match = kAllFilter.match(QString::fromUtf8(in.readAll()));
    if (!match.hasMatch()) continue;
    QStringList extensions;
    for (const QString& glob : match.captured(1).split(' ', Qt::SkipEmptyParts)) {
      const QString ext = PlainExtension(glob);
      if (!ext.isEmpty()) extensions << ext;
    }
    return extensions;
  }
  return {};
}

QStringList FromModuleRule(const QMimeDatabase& mimeDb) {
  QStringList extensions;
  for (const QMimeType& type : mimeDb.allMimeTypes()) {
    for (const QString& glob : type.globPatterns()) {
      const QString ext = PlainExtension(glob);
      if (!ext.isEmpty() && TMusicPlayer::IsModuleExt(ext.toStdString())) extensions << ext;
    }
  }
  extensions.removeDuplicates();
  return extensions;
}

QStringList Streams() {
  return {
      ".mp3",                     // mpg123
      ".wav",  ".flac",           // libsndfile
      ".ogg",  ".oga",  ".opus",  // libsndfile: Ogg Vorbis and Opus
      ".aif",  ".aiff", ".aifc",  // libsndfile
      ".midi", ".kar",            // FluidSynth, by content
  };
}

QStringList All(const QStringList& dialogSourceFiles, const QMimeDatabase& mimeDb) {
  QStringList all = FromDialogFilter(dialogSourceFiles) + FromModuleRule(mimeDb) + Streams();
  all.removeDuplicates();
  return all;
}

}  // namespace accepted_extensions
