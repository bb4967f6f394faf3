#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/output/audio_output.h"

// An output without a device: the caller pulls frames through the engine's mixer whenever it likes,
// as fast as it likes. Tests, fuzzers and benchmarks use it so that rendering is deterministic; it
// lives in their library (mirelune_test_support), not in the engine the program links.
//
// By default each pull waits for the decoders and nothing is buffered (latency 0). Options make it
// pass for a real device: frames held but not heard yet, a callback that plays silence for a
// decoder that has not caught up, a pace of its own whose silence the engine watches. The test can
// take the device away the way a sound server going away does (the callback keeps running, unheard,
// until Reopen closes it) and refuse to open or reopen it until allowed; the output notes being let
// go (Suspend), resumed, restarted, and the stream name it was opened under.
//
// Threads: Render may run on any one thread at a time (often the UI thread itself); the engine's
// calls come from the UI thread and its idle thread. Every member is guarded by one mutex, which
// Render holds for a whole pull: a call that overlaps a pull waits for it to finish.
class ManualOutput final : public AudioOutput {
 public:
  struct Options {
    // false: pulled like a sound card's callback, which plays silence for a decoder that has not
    // caught up (for tests of exactly that).
    bool waitsForDecoders = true;
    std::int64_t latencyFrames = 0;  // frames rendered but not heard yet, as LatencyFrames says
  };

  ManualOutput() : ManualOutput(Options{}) {}
  explicit ManualOutput(Options options) : options_(options) {}

  Result<void> Open(int rateHz, RenderCallback render, void* context) override;
  void Close() override;
  std::int64_t LatencyFrames() const override { return options_.latencyFrames; }
  bool IsAlive() const override;
  Result<void> Reopen() override;
  bool RenderMayWait() const override { return options_.waitsForDecoders; }
  // Pulled at will either way; an output that plays silence for a late decoder stands for a
  // device, so it is timed like one (its pace, if any, from SetCallbackPeriod).
  bool Untimed() const override { return options_.waitsForDecoders; }
  void Suspend() override;
  Result<void> Resume() override;
  Result<void> Restart() override;  // never stops the callback in between, as a device's
  void SetStreamName(const std::string& name) override;
  std::int64_t CallbackPeriodFrames() const override;
  void ChooseDevice(const std::string& device, int bufferFrames) override;
  std::vector<std::string> DeviceNames() override;

  // Mixes `frames` stereo frames into interleavedStereo (2 * frames floats); zeros while the
  // callback does not run (not open, device lost and closed, or let go).
  void Render(float* interleavedStereo, std::size_t frames);

  // The device goes away; with `comesBack` false, Open, Reopen and Resume fail until
  // SetDeviceAvailable(true).
  void LoseDevice(bool comesBack);
  void SetDeviceAvailable(bool available);
  // Frames per callback of a device with a pace of its own; 0 (the default): pulled at will.
  void SetCallbackPeriod(std::int64_t frames);
  int reopens() const;
  int suspends() const;
  int resumes() const;
  int restarts() const;
  bool running() const;
  // The stream name the device now running was opened under.
  std::string nameOnDevice() const;
  // What DeviceNames answers; empty at first.
  void SetDeviceNames(std::vector<std::string> names);
  // The device and buffer (ChooseDevice) the device now running was opened with.
  std::string deviceOpened() const;
  int bufferFramesOpened() const;

 private:
  // Open, Reopen and Resume: the callback runs and is heard if there is a device.
  Result<void> StartLocked();

  const Options options_;
  mutable std::mutex mutex_;
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  bool running_ = false;  // the callback is called
  bool alive_ = false;    // and what it renders is heard
  bool deviceAvailable_ = true;
  std::int64_t periodFrames_ = 0;
  std::string streamName_;
  std::string nameOnDevice_;
  std::vector<std::string> deviceNames_;
  std::string chosenDevice_;
  int chosenBufferFrames_ = 0;
  std::string deviceOpened_;
  int bufferFramesOpened_ = 0;
  int reopens_ = 0;
  int suspends_ = 0;
  int resumes_ = 0;
  int restarts_ = 0;
};
