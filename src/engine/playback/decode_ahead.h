#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/audio_source.h"
#include "engine/playback/frame_ring.h"

class DecodeWorkers;

// Decodes one source ahead of the mixer, on a thread of its own, into a single-producer /
// single-consumer ring of interleaved stereo float frames at the mixing rate. The audio callback
// only copies out of the ring: a file read that stalls (a sleeping disk, a slow network share) or a
// render that runs late holds up nothing but the worker, and the sound goes on from what is
// buffered.
//
// One worker thread per source (taken from DecodeWorkers, which reuses them), so that a stalled
// read holds up only its own piece: a piece opened after it fills its buffer at once.
//
// Generations: Restart (UI) asks for the piece to start again, at its beginning or at a frame of it
// (a seek). The worker rewinds or seeks the source and publishes where the new run starts in the
// ring and where in the piece the source landed; until it has, the consumer finds nothing, so no
// frame of an earlier run is ever played after a restart. A block decoded while a restart was asked
// for is dropped.
//
// Refills: once the ring is full the worker sleeps until the consumer has taken a quarter of it,
// then tops it up in one go, so a playing piece wakes its worker a few times a second, and a piece
// that is stopped or decoded to its end not at all. The consumer wakes it with a futex, and only
// when it asked for that (never a lock, never a wait).
//
// Threads: the constructor, Restart, the stops and the destructor on the UI thread; Pull on the
// consumer (the audio callback while the piece is attached to the mixer); WaitForFrames on a
// consumer that may wait (an output pulled by hand). Pull never allocates, locks or waits.
class DecodeAhead {
 public:
  // The worker starts at once on one of `workers`' threads and waits for the first Restart.
  DecodeAhead(std::unique_ptr<AudioSource> source, std::int64_t capacityFrames,
              DecodeWorkers& workers);
  // Stops the worker and waits for it: a read in progress is waited for. StopUnlessReading and
  // WaitUntilFinished let it end on its own time first.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The source, for what the UI may ask of it while the worker runs: LengthMs, SetLooping.
  AudioSource& source() const { return *source_; }

  // UI thread, while no consumer pulls: drop what is buffered and start at `startFrame` (mixing
  // rate) from the piece's beginning, with the source's settings (looping, subsong) as they are
  // now.
  void Restart(std::int64_t startFrame = 0);
  // Any thread: the frame of the piece the current run starts at: where the source landed once the
  // worker has started the run (a module lands on a row's start), the frame asked for until then.
  std::int64_t runPosition() const;
  // UI thread: stops the worker and waits for it if it is not inside a read or rewind of the
  // source (so the wait is for nothing but its exit); true then. False: it is reading, and ends on
  // its own time (WaitUntilFinished waits for that).
  bool StopUnlessReading();
  // UI thread, after a stop: waits up to `timeout` for the worker to finish; true once it has.
  bool WaitUntilFinished(std::chrono::milliseconds timeout);

  struct Pulled {
    std::size_t frames;  // copied into the caller's buffer
    bool ended;          // the piece's last frame is among them, or was pulled before
  };
  // Consumer: copies up to `frames` buffered frames of the current run. Fewer than asked and not
  // ended: the ring ran dry; the rest comes later, nothing is skipped.
  Pulled Pull(float* interleavedStereo, std::size_t frames);
  // Any thread: frames of the current run the consumer has yet to pull up to its end, at least (all
  // of them once the run is decoded to its end); 0 while the run has not started.
  std::int64_t FramesLeftAtLeast() const;
  // Consumer that may wait: until `frames` frames of the current run are buffered or its end is,
  // or `timeout` passed. False on the timeout.
  bool WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout);

 private:
  // The worker ends after the read in progress, if any; finished() turns true then.
  void RequestStop();
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void Run();
  bool WaitForWork(std::uint64_t& generation);
  bool HasWork(std::uint64_t generation, std::int64_t room) const;
  void SleepUntilWoken(std::unique_lock<std::mutex>& lock, std::uint32_t seen);
  void WakeWorker();
  void WakeWorkerForRoom();
  void StartGeneration(std::uint64_t generation);
  void FillOnce(std::uint64_t generation);
  std::int64_t FreeFrames() const;
  bool CurrentRunReady(std::uint64_t& generation) const;

  std::unique_ptr<AudioSource> source_;  // Read and Rewind on the worker only
  const std::int64_t capacity_;          // frames
  const std::int64_t refillMark_;        // frames free before a full ring is topped up
  FrameRing ring_;            // the worker writes, the consumer reads; positions are frames
  std::vector<float> block_;  // worker's decode block

  // Generations: UI stores requested_; worker stores runStart_ and runEnd_ (ring positions; -1
  // while the run has not ended), then ready_ (release); the consumer loads ready_ first (acquire).
  std::atomic<std::uint64_t> requested_{0};  // 0: no run asked for yet
  std::atomic<std::uint64_t> ready_{0};
  std::atomic<std::int64_t> runStart_{0};
  std::atomic<std::int64_t> runEnd_{-1};
  std::atomic<std::int64_t> requestedStart_{0};  // UI stores before requested_, worker loads after
  std::atomic<std::int64_t> runPosition_{0};     // worker stores before ready_
  std::uint64_t consumerGeneration_ =
      0;  // consumer only: the run the ring's read position belongs to

  DecodeWorkers& workers_;
  std::atomic<bool> stop_{false};      // UI stores, worker loads
  bool inSource_ = false;              // the worker is in Read or Rewind; guarded by mutex_
  std::atomic<bool> finished_{false};  // the loop has returned: stored by workers_
  std::mutex mutex_;  // guards inSource_, pairs with progress_; never the callback's
  std::condition_variable progress_;  // WaitForFrames and the destructor sleep on it
  // The worker sleeps on wakeSeq_ (a futex word); whoever has work for it (a restart, a stop, room
  // to fill) adds one and wakes it. refillWanted_: the worker sleeps on a full ring and wants the
  // consumer's wake once refillMark_ frames are free; the consumer takes it (exchange) so that it
  // wakes the worker once. topUp_: a consumer that waits for frames wants a fill at once.
  std::atomic<std::uint32_t> wakeSeq_{0};
  std::atomic<bool> refillWanted_{false};
  std::atomic<bool> topUp_{false};
};
