#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A video file decoded back with libavcodec, as a player would see it: every picture as 8-bit
// RGB (BT.709, limited range undone), the sound as decoded, and what the container says.
struct DecodedVideo {
  std::string containerName;  // libavformat's, e.g. "mov,mp4,m4a,3gp,3g2,mj2" or "matroska,webm"
  std::string videoCodec;     // "h264"
  std::string audioCodec;     // "aac", "flac"
  int width = 0;
  int height = 0;
  double fps = 0;                                   // the stream's average frame rate
  double durationSeconds = 0;                       // the container's
  std::vector<std::vector<std::uint8_t>> pictures;  // row by row from the top, RGB
  int sampleRateHz = 0;
  int channels = 0;
  std::vector<float> sound;       // interleaved; float codecs as decoded
  std::vector<std::int32_t> pcm;  // interleaved; integer codecs (FLAC) as decoded, left-justified
  int bitsPerRawSample = 0;
};

// Empty with the reason on stderr when the file does not open or decode.
std::optional<DecodedVideo> DecodeVideo(const std::filesystem::path& file);

// Top-level MP4 box types in file order ("ftyp", "moov", "mdat", ...).
std::vector<std::string> Mp4Boxes(const std::filesystem::path& file);

// Mean structural similarity of the luma of two RGB pictures of the same size (8x8 windows).
double LumaSsim(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                int height);
