#include "app/frames/frame_timer.h"

#include <algorithm>
#include <chrono>

TFrameTimer::TFrameTimer(QObject* parent) : QObject(parent) {
  FWake.setSingleShot(true);
  FWake.setTimerType(Qt::PreciseTimer);
  connect(&FWake, &QTimer::timeout, this, &TFrameTimer::Wake);
}

void TFrameTimer::start() {
  FActive = true;
  SleepUntilNextFrame();
}

void TFrameTimer::stop() {
  FActive = false;
  FWake.stop();
}

// A tick of the 1 ms timer: it shows a frame if one is due, as every tick would.
void TFrameTimer::Wake() {
  if (FPacer.FrameDue(TFramePacer::Clock::now())) {
    emit timeout();  // the handler may stop or restart the timer
    if (!FActive || FWake.isActive()) return;
  }
  SleepUntilNextFrame();
}

// To the first whole millisecond at or after the next due time, as the 1 ms ticks fall; at least
// one tick away.
void TFrameTimer::SleepUntilNextFrame() {
  using namespace std::chrono;
  const auto wait = FPacer.NextDue() - TFramePacer::Clock::now();
  const auto ms = std::max<milliseconds::rep>(kIntervalMs, ceil<milliseconds>(wait).count());
  FWake.start(static_cast<int>(std::min<milliseconds::rep>(ms, 1000)));
}
