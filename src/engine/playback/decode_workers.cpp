#include "engine/playback/decode_workers.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

DecodeWorkers::~DecodeWorkers() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DecodeWorkers::Run(std::function<void()> loop, std::atomic<bool>& done) {
  std::unique_lock lock(mutex_);
  jobs_.push_back({std::move(loop), &done});
  const bool idleThreadWaiting = idle_ >= jobs_.size();
  lock.unlock();
  if (idleThreadWaiting) {
    jobReady_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { Serve(); });
  } catch (...) {
    // No thread to run it: the job must not stay queued, as its owner is about to go. A thread
    // that came free meanwhile may have taken it; then it runs after all.
    lock.lock();
    const auto queued =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.done == &done; });
    if (queued == jobs_.end()) return;
    jobs_.erase(queued);
    throw;
  }
  pthread_setname_np(threads_.back().native_handle(), "mirelune-decode");
}

void DecodeWorkers::WaitUntilDone(const std::atomic<bool>& done) {
  std::unique_lock lock(mutex_);
  jobDone_.wait(lock, [&] { return done.load(); });
}

bool DecodeWorkers::WaitUntilDone(const std::atomic<bool>& done,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return jobDone_.wait_for(lock, timeout, [&] { return done.load(); });
}

void DecodeWorkers::Serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    jobReady_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // quit, and nothing left to run
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job.loop();
    job.loop = nullptr;  // what the loop held goes before the owner hears it is done
    lock.lock();
    job.done->store(true);
    jobDone_.notify_all();
    // The lock is held until this thread waits again, counted idle: a piece loaded as soon as the
    // owner has heard this one is done finds the thread free instead of starting one of its own.
  }
}
