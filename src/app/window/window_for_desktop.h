#pragma once

#include <QEvent>

#include "app/desktop/desktop_window.h"
#include "app/window/main_window.h"

// The main window as the desktop's media controls see it (TDesktopWindow): raise, quit, F11's full
// screen and its change notice, and the command line's open-and-play.
//
// Lifetime: make it after the window and destroy it before. Threads: UI thread only.
class TWindowForDesktop : public TDesktopWindow {
  Q_OBJECT

 public:
  explicit TWindowForDesktop(TForm1& form);

  void Raise() override;
  void Quit() override;
  bool IsFullScreen() const override;
  void SetFullScreen(bool on) override;
  void OpenAndPlay(const QString& fileName) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TForm1& FForm;
};
