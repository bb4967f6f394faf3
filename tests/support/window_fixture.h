#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/window/main_window.h"
#include "modal_watcher.h"
#include "scripted_engine.h"

// What the status label shows while the window is idle: the 32-bit tick count in decimal, nothing
// else (no sign, no spaces, no other digits than 0 to 9).
inline bool IsTickCount(const QString& text) {
  bool fits = false;
  text.toUInt(&fits);
  return fits &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The real window shown over an engine that the subclass owns, with a watcher that answers its
// modal dialogs. The subclass calls ShowWindow from its SetUp; TearDown closes the window before
// the subclass's engine goes, and checks that every answer the test gave was used and that no
// dialog came unasked.
class ShownWindowTest : public testing::Test {
 protected:
  void ShowWindow(SoundEngine& engine) {
    form_ = std::make_unique<TForm1>(engine);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void TearDown() override {
    form_.reset();
    EXPECT_TRUE(watcher_.AllActionsRan());
    EXPECT_TRUE(watcher_.unexpected.isEmpty()) << watcher_.unexpected.join(", ").toStdString();
  }

  // Open Music, choosing `path` in the file dialog.
  void Open(const QString& path) {
    watcher_.Then(ModalWatcher::Choose(path));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }
  void Open(const std::filesystem::path& file) { Open(QString::fromStdString(file.string())); }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  TMusicPlayer& Player() { return *form_->Player; }
  bool LabelShowsTicks() { return IsTickCount(form_->Label1->text()); }

  ModalWatcher watcher_;
  std::unique_ptr<TForm1> form_;
};

// The real window over a scripted engine, with a temporary folder for the files it opens. Every
// test starts as on the first run ever: nothing remembered in the (private, see PrivateConfig)
// configuration.
class WindowTest : public ShownWindowTest {
 protected:
  static constexpr int kWaitMs = 3000;

  void SetUp() override {
    ForgetSettings();
    ShowWindow(engine_);
  }

  static void ForgetSettings() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "mirelune", "mirelune").clear();
  }
  QString MakeFile(const QString& name) {
    const QString path = QDir(dir_.path()).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
  }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-app-XXXXXX"};
  ScriptedEngine engine_;
};
