#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// Time: the keeper reads no clock but for its idle thread's waits; every call is given the time it
// is made at, as the frame pacer's are, so that tests drive it through minutes in no time.
//
// Every change of state is told on stderr in one line with the reason the output gave: could not
// be opened, lost, reopened, given up. Nothing is printed while all is well, nor on each retry.
//
// Threads: every call but NoteCallback comes from the UI thread. NoteCallback runs on the output's
// callback thread and only stores an atomic. The idle thread touches the output only under mutex_,
// which every UI-thread call that reaches the output holds too; the callback never takes it.
class OutputKeeper {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Health {
    kPlaying,  // open, or released while idle: what is rendered is heard
    kLost,     // no output now; pieces hold their place
    kGivenUp,  // no output for giveUpAfter: pieces that play should end
  };

  // Who lets the device go once it has been idle for idleAfter. The engine leaves it to the
  // keeper's own thread, which waits on the steady clock; a test that passes invented times to
  // every call releases it with ReleaseIfIdle instead, and no thread reads the clock.
  enum class IdleRelease { kOwnThread, kByCaller };

  // Callback periods without a callback after which a device that claims to play is taken for
  // dead. A sound server hands its client a buffer at a time and a busy desktop may schedule the
  // audio thread late by a period or two; eight (about 370 ms with 2048-frame buffers) is far
  // beyond that and still well inside the time a listener would wait for the sound to come back.
  static constexpr int kStallPeriods = 8;
  // For this long after a device opens its silence is not watched: a sink that was idle may first
  // sleep out the block it had begun before it asks for the new stream's data (PulseAudio's null
  // sink: up to 2 s).
  static constexpr std::chrono::milliseconds kOpeningGrace{2500};

  explicit OutputKeeper(AudioOutput& output, IdleRelease idleRelease = IdleRelease::kOwnThread);
  ~OutputKeeper();  // Close()
  OutputKeeper(const OutputKeeper&) = delete;
  OutputKeeper& operator=(const OutputKeeper&) = delete;

  // Defaults: reopen every 500 ms, give up after 5 s, release the device 3 s after the last piece
  // stopped. For tests; takes effect at once.
  void SetRecovery(std::chrono::milliseconds retryEvery, std::chrono::milliseconds giveUpAfter);
  void SetIdleRelease(std::chrono::milliseconds idleAfter);

  // Every call below takes the time it is made at, `now`, from the steady clock (the engine) or an
  // invented one (tests); the times of one keeper never go backwards.

  // Opens the output for `render`. False when no device could be opened now (no sound server yet,
  // say): the keeper then treats the output as lost, and Wake or KeepAlive open it once they can.
  // Also false, with the output closed as before, when the thread that lets an idle device go
  // cannot be made: then nothing opens it until the next Open.
  bool Open(Clock::time_point now, int rateHz, AudioOutput::RenderCallback render, void* context);
  // Closes the output and ends the idle thread; the callback never runs again. Safe twice.
  void Close();

  // Output thread: the callback has just run.
  void NoteCallback(Clock::time_point now) {
    lastCallback_.store(now.time_since_epoch().count(), std::memory_order_release);
  }

  // UI thread, called by the polls of what plays (spectrum, end-of-piece): reopens a lost output
  // when a retry is due, or at once with reopenNow.
  Health KeepAlive(Clock::time_point now, bool reopenNow);
  // UI thread, at Play: the piece named `streamName` (as the sound server's mixer shows it; empty
  // keeps the current name) starts. Opens a released or lost device; with `othersHeard` false
  // (nothing is heard on it) a running device is opened again, under this piece's name. True when
  // the output plays.
  bool Wake(Clock::time_point now, const std::string& streamName, bool othersHeard);
  // UI thread: nothing plays any more; the device is released idleAfter from now unless a Wake
  // comes first.
  void NothingPlays(Clock::time_point now);
  // Lets the device go if nothing has played for idleAfter by `now`. The idle thread's work; with
  // IdleRelease::kByCaller the UI thread calls it.
  void ReleaseIfIdle(Clock::time_point now);

  // UI thread: the device and buffer the output opens with from now on (AudioOutput::ChooseDevice).
  // A running device is opened again with them at once, the new one before the old one goes
  // (AudioOutput::Restart); a released or lost one takes them when it is next opened. A restart
  // that fails is a loss like any other.
  void ChooseDevice(Clock::time_point now, const std::string& device, int bufferFrames);
  // The devices the output can be given (AudioOutput::DeviceNames). UI thread.
  std::vector<std::string> DeviceNames();

  // Frames rendered but not heard yet (see AudioOutput::LatencyFrames). UI thread.
  std::int64_t LatencyFrames();

 private:
  using Lock = std::unique_lock<std::mutex>;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  Health KeepAliveLocked(TimePoint now, bool reopenNow);
  bool Stalled(TimePoint now) const;
  bool ReopenLocked(TimePoint now);
  bool StartLocked(TimePoint now, const Result<void>& attempt);
  void NoteFailureLocked(const Result<void>& attempt);
  void MarkPlayingLocked(TimePoint now);
  void ReleaseIfIdleLocked(TimePoint now);
  bool StartIdleThreadLocked();
  void IdleLoop();

  AudioOutput& output_;
  const IdleRelease idleRelease_;
  std::mutex mutex_;  // held around every use of output_ but the callback's
  std::condition_variable idleChanged_;
  std::thread idleThread_;  // runs between Open and Close, with IdleRelease::kOwnThread

  // Guarded by mutex_.
  bool open_ = false;  // between Open and Close
  std::int64_t rateHz_ = 0;
  bool released_ = false;               // the device is let go for idleness
  bool stopping_ = false;               // Close asks the idle thread to end
  std::optional<TimePoint> releaseAt_;  // when the device is released; empty: not armed
  std::string streamName_;              // the name the output opens with next
  std::optional<TimePoint> lostAt_;     // empty while the output plays
  TimePoint nextReopenAt_{};
  TimePoint runningSince_{};     // the device was (re)opened or resumed: stall grace starts
  bool toldCannotOpen_ = false;  // one line per loss, not one per retry
  bool toldGivenUp_ = false;
  std::string lastFailure_;  // why the device last failed to open, reopen or resume
  Duration reopenInterval_;
  Duration giveUpAfter_;
  Duration idleAfter_;

  // Clock ticks since its epoch of the last callback; kNoCallback before the first. The callback
  // stores, the UI and idle threads load.
  static constexpr Duration::rep kNoCallback = std::numeric_limits<Duration::rep>::min();
  std::atomic<Duration::rep> lastCallback_{kNoCallback};
};
