#include "engine/playback/decode_ahead.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/playback/decode_workers.h"

namespace {

constexpr std::size_t kBlockFrames = AudioSource::kMaxReadFrames;
// A full ring is topped up once this share of it is free: three quarters of its time (a CPU spike
// or a slow read it rides out) is always buffered, and the worker wakes four times per ring's
// worth played.
constexpr std::int64_t kRefillDivisor = 4;

// The futex calls behind the worker's sleep: a wait that returns at once when the word no longer
// holds `seen`, and a wake that never blocks (the audio callback may make it).
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  static_assert(sizeof(word) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

DecodeAhead::DecodeAhead(std::unique_ptr<AudioSource> source, std::int64_t capacityFrames,
                         DecodeWorkers& workers)
    : source_(std::move(source)),
      capacity_(std::max<std::int64_t>(capacityFrames, 2 * kBlockFrames)),
      refillMark_(std::max<std::int64_t>(capacity_ / kRefillDivisor, kBlockFrames)),
      ring_(capacity_),
      block_(2 * kBlockFrames),
      workers_(workers) {
  workers_.Run([this] { Run(); }, finished_);
}

DecodeAhead::~DecodeAhead() {
  RequestStop();
  workers_.WaitUntilDone(finished_);
}

void DecodeAhead::Restart(std::int64_t startFrame) {
  requestedStart_.store(std::max<std::int64_t>(0, startFrame), std::memory_order_relaxed);
  requested_.fetch_add(1, std::memory_order_release);
  { std::lock_guard lock(mutex_); }  // the worker is either before its check or asleep
  WakeWorker();
}

void DecodeAhead::RequestStop() {
  stop_.store(true);
  { std::lock_guard lock(mutex_); }
  WakeWorker();
}

bool DecodeAhead::WaitUntilFinished(std::chrono::milliseconds timeout) {
  return workers_.WaitUntilDone(finished_, timeout);
}

bool DecodeAhead::StopUnlessReading() {
  std::unique_lock lock(mutex_);
  stop_.store(true);
  if (inSource_) return false;
  // It waits for work, or is on its way to look for it: either way it sees the stop before it
  // touches the source again.
  lock.unlock();
  WakeWorker();
  workers_.WaitUntilDone(finished_);
  return true;
}

// ---- Worker -----------------------------------------------------------------------------------

void DecodeAhead::Run() {
  std::uint64_t generation = ready_.load();
  while (WaitForWork(generation)) {
    const std::uint64_t requested = requested_.load(std::memory_order_acquire);
    if (requested != generation) {
      generation = requested;
      StartGeneration(generation);
    } else {
      FillOnce(generation);
    }
  }
}

// Sleeps until there is something to do: a restart, a stop, or room to fill in a run that has not
// ended (generation 0: none was asked for yet). While a block fits it goes on filling; once the
// ring is full it sleeps until refillMark_ frames are free. False: stop. True: the worker goes
// into the source, which the stop decided under the same lock can tell (StopUnlessReading).
bool DecodeAhead::WaitForWork(std::uint64_t& generation) {
  std::unique_lock lock(mutex_);
  inSource_ = false;
  if (!HasWork(generation, kBlockFrames)) {
    while (true) {
      // The count is read before the checks: a wake that comes after them changes it, and the
      // futex wait then returns at once.
      const std::uint32_t seen = wakeSeq_.load();
      refillWanted_.store(true);
      std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with WakeWorkerForRoom's
      const std::int64_t room = topUp_.exchange(false) ? kBlockFrames : refillMark_;
      if (HasWork(generation, room)) break;
      SleepUntilWoken(lock, seen);
    }
    refillWanted_.store(false);
  }
  inSource_ = !stop_.load();
  return inSource_;
}

bool DecodeAhead::HasWork(std::uint64_t generation, std::int64_t room) const {
  if (stop_.load() || requested_.load(std::memory_order_acquire) != generation) return true;
  return generation != 0 && runEnd_.load(std::memory_order_relaxed) < 0 && FreeFrames() >= room;
}

void DecodeAhead::SleepUntilWoken(std::unique_lock<std::mutex>& lock, std::uint32_t seen) {
  lock.unlock();
  FutexWait(wakeSeq_, seen);
  lock.lock();
}

// Any thread: the worker looks again at what there is to do.
void DecodeAhead::WakeWorker() {
  wakeSeq_.fetch_add(1);
  FutexWakeAll(wakeSeq_);
}

// Consumer, after taking frames: wakes the worker when it sleeps on a full ring that now has
// refillMark_ frames free. Costs two atomic loads unless it wakes.
void DecodeAhead::WakeWorkerForRoom() {
  std::atomic_thread_fence(
      std::memory_order_seq_cst);  // the read position stored before refillWanted_ read
  if (!refillWanted_.load(std::memory_order_relaxed) || FreeFrames() < refillMark_) return;
  if (refillWanted_.exchange(false)) WakeWorker();
}

// A seek lands where the source says; a rewind or seek that fails ends the run where it starts.
void DecodeAhead::StartGeneration(std::uint64_t generation) {
  const std::int64_t target = requestedStart_.load(std::memory_order_relaxed);
  const std::int64_t landed = target == 0 ? (source_->Rewind() ? 0 : -1) : source_->SeekTo(target);
  const std::int64_t start = ring_.written();
  runStart_.store(start, std::memory_order_relaxed);
  runEnd_.store(landed >= 0 ? -1 : start, std::memory_order_relaxed);
  runPosition_.store(landed >= 0 ? landed : target, std::memory_order_relaxed);
  ready_.store(generation, std::memory_order_release);
  { std::lock_guard lock(mutex_); }
  progress_.notify_all();
}

// One block into the ring. The run's end, when the block has it, is published for the consumer;
// the worker sees it too (HasWork) and sleeps until a restart.
void DecodeAhead::FillOnce(std::uint64_t generation) {
  const std::size_t got = source_->Read(block_.data(), kBlockFrames);  // may take its time
  // A restart asked for while reading: this block belongs to the run that was dropped.
  if (requested_.load(std::memory_order_acquire) != generation) return;
  ring_.Write(block_.data(), got);
  const bool ended = got < kBlockFrames;
  if (ended) runEnd_.store(ring_.written(), std::memory_order_release);
  { std::lock_guard lock(mutex_); }
  progress_.notify_all();
}

// Room the worker may fill. Frames before the current run's start are dead even while the
// consumer has not skipped them yet.
std::int64_t DecodeAhead::FreeFrames() const {
  const std::int64_t live = std::max(ring_.read(), runStart_.load(std::memory_order_relaxed));
  return capacity_ - (ring_.written() - live);
}

// ---- Consumer ---------------------------------------------------------------------------------

// True once the worker has started the run that was asked for last; `generation` is that run.
bool DecodeAhead::CurrentRunReady(std::uint64_t& generation) const {
  generation = requested_.load(std::memory_order_acquire);
  return ready_.load(std::memory_order_acquire) == generation;
}

DecodeAhead::Pulled DecodeAhead::Pull(float* interleavedStereo, std::size_t frames) {
  std::uint64_t generation = 0;
  if (!CurrentRunReady(generation)) return {0, false};
  if (consumerGeneration_ != generation) {
    // Everything before the run's start belongs to a run that was dropped.
    ring_.SkipTo(runStart_.load(std::memory_order_relaxed));
    consumerGeneration_ = generation;
  }
  const std::size_t count = ring_.Read(interleavedStereo, frames);
  const std::int64_t read = ring_.read();
  const std::int64_t end = runEnd_.load(std::memory_order_acquire);
  if (end < 0) WakeWorkerForRoom();  // a run decoded to its end needs no more room
  return {count, end >= 0 && read >= end};
}

std::int64_t DecodeAhead::runPosition() const {
  std::uint64_t generation = 0;
  if (!CurrentRunReady(generation)) return requestedStart_.load(std::memory_order_relaxed);
  return runPosition_.load(std::memory_order_relaxed);
}

std::int64_t DecodeAhead::FramesLeftAtLeast() const {
  std::uint64_t generation = 0;
  if (!CurrentRunReady(generation)) return 0;
  // Before the consumer's first pull of the run, the ring's read position still points into a
  // dropped one.
  const std::int64_t live = std::max(ring_.read(), runStart_.load(std::memory_order_relaxed));
  const std::int64_t end = runEnd_.load(std::memory_order_acquire);
  const std::int64_t last = end >= 0 ? end : ring_.written();
  return std::max<std::int64_t>(0, last - live);
}

bool DecodeAhead::WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) {
  // No more than the ring can hold beside the block the worker is decoding.
  const auto wanted =
      std::min<std::int64_t>(static_cast<std::int64_t>(frames), capacity_ - kBlockFrames);
  auto ready = [&] {
    if (finished()) return true;
    std::uint64_t generation = 0;
    if (!CurrentRunReady(generation)) return false;
    if (runEnd_.load(std::memory_order_acquire) >= 0) return true;
    const std::int64_t read = consumerGeneration_ == generation
                                  ? ring_.read()
                                  : runStart_.load(std::memory_order_relaxed);
    return ring_.written() - read >= wanted;
  };
  std::unique_lock lock(mutex_);
  if (ready()) return true;
  topUp_.store(true);  // the worker may be asleep on a ring that is not yet a quarter empty
  WakeWorker();
  return progress_.wait_for(lock, timeout, ready);
}
