#pragma once

#include <cstddef>
#include <memory>

#include "engine/core/result.h"

struct soxr;

// Stereo float sample-rate conversion with libsoxr at high quality.
// Threads: one thread at a time (the stream's owner).
class Resampler {
 public:
  // A converter from inputRateHz to outputRateHz (both in Hz, > 0; the input at most 768 kHz, as
  // no real recording is above), never null; a failure for a rate out of that range (the reason
  // names it) or when soxr refuses the pair (soxr's reason).
  static Result<std::unique_ptr<Resampler>> Create(int inputRateHz, int outputRateHz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Consumes up to inputFrames stereo frames (input null: the input has ended, flush the tail) and
  // writes up to outputFrames; inputUsed and outputWritten say how many frames it took and gave.
  // False on a soxr error, after which the output is over (the audio path: no reason is kept).
  bool Process(const float* input, std::size_t inputFrames, std::size_t& inputUsed, float* output,
               std::size_t outputFrames, std::size_t& outputWritten);
  // Forgets all history, ready for the signal to start again.
  void Clear();

 private:
  explicit Resampler(soxr* handle) : handle_(handle) {}
  soxr* handle_;  // owned
};
