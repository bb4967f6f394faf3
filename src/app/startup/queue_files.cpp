#include "app/startup/queue_files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <span>
#include <string_view>

#include "player/playable_extensions.h"

namespace queue_files {

namespace {

QStringList PlayableGlobs() {
  QStringList globs;
  for (const auto list : {std::span<const std::string_view>(kModuleExtensions),
                          std::span<const std::string_view>(kStreamExtensions)}) {
    for (const std::string_view ext : list) {
      globs << u'*' + QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
    }
  }
  return globs;
}

// The next run of digits or of other characters in `name` from `at`.
QStringView Run(QStringView name, qsizetype at) {
  const bool digits = name[at].isDigit();
  qsizetype end = at;
  while (end < name.size() && name[end].isDigit() == digits) ++end;
  return name.mid(at, end - at);
}

QStringView WithoutLeadingZeros(QStringView digits) {
  qsizetype first = 0;
  while (first + 1 < digits.size() && digits[first] == u'0') ++first;
  return digits.mid(first);
}

// As file managers sort: runs of digits by their value ("2" before "10"), the rest without regard
// to letter case; names equal that way keep a fixed order by their characters.
bool NameBefore(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const QStringView x = Run(a, i);
    const QStringView y = Run(b, j);
    int order = 0;
    if (x[0].isDigit() && y[0].isDigit()) {
      const QStringView xv = WithoutLeadingZeros(x);
      const QStringView yv = WithoutLeadingZeros(y);
      order = xv.size() != yv.size() ? (xv.size() < yv.size() ? -1 : 1) : xv.compare(yv);
    } else {
      order = x.compare(y, Qt::CaseInsensitive);
    }
    if (order != 0) return order < 0;
    i += x.size();
    j += y.size();
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;
}

QStringList PlayableFilesIn(const QString& folder) {
  const QDir dir(folder);
  // Name filters match in any letter case unless QDir::CaseSensitive is given.
  QStringList names = dir.entryList(PlayableGlobs(), QDir::Files);
  std::sort(names.begin(), names.end(), NameBefore);
  QStringList files;
  for (const QString& name : names) files << dir.absoluteFilePath(name);
  return files;
}

}  // namespace

QStringList Expand(const QStringList& named) {
  QStringList files;
  for (const QString& path : named) {
    if (QFileInfo(path).isDir()) {
      files << PlayableFilesIn(path);
    } else {
      files << path;
    }
  }
  return files;
}

void SortByName(QStringList& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    return NameBefore(QFileInfo(a).fileName(), QFileInfo(b).fileName());
  });
}

bool IsMusicFolder(const QString& path) {
  return QFileInfo(path).isDir() && !PlayableFilesIn(path).isEmpty();
}

}  // namespace queue_files
