#include "engine/output/output_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "engine/diagnostics.h"

namespace {

// A lost output is tried again this often: a restarted sound server is heard again within about
// this long of being back.
constexpr std::chrono::milliseconds kReopenInterval{500};
// Long enough for a sound server to restart or a headset to switch profile; after that a piece
// without output ends rather than sit there as "playing" silence.
constexpr std::chrono::milliseconds kGiveUpAfter{5000};
// How long the device stays open once nothing plays. Stop followed by Play, or a piece that ends
// and is played again, within this keeps the running stream; after it the sound server may
// suspend the sink, and SDL's audio thread, which wakes every buffer to play silence, sleeps.
// Opening a device again costs a Play nothing it can hear: on a PulseAudio null sink the first
// frame of a Play is played a median 52-55 ms after it on a device let go, 66 ms on a running one
// (bench/decode_ahead_bench). A second or two would do as well; 3 s leaves room for a person
// pressing Stop and Play again, and PulseAudio and PipeWire wait 5 s more before they suspend.
constexpr std::chrono::milliseconds kIdleRelease{3000};

}  // namespace

OutputKeeper::OutputKeeper(AudioOutput& output, IdleRelease idleRelease)
    : output_(output),
      idleRelease_(idleRelease),
      reopenInterval_(kReopenInterval),
      giveUpAfter_(kGiveUpAfter),
      idleAfter_(kIdleRelease) {}

OutputKeeper::~OutputKeeper() {
  Close();
}

void OutputKeeper::SetRecovery(std::chrono::milliseconds retryEvery,
                               std::chrono::milliseconds giveUpAfter) {
  const Lock lock(mutex_);
  reopenInterval_ = retryEvery;
  giveUpAfter_ = giveUpAfter;
}

void OutputKeeper::SetIdleRelease(std::chrono::milliseconds idleAfter) {
  const Lock lock(mutex_);
  idleAfter_ = idleAfter;
}

bool OutputKeeper::Open(TimePoint now, int rateHz, AudioOutput::RenderCallback render,
                        void* context) {
  Close();
  Lock lock(mutex_);
  open_ = true;
  rateHz_ = rateHz;
  const Result<void> attempt = output_.Open(rateHz, render, context);
  const bool opened = attempt.ok();
  NoteFailureLocked(attempt);
  if (opened) {
    MarkPlayingLocked(now);
    releaseAt_ = now + idleAfter_;  // nothing plays yet
  } else {
    lostAt_ = now;
    nextReopenAt_ = now + reopenInterval_;
    diagnostics::Say("cannot open the sound output", lastFailure_);
    toldCannotOpen_ = true;
  }
  if (idleRelease_ == IdleRelease::kOwnThread && !StartIdleThreadLocked()) return false;
  return opened;
}

// No thread for the idle release (the system gives none): the keeper cannot keep the device, so
// it is closed again, as Close leaves it, and the open fails with the reason on stderr.
bool OutputKeeper::StartIdleThreadLocked() {
  try {
    idleThread_ = std::thread([this] { IdleLoop(); });
    return true;
  } catch (const std::system_error& error) {
    output_.Close();  // as Close does, whether the device opened or not
    open_ = false;
    releaseAt_.reset();
    lostAt_.reset();
    diagnostics::Say("cannot open the sound output",
                     std::string("no thread to keep it: ") + error.what());
    return false;
  }
}

void OutputKeeper::Close() {
  {
    const Lock lock(mutex_);
    stopping_ = true;
  }
  idleChanged_.notify_all();
  if (idleThread_.joinable()) idleThread_.join();
  const Lock lock(mutex_);
  if (open_) output_.Close();  // from here on the callback never runs
  open_ = released_ = stopping_ = false;
  releaseAt_.reset();
  lostAt_.reset();
  lastCallback_.store(kNoCallback);
}

OutputKeeper::Health OutputKeeper::KeepAlive(TimePoint now, bool reopenNow) {
  const Lock lock(mutex_);
  return KeepAliveLocked(now, reopenNow);
}

OutputKeeper::Health OutputKeeper::KeepAliveLocked(TimePoint now, bool reopenNow) {
  if (!open_) return Health::kLost;
  if (released_) return Health::kPlaying;  // let go on purpose, opened again by Wake
  if (!lostAt_) {
    const bool gone = !output_.IsAlive();
    if (!gone && !Stalled(now)) return Health::kPlaying;
    lostAt_ = now;
    reopenNow = true;
    toldCannotOpen_ = toldGivenUp_ = false;
    diagnostics::Say("sound output lost", gone
                                              ? "the device reports that it is gone"
                                              : "no callback for " + std::to_string(kStallPeriods) +
                                                    " periods while the device says it plays");
  }
  if ((reopenNow || now >= nextReopenAt_) && ReopenLocked(now)) return Health::kPlaying;
  if (now - *lostAt_ < giveUpAfter_) return Health::kLost;
  if (!toldGivenUp_) {
    diagnostics::Say("sound output given up, what played has ended", lastFailure_);
    toldGivenUp_ = true;
  }
  return Health::kGivenUp;
}

bool OutputKeeper::Wake(TimePoint now, const std::string& streamName, bool othersHeard) {
  const Lock lock(mutex_);
  if (!open_) return false;
  if (!streamName.empty()) streamName_ = streamName;
  releaseAt_.reset();
  output_.SetStreamName(streamName_);
  if (released_) {
    released_ = false;
    if (StartLocked(now, output_.Resume())) return true;
  } else if (!lostAt_ && !othersHeard) {
    // A running device holds a buffer of silence ahead, which a sound server plays before the
    // piece; a new one starts with the piece, under its name (read when a device opens). Nothing
    // is heard on the old one, so nobody hears the change; the new device runs before the old one
    // goes (AudioOutput::Restart). bench/decode_ahead_bench, 2048 frames, PulseAudio null sink:
    // Play heard after 65 ms on the running device, after 49 ms on a new one.
    if (StartLocked(now, output_.Restart())) return true;
  }
  return KeepAliveLocked(now, true) == Health::kPlaying;
}

void OutputKeeper::NothingPlays(TimePoint now) {
  {
    const Lock lock(mutex_);
    if (!open_) return;
    releaseAt_ = now + idleAfter_;
  }
  idleChanged_.notify_all();
}

void OutputKeeper::ReleaseIfIdle(TimePoint now) {
  const Lock lock(mutex_);
  ReleaseIfIdleLocked(now);
}

void OutputKeeper::ChooseDevice(TimePoint now, const std::string& device, int bufferFrames) {
  const Lock lock(mutex_);
  output_.ChooseDevice(device, bufferFrames);
  if (open_ && !released_ && !lostAt_) StartLocked(now, output_.Restart());
}

std::vector<std::string> OutputKeeper::DeviceNames() {
  const Lock lock(mutex_);
  return output_.DeviceNames();
}

std::int64_t OutputKeeper::LatencyFrames() {
  const Lock lock(mutex_);
  return output_.LatencyFrames();
}

// A device that claims to play but whose callback has not run for kStallPeriods periods. Only for
// outputs with a pace of their own, and not in the grace after the device was last (re)opened.
bool OutputKeeper::Stalled(TimePoint now) const {
  const std::int64_t period = output_.CallbackPeriodFrames();
  if (period <= 0 || rateHz_ <= 0 || now - runningSince_ < kOpeningGrace) return false;
  const auto limit = std::chrono::duration_cast<Duration>(
      std::chrono::nanoseconds(kStallPeriods * period * 1'000'000'000 / rateHz_));
  const Duration::rep stored = lastCallback_.load(std::memory_order_acquire);
  const TimePoint last =
      stored == kNoCallback ? runningSince_ : std::max(TimePoint(Duration(stored)), runningSince_);
  return now - last > limit;
}

bool OutputKeeper::ReopenLocked(TimePoint now) {
  nextReopenAt_ = now + reopenInterval_;
  const Result<void> attempt = output_.Reopen();
  NoteFailureLocked(attempt);
  if (attempt) {
    diagnostics::Say("sound output reopened", "the device plays again");
    MarkPlayingLocked(now);
    return true;
  }
  if (!toldCannotOpen_) {
    diagnostics::Say("cannot reopen the sound output yet", lastFailure_);
    toldCannotOpen_ = true;
  }
  return false;
}

// After resuming a released device or restarting a running one under a new name. A failure is a
// loss like any other (the sound server may have gone while the device was let go); the caller's
// KeepAliveLocked then reopens from scratch.
bool OutputKeeper::StartLocked(TimePoint now, const Result<void>& attempt) {
  NoteFailureLocked(attempt);
  if (attempt) {
    MarkPlayingLocked(now);
    return true;
  }
  diagnostics::Say("cannot open the sound output", lastFailure_);
  lostAt_ = now;
  toldCannotOpen_ = true;
  toldGivenUp_ = false;
  return false;
}

// Keeps the reason of a failed attempt for the lines said later (given up); a success clears it.
void OutputKeeper::NoteFailureLocked(const Result<void>& attempt) {
  lastFailure_ = attempt ? std::string() : attempt.why();
}

void OutputKeeper::MarkPlayingLocked(TimePoint now) {
  lostAt_.reset();
  runningSince_ = now;
  toldCannotOpen_ = toldGivenUp_ = false;
}

void OutputKeeper::ReleaseIfIdleLocked(TimePoint now) {
  if (!open_ || !releaseAt_ || now < *releaseAt_) return;
  releaseAt_.reset();
  if (!lostAt_ && !released_) {
    output_.Suspend();
    released_ = true;
  }
}

// The one place the keeper reads the clock: it sleeps until the release is due, then makes it.
void OutputKeeper::IdleLoop() {
  ::pthread_setname_np(::pthread_self(), "mirelune-output");  // for top and /proc
  Lock lock(mutex_);
  while (!stopping_) {
    if (!releaseAt_) {
      idleChanged_.wait(lock);
    } else if (Clock::now() < *releaseAt_) {
      idleChanged_.wait_until(lock, *releaseAt_);
    } else {
      ReleaseIfIdleLocked(Clock::now());
    }
  }
}
