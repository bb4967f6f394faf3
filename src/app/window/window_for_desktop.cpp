/*
 * Forwards the desktop's requests to the main window and, by filtering that window's events, emits
 * FullScreenChanged at each change of its window state, minimizing included.
 */
#include "app/window/window_for_desktop.h"

TWindowForDesktop::TWindowForDesktop(TForm1& form) : FForm(form) {
  FForm.installEventFilter(this);  // full screen on and off, whoever switched it
}

void TWindowForDesktop::Raise() {
  // Clears only the minimized bit, so a maximized or full-screen window comes back as it was.
  FForm.setWindowState(FForm.windowState() & ~Qt::WindowMinimized);
  FForm.show();
  FForm.raise();
  FForm.activateWindow();
}

void TWindowForDesktop::Quit() {
  FForm.close();
}

bool TWindowForDesktop::IsFullScreen() const {
  return FForm.isFullScreen();
}

void TWindowForDesktop::SetFullScreen(bool on) {
  if (on != IsFullScreen()) FForm.ToggleFullScreen();
}

void TWindowForDesktop::OpenAndPlay(const QString& fileName) {
  FForm.OpenAndPlay(fileName);
}

bool TWindowForDesktop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &FForm && event->type() == QEvent::WindowStateChange) emit FullScreenChanged();
  return TDesktopWindow::eventFilter(watched, event);
}
