#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/audio_source.h"

// A loaded piece together with what the mixer reports about it. The engine owns it; the mixer only
// borrows it while it is attached to a slot.
class Playback {
 public:
  explicit Playback(std::unique_ptr<AudioSource> source) : source_(std::move(source)) {}

  // The decoder. Immutable pointer; the object is used by the callback while attached, else by the
  // UI.
  AudioSource& source() const { return *source_; }

  // Forgets the previous run. UI thread, only while detached.
  void ResetCounters() {
    framesMixed_.store(0);
    endFrame_.store(-1);
  }
  // Frames of this piece mixed so far (mixing rate). Stored by the callback, read by the UI.
  std::int64_t framesMixed() const { return framesMixed_.load(std::memory_order_acquire); }
  // Mixer frame count at which its last frame was mixed; -1 while it has not ended.
  std::int64_t endFrame() const { return endFrame_.load(std::memory_order_acquire); }
  bool ended() const { return endFrame() >= 0; }

  // The audio callback while attached; MarkEnded also the UI thread while the output is stopped.
  void AddMixedFrames(std::int64_t frames) {
    framesMixed_.store(framesMixed_.load(std::memory_order_relaxed) + frames,
                       std::memory_order_release);
  }
  void MarkEnded(std::int64_t mixerFrame) {
    endFrame_.store(mixerFrame, std::memory_order_release);
  }

 private:
  std::unique_ptr<AudioSource> source_;
  std::atomic<std::int64_t> framesMixed_{0};  // callback stores while attached; UI resets detached
  std::atomic<std::int64_t> endFrame_{-1};    // callback stores while attached; UI resets detached
                                              // and ends it while the output is stopped
};
