#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that run the pieces' decode loops, one loop per thread at a time. A thread whose loop
// has ended waits for the next one instead of exiting: a new thread per piece would also take a
// fresh allocator arena and stack now and then, and a long session of opening files would keep
// growing. So after the first few pieces no thread is created any more.
//
// Threads: Run, WaitUntilDone and the destructor on the UI thread.
class DecodeWorkers {
 public:
  DecodeWorkers() = default;
  // Joins the threads; every loop must have ended (see WaitUntilDone).
  ~DecodeWorkers();
  DecodeWorkers(const DecodeWorkers&) = delete;
  DecodeWorkers& operator=(const DecodeWorkers&) = delete;

  // Runs `loop` on an idle thread, or on a new one when none is idle. Once the loop has returned
  // and its thread is free again, `done` turns true; it must outlive that. Throws std::system_error
  // when a thread is needed and none can be made; `loop` is then never run.
  void Run(std::function<void()> loop, std::atomic<bool>& done);
  // Waits until a loop given to Run has returned.
  void WaitUntilDone(const std::atomic<bool>& done);
  // The same, waiting no longer than `timeout`; false when it had not returned by then.
  bool WaitUntilDone(const std::atomic<bool>& done, std::chrono::milliseconds timeout);

 private:
  struct Job {
    std::function<void()> loop;
    std::atomic<bool>* done;
  };
  void Serve();

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  std::deque<Job> jobs_;              // guarded by mutex_
  std::size_t idle_ = 0;              // threads waiting for a job; guarded by mutex_
  bool quit_ = false;                 // guarded by mutex_
  std::vector<std::thread> threads_;  // UI thread only
};
