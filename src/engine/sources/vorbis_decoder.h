#pragma once

#include <filesystem>
#include <memory>

#include "engine/core/result.h"
#include "engine/sources/decoder.h"

struct OggVorbis_File;

// Ogg Vorbis through libvorbisfile. The length is the exact sample count the granule positions
// give (the encoder's priming and its padding at the end left out, as the file says), and seeks
// are sample-exact: after Seek(n) the next Read gives what a decode from the start gives from
// frame n on. A chained file plays whole when every link has the channel count and rate of the
// first; one whose links differ is refused.
class VorbisDecoder final : public Decoder {
 public:
  // The decoder (never null), or a failure when the file cannot be opened, is not Ogg Vorbis that
  // libvorbisfile can seek in, has more channels than Decoder::kMaxChannels, has links of
  // different formats, or holds no frames; the reason in words, libvorbisfile's where it gave one.
  static Result<std::unique_ptr<VorbisDecoder>> Open(const std::filesystem::path& file);
  ~VorbisDecoder() override;

  int channels() const override { return channels_; }
  int rateHz() const override { return rateHz_; }
  std::int64_t lengthFrames() const override { return lengthFrames_; }
  std::size_t Read(float* interleaved, std::size_t frames) override;
  bool Rewind() override;
  // ov_pcm_seek: decodes the packets before the target again, so the overlap there is what a
  // decode from the start has and the next Read starts exactly at `frame`.
  bool Seek(std::int64_t frame) override;

 private:
  VorbisDecoder();
  Result<void> ReadFormat();

  std::unique_ptr<OggVorbis_File> file_;  // open from Open to the destructor, which clears it
  bool open_ = false;                     // file_ holds an open stream (and so its FILE)
  int channels_ = 0;
  int rateHz_ = 0;
  std::int64_t lengthFrames_ = 0;
  bool atEnd_ = false;
};
