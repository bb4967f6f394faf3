// Timer1's ticks: only those on which a frame is due arrive, one display refresh apart, and they
// keep coming until the timer is stopped, also from inside its own handler.
#include "app/frames/frame_timer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <vector>

namespace {

using Clock = TFramePacer::Clock;
using namespace std::chrono_literals;

constexpr int kWaitMs = 3000;  // for a few ticks: only a broken timer takes this long

std::vector<Clock::time_point> TicksFor(TFrameTimer& timer, int ms) {
  std::vector<Clock::time_point> ticks;
  const auto connection =
      QObject::connect(&timer, &TFrameTimer::timeout, [&] { ticks.push_back(Clock::now()); });
  QTest::qWait(ms);
  QObject::disconnect(connection);
  return ticks;
}

TEST(FrameTimer, TicksOncePerRefreshAndNoFaster) {
  for (double refreshHz : {60.0, 100.0}) {
    SCOPED_TRACE(refreshHz);
    TFrameTimer timer;
    timer.Pacer().SetRefreshRate(refreshHz);
    timer.start();
    ASSERT_TRUE(timer.isActive());
    const auto ticks = TicksFor(timer, 1000);
    timer.stop();
    // At most one per refresh, plus one at the start; at least a third of that on a busy machine:
    // a timer that slept too long or stopped re-arming would fall far below.
    EXPECT_LE(ticks.size(), static_cast<std::size_t>(refreshHz) + 1);
    EXPECT_GE(ticks.size(), static_cast<std::size_t>(refreshHz / 3));
    // Never ahead of the schedule of one tick per refresh (a late tick may be followed by a
    // punctual one, closer than a refresh).
    const auto interval = std::chrono::duration<double>(1.0 / refreshHz);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      ASSERT_GT(ticks[i] - ticks[0], static_cast<double>(i) * interval - 1ms) << "tick " << i;
    }
  }
}

TEST(FrameTimer, StopsAndRestartsFromItsOwnHandler) {
  TFrameTimer timer;
  int ticks = 0;
  QObject::connect(&timer, &TFrameTimer::timeout, [&] {
    if (++ticks == 3) timer.stop();
  });
  timer.start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, kWaitMs));
  EXPECT_FALSE(timer.isActive()) << "so it ticks no more";
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 3);

  ticks = 0;
  int restarts = 0;
  QObject::disconnect(&timer, &TFrameTimer::timeout, nullptr, nullptr);
  QObject::connect(&timer, &TFrameTimer::timeout, [&] {
    ++ticks;
    if (restarts++ < 2) timer.start();  // a restart from the handler neither stops nor doubles it
  });
  timer.start();
  QTest::qWait(500);
  timer.stop();
  EXPECT_GT(ticks, 3);
  EXPECT_LE(ticks, 31);  // 60 Hz for half a second, plus the first
}

}  // namespace
