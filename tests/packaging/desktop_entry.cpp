/*
 * Reads the file line by line and keeps key=value pairs only while inside the main group; List
 * splits a stored value when asked.
 */
#include "desktop_entry.h"

#include <QFile>
#include <QTextStream>

namespace {
const QString kMainGroup = QStringLiteral("[Desktop Entry]");
}  // namespace

std::optional<DesktopEntry> DesktopEntry::Read(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  DesktopEntry entry;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  QTextStream lines(&in);
  while (!lines.atEnd()) {
    const QString line = lines.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inMainGroup = line == kMainGroup;
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    // indexOf gives -1 without an '=' and 0 for an empty key; both are skipped.
    if (!inMainGroup || equals <= 0) continue;
    // Only the first '=' splits: "X=a=b" stores "a=b" under "X". A repeated key keeps its last
    // value.
    entry.values_.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  if (!sawMainGroup) return std::nullopt;
  return entry;
}

QStringList DesktopEntry::List(const QString& key) const {
  return Value(key).split(';', Qt::SkipEmptyParts);
}
