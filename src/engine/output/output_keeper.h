#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/output/audio_output.h"

// Keeps the engine's output playing: opens it, notices when it is lost, reopens it, gives up on it,
// and lets the device go while nothing plays so that the sound server can suspend its stream.
//
// A device is taken for lost when it says so (IsAlive false: the sound server went away, the card
// was unplugged) and also when it claims to play but its callback has not run for kStallPeriods
// callback periods: after a restart of PipeWire, SDL's pipewire driver keeps reporting a playing
// device whose callbacks have stopped for good. A lost output is reopened at once and then every
// `retryEvery`; a piece that has had no output for `giveUpAfter` is ended by the engine
// (KeepAlive says kGivenUp).
//
// Idle: `idleAfter` after the last piece stopped (Stop, the end of a piece, a release), a thread of
// the keeper's releases the device (AudioOutput::Suspend) so no stream sits on the sound server
// playing silence; the next Play opens it again (Wake). A released device is never taken for a dead
// one.
//
// Every change of state is told on stderr in one line with the reason the output gave: could not
// be opened, lost, reopened, given up. Nothing is printed while all is well, nor on each retry.
//
// Threads: every call but NoteCallback comes from the UI thread. NoteCallback runs on the output's
// callback thread and only stores an atomic. The idle thread touches the output only under mutex_,
// which every UI-thread call that reaches the output holds too; the callback never takes it.
class OutputKeeper {
 public:
  enum class Health {
    kPlaying,  // open, or released while idle: what is rendered is heard
    kLost,     // no output now; pieces hold their place
    kGivenUp,  // no output for giveUpAfter: pieces that play should end
  };

  // Callback periods without a callback after which a device that claims to play is taken for
  // dead. A sound server hands its client a buffer at a time and a busy desktop may schedule the
  // audio thread late by a period or two; eight (about 370 ms with 2048-frame buffers) is far
  // beyond that and still well inside the time a listener would wait for the sound to come back.
  static constexpr int kStallPeriods = 8;
  // For this long after a device opens its silence is not watched: a sink that was idle may first
  // sleep out the block it had begun before it asks for the new stream's data (PulseAudio's null
  // sink: up to 2 s).
  static constexpr std::chrono::milliseconds kOpeningGrace{2500};

  explicit OutputKeeper(AudioOutput& output);
  ~OutputKeeper();  // Close()
  OutputKeeper(const OutputKeeper&) = delete;
  OutputKeeper& operator=(const OutputKeeper&) = delete;

  // Defaults: reopen every 500 ms, give up after 5 s, release the device 3 s after the last piece
  // stopped. For tests; takes effect at once.
  void SetRecovery(std::chrono::milliseconds retryEvery, std::chrono::milliseconds giveUpAfter);
  void SetIdleRelease(std::chrono::milliseconds idleAfter);

  // Opens the output for `render`. False when no device could be opened now (no sound server yet,
  // say): the keeper then treats the output as lost, and Wake or KeepAlive open it once they can.
  bool Open(int rateHz, AudioOutput::RenderCallback render, void* context);
  // Closes the output and ends the idle thread; the callback never runs again. Safe twice.
  void Close();

  // Output thread: the callback has just run.
  void NoteCallback() { lastCallbackNs_.store(Now(), std::memory_order_release); }

  // UI thread, called by the polls of what plays (spectrum, end-of-piece): reopens a lost output
  // when a retry is due, or at once with reopenNow.
  Health KeepAlive(bool reopenNow);
  // UI thread, at Play: the piece named `streamName` (as the sound server's mixer shows it; empty
  // keeps the current name) starts. Opens a released or lost device; with `othersPlaying` false a
  // device that runs under another piece's name is opened again under this one's. True when the
  // output plays.
  bool Wake(const std::string& streamName, bool othersPlaying);
  // UI thread: nothing plays any more; the device is released idleAfter from now unless a Wake
  // comes first.
  void NothingPlays();

  // Frames rendered but not heard yet (see AudioOutput::LatencyFrames). UI thread.
  std::int64_t LatencyFrames();

 private:
  using Lock = std::unique_lock<std::mutex>;

  std::int64_t Now() const;
  Health KeepAliveLocked(std::int64_t now, bool reopenNow);
  bool Stalled(std::int64_t now) const;
  bool ReopenLocked(std::int64_t now);
  bool ResumeLocked(std::int64_t now);
  void NoteFailureLocked(const Result<void>& attempt);
  void MarkPlayingLocked(std::int64_t now);
  void IdleLoop();

  AudioOutput& output_;
  std::mutex mutex_;  // held around every use of output_ but the callback's
  std::condition_variable idleChanged_;
  std::thread idleThread_;  // runs between Open and Close

  // Guarded by mutex_.
  bool open_ = false;  // between Open and Close
  std::int64_t rateHz_ = 0;
  bool released_ = false;         // the device is let go for idleness
  bool stopping_ = false;         // Close asks the idle thread to end
  std::int64_t releaseAtNs_ = 0;  // when the idle thread releases the device; 0: not armed
  std::string streamName_;        // the name the output opens with next
  std::string nameOnDevice_;      // the name the open device was opened with
  std::int64_t lostAtNs_ = 0;     // 0 while the output plays
  std::int64_t nextReopenAtNs_ = 0;
  std::int64_t runningSinceNs_ = 0;  // the device was (re)opened or resumed: stall grace starts
  bool toldCannotOpen_ = false;      // one line per loss, not one per retry
  bool toldGivenUp_ = false;
  std::string lastFailure_;  // why the device last failed to open, reopen or resume
  std::int64_t reopenIntervalNs_;
  std::int64_t giveUpAfterNs_;
  std::int64_t idleAfterNs_;

  std::atomic<std::int64_t> lastCallbackNs_{0};  // callback stores, UI and idle thread load
};
