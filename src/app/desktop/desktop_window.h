#pragma once

#include <QObject>
#include <QString>

// What the desktop's media controls may ask of the program's window, and nothing else: the
// transport does the rest. The window implements it (TWindowForDesktop); the MPRIS tests use a
// stand-in.
//
// Threads: UI thread only.
class TDesktopWindow : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Brings the window up, restored if it was minimised.
  virtual void Raise() = 0;
  // Closes the window, as its title bar's button does; the program then ends.
  virtual void Quit() = 0;
  virtual bool IsFullScreen() const = 0;
  virtual void SetFullScreen(bool on) = 0;
  // What Open Music followed by Play does with the file (a path), the window's messages included.
  virtual void OpenAndPlay(const QString& fileName) = 0;

 signals:
  // Full screen went on or off, whoever asked.
  void FullScreenChanged();
};
