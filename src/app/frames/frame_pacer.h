#pragma once

#include <chrono>

// Decides on which ticks of a fast timer (Timer1, 1 ms) the window shows a new frame, so that it
// shows one per display refresh and never more: a waterfall frame while music plays, the tick
// count in the status label otherwise.
//
// Frames fall due on a fixed schedule, one refresh interval apart, so they come at the refresh
// rate on average without drifting. Where presenting a frame waits for the display (vertical
// sync), the schedule only lets through what the display takes anyway; where nothing waits (a
// virtual X server), it alone keeps the rate, and the waterfall scrolls as fast as on a real
// display. After a stall longer than an interval it starts afresh instead of catching up.
//
// Threads: UI thread only.
class TFramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr double kFallbackRefreshHz = 60.0;  // when the screen reports no usable rate

  explicit TFramePacer(double refreshHz = kFallbackRefreshHz);

  // The display's refresh rate in Hz; rates that are not positive and finite count as 60 Hz.
  void SetRefreshRate(double refreshHz);
  double RefreshRate() const { return FRefreshHz; }

  // True when a frame is due at `now`; the schedule then moves on by one interval.
  bool FrameDue(Clock::time_point now);
  // When the next frame falls due (FrameDue is false before it); in the past when one is due now.
  Clock::time_point NextDue() const { return FNextDue; }

 private:
  double FRefreshHz = kFallbackRefreshHz;
  Clock::duration FInterval{};
  Clock::time_point FNextDue{};  // the epoch: the first tick is always due
};
