#pragma once

#include <QObject>
#include <QTimer>

#include "app/frames/frame_pacer.h"

// Timer1 of the main window: a 1 ms timer of the UI thread whose ticks reach the window only when a
// frame is due (TFramePacer: one per display refresh). The ticks in between would show nothing,
// so the thread does not wake for them: the timer sleeps until the next due tick. To the window
// it is the 1 ms timer with the pacer in front of it, at one wake-up per display frame instead of
// one per millisecond.
//
// It answers as a QTimer does for what the window uses: start, stop, isActive, interval (1 ms),
// timerType (precise) and the timeout signal.
//
// Threads: UI thread only.
class TFrameTimer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 1;

  explicit TFrameTimer(QObject* parent = nullptr);

  // Starts (or restarts) the ticks; the first comes after 1 ms or when the next frame is due.
  void start();
  void stop();
  bool isActive() const { return FActive; }
  int interval() const { return kIntervalMs; }
  Qt::TimerType timerType() const { return Qt::PreciseTimer; }

  // Which ticks are delivered; the window sets the display's refresh rate on it.
  TFramePacer& Pacer() { return FPacer; }

 signals:
  // A tick on which a frame is due.
  void timeout();

 private:
  void Wake();
  void SleepUntilNextFrame();

  TFramePacer FPacer;
  QTimer FWake;  // single-shot, precise: the next due tick
  bool FActive = false;
};
