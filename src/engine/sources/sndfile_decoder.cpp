/*
 * Decodes a file through one libsndfile handle: Open checks the header and stores channels, rate
 * and length before handing the decoder out, and Read and Seek then share the handle's read
 * position.
 */
#include "engine/sources/sndfile_decoder.h"

#include <sndfile.h>

#include <cstdio>
#include <string>

Result<std::unique_ptr<SndfileDecoder>> SndfileDecoder::Open(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  // No handle exists yet, so libsndfile's reason for the failed open is asked for with null.
  if (handle == nullptr) return Failure{sf_strerror(nullptr)};
  // The decoder owns the handle from here, so each refusal below closes it through the destructor.
  std::unique_ptr<SndfileDecoder> decoder(new SndfileDecoder(handle));
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    return Failure{"MPEG audio is played through mpg123"};
  }
  if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate <= 0) {
    return Failure{std::to_string(info.channels) + " channels at " +
                   std::to_string(info.samplerate) + " Hz is more than this player takes"};
  }
  if (info.frames <= 0) return Failure{"no audio frames"};
  decoder->channels_ = info.channels;
  decoder->rateHz_ = info.samplerate;
  decoder->lengthFrames_ = static_cast<std::int64_t>(info.frames);
  return decoder;
}

SndfileDecoder::~SndfileDecoder() {
  sf_close(file_);
}

std::size_t SndfileDecoder::Read(float* interleaved, std::size_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
  // A negative count would become a huge size_t, so it is returned as 0 frames.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool SndfileDecoder::Rewind() {
  return Seek(0);
}

bool SndfileDecoder::Seek(std::int64_t frame) {
  return sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) == frame;
}
