// Which ticks of a 1 ms timer show a frame: one per display refresh, on a schedule that neither
// drifts nor bursts after a stall.
#include "app/frames/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TFramePacer::Clock;

// Times of the ticks that showed a frame, for ticks every `tick` from `start` for `span`.
std::vector<Clock::time_point> DueTicks(TFramePacer& pacer, Clock::time_point start,
                                        Clock::duration span, Clock::duration tick) {
  std::vector<Clock::time_point> due;
  for (Clock::time_point now = start; now < start + span; now += tick) {
    if (pacer.FrameDue(now)) due.push_back(now);
  }
  return due;
}

const Clock::time_point kStart = Clock::time_point{} + 1000s;

TEST(FramePacer, ShowsOneFramePerRefreshFromAFasterTimer) {
  const struct {
    double refreshHz;
    Clock::duration tick;
  } cases[] = {{60.0, 1ms}, {59.94, 1ms}, {75.0, 1ms}, {144.0, 1ms}, {60.0, 3ms}};
  for (const auto& c : cases) {
    TFramePacer pacer(c.refreshHz);
    const auto due = DueTicks(pacer, kStart, 10s, c.tick);
    // Ten seconds of ticks: the refresh rate on average, give or take the last frame.
    EXPECT_NEAR(static_cast<double>(due.size()), 10.0 * c.refreshHz, 1.0) << c.refreshHz;
    EXPECT_EQ(due.front(), kStart) << "the first tick shows a frame at once";
    // No two frames closer than one refresh less one tick (the timer's granularity).
    const auto interval = std::chrono::duration<double>(1.0 / c.refreshHz);
    for (std::size_t i = 1; i < due.size(); ++i) {
      ASSERT_GT(due[i] - due[i - 1], interval - c.tick) << c.refreshHz << " Hz, frame " << i;
    }
  }
}

// When frames take longer than a refresh (slow drawing, or a swap waiting for the display), every
// tick shows one: the pacer never holds back a frame the display could take.
TEST(FramePacer, LetsEveryTickThroughWhenTicksComeSlowerThanTheRefresh) {
  TFramePacer pacer(60.0);
  const auto due = DueTicks(pacer, kStart, 1s, 20ms);
  EXPECT_EQ(due.size(), 50u);
}

TEST(FramePacer, StartsAfreshAfterAStallInsteadOfCatchingUp) {
  TFramePacer pacer(60.0);
  DueTicks(pacer, kStart, 100ms, 1ms);
  const Clock::time_point afterStall = kStart + 100ms + 500ms;
  const auto due = DueTicks(pacer, afterStall, 100ms, 1ms);
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(due.front(), afterStall);
  EXPECT_GE(due[1] - due[0], 16ms) << "no burst of late frames";
  EXPECT_NEAR(static_cast<double>(due.size()), 6.0, 1.0);
}

TEST(FramePacer, UsesSixtyHertzWhenTheScreenReportsNoUsableRate) {
  for (double reported : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
    TFramePacer pacer(reported);
    EXPECT_EQ(pacer.RefreshRate(), 60.0) << reported;
    EXPECT_NEAR(static_cast<double>(DueTicks(pacer, kStart, 1s, 1ms).size()), 60.0, 1.0);
  }
}

TEST(FramePacer, FollowsANewRefreshRate) {
  TFramePacer pacer(60.0);
  DueTicks(pacer, kStart, 1s, 1ms);
  pacer.SetRefreshRate(120.0);
  EXPECT_NEAR(static_cast<double>(DueTicks(pacer, kStart + 1s, 1s, 1ms).size()), 120.0, 1.0);
}

}  // namespace
