#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "render/video_encoder.h"
#include "view/picture_choices.h"

// One render of a music file to a video: what to render, where, at what size and rate, and the
// picture's choices. Plain data.
struct TVideoRequest {
  std::filesystem::path Music;   // any file the player plays
  std::filesystem::path Output;  // .mp4 or .mkv: the extension decides the container
  int Width = 1280;              // pixels
  int Height = 720;
  int Fps = 60;  // frames per second; one new history row a frame
  // A module's subsong (0-based), as the queue numbers them; -1: the module's first, and for
  // anything that is not a module.
  std::int32_t Subsong = -1;
  TPictureChoices Picture;
  // x264's speed preset and quality (see TEncoderSettings); the benchmark compares others.
  std::string Preset = TEncoderSettings{}.Preset;
  int Crf = TEncoderSettings{}.Crf;
  std::string X264Params = TEncoderSettings{}.X264Params;
};

// The ranges a request must keep. Sizes are even (H.264 in 4:2:0 halves both for its colour) and
// within what x264's levels take; rates below 10 a second would leave the musical analysis more
// than its input ring between two spectra.
namespace video_limits {
inline constexpr int kMinWidth = 64;
inline constexpr int kMaxWidth = 7680;
inline constexpr int kMinHeight = 64;
inline constexpr int kMaxHeight = 4320;
inline constexpr int kMinFps = 10;
inline constexpr int kMaxFps = 240;
}  // namespace video_limits

// The container that a file name's extension asks for (any letter case); none for another one.
std::optional<TContainer> ContainerOf(const std::filesystem::path& output);

// Why the request cannot be rendered, found without opening or creating anything but asking the
// file system about the two paths (an unknown extension, a size or rate out of range, an output
// that is a folder or the music file itself); empty when it can.
std::string CheckVideoRequest(const TVideoRequest& request);
