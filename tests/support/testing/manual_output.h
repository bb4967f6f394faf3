#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/audio_output.h"

// An output without a device: the caller pulls frames through the engine's mixer whenever it likes,
// as fast as it likes, and each pull waits for the decoders. Tests, fuzzers and benchmarks use it so
// that rendering is deterministic; it lives in their library (mirelune_engine_testing), not in the
// engine the program links. Latency 0.
//
// Threads: Render may run on any one thread at a time (often the UI thread itself); Open and Close
// on the UI thread. A Render that overlaps Close finishes first.
class ManualOutput final : public AudioOutput {
 public:
  // waitsForDecoders false: pulled like a sound card's callback, which plays silence for a decoder
  // that has not caught up (for tests of exactly that).
  explicit ManualOutput(bool waitsForDecoders = true) : waitsForDecoders_(waitsForDecoders) {}

  bool Open(int rateHz, RenderCallback render, void* context) override;
  void Close() override;
  std::int64_t LatencyFrames() const override { return 0; }
  // There is no device to lose: alive while open.
  bool IsAlive() const override;
  bool Reopen() override { return IsAlive(); }
  bool PulledByCaller() const override { return waitsForDecoders_; }

  // Mixes `frames` stereo frames into interleavedStereo (2 * frames floats); zeros when not open.
  void Render(float* interleavedStereo, std::size_t frames);

 private:
  const bool waitsForDecoders_;
  mutable std::mutex mutex_;         // held by Render for one pull and by Open/Close
  RenderCallback render_ = nullptr;  // guarded by mutex_
  void* context_ = nullptr;          // guarded by mutex_
};
