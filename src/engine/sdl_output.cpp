#include "engine/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

constexpr int kChannels = 2;
constexpr Uint16 kBufferFrames = 1024;  // about 23 ms at 44.1 kHz

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The sound card. SDL's audio subsystem is started by Open and stopped by Close, so nothing of SDL
// outlives the engine.
class SdlOutput final : public AudioOutput {
 public:
  ~SdlOutput() override { Close(); }

  bool Open(int rateHz, RenderCallback render, void* context) override {
    Close();
    if (rateHz <= 0 || render == nullptr) return false;
    // SDL would otherwise take SIGINT and SIGTERM for quit events that nobody reads, and the
    // program could no longer be stopped from a terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystemStarted_ = true;
    render_ = render;
    context_ = context;
    SDL_AudioSpec want{};
    want.freq = rateHz;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = kBufferFrames;
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device wants behind the callback.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      Close();
      return false;
    }
    rateHz_ = rateHz;
    bufferFrames_ = have.samples;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
    if (subsystemStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted_ = false;
    lastCallbackNs_.store(0);
  }

  std::int64_t LatencyFrames() const override {
    const std::int64_t last = lastCallbackNs_.load(std::memory_order_acquire);
    if (last == 0) return 0;
    // What the last callback handed over drains at the output rate.
    const std::int64_t drained = (NowNs() - last) * rateHz_ / 1'000'000'000;
    return std::clamp<std::int64_t>(bufferFrames_ - drained, 0, bufferFrames_);
  }

 private:
  static void Callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlOutput*>(userdata);
    const auto frames = static_cast<std::size_t>(bytes) / (kChannels * sizeof(float));
    self->render_(self->context_, reinterpret_cast<float*>(stream), frames);
    self->lastCallbackNs_.store(NowNs(), std::memory_order_release);
  }

  // UI thread while the device is closed; immutable while it runs.
  SDL_AudioDeviceID device_ = 0;
  bool subsystemStarted_ = false;
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  std::int64_t rateHz_ = 44100;
  std::int64_t bufferFrames_ = kBufferFrames;
  std::atomic<std::int64_t> lastCallbackNs_{0};  // callback stores, UI loads
};

}  // namespace

std::unique_ptr<AudioOutput> MakeSdlOutput() {
  return std::make_unique<SdlOutput>();
}
