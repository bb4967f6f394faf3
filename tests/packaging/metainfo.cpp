#include "metainfo.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// Reads one element that the checks need; every other element is skipped by the caller's loop.
void TakeElement(QXmlStreamReader& xml, Metainfo& info) {
  const auto name = xml.name();
  if (name == QLatin1String("release")) {
    if (info.newestRelease.isEmpty())
      info.newestRelease = xml.attributes().value("version").toString();
  } else if (name == QLatin1String("id")) {
    info.id = xml.readElementText().trimmed();
  } else if (name == QLatin1String("launchable") &&
             xml.attributes().value("type") == QLatin1String("desktop-id")) {
    info.desktopId = xml.readElementText().trimmed();
  } else if (name == QLatin1String("binary")) {
    info.binary = xml.readElementText().trimmed();
  } else if (name == QLatin1String("mediatype")) {
    info.mediaTypes << xml.readElementText().trimmed();
  }
}

}  // namespace

std::optional<Metainfo> Metainfo::Read(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  Metainfo info;
  QXmlStreamReader xml(&in);
  int depth = 0;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) --depth;
    if (token != QXmlStreamReader::StartElement) continue;
    ++depth;
    // <id> also appears inside other elements (e.g. <extends>); only the component's own counts.
    if (xml.name() == QLatin1String("id") && depth != 2) continue;
    TakeElement(xml, info);
    // Reading an element's text consumes its end tag as well.
    if (xml.tokenType() == QXmlStreamReader::EndElement) --depth;
  }
  if (xml.hasError()) return std::nullopt;
  return info;
}
