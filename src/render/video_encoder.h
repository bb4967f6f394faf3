#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/result.h"

// What a video file holds: .mp4 is H.264 and AAC (what video sites take, its index at the front so
// that it plays while it downloads); .mkv is H.264 and FLAC (the sound as the engine mixed it, at
// 24 bits).
enum class TContainer { ctMp4, ctMkv };

struct TEncoderSettings {
  TContainer Container = TContainer::ctMp4;
  int Width = 1280;  // pixels, even (4:2:0 chroma)
  int Height = 720;
  int Fps = 60;              // frames per second
  int SampleRateHz = 44100;  // of the stereo sound handed to AddSound
  // x264's speed preset and constant rate factor (0..51, lower is better and larger).
  std::string Preset = "veryfast";
  int Crf = 20;
  // x264's own options over the preset ("key=value:..."; empty for the preset as it is). Sub-pixel
  // refinement 1 instead of veryfast's 2: a busy module's 720p30 render took about 12 % less CPU in
  // all (x264 about a fifth less) for 6 % more bytes (19.9 instead of 18.7 MB a minute).
  std::string X264Params = "subme=1";
};

// Encodes pictures and sound into one video file through FFmpeg's libraries (libavformat,
// libavcodec): the only file of the program that sees them. The picture is taken as the
// waterfall's raster draws it, column by column, and converted to BT.709 4:2:0 here in one pass
// (libswscale would need it row by row first: a copy of every frame, and a third of the render's
// time went to the two).
//
// Lifetime: Open, then AddPicture and AddSound in any interleaving (each a continuous stream from
// time 0: picture n is shown at n / Fps seconds, the sound's frame k at k / SampleRateHz), then
// Finish. Destroying it without Finish leaves the file incomplete: its owner removes it.
// Threads: one thread at a time. AddPicture converts on the calling thread; the codecs and the
// writing run on a sending thread of the encoder's own (started by Open, joined by Finish or the
// destructor), so a failure to encode or write may be returned by a later call than the one that
// added what failed (at the latest by Finish). x264 encodes on threads of its own.
// Memory: the frames and the conversion's buffers are allocated by Open; sound waiting for the
// sending thread is queued.
class TVideoEncoder {
 public:
  TVideoEncoder();
  ~TVideoEncoder();
  TVideoEncoder(const TVideoEncoder&) = delete;
  TVideoEncoder& operator=(const TVideoEncoder&) = delete;

  // Creates (or truncates) the file `path` in the container's format. The path is a path of the
  // file system and nothing else: no protocol or device name in it is looked at.
  Result<void> Open(const std::filesystem::path& path, const TEncoderSettings& settings);
  // One picture of Width x Height pixels, column by column from the left, each column from the
  // bottom: 8-bit red, green, blue and alpha (ignored), as TWaterfallRaster::Columns gives it.
  Result<void> AddPicture(const std::uint8_t* columns);
  // `frames` interleaved stereo frames, nominally -1..1 (clipped there).
  Result<void> AddSound(const float* interleavedStereo, std::size_t frames);
  // Encodes what is still queued and writes the file's index. After it the file is complete.
  Result<void> Finish();

  // CPU seconds spent on each so far: where a render's time goes.
  double ConversionSeconds() const;  // colour conversion, on the calling thread
  double EncodingSeconds() const;    // the codecs and writing, on the sending thread

 private:
  struct TState;
  std::unique_ptr<TState> F;
};
