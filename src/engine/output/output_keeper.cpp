#include "engine/output/output_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "engine/core/diagnostics.h"
#include "engine/core/time_units.h"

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

constexpr std::int64_t Ns(std::chrono::milliseconds ms) {
  return std::chrono::nanoseconds(ms).count();
}

}  // namespace

OutputKeeper::OutputKeeper(AudioOutput& output)
    : output_(output),
      reopenIntervalNs_(Ns(kReopenInterval)),
      giveUpAfterNs_(Ns(kGiveUpAfter)),
      idleAfterNs_(Ns(kIdleRelease)) {}

OutputKeeper::~OutputKeeper() {
  Close();
}

void OutputKeeper::SetRecovery(std::chrono::milliseconds retryEvery,
                               std::chrono::milliseconds giveUpAfter) {
  const Lock lock(mutex_);
  reopenIntervalNs_ = Ns(retryEvery);
  giveUpAfterNs_ = Ns(giveUpAfter);
}

void OutputKeeper::SetIdleRelease(std::chrono::milliseconds idleAfter) {
  const Lock lock(mutex_);
  idleAfterNs_ = Ns(idleAfter);
}

std::int64_t OutputKeeper::Now() const {
  return NowNs();
}

bool OutputKeeper::Open(int rateHz, AudioOutput::RenderCallback render, void* context) {
  Close();
  Lock lock(mutex_);
  open_ = true;
  rateHz_ = rateHz;
  const std::int64_t now = Now();
  const Result<void> attempt = output_.Open(rateHz, render, context);
  const bool opened = attempt.ok();
  NoteFailureLocked(attempt);
  if (opened) {
    MarkPlayingLocked(now);
  } else {
    lostAtNs_ = now;
    nextReopenAtNs_ = now + reopenIntervalNs_;
    diagnostics::Say("cannot open the sound output", lastFailure_);
    toldCannotOpen_ = true;
  }
  releaseAtNs_ = opened ? now + idleAfterNs_ : 0;  // nothing plays yet
  idleThread_ = std::thread([this] { IdleLoop(); });
  return opened;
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
  releaseAtNs_ = lostAtNs_ = 0;
  lastCallbackNs_.store(0);
}

OutputKeeper::Health OutputKeeper::KeepAlive(bool reopenNow) {
  const Lock lock(mutex_);
  return KeepAliveLocked(Now(), reopenNow);
}

OutputKeeper::Health OutputKeeper::KeepAliveLocked(std::int64_t now, bool reopenNow) {
  if (!open_) return Health::kLost;
  if (released_) return Health::kPlaying;  // let go on purpose, opened again by Wake
  if (lostAtNs_ == 0) {
    const bool gone = !output_.IsAlive();
    if (!gone && !Stalled(now)) return Health::kPlaying;
    lostAtNs_ = now;
    reopenNow = true;
    toldCannotOpen_ = toldGivenUp_ = false;
    diagnostics::Say("sound output lost", gone
                                              ? "the device reports that it is gone"
                                              : "no callback for " + std::to_string(kStallPeriods) +
                                                    " periods while the device says it plays");
  }
  if ((reopenNow || now >= nextReopenAtNs_) && ReopenLocked(now)) return Health::kPlaying;
  if (now - lostAtNs_ < giveUpAfterNs_) return Health::kLost;
  if (!toldGivenUp_) {
    diagnostics::Say("sound output given up, what played has ended", lastFailure_);
    toldGivenUp_ = true;
  }
  return Health::kGivenUp;
}

bool OutputKeeper::Wake(const std::string& streamName, bool othersPlaying) {
  const Lock lock(mutex_);
  if (!open_) return false;
  if (!streamName.empty()) streamName_ = streamName;
  releaseAtNs_ = 0;
  const std::int64_t now = Now();
  output_.SetStreamName(streamName_);
  if (released_) {
    released_ = false;
    if (ResumeLocked(now)) return true;
  } else if (lostAtNs_ == 0 && !othersPlaying && nameOnDevice_ != streamName_) {
    // The stream's name is read when a device opens: open it again under the new piece's name.
    // Nothing plays on it, so nobody hears the change. The same piece played again keeps the
    // running stream, which starts it sooner on a null sink than a fresh one opened right after
    // the old one closed (bench/decode_ahead_bench).
    output_.Suspend();
    if (ResumeLocked(now)) return true;
  }
  return KeepAliveLocked(now, true) == Health::kPlaying;
}

void OutputKeeper::NothingPlays() {
  {
    const Lock lock(mutex_);
    if (!open_) return;
    releaseAtNs_ = Now() + idleAfterNs_;
  }
  idleChanged_.notify_all();
}

std::int64_t OutputKeeper::LatencyFrames() {
  const Lock lock(mutex_);
  return output_.LatencyFrames();
}

// A device that claims to play but whose callback has not run for kStallPeriods periods. Only for
// outputs with a pace of their own, and not in the grace after the device was last (re)opened.
bool OutputKeeper::Stalled(std::int64_t now) const {
  const std::int64_t period = output_.CallbackPeriodFrames();
  if (period <= 0 || rateHz_ <= 0 || now - runningSinceNs_ < Ns(kOpeningGrace)) return false;
  const std::int64_t limitNs = kStallPeriods * period * 1'000'000'000 / rateHz_;
  const std::int64_t last =
      std::max(lastCallbackNs_.load(std::memory_order_acquire), runningSinceNs_);
  return now - last > limitNs;
}

bool OutputKeeper::ReopenLocked(std::int64_t now) {
  nextReopenAtNs_ = now + reopenIntervalNs_;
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

// Resuming a released device. A failure is a loss like any other (the sound server may have gone
// while the device was let go); the caller's KeepAliveLocked then reopens from scratch.
bool OutputKeeper::ResumeLocked(std::int64_t now) {
  const Result<void> attempt = output_.Resume();
  NoteFailureLocked(attempt);
  if (attempt) {
    MarkPlayingLocked(now);
    return true;
  }
  diagnostics::Say("cannot open the sound output", lastFailure_);
  lostAtNs_ = now;
  toldCannotOpen_ = true;
  toldGivenUp_ = false;
  return false;
}

// Keeps the reason of a failed attempt for the lines said later (given up); a success clears it.
void OutputKeeper::NoteFailureLocked(const Result<void>& attempt) {
  lastFailure_ = attempt ? std::string() : attempt.why();
}

void OutputKeeper::MarkPlayingLocked(std::int64_t now) {
  lostAtNs_ = 0;
  runningSinceNs_ = now;
  nameOnDevice_ = streamName_;
  toldCannotOpen_ = toldGivenUp_ = false;
}

void OutputKeeper::IdleLoop() {
  ::pthread_setname_np(::pthread_self(), "mirelune-output");  // for top and /proc
  Lock lock(mutex_);
  while (!stopping_) {
    if (releaseAtNs_ == 0) {
      idleChanged_.wait(lock);
      continue;
    }
    const std::int64_t now = Now();
    if (now < releaseAtNs_) {
      idleChanged_.wait_for(lock, std::chrono::nanoseconds(releaseAtNs_ - now));
      continue;
    }
    releaseAtNs_ = 0;
    if (lostAtNs_ == 0 && !released_) {
      output_.Suspend();
      released_ = true;
    }
  }
}
