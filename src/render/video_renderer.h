#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "render/video_request.h"

// Renders a music file to a video, exact by construction: the sound is the engine's own render of
// the piece (an AudioEngine on an output that is pulled, the way tests render it), from 0 on the
// same clock as the pictures, and picture n shows the waterfall as the window would show it at
// n / fps seconds into the piece, the newest row the spectrum centred on that moment (offline
// nothing is mixed ahead of what is heard, so there is no latency to hide). The window adds one
// row to the history per frame it shows; the video does the same per video frame, so the front
// row is always the frame's own moment and the relief's 31 rows span 31 frames (half a second at
// 60 a second, as in the window on a 60 Hz display).
//
// The video is written under a temporary name in the output's folder and renamed to the output
// only once it is complete: a render that fails or is stopped leaves no file behind (and an
// output that existed before is then left as it was).
//
// Needs no display, GL driver or sound device. Threads: any one thread; it makes an engine of its
// own, so the program's playback goes on undisturbed meanwhile.

// How far a render has come, for a progress line or dialog.
struct TRenderProgress {
  std::int64_t Frame = 0;      // video frames done
  std::int64_t Frames = 0;     // video frames in all
  double RenderedSeconds = 0;  // of the piece
  double TotalSeconds = 0;
  double WallSeconds = 0;  // since the render began
};

// Where a render's time went, in CPU seconds: of the rendering thread the engine's mixing, the
// spectra, drawing the waterfall (its left half) and converting the pictures to 4:2:0; of the
// encoder's sending thread the codecs with the writing. Threads of their own come on top: x264's,
// the engine's decoders and the raster's worker, which draws the right half of every picture.
struct TRenderTimes {
  double Engine = 0;
  double Spectra = 0;
  double Drawing = 0;
  double Conversion = 0;
  double Encoding = 0;
};

enum class TRenderEnd { reDone, reStopped, reFailed };

struct TRenderOutcome {
  TRenderEnd End = TRenderEnd::reFailed;
  std::string Reason;  // reFailed: what failed and why, one line ("cannot open X: ...")
  // reFailed: the engine has said the reason on stderr already (a file it could not decode
  // says why itself, in the program's one form of a failure line); Reason says only what failed.
  bool ReasonSaid = false;
  std::int64_t Frames = 0;
  TRenderTimes Times;
};

// `progress` is called after every frame (from the calling thread); `stop` is read before every
// frame: once it is true the render ends as reStopped and leaves no file.
TRenderOutcome RenderVideo(const TVideoRequest& request,
                           const std::function<void(const TRenderProgress&)>& progress,
                           const std::atomic<bool>& stop);
