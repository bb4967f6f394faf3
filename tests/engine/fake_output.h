#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/audio_output.h"

// An output driven by the test on its own thread: it renders when told to, reports a fixed number
// of frames not yet heard, and can lose its device the way a sound server going away does (the
// callback keeps running, unheard, until Reopen closes it) and refuse to reopen until allowed.
// Pulled by the test, it lets the mixer wait for the decoders, unless told to behave like a sound
// card's callback that never waits (`waits` false).
class FakeOutput final : public AudioOutput {
 public:
  explicit FakeOutput(std::int64_t latencyFrames = 0, bool waits = true)
      : latency_(latencyFrames), waits_(waits) {}

  bool Open(int, RenderCallback render, void* context) override {
    render_ = render;
    context_ = context;
    running_ = alive_ = true;
    return true;
  }
  void Close() override { render_ = nullptr, running_ = alive_ = false; }
  std::int64_t LatencyFrames() const override { return latency_; }
  bool IsAlive() const override { return alive_; }
  bool PulledByCaller() const override { return waits_; }
  bool Reopen() override {
    ++reopens_;
    running_ = alive_ = render_ != nullptr && deviceAvailable_;
    return alive_;
  }

  // The device goes away; with `comesBack` false, Reopen fails until SetDeviceAvailable(true).
  void LoseDevice(bool comesBack) {
    alive_ = false;
    deviceAvailable_ = comesBack;
  }
  void SetDeviceAvailable(bool available) { deviceAvailable_ = available; }
  int reopens() const { return reopens_; }
  bool running() const { return running_; }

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
  bool running_ = false;  // the callback is called
  bool alive_ = false;    // and what it renders is heard
  bool deviceAvailable_ = true;
  int reopens_ = 0;
};
