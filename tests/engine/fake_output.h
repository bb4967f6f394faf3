#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/audio_output.h"

// An output driven by the test on its own thread: it renders when told to, reports a fixed number
// of frames not yet heard, and can lose its device the way a sound server going away does (the
// callback keeps running, unheard, until Reopen closes it) and refuse to open or reopen until
// allowed. With a callback period it passes for a device with a pace of its own, whose silence
// the engine watches; it notes being let go (Suspend) and the stream name it was opened under.
// Pulled by the test, it lets the mixer wait for the decoders, unless told to behave like a sound
// card's callback that never waits (`waits` false).
class FakeOutput final : public AudioOutput {
 public:
  explicit FakeOutput(std::int64_t latencyFrames = 0, bool waits = true)
      : latency_(latencyFrames), waits_(waits) {}

  bool Open(int, RenderCallback render, void* context) override {
    render_ = render;
    context_ = context;
    running_ = alive_ = deviceAvailable_;
    if (alive_) nameOnDevice_ = streamName_;
    return alive_;
  }
  void Close() override {
    render_ = nullptr;
    running_ = alive_ = false;
  }
  std::int64_t LatencyFrames() const override { return latency_; }
  bool IsAlive() const override { return alive_; }
  bool PulledByCaller() const override { return waits_; }
  bool Reopen() override {
    ++reopens_;
    running_ = alive_ = render_ != nullptr && deviceAvailable_;
    if (alive_) nameOnDevice_ = streamName_;
    return alive_;
  }
  void Suspend() override {
    ++suspends_;
    running_ = alive_ = false;
  }
  bool Resume() override {
    ++resumes_;
    running_ = alive_ = render_ != nullptr && deviceAvailable_;
    if (alive_) nameOnDevice_ = streamName_;
    return alive_;
  }
  void SetStreamName(const std::string& name) override { streamName_ = name; }
  std::int64_t CallbackPeriodFrames() const override { return running_ ? periodFrames_ : 0; }
  std::string LastError() const override { return deviceAvailable_ ? "" : "no device here"; }

  // The device goes away; with `comesBack` false, Reopen fails until SetDeviceAvailable(true).
  void LoseDevice(bool comesBack) {
    alive_ = false;
    deviceAvailable_ = comesBack;
  }
  void SetDeviceAvailable(bool available) { deviceAvailable_ = available; }
  // Frames per callback of a device with a pace of its own; 0 (the default): pulled at will.
  void SetCallbackPeriod(std::int64_t frames) { periodFrames_ = frames; }
  int reopens() const { return reopens_; }
  int suspends() const { return suspends_; }
  int resumes() const { return resumes_; }
  bool running() const { return running_; }
  // The stream name the device now running was opened under.
  const std::string& nameOnDevice() const { return nameOnDevice_; }

  // One callback pass, if the callback runs; zeros otherwise.
  void Render(float* out, std::size_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    if (running_) render_(context_, out, frames);
  }

 private:
  std::int64_t latency_;
  bool waits_;
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  // Atomic: the engine's idle thread may let the device go while the test renders.
  std::atomic<bool> running_{false};  // the callback is called
  std::atomic<bool> alive_{false};    // and what it renders is heard
  bool deviceAvailable_ = true;
  std::int64_t periodFrames_ = 0;
  std::string streamName_;
  std::string nameOnDevice_;
  int reopens_ = 0;
  std::atomic<int> suspends_{0};
  int resumes_ = 0;
};
