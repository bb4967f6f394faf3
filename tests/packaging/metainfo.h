#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the packaging checks read from an AppStream metainfo file.
struct Metainfo {
  QString id;
  QString desktopId;       // <launchable type="desktop-id">
  QString binary;          // <provides><binary>
  QStringList mediaTypes;  // <provides><mediatype>, in file order
  QString newestRelease;   // version of the first <release>, the newest by AppStream's rule

  // None when the file cannot be read or is not well-formed XML.
  static std::optional<Metainfo> Read(const QString& file);
};
