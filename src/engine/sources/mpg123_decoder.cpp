#include "engine/sources/mpg123_decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxIdleReads = 8;

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// Float output at every rate the library knows, mono or stereo as the file is.
bool RequestFloatOutput(mpg123_handle* handle) {
  if (mpg123_format_none(handle) != MPG123_OK) return false;
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
        MPG123_OK) {
      return false;
    }
  }
  return true;
}

// Counts every frame of the file for an exact length. The count is taken without gapless
// decoding: a scan with it on turns it off for good when a Xing header's frame count is more than
// the frames there are (an encoder that counted the header frame itself), and the decoder's delay
// then stays in. The mpg123 program never scans, so it keeps them out; this keeps them out too.
bool ScanKeepingGapless(mpg123_handle* handle) {
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  const int result = mpg123_scan(handle);
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
  return result == MPG123_OK && mpg123_seek(handle, 0, SEEK_SET) >= 0;
}

}  // namespace

Result<std::unique_ptr<Mpg123Decoder>> Mpg123Decoder::Open(const std::filesystem::path& file) {
  InitLibraryOnce();
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return Failure{mpg123_plain_strerror(error)};
  std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder(handle));
  if (Result<void> started = decoder->Start(file); !started) return started.failure();
  return decoder;
}

Result<void> Mpg123Decoder::Start(const std::filesystem::path& file) {
  // Gapless: the encoder delay and padding that a LAME/Xing tag names are left out, as the mpg123
  // program does, so the first sample is the first real one and the length is the tagged length.
  // A file without such a tag decodes whole. Asked for explicitly: it is a build-time default of
  // the library, not a promise.
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  if (!RequestFloatOutput(handle_) || mpg123_open(handle_, file.c_str()) != MPG123_OK) {
    return Failure{mpg123_strerror(handle_)};
  }
  // Reading the format parses the first frame, and with it the Xing/LAME header, while gapless
  // decoding is on; only then may the scan go without it.
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK ||
      !ScanKeepingGapless(handle_)) {
    return Failure{mpg123_strerror(handle_)};
  }
  if (rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32) {
    return Failure{"an output format this player cannot take"};
  }
  const off_t length = mpg123_length(handle_);
  if (length <= 0) return Failure{"no MPEG audio frame decodes"};
  rateHz_ = static_cast<int>(rate);
  channels_ = channels;
  lengthFrames_ = static_cast<std::int64_t>(length);
  // The format is fixed from here on, so a later format change cannot alter the frame size.
  mpg123_format_none(handle_);
  mpg123_format(handle_, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
  return {};
}

Mpg123Decoder::~Mpg123Decoder() {
  mpg123_close(handle_);
  mpg123_delete(handle_);
}

std::size_t Mpg123Decoder::Read(float* interleaved, std::size_t frames) {
  const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
  std::size_t filled = 0;
  int idleReads = 0;  // reads that gave nothing; a broken file must not keep the worker here
  while (filled < frames && !atEnd_) {
    std::size_t bytes = 0;
    auto* dst = reinterpret_cast<unsigned char*>(interleaved + filled * channels_);
    const int result = mpg123_read(handle_, dst, (frames - filled) * frameBytes, &bytes);
    filled += bytes / frameBytes;
    idleReads = bytes == 0 ? idleReads + 1 : 0;
    const bool goesOn = result == MPG123_OK || result == MPG123_NEW_FORMAT;
    // Done, an error, or no progress: what decoded so far is all there is.
    if (!goesOn || idleReads > kMaxIdleReads) atEnd_ = true;
  }
  return filled;
}

bool Mpg123Decoder::Rewind() {
  return Seek(0);
}

bool Mpg123Decoder::Seek(std::int64_t frame) {
  atEnd_ = false;
  return mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) >= 0;
}
