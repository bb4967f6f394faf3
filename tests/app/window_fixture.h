#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "app/main_window.h"
#include "modal_watcher.h"
#include "scripted_engine.h"

// The real window over a scripted engine, shown, with a watcher that answers its modal dialogs and
// a temporary folder for the files it opens. Every test starts as on the first run ever: nothing
// remembered in the (private, see PrivateConfig) configuration.
class WindowTest : public testing::Test {
 protected:
  static constexpr int kWaitMs = 3000;

  void SetUp() override {
    ForgetSettings();
    form_ = std::make_unique<TForm1>(engine_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void TearDown() override {
    form_.reset();
    EXPECT_TRUE(watcher_.AllActionsRan());
    EXPECT_TRUE(watcher_.unexpected.isEmpty()) << watcher_.unexpected.join(", ").toStdString();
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
  void Open(const QString& path) {
    watcher_.Then(ModalWatcher::Choose(path));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  TMusicPlayer& Player() { return *form_->Player; }
  static bool IsTickCount(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
  }
  bool LabelShowsTicks() { return IsTickCount(form_->Label1->text()); }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-app-XXXXXX"};
  ModalWatcher watcher_;
  ScriptedEngine engine_;
  std::unique_ptr<TForm1> form_;
};
