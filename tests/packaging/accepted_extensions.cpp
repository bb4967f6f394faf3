/*
 * Gathers extensions from two sources: the player's constant lists, and the MIME globs that pass
 * its module test. Globs are first reduced to a lower-case extension, and those that are not one
 * plain extension drop out.
 */
#include "accepted_extensions.h"

#include <QRegularExpression>
#include <span>
#include <string_view>

#include "player/music_player.h"
#include "player/playable_extensions.h"

namespace accepted_extensions {

namespace {

// A glob that is one plain extension: "*.mod", not "*.tar.gz", "README" or "*~".
const QRegularExpression kPlainExtensionGlob(QStringLiteral(R"re(^\*(\.[A-Za-z0-9]+)$)re"));

// "*.MOD" gives ".mod"; a glob that does not match gives an empty string, which FromModuleRule
// skips.
QString PlainExtension(const QString& glob) {
  const auto match = kPlainExtensionGlob.match(glob);
  return match.hasMatch() ? match.captured(1).toLower() : QString();
}

void Append(QStringList& to, std::span<const std::string_view> extensions) {
  for (const std::string_view ext : extensions) {
    // The size is passed along because a string_view need not end in a null character.
    to << QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
  }
}

}  // namespace

QStringList FromProgram() {
  QStringList extensions;
  Append(extensions, kModuleExtensions);
  Append(extensions, kStreamExtensions);
  return extensions;
}

QStringList FromModuleRule(const QMimeDatabase& mimeDb) {
  QStringList extensions;
  for (const QMimeType& type : mimeDb.allMimeTypes()) {
    for (const QString& glob : type.globPatterns()) {
      const QString ext = PlainExtension(glob);
      if (!ext.isEmpty() && TMusicPlayer::IsModuleExt(ext.toStdString())) extensions << ext;
    }
  }
  // MIME types can share a glob, so the same extension may have been added twice.
  extensions.removeDuplicates();
  return extensions;
}

QStringList All(const QMimeDatabase& mimeDb) {
  QStringList all = FromProgram() + FromModuleRule(mimeDb);
  all.removeDuplicates();
  return all;
}

}  // namespace accepted_extensions
