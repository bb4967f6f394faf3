#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/audio_source.h"
#include "engine/playback/decode_ahead.h"

// A loaded piece: its source decoded ahead into a buffer, together with what the mixer reports
// about it. The engine owns it; the mixer only borrows it while it is attached to a slot.
class Playback {
 public:
  // bufferFrames: how much is decoded ahead, in frames at the mixing rate, on one of `workers`'
  // threads.
  Playback(std::unique_ptr<AudioSource> source, std::int64_t bufferFrames, DecodeWorkers& workers)
      : buffer_(std::move(source), bufferFrames, workers) {}

  // The source, for LengthMs and SetLooping; its worker does the reading.
  AudioSource& source() const { return buffer_.source(); }
  DecodeAhead& buffer() { return buffer_; }

  // UI thread, only while detached: the next frames mixed are the piece's first, and it is not
  // paused. The worker starts decoding from the beginning now; the callback plays silence for it
  // until it has.
  void Start() {
    paused_.store(false);
    startsAt_.store(kNotHeld, std::memory_order_release);
    MoveTo(0);
  }
  // UI thread, only while detached: the next frames mixed start at `frame` (mixing rate) from the
  // piece's beginning; paused or not, it stays so.
  void MoveTo(std::int64_t frame) {
    buffer_.Restart(frame);
    framesMixed_.store(0);
    endFrame_.store(-1);
  }

  // Gapless. UI thread, only while detached: the piece is attached but held silent until the piece
  // it follows (whose SetFollower named it) ends; the mixer then starts it on the frame after that
  // one's last. Started (Start) before it is held, so its worker decodes ahead meanwhile.
  void Hold() { startsAt_.store(kHeld, std::memory_order_release); }
  // Mixer frame count at which its first frame is mixed, once its leader has ended; kHeld while it
  // waits; kNotHeld for a piece started by itself. Stored by the callback (the leader's end) or the
  // UI (Hold, Start), loaded by both.
  static constexpr std::int64_t kHeld = -2;
  static constexpr std::int64_t kNotHeld = -1;
  std::int64_t startsAt() const { return startsAt_.load(std::memory_order_acquire); }
  void StartAt(std::int64_t mixerFrame) { startsAt_.store(mixerFrame, std::memory_order_release); }
  // The held piece to start on the frame after this one's last; null for none. The UI stores it
  // (and takes it back with TakeFollower); the callback takes it when this piece ends. Whoever
  // takes it first has it: taken by the callback, the follower has started.
  void SetFollower(Playback* follower) { follower_.store(follower, std::memory_order_seq_cst); }
  Playback* TakeFollower() { return follower_.exchange(nullptr, std::memory_order_seq_cst); }

  // A paused piece is skipped by the mixer: nothing is pulled from its buffer, so it goes on with
  // the very next frame when resumed. UI stores, the callback loads once per pass.
  void SetPaused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
  bool paused() const { return paused_.load(std::memory_order_relaxed); }

  // Frames of this piece mixed since it started or moved (mixing rate). Stored by the callback,
  // read by the UI.
  std::int64_t framesMixed() const { return framesMixed_.load(std::memory_order_acquire); }
  // Mixer frame count just after this piece's latest mixed frame: while it is paused the output
  // still plays what was mixed before, up to this frame, and then nothing more of it. Stored by the
  // callback, read by the UI.
  std::int64_t lastMixerFrame() const { return lastMixerFrame_.load(std::memory_order_acquire); }
  // The frame of the piece where the mixing counted by framesMixed began.
  std::int64_t startFrame() const { return buffer_.runPosition(); }
  // Mixer frame count at which its last frame was mixed; -1 while it has not ended.
  std::int64_t endFrame() const { return endFrame_.load(std::memory_order_acquire); }
  bool ended() const { return endFrame() >= 0; }
  // Callback passes in which the buffer ran dry before the piece's end.
  std::int64_t dryPasses() const { return dryPasses_.load(std::memory_order_relaxed); }

  // The audio callback while attached; MarkEnded also the UI thread while the output is stopped.
  void AddMixedFrames(std::int64_t frames, std::int64_t mixerFrameAfter) {
    lastMixerFrame_.store(mixerFrameAfter, std::memory_order_relaxed);
    framesMixed_.store(framesMixed_.load(std::memory_order_relaxed) + frames,
                       std::memory_order_release);
  }
  void MarkEnded(std::int64_t mixerFrame) {
    endFrame_.store(mixerFrame, std::memory_order_release);
  }
  void CountDryPass() {
    dryPasses_.store(dryPasses_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

 private:
  DecodeAhead buffer_;
  std::atomic<std::int64_t> framesMixed_{0};  // callback stores while attached; UI resets detached
  std::atomic<std::int64_t> lastMixerFrame_{0};  // callback stores, UI loads
  std::atomic<std::int64_t> endFrame_{-1};  // callback stores while attached; UI resets detached
                                            // and ends it while the output is stopped
  std::atomic<std::int64_t> dryPasses_{0};  // callback stores, anyone loads
  std::atomic<bool> paused_{false};         // UI stores, callback loads
  std::atomic<std::int64_t> startsAt_{kNotHeld};  // see startsAt()
  std::atomic<Playback*> follower_{nullptr};      // see SetFollower()
};
