#pragma once

#include <mpg123.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <vector>

// The mpg123 program's own decoding of a whole file from its start (gapless, as it is by default),
// as interleaved float stereo at rateHz: the reference the engine's MP3 output must equal.
inline std::vector<float> Mpg123Reference(const std::filesystem::path& file, long rateHz) {
  mpg123_init();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_format_none(handle);
  mpg123_format(handle, rateHz, MPG123_STEREO, MPG123_ENC_FLOAT_32);
  std::vector<float> samples;
  if (mpg123_open(handle, file.c_str()) == MPG123_OK) {
    std::array<float, 4096> block{};
    for (;;) {
      std::size_t bytes = 0;
      const int result = mpg123_read(handle, reinterpret_cast<unsigned char*>(block.data()),
                                     sizeof(block), &bytes);
      samples.insert(samples.end(), block.begin(), block.begin() + bytes / sizeof(float));
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
  }
  mpg123_delete(handle);
  return samples;
}
