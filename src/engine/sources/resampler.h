#pragma once

#include <cstddef>
#include <memory>

struct soxr;

// Stereo float sample-rate conversion with libsoxr at high quality.
// Threads: one thread at a time (the stream's owner).
class Resampler {
 public:
  // None when soxr refuses the rates or inputRateHz is above 768 kHz (no real recording is).
  static std::unique_ptr<Resampler> Create(int inputRateHz, int outputRateHz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Consumes up to inputFrames stereo frames (input null: the input has ended, flush the tail) and
  // writes up to outputFrames. Returns false on a soxr error.
  bool Process(const float* input, std::size_t inputFrames, std::size_t& inputUsed, float* output,
               std::size_t outputFrames, std::size_t& outputWritten);
  // Forgets all history, ready for the signal to start again.
  void Clear();

 private:
  explicit Resampler(soxr* handle) : handle_(handle) {}
  soxr* handle_;  // owned
};
