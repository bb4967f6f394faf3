#pragma once

#include <filesystem>
#include <memory>

#include "engine/core/result.h"
#include "engine/sources/decoder.h"

struct sf_private_tag;

// WAV (8/16/24/32-bit integer and float), FLAC, Opus, AIFF and the other libsndfile formats, any
// channel count. MPEG audio is refused: libsndfile cuts VBR files without a tag short. Ogg Vorbis
// goes to VorbisDecoder (the factory sends it there), whose seeks are exact.
class SndfileDecoder final : public Decoder {
 public:
  // The decoder (never null), or a failure when libsndfile cannot read the file, it is MPEG
  // audio, it has no channel or more than 64, or it holds no frames; the reason is libsndfile's,
  // or what this player refuses.
  static Result<std::unique_ptr<SndfileDecoder>> Open(const std::filesystem::path& file);
  ~SndfileDecoder() override;

  int channels() const override { return channels_; }
  int rateHz() const override { return rateHz_; }
  std::int64_t lengthFrames() const override { return lengthFrames_; }
  std::size_t Read(float* interleaved, std::size_t frames) override;
  bool Rewind() override;
  // sf_seek: exact for PCM and FLAC. libsndfile 1.2.0's Ogg Vorbis seek is not (depending on where
  // the file was read up to, it lands about 370 frames off), which is why Vorbis is not read here.
  bool Seek(std::int64_t frame) override;

 private:
  explicit SndfileDecoder(sf_private_tag* file) : file_(file) {}

  sf_private_tag* file_;  // owned; closed by the destructor
  int channels_ = 0;
  int rateHz_ = 0;
  std::int64_t lengthFrames_ = 0;
};
