// What the program remembers (the volume, the frequency axis, Open Music's folder), when its
// configuration folder cannot be written: the failure is said once a run on stderr, not at every
// write.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <string>

#include "app/settings/playback_settings.h"
#include "app/settings/recent_folder.h"
#include "app/settings/view_settings.h"

namespace {

class UnwritableSettings : public testing::Test {
 protected:
  // A regular file where the configuration folder's parent should be: nobody can make the folder
  // under it, root included (a folder without write permission would not stop root).
  void SetUp() override {
    QFile blocker(Blocker());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Blocker());
  }
  void TearDown() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("XDG_CONFIG_HOME"));
  }
  QString Blocker() const { return QDir(dir_.path()).filePath("blocker"); }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-settings-XXXXXX"};
};

TEST_F(UnwritableSettings, AreSaidOnceARun) {
  const QString file = Blocker() + "/mirelune/mirelune.conf";
  testing::internal::CaptureStderr();
  playback_settings::SaveVolume(0.3);
  view_settings::SaveFrequencyAxis(faMusical);
  recent_folder::RememberFileOpened(Blocker());
  playback_settings::SaveVolume(0.4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mirelune: cannot save settings in " + file.toStdString() +
                ": the file or its folder cannot be written (QSettings: access error)\n");
  EXPECT_FALSE(QFileInfo::exists(file)) << "the writes did fail";
}

}  // namespace
