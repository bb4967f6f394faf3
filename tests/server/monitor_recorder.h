#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

// Records what a PulseAudio sink plays (its monitor source) as interleaved stereo float at the
// server's rate, on a thread of its own, in chunks of `chunkMs` (5 by default). Each chunk carries
// the time its last frame was played by the sink, read from the steady clock when the chunk arrived
// minus the record stream's own latency.
class MonitorRecorder {
 public:
  struct Chunk {
    std::int64_t lastFramePlayedNs;  // steady clock
    std::int64_t queuedNs;           // how long it waited in the record stream
    std::vector<float> samples;      // interleaved stereo
  };

  // Connects to `server` ("unix:<socket>") and starts recording `source`. ok() tells whether it
  // connected.
  MonitorRecorder(const std::string& server, const std::string& source, int rateHz,
                  int chunkMs = 5);
  ~MonitorRecorder();  // stops recording
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  bool ok() const { return stream_ != nullptr; }
  // False once reading failed (the server went away).
  bool recording() const { return recording_.load(); }
  // A fresh null sink first sleeps out a block of up to 2 s and then hands its monitor a burst that
  // takes the record stream a second to drain (rewinding while it settles); a hardware sink does
  // neither. Waits up to `timeout` until the recording arrives as it is played; false if it never
  // did.
  bool WaitUntilLive(std::chrono::milliseconds timeout) const;
  std::vector<Chunk> Chunks() const;   // what arrived so far
  std::vector<float> Samples() const;  // the same, joined
  int rateHz() const { return rateHz_; }

 private:
  void Run();

  pa_simple* stream_ = nullptr;  // owned; read by the recording thread only once it runs
  const int rateHz_;
  const std::size_t chunkFrames_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> recording_{false};
  mutable std::mutex mutex_;
  std::vector<Chunk> chunks_;  // guarded by mutex_
  std::thread thread_;
};

// Helpers over recorded interleaved stereo float.
namespace monitor {
// Largest absolute sample of one side (0 left, 1 right) in frames [first, first + count).
float SidePeak(const std::vector<float>& samples, std::size_t first, std::size_t count, int side);
// Frequency of the left side in frames [first, first + count) from its rising zero crossings, Hz.
double ZeroCrossingHz(const std::vector<float>& samples, std::size_t first, std::size_t count,
                      int rateHz);
}  // namespace monitor
