#pragma once

#include <filesystem>
#include <memory>

#include "engine/core/result.h"
#include "engine/sources/decoder.h"

struct mpg123_handle_struct;

// MP3 (MPEG audio layers I-III) through libmpg123, decoded sample for sample as the mpg123 program
// decodes it. The whole file is scanned when it is opened, so the length is exact also for VBR
// files without a Xing/LAME tag. Gapless: a file whose LAME tag gives the encoder delay and padding
// starts on its first real sample and has the tagged length; one whose Xing header gives only the
// frame count loses the decoder's delay (529 samples) at its start.
class Mpg123Decoder final : public Decoder {
 public:
  // The decoder (never null), or a failure when the file is not MPEG audio that decodes to at
  // least one frame of one or two channels; the reason is libmpg123's where it gave one.
  static Result<std::unique_ptr<Mpg123Decoder>> Open(const std::filesystem::path& file);
  ~Mpg123Decoder() override;

  int channels() const override { return channels_; }
  int rateHz() const override { return rateHz_; }
  std::int64_t lengthFrames() const override { return lengthFrames_; }
  std::size_t Read(float* interleaved, std::size_t frames) override;
  bool Rewind() override;
  // Sample-exact through the frame index the opening scan built, with the gapless offsets kept:
  // frame 0 is the first real sample, as in Read.
  bool Seek(std::int64_t frame) override;

 private:
  explicit Mpg123Decoder(mpg123_handle_struct* handle) : handle_(handle) {}
  Result<void> Start(const std::filesystem::path& file);

  mpg123_handle_struct* handle_;  // owned; closed and deleted by the destructor
  int channels_ = 0;
  int rateHz_ = 0;
  std::int64_t lengthFrames_ = 0;
  bool atEnd_ = false;
};
