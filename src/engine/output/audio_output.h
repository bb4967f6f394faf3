#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/result.h"

// Where the mixed sound goes: the sound card (SdlOutput), or a caller that pulls frames itself (the
// tests' and benchmarks' ManualOutput, which the program never links). One interface, one file pair
// per backend.
//
// Threads: Open, Close and LatencyFrames are called from the UI thread (or under the lock of the
// engine's OutputKeeper, which serialises them with its idle thread). The render callback runs on
// the output's own thread (SDL) or on whichever thread pulls (manual), never on two at once.
class AudioOutput {
 public:
  // Fills `frames` interleaved stereo float frames (2 * frames values) at the opened rate. Runs on
  // the output's thread; it must not allocate or wait.
  using RenderCallback = void (*)(void* context, float* interleavedStereo, std::size_t frames);

  virtual ~AudioOutput() = default;

  // Starts pulling stereo float frames at rateHz (Hz, > 0) through `render` (not null). A failure,
  // with the device library's reason: no device was opened and the callback is not called; the
  // rate and callback are kept all the same, so that a later Reopen can open a device that was not
  // there yet (a sound server that starts after the program).
  virtual Result<void> Open(int rateHz, RenderCallback render, void* context) = 0;
  // Stops pulling; once it returns the callback never runs again. Safe when not open, and twice.
  virtual void Close() = 0;
  // Frames that the callback has handed out but that are not audible yet (the device buffer and,
  // where it can be known, the sound server's own), >= 0. Any thread.
  virtual std::int64_t LatencyFrames() const = 0;

  // True while the output is open and its device still takes what the callback renders. False once
  // the device has gone (the sound server stopped, the card was unplugged): the callback may then
  // still run, but nobody hears it. UI thread.
  virtual bool IsAlive() const = 0;
  // After a loss: closes what is left of the old device, so the callback stops, and opens the
  // default device again with the rate and callback given to Open. A failure, with the reason,
  // while none can be opened; the callback then stays stopped until a later Reopen succeeds. UI
  // thread.
  virtual Result<void> Reopen() = 0;

  // Lets the device go while nothing plays, so that a sound server can suspend its stream: the
  // callback stops until Resume. Resume opens the device again (under the stream name last set);
  // a failure with the reason when none opens, as for a lost one. UI thread, between Open and
  // Close.
  virtual void Suspend() {}
  virtual Result<void> Resume() {
    if (IsAlive()) return {};
    return Failure{"the device is gone"};
  }
  // Opens the device again, under the stream name last set, while it plays: the new device is
  // running before the old one goes, so the sound server never sees the program without a
  // stream. A failure, with the reason, leaves no device running (as a failed Resume). UI thread,
  // between Open and Close.
  virtual Result<void> Restart() {
    Suspend();
    return Resume();
  }
  // How the stream is named to the sound server (a mixer lists it so); taken when the device is
  // next opened, reopened, resumed or restarted. UI thread.
  virtual void SetStreamName(const std::string& /*name*/) {}
  // The device and buffer that the next opening (Open, Reopen, Resume, Restart) asks for: one of
  // DeviceNames (empty: the system's default) and frames per callback (0: the output's own
  // choice). A device that cannot be opened by that name gives way to the system's default. UI
  // thread.
  virtual void ChooseDevice(const std::string& /*device*/, int /*bufferFrames*/) {}
  // The playback devices the sound system offers now, by name; the default is not among them.
  // Empty when it cannot tell. UI thread.
  virtual std::vector<std::string> DeviceNames() { return {}; }
  // Frames the callback renders per call at the device's pace, > 0 while a device runs; 0 for an
  // output that is pulled when its caller likes, whose silence means nothing. UI thread.
  virtual std::int64_t CallbackPeriodFrames() const { return 0; }
  // Two properties that a caller-pulled output (tests, offline renders) has and a device's
  // callback has not, kept apart because they answer different questions (mpv keeps `untimed`
  // apart from push and pull for the same reason). Both immutable; any thread.
  //
  // True: the render callback may wait, so the mixer waits for a decoder that has not caught up
  // instead of playing silence for it, and what is pulled is exactly the piece, however fast it is
  // pulled. False (a device): the callback never waits.
  virtual bool RenderMayWait() const { return false; }
  // True: the output keeps no clock (frames are pulled when the caller likes, not played at a
  // rate), so how long until something is heard cannot be told and the engine answers 0 for it.
  // False (a device): frames are heard at the opened rate, after LatencyFrames.
  virtual bool Untimed() const { return false; }
};
