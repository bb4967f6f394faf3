#pragma once

#include <cstddef>
#include <cstdint>

// Where the mixed sound goes: the sound card (SdlOutput), or a caller that pulls frames itself (the
// tests' and benchmarks' ManualOutput, which the program never links). One interface, one file pair
// per backend.
//
// Threads: Open, Close and LatencyFrames are called from the UI thread. The render callback runs on
// the output's own thread (SDL) or on whichever thread pulls (manual), never on two at once.
class AudioOutput {
 public:
  // Fills `frames` interleaved stereo float frames (2 * frames values) at the opened rate. Runs on
  // the output's thread; it must not allocate or wait.
  using RenderCallback = void (*)(void* context, float* interleavedStereo, std::size_t frames);

  virtual ~AudioOutput() = default;

  // Starts pulling stereo float frames at rateHz through `render`. False: nothing was opened, and
  // the callback is never called.
  virtual bool Open(int rateHz, RenderCallback render, void* context) = 0;
  // Stops pulling; once it returns the callback never runs again. Safe when not open, and twice.
  virtual void Close() = 0;
  // Frames that the callback has handed out but that are not audible yet (the device buffer), >= 0.
  // Any thread.
  virtual std::int64_t LatencyFrames() const = 0;
};
