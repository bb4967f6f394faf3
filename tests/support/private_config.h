#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

// Points the user's configuration folder ($XDG_CONFIG_HOME) at a fresh temporary folder for the
// life of the process, so that what the window remembers (the last folder opened) and what Qt's
// file dialog saves never reach the real user's ~/.config. Create it in main, before the
// QApplication and before anything reads a setting.
class PrivateConfig {
 public:
  PrivateConfig() { setenv("XDG_CONFIG_HOME", QDir::toNativeSeparators(dir_.path()).toUtf8(), 1); }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-config-XXXXXX"};
};
