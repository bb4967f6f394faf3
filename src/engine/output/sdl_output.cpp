#include "engine/output/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/time_units.h"
#include "engine/diagnostics.h"
#include "engine/sound_settings.h"

namespace {

constexpr int kChannels = 2;
// About 46 ms at 44.1 kHz. A sound server is handed one such buffer ahead (see ServerBufferFrames),
// and that is all that covers for SDL's audio thread or the server being late; it is also about
// the time from Play to the sound (a new device per Play, see OutputKeeper::Wake; 49 ms on a
// PulseAudio null sink, 37 ms with 1536 frames, 26 ms with 1024, bench/decode_ahead_bench).
// bench/slow_disk_bench, 10 s of a WAV read from a slow disk on a null sink, runs with a dropout:
// quiet machine, 1024 frames 2 of 6 (3-10 ms), 1536 2 of 14 (10 ms), 2048 none of 14; beside two
// spinning processes (--hogs 2), 1024 none of 6, 1536 2 of 12 (79 ms), 2048 1 of 12 (65 ms), the
// long ones outlasting either buffer. Larger buffers blur the picture's timing, too: the
// callbacks, from which the latency is reckoned, come a good part of a buffer early or late. The
// spectrum against the sound (bench/sound_sync_bench, 11 runs): with 1024 frames within -2..+3 ms,
// with 2048 within about -14..+4 ms (medians -5..+2), with 4096 within -27..-1 ms.
constexpr int kBufferFrames = OutputSettings::kStandardBufferFrames;
// What the listener may choose instead: from a quick 6 ms for a quiet machine to 186 ms for a
// loaded one.
constexpr int kMinBufferFrames = OutputSettings::kMinBufferFrames;
constexpr int kMaxBufferFrames = OutputSettings::kMaxBufferFrames;

// Who plays, to the sound server: its mixer lists the stream under the application's name and
// icon, remembers its volume by role, and shows the stream's name (SetStreamName).
constexpr const char* kAppName = "Mirelune";
constexpr const char* kMediaRole = "music";

// SDL 2.26 passes the application's name on through both its drivers, the stream's role only
// through its pipewire driver, and the icon through neither: libpulse adds every PULSE_PROP_<key>
// variable to its clients' properties, which the server gives their streams (SDL's pulseaudio
// driver), and PipeWire adds PIPEWIRE_PROPS to every stream's (its pipewire driver). Set once,
// before SDL's audio starts and so before any of its threads reads the environment; a setting of
// the person's own wins.
void NameTheApplication() {
  SDL_SetHint(SDL_HINT_APP_NAME, kAppName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kAppName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, kMediaRole);
  static const bool once = [] {
    ::setenv("PULSE_PROP_application.icon_name", MIRELUNE_APP_ID, 0);
    ::setenv("PULSE_PROP_media.role", kMediaRole, 0);
    ::setenv("PIPEWIRE_PROPS", "{ \"application.icon_name\": \"" MIRELUNE_APP_ID "\" }", 0);
    return true;
  }();
  (void)once;
}

// The sound card. SDL's audio subsystem is started by Open (or, when no driver could start then,
// by a later Reopen) and stopped by Close, so nothing of SDL outlives the engine.
class SdlOutput final : public AudioOutput {
 public:
  ~SdlOutput() override { Close(); }

  Result<void> Open(int rateHz, RenderCallback render, void* context) override {
    Close();
    if (rateHz <= 0 || render == nullptr) return Failure{"no rate or no render callback"};
    rateHz_ = rateHz;
    render_ = render;
    context_ = context;
    // SDL would otherwise take SIGINT and SIGTERM for quit events that nobody reads, and the
    // program could no longer be stopped from a terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    NameTheApplication();
    if (Result<void> started = StartSubsystem(); !started) return started;
    return OpenDevice();
  }

  void Close() override {
    CloseDevice();
    if (subsystemStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted_ = false;
    render_ = nullptr;
    driver_.clear();
  }

  bool IsAlive() const override {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
  }

  Result<void> Reopen() override {
    if (render_ == nullptr) return Failure{"the output was never opened"};
    CloseDevice();
    if (!subsystemStarted_) {
      if (Result<void> started = StartSubsystem(); !started) return started;
      return OpenDevice();
    }
    // A sound server that went away took the driver's connection with it; only a fresh start of
    // the driver connects again. The same driver as played before, so that a desktop whose server
    // restarts is not left on the bare card (which would keep the server from it); SDL's own
    // choice when none has played yet (a server that was not there at start may be now).
    SDL_AudioQuit();
    if (SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) != 0) {
      return Failure{SDL_GetError()};
    }
    return OpenDevice();
  }

  void Suspend() override { CloseDevice(); }
  Result<void> Resume() override {
    if (!subsystemStarted_ || render_ == nullptr) return Failure{"the output is not open"};
    return OpenDevice();
  }
  // A sound server left without any stream of ours between closing one device and opening the
  // next may go back to its longest sleep: PulseAudio's null sink, for one, then sleeps out a 2 s
  // block before it takes the new stream's first buffer, and the piece is heard seconds late. So
  // the old device is paused (SDL then calls its callback no more) and closed only once the new
  // one runs.
  //
  // Closing the old device waits for its audio thread, which may itself be waiting for the
  // server to take its next buffer (that same null sink: up to 2 s, while the window would stand
  // still), so a thread of its own closes it.
  Result<void> Restart() override {
    if (device_ == 0) return Resume();
    FinishClosing();
    const SDL_AudioDeviceID old = device_;
    SDL_PauseAudioDevice(old, 1);  // returns once a running callback has finished
    device_ = 0;
    Result<void> opened = OpenDevice();
    if (!opened) {
      // Drivers without a sound server (dummy, disk) open one output device at a time: there
      // the old one goes first.
      SDL_CloseAudioDevice(old);
      return OpenDevice();
    }
    try {
      closing_ = std::thread([old] { SDL_CloseAudioDevice(old); });
    } catch (const std::system_error&) {
      SDL_CloseAudioDevice(old);  // no thread to be had: wait here instead
    }
    return opened;
  }
  void SetStreamName(const std::string& name) override { streamName_ = name; }
  void ChooseDevice(const std::string& device, int bufferFrames) override {
    chosenDevice_ = device;
    chosenBufferFrames_ = bufferFrames;
  }
  // SDL lists devices only while its audio is started; before Open (or after a failed start) it is
  // started for the question alone.
  std::vector<std::string> DeviceNames() override {
    const bool startedHere = !subsystemStarted_ && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystemStarted_ && !startedHere) return {};
    std::vector<std::string> names;
    constexpr int kPlayback = 0;
    const int count = SDL_GetNumAudioDevices(kPlayback);
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, kPlayback); name != nullptr) {
        names.emplace_back(name);
      }
    }
    if (startedHere) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
  }
  std::int64_t CallbackPeriodFrames() const override { return device_ != 0 ? bufferFrames_ : 0; }

  // Frames handed over but not heard: what SDL's buffer still holds on the callbacks' clock, plus
  // what the server holds. A callback comes when the server has asked for a buffer, but SDL's
  // audio thread is often scheduled late, more on a busy desktop; reckoned from the last callback
  // alone, every late one made the output seem to hold more than it did, and the picture lagged
  // the sound by that callback's lateness. So the callbacks' clock is taken from the last
  // kClockCallbacks callbacks (see TakeCallbackTime): a late callback does not move it.
  std::int64_t LatencyFrames() const override {
    // Loaded in the order the callback stores them in reverse: a callback in between makes the
    // frames count newer than the clock, which only errs by a callback's frames for a moment.
    const std::int64_t clock = clockNs_.load(std::memory_order_acquire);
    const std::int64_t written = writtenFrames_.load(std::memory_order_acquire);
    if (clock == 0) return 0;
    // Frames the server had asked for by now, were every callback on the clock.
    const std::int64_t asked = (NowNs() - clock) * rateHz_ / 1'000'000'000;
    return std::clamp<std::int64_t>(written - asked, 0, bufferFrames_) + serverFrames_;
  }

 private:
  Result<void> StartSubsystem() {
    subsystemStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystemStarted_) return Failure{SDL_GetError()};
    return {};
  }

  Result<void> OpenDevice() {
    CloseDevice();
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME,
                streamName_.empty() ? kAppName : streamName_.c_str());
    SDL_AudioSpec want{};
    want.freq = rateHz_;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = chosenBufferFrames_ > 0
                       ? static_cast<Uint16>(
                             std::clamp(chosenBufferFrames_, kMinBufferFrames, kMaxBufferFrames))
                       : static_cast<Uint16>(kBufferFrames);
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device wants behind the callback.
    if (!chosenDevice_.empty()) {
      device_ = SDL_OpenAudioDevice(chosenDevice_.c_str(), 0, &want, &have, 0);
      // Unplugged, renamed, or the sound server changed: the music goes on from the default.
      if (device_ == 0) {
        diagnostics::Say("cannot open the sound device " + chosenDevice_ + ", the default plays",
                         SDL_GetError());
      }
    }
    if (device_ == 0) device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return Failure{SDL_GetError()};
    driver_ = SDL_GetCurrentAudioDriver();
    bufferFrames_ = have.samples;
    serverFrames_ = ServerBufferFrames(driver_, have.samples);
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  // While no callback of this object's device can run (before it opens, once it closed).
  void ResetClock() {
    clockNs_.store(0);
    writtenFrames_.store(0);
    clockNext_ = clockCount_ = 0;
    callbacks_ = handedOver_ = 0;
  }

  // Every device call but the status and the pause waits for an old device still closing, so
  // that SDL never opens, closes or stops while it closes another.
  void FinishClosing() {
    if (closing_.joinable()) closing_.join();
  }

  void CloseDevice() {
    FinishClosing();
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
    ResetClock();
  }

  // What a sound server holds beyond SDL's own buffer. SDL asks PulseAudio (and PipeWire's
  // PulseAudio service) for a target length of one buffer and writes the next one once the server
  // has asked for part of it, so the server holds between about half a buffer and a whole one;
  // measured on a null sink with 1024, 2048 and 4096 frames, three quarters on average. What a
  // hardware sink adds on top (the period it is playing) cannot be seen through SDL.
  static std::int64_t ServerBufferFrames(const std::string& driver, std::int64_t bufferFrames) {
    return driver == "pulseaudio" ? bufferFrames * 3 / 4 : 0;
  }

  // The callbacks' clock: the moment frame 0 of this device would have been asked for had every
  // callback come on time, each callback's own estimate being its start minus the frames handed
  // over before it. SDL's thread comes late, never early, so the earliest of the last few
  // estimates is the clock; the second earliest, so that one callback that came early (the first
  // ones fill the server before it plays) does not move it. The very first callback (nothing
  // handed over yet) is left out. sound_sync_bench 9 on a PulseAudio null sink, the spectrum
  // against the sound: the last callback's time gave medians of 3.5 and 7 ms behind on the linear
  // and the musical axis (single runs to 14 ms), the median of the last 15 callbacks' 6.4 and 6.9
  // ms behind within 5 ms of each other (the lateness of a typical callback), the second earliest
  // of the last 15 +2.3 and +2.4 ms, in later sittings +1.9 and +0.2 / +2.0 ms, most runs within
  // -5..+6 ms (on a machine loaded to 12 on 2 cores, single musical runs of -41 and +14.5 ms).
  void TakeCallbackTime(std::int64_t startNs, std::int64_t frames) {
    if (callbacks_++ > 0) {
      clockTimes_[clockNext_] = startNs - handedOver_ * 1'000'000'000 / rateHz_;
      clockNext_ = (clockNext_ + 1) % kClockCallbacks;
      clockCount_ = std::min(clockCount_ + 1, kClockCallbacks);
      std::array<std::int64_t, kClockCallbacks> sorted = clockTimes_;
      const auto second = sorted.begin() + std::min(1, clockCount_ - 1);
      std::nth_element(sorted.begin(), second, sorted.begin() + clockCount_);
      clockNs_.store(*second, std::memory_order_release);
    }
    handedOver_ += frames;
    writtenFrames_.store(handedOver_, std::memory_order_release);
    if (callbacks_ == 1) {
      // Until a second callback: this one on time.
      clockNs_.store(startNs, std::memory_order_release);
    }
  }

  static void Callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlOutput*>(userdata);
    const std::int64_t start = NowNs();  // the server asked before SDL's thread came here
    const auto frames = static_cast<std::size_t>(bytes) / (kChannels * sizeof(float));
    self->render_(self->context_, reinterpret_cast<float*>(stream), frames);
    self->TakeCallbackTime(start, static_cast<std::int64_t>(frames));
  }

  // UI thread while the device is closed; immutable while it runs.
  SDL_AudioDeviceID device_ = 0;
  std::thread closing_;  // closes the device a Restart replaced; joined before any other call
  bool subsystemStarted_ = false;
  std::string driver_;          // the driver of the last device that opened; Reopen starts it again
  std::string streamName_;      // named to the sound server when a device opens
  std::string chosenDevice_;    // the device opened next; empty: the default
  int chosenBufferFrames_ = 0;  // frames per callback asked for next; 0: kBufferFrames
  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  std::int64_t rateHz_ = 44100;
  std::int64_t bufferFrames_ = kBufferFrames;
  std::int64_t serverFrames_ = 0;
  // The callbacks' clock (TakeCallbackTime): the audio thread's alone while the device runs, reset
  // by the UI thread while it is closed.
  static constexpr int kClockCallbacks = 15;  // about 0.7 s of 2048-frame callbacks
  std::array<std::int64_t, kClockCallbacks> clockTimes_{};
  int clockNext_ = 0;
  int clockCount_ = 0;
  std::int64_t callbacks_ = 0;
  std::int64_t handedOver_ = 0;  // frames of this device's callbacks so far
  // Callback stores, UI loads: the clock (0: no callback yet) and the frames handed over.
  std::atomic<std::int64_t> clockNs_{0};
  std::atomic<std::int64_t> writtenFrames_{0};
};

}  // namespace

std::unique_ptr<AudioOutput> MakeSdlOutput() {
  return std::make_unique<SdlOutput>();
}
