#include "engine/mpg123_decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>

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

}  // namespace

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Open(const std::filesystem::path& file) {
  InitLibraryOnce();
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder(handle));
  // Gapless: the encoder delay and padding that a LAME/Xing tag names are left out, as the mpg123
  // program does, so the first sample is the first real one and the length is the tagged length.
  // A file without such a tag decodes whole. Asked for explicitly: it is a build-time default of
  // the library, not a promise.
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  if (!RequestFloatOutput(handle)) return nullptr;
  if (mpg123_open(handle, file.c_str()) != MPG123_OK) return nullptr;
  if (mpg123_scan(handle) != MPG123_OK) return nullptr;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) return nullptr;
  if (rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32) return nullptr;
  const off_t length = mpg123_length(handle);
  if (length <= 0) return nullptr;
  decoder->rateHz_ = static_cast<int>(rate);
  decoder->channels_ = channels;
  decoder->lengthFrames_ = static_cast<std::int64_t>(length);
  // The format is fixed from here on, so a later format change cannot alter the frame size.
  mpg123_format_none(handle);
  mpg123_format(handle, rate, channels, MPG123_ENC_FLOAT_32);
  return decoder;
}

Mpg123Decoder::~Mpg123Decoder() {
  mpg123_close(handle_);
  mpg123_delete(handle_);
}

std::size_t Mpg123Decoder::Read(float* interleaved, std::size_t frames) {
  const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
  std::size_t filled = 0;
  int idleReads = 0;  // reads that gave nothing; a broken file must not keep the callback here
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
  atEnd_ = false;
  return mpg123_seek(handle_, 0, SEEK_SET) >= 0;
}
