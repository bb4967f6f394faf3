/*
 * Turns a refresh rate into an interval and grants a frame once its due time is reached.
 */
#include "app/frames/frame_pacer.h"

#include <cmath>

TFramePacer::TFramePacer(double refreshHz) {
  SetRefreshRate(refreshHz);
}

void TFramePacer::SetRefreshRate(double refreshHz) {
  FRefreshHz = (std::isfinite(refreshHz) && refreshHz > 0.0) ? refreshHz : kFallbackRefreshHz;
  FInterval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / FRefreshHz));
}

bool TFramePacer::FrameDue(Clock::time_point now) {
  if (now < FNextDue) return false;
  FNextDue += FInterval;
  // At 60 Hz, 5 ms late keeps the schedule; 40 ms late restarts it from now.
  if (FNextDue <= now) FNextDue = now + FInterval;  // fell behind: no burst of late frames
  return true;
}
