#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits until `done()` holds, checking it every millisecond, for at most `bound`; true when it
// held. For tests without an event loop that wait for another thread to act (QTest::qWaitFor is
// the same for those with one). The bound only ends a wait whose event never comes: set it far
// beyond the time the event takes, so that a busy machine cannot reach it.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
