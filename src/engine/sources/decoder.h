#pragma once

#include <cstddef>
#include <cstdint>

// A file decoder at its own rate and channel count (mpg123, libvorbisfile, libsndfile).
// DecodedStreamSource turns its output into stereo at the mixing rate.
//
// Threads: one thread at a time (its stream's decode worker; the UI while it opens the file).
class Decoder {
 public:
  // More channels than this is not music we can fold sensibly; a decoder refuses such a file.
  static constexpr int kMaxChannels = 64;

  virtual ~Decoder() = default;

  virtual int channels() const = 0;               // >= 1
  virtual int rateHz() const = 0;                 // > 0
  virtual std::int64_t lengthFrames() const = 0;  // exact, > 0

  // Reads up to `frames` frames of channels() interleaved floats; returns how many, 0 at the end.
  virtual std::size_t Read(float* interleaved, std::size_t frames) = 0;
  virtual bool Rewind() = 0;
  // Goes to `frame` (the decoder's own rate) from the start, so that the next Read starts exactly
  // there. False when it cannot.
  virtual bool Seek(std::int64_t frame) = 0;
};
