#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable gtest messages for the Qt values the packaging checks compare.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QSet<QString>& set, std::ostream* out) {
  QStringList sorted(set.begin(), set.end());
  sorted.sort();
  *out << '{' << sorted.join(", ").toStdString() << '}';
}
