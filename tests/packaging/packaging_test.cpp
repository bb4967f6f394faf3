// What a desktop reads from the files we install: the desktop entry (menu, "Open with"), the
// AppStream metainfo (software centres), and whether they agree with the program and each other.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include "accepted_extensions.h"
#include "desktop_entry.h"
#include "metainfo.h"
#include "qt_printers.h"

namespace {

const QString kSourceDir = QStringLiteral(MIRELUNE_SOURCE_DIR);
const QString kAppId = QStringLiteral(MIRELUNE_APP_ID);
const QString kVersion = QStringLiteral(MIRELUNE_VERSION);

QString PackagingFile(const QString& name) {
  return kSourceDir + "/packaging/" + name;
}

// The audio types a desktop gives a file called "x<ext>" from its name alone. Other kinds that
// share a glob (".mod" object files, ".ogg" video) are not ours to claim.
QList<QMimeType> AudioTypesByName(const QMimeDatabase& db, const QString& ext) {
  QList<QMimeType> audio;
  for (const QMimeType& type : db.mimeTypesForFileName("x" + ext)) {
    if (type.name().startsWith("audio/")) audio << type;
  }
  return audio;
}

// A desktop offers an application for a type it lists and for every type derived from one.
bool Offered(const QMimeType& type, const QStringList& listed) {
  for (const QString& name : listed) {
    if (type.inherits(name)) return true;
  }
  return false;
}

class Packaging : public testing::Test {
 protected:
  void SetUp() override {
    auto entry = DesktopEntry::Read(PackagingFile(kAppId + ".desktop"));
    auto info = Metainfo::Read(PackagingFile(kAppId + ".metainfo.xml"));
    ASSERT_TRUE(entry) << "no desktop entry named after the application id " << qPrintable(kAppId);
    ASSERT_TRUE(info) << "no readable metainfo named after the application id";
    entry_ = *entry;
    info_ = *info;
    listed_ = entry_.List("MimeType");
  }

  DesktopEntry entry_;
  Metainfo info_;
  QStringList listed_;
  QMimeDatabase db_;
};

TEST_F(Packaging, DesktopEntryStartsTheProgramWithTheChosenFile) {
  // %f: one local file per start, as "mirelune FILE" takes it; the file manager adds the path.
  EXPECT_EQ(entry_.Value("Exec"), "mirelune %f");
  EXPECT_EQ(entry_.Value("TryExec"), "mirelune");
  EXPECT_EQ(entry_.Value("Type"), "Application");
  EXPECT_EQ(entry_.Value("Terminal"), "false");
}

TEST_F(Packaging, OneApplicationIdNamesEntryIconAndMetainfo) {
  EXPECT_EQ(info_.id, kAppId);
  EXPECT_EQ(info_.desktopId, kAppId + ".desktop");
  EXPECT_EQ(entry_.Value("Icon"), kAppId);
  EXPECT_TRUE(QFile::exists(PackagingFile(kAppId + ".svg"))) << "the icon the entry names";
  EXPECT_EQ(info_.binary, "mirelune");
}

TEST_F(Packaging, MimeTypesCoverEveryExtensionThePlayerAccepts) {
  ASSERT_FALSE(accepted_extensions::FromModuleRule(db_).isEmpty());

  for (const QString& ext : accepted_extensions::All(db_)) {
    const QList<QMimeType> types = AudioTypesByName(db_, ext);
    EXPECT_FALSE(types.isEmpty()) << qPrintable(ext) << " has no audio type in shared-mime-info";
    for (const QMimeType& type : types) {
      EXPECT_TRUE(Offered(type, listed_))
          << qPrintable(ext) << " files are " << qPrintable(type.name())
          << ", which the desktop entry's MimeType does not list";
    }
  }
}

TEST_F(Packaging, MimeTypesAreSharedMimeInfoNamesOfFilesThePlayerAccepts) {
  QSet<QString> reachable;
  for (const QString& ext : accepted_extensions::All(db_)) {
    for (const QMimeType& type : AudioTypesByName(db_, ext)) reachable << type.name();
  }
  ASSERT_FALSE(listed_.isEmpty());
  for (const QString& name : listed_) {
    const QMimeType type = db_.mimeTypeForName(name);
    EXPECT_TRUE(type.isValid()) << qPrintable(name) << " is unknown to shared-mime-info";
    EXPECT_EQ(type.name(), name) << "use the canonical name, not an alias";
    EXPECT_TRUE(reachable.contains(name))
        << qPrintable(name) << " is not the type of any file the player accepts";
  }
  EXPECT_EQ(listed_.size(), QSet<QString>(listed_.begin(), listed_.end()).size())
      << "a type is listed twice";
}

TEST_F(Packaging, MetainfoProvidesTheDesktopEntrysMediaTypes) {
  const QSet<QString> fromEntry(listed_.begin(), listed_.end());
  const QSet<QString> fromInfo(info_.mediaTypes.begin(), info_.mediaTypes.end());
  EXPECT_EQ(fromInfo - fromEntry, QSet<QString>()) << "provided but not in the desktop entry";
  EXPECT_EQ(fromEntry - fromInfo, QSet<QString>()) << "in the desktop entry but not provided";
}

TEST_F(Packaging, NewestReleaseNotesNameTheProjectVersion) {
  EXPECT_EQ(info_.newestRelease, kVersion) << "add a <release> to the metainfo";

  QFile changelog(PackagingFile("changelog"));
  ASSERT_TRUE(changelog.open(QIODevice::ReadOnly | QIODevice::Text));
  const QString firstLine = QString::fromUtf8(changelog.readLine());
  const auto top = QRegularExpression(R"(^mirelune \(([^)]+)\) )").match(firstLine);
  ASSERT_TRUE(top.hasMatch()) << "not a Debian changelog entry: " << qPrintable(firstLine);
  EXPECT_EQ(top.captured(1), kVersion) << "add an entry to packaging/changelog";
}

}  // namespace
