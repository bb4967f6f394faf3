#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/output/audio_output.h"

// An output without a device for renders to a file: whoever renders pulls the mix through Pull,
// as fast as the work goes, and every pull waits for the decoders, so what comes out is exactly
// the piece, sample for sample, whatever the machine's speed. It keeps no clock (Untimed) and
// holds nothing back: a frame is heard the moment it is pulled (latency 0), and the frames pulled
// since Open are the clock of the render (the engine's analyzer counts the same frames).
//
// Threads: Open, Close and the engine's calls come from the thread that owns the engine; Pull
// runs on that same thread (an offline render has no callback thread of its own).
class OfflineOutput final : public AudioOutput {
 public:
  Result<void> Open(int rateHz, RenderCallback render, void* context) override;
  void Close() override;
  std::int64_t LatencyFrames() const override { return 0; }
  bool IsAlive() const override { return render_ != nullptr; }
  Result<void> Reopen() override;
  bool RenderMayWait() const override { return true; }
  bool Untimed() const override { return true; }
  // Never let go while the render runs: the device it stands for cannot be lost.
  void Suspend() override {}
  Result<void> Resume() override { return Reopen(); }
  Result<void> Restart() override { return Reopen(); }

  // Mixes `frames` stereo frames into interleavedStereo (2 * frames floats); zeros when not open.
  void Pull(float* interleavedStereo, std::size_t frames);
  // Frames pulled since the last Open.
  std::int64_t pulled() const { return pulled_; }

 private:
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  std::int64_t pulled_ = 0;
};
