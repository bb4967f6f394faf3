#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// The [Desktop Entry] group of a .desktop file: plain keys only (no localised variants), values
// unescaped as written. Enough for checking what we ship; desktop-file-validate checks the syntax.
class DesktopEntry {
 public:
  // None when the file cannot be read or has no [Desktop Entry] group.
  static std::optional<DesktopEntry> Read(const QString& file);

  // The value of key, or an empty string when the key is absent.
  QString Value(const QString& key) const { return values_.value(key); }
  // A ';'-separated list value, without the empty item after the closing ';'.
  QStringList List(const QString& key) const;

 private:
  QMap<QString, QString> values_;
};
