/*
 * Settles from the request and the file system whether a render can go ahead, and answers with one
 * line of text or an empty string. The checks run from the cheapest to those that touch the disk,
 * and the first failure is the only one reported. The extension lookup doubles as the first of
 * them.
 */
#include "render/video_request.h"

#include <algorithm>
#include <cctype>
#include <system_error>

std::optional<TContainer> ContainerOf(const std::filesystem::path& output) {
  // Only the last extension counts: "a.MKV" gives ".mkv", while "a.mp4.bak" gives ".bak" and no
  // container.
  std::string extension = output.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4") return TContainer::ctMp4;
  if (extension == ".mkv") return TContainer::ctMkv;
  return std::nullopt;
}

namespace {

std::string RangeReason(const char* what, int value, int least, int most, bool even) {
  // An odd value fails even inside the bounds: width 65 yields "width 65 is out of range (64 to
  // 7680, even)".
  if (value >= least && value <= most && (!even || value % 2 == 0)) return {};
  return std::string(what) + " " + std::to_string(value) + " is out of range (" +
         std::to_string(least) + " to " + std::to_string(most) + (even ? ", even)" : ")");
}

}  // namespace

std::string CheckVideoRequest(const TVideoRequest& request) {
  using namespace video_limits;
  if (!ContainerOf(request.Output)) {
    return "cannot tell the video's format from the name " + request.Output.string() +
           " (it must end in .mp4 or .mkv)";
  }
  for (const std::string& reason :
       {RangeReason("width", request.Width, kMinWidth, kMaxWidth, true),
        RangeReason("height", request.Height, kMinHeight, kMaxHeight, true),
        RangeReason("frame rate", request.Fps, kMinFps, kMaxFps, false)}) {
    if (!reason.empty()) return reason;
  }
  // With an error_code these queries return false instead of throwing, so an output that does not
  // exist yet passes both.
  std::error_code error;
  if (std::filesystem::is_directory(request.Output, error)) {
    return request.Output.string() + " is a folder";
  }
  if (std::filesystem::equivalent(request.Output, request.Music, error)) {
    return request.Output.string() + " is the music file itself";
  }
  return {};
}
