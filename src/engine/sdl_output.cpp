#include "engine/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr int kChannels = 2;
// About 93 ms at 44.1 kHz. A sound server is handed one such buffer ahead (see ServerBufferFrames),
// and that is all that covers for SDL's audio thread being scheduled late on a busy desktop: with
// 1024 frames a PulseAudio null sink played gaps in 4 of 6 runs under load, with 4096 in none. The
// picture does not suffer: the latency is left out of the spectrum.
constexpr Uint16 kBufferFrames = 4096;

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
    driver_ = SDL_GetCurrentAudioDriver();
    rateHz_ = rateHz;
    render_ = render;
    context_ = context;
    if (!OpenDevice()) {
      Close();
      return false;
    }
    return true;
  }

  void Close() override {
    CloseDevice();
    if (subsystemStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted_ = false;
    render_ = nullptr;
  }

  bool IsAlive() const override {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
  }

  bool Reopen() override {
    if (!subsystemStarted_) return false;
    CloseDevice();
    // A sound server that went away took the driver's connection with it; only a fresh start of
    // the same driver connects again. The same driver, so that a desktop whose server restarts
    // is not left on the bare card (which would keep the server from it).
    SDL_AudioQuit();
    if (SDL_AudioInit(driver_.c_str()) != 0) return false;
    return OpenDevice();
  }

  std::int64_t LatencyFrames() const override {
    const std::int64_t last = lastCallbackNs_.load(std::memory_order_acquire);
    if (last == 0) return 0;
    // What the last callback handed over drains at the output rate.
    const std::int64_t drained = (NowNs() - last) * rateHz_ / 1'000'000'000;
    return std::clamp<std::int64_t>(bufferFrames_ - drained, 0, bufferFrames_) + serverFrames_;
  }

 private:
  bool OpenDevice() {
    SDL_AudioSpec want{};
    want.freq = rateHz_;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = kBufferFrames;
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device wants behind the callback.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return false;
    bufferFrames_ = have.samples;
    serverFrames_ = ServerBufferFrames(driver_, have.samples);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void CloseDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
    lastCallbackNs_.store(0);
  }

  // What a sound server holds beyond SDL's own buffer. SDL asks PulseAudio (and PipeWire's
  // PulseAudio service) for a target length of one buffer and writes the next one once the server
  // has asked for part of it, so the server holds between about half a buffer and a whole one;
  // measured on a null sink with 1024, 2048 and 4096 frames, three quarters on average. What a
  // hardware sink adds on top (its own period) cannot be seen through SDL.
  static std::int64_t ServerBufferFrames(const std::string& driver, std::int64_t bufferFrames) {
    return driver == "pulseaudio" ? bufferFrames * 3 / 4 : 0;
  }

  static void Callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlOutput*>(userdata);
    const auto frames = static_cast<std::size_t>(bytes) / (kChannels * sizeof(float));
    self->render_(self->context_, reinterpret_cast<float*>(stream), frames);
    self->lastCallbackNs_.store(NowNs(), std::memory_order_release);
  }

  // UI thread while the device is closed; immutable while it runs.
  SDL_AudioDeviceID device_ = 0;
  bool subsystemStarted_ = false;
  std::string driver_;  // the driver SDL chose at Open; Reopen starts the same one
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  std::int64_t rateHz_ = 44100;
  std::int64_t bufferFrames_ = kBufferFrames;
  std::int64_t serverFrames_ = 0;
  std::atomic<std::int64_t> lastCallbackNs_{0};  // callback stores, UI loads
};

}  // namespace

std::unique_ptr<AudioOutput> MakeSdlOutput() {
  return std::make_unique<SdlOutput>();
}
