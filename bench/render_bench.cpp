// render_bench [--size WxH] [--fps N] [--preset P] [--crf N] [--x264 PARAMS] [--seconds S]
//              [--axis linear|musical] [--keep OUT.mp4]: renders a busy generated tracker module (bench/busy_module.h,
// 180 s by default: every column of the spectrum full and changing) to an .mp4 through the same
// RenderVideo that `mirelune --render` runs, and prints one line:
//   size=WxH fps=N preset=P crf=N x264=PARAMS seconds=S wall_s=... realtime_x=... engine_s=... spectra_s=...
//   drawing_s=... conversion_s=... encoding_s=... mb_per_minute=... rss_mb_at_10%=...
//   other_threads_s=... rss_mb_at_90%=... cpu_s=...
// cpu_s is the CPU time of all its threads: on a machine shared with other work the wall time
// says more about the others than about the render, cpu_s / 2 is what a free 2-core machine needs
// at the least.
// The split is the CPU time of each stage (TRenderTimes): engine, spectra, drawing and conversion
// on the rendering thread, encoding (the codecs and the writing) on the encoder's sending thread;
// other_threads_s is the rest of cpu_s: x264's own threads, the decoders and the raster's worker,
// which draws the right half of every picture (so drawing_s is about half the drawing's CPU).
// Exit status 1: the render failed.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "busy_module.h"
#include "fixtures.h"
#include "render/video_renderer.h"

namespace {

// Resident memory of this process in MiB (/proc/self/statm).
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// CPU seconds this process has used, on every thread (x264's included).
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  TVideoRequest request;
  double seconds = 180.0;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--size") {
      std::sscanf(value.c_str(), "%dx%d", &request.Width, &request.Height);
    } else if (option == "--fps") {
      request.Fps = std::stoi(value);
    } else if (option == "--preset") {
      request.Preset = value;
    } else if (option == "--crf") {
      request.Crf = std::stoi(value);
    } else if (option == "--x264") {  // x264's own options over the preset; "" for none
      request.X264Params = value;
    } else if (option == "--seconds") {
      seconds = std::stod(value);
    } else if (option == "--axis") {
      request.Picture.Axis = value == "musical" ? faMusical : faLinear;
    } else if (option == "--keep") {
      keep = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  fixtures::TempDir dir;
  request.Music = dir / "busy.mod";
  request.Output = keep.empty() ? dir / "busy.mp4" : std::filesystem::path(keep);
  if (!busy_module::WriteMod(request.Music, seconds)) return 1;

  double rssAtTenth = 0;
  double rssAtNineTenths = 0;
  const std::atomic<bool> stop{false};
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const TRenderOutcome outcome = RenderVideo(
      request,
      [&](const TRenderProgress& p) {
        if (rssAtTenth == 0 && p.Frame * 10 >= p.Frames) rssAtTenth = ResidentMiB();
        if (rssAtNineTenths == 0 && p.Frame * 10 >= 9 * p.Frames) rssAtNineTenths = ResidentMiB();
      },
      stop);
  if (outcome.End != TRenderEnd::reDone) {
    std::fprintf(stderr, "render failed: %s\n", outcome.Reason.c_str());
    return 1;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const TRenderTimes& t = outcome.Times;
  const double cpu = CpuSeconds() - cpuBefore;
  const double pieceSeconds = static_cast<double>(outcome.Frames) / request.Fps;
  const double megabytes = static_cast<double>(std::filesystem::file_size(request.Output)) / 1e6;
  std::printf(
      "size=%dx%d fps=%d preset=%s crf=%d x264=%s seconds=%.1f wall_s=%.2f realtime_x=%.2f engine_s=%.2f "
      "spectra_s=%.2f drawing_s=%.2f conversion_s=%.2f encoding_s=%.2f mb_per_minute=%.2f "
      "other_threads_s=%.2f rss_mb_at_10%%=%.1f rss_mb_at_90%%=%.1f cpu_s=%.2f\n",
      request.Width, request.Height, request.Fps, request.Preset.c_str(), request.Crf,
      request.X264Params.empty() ? "none" : request.X264Params.c_str(), pieceSeconds,
      wall, pieceSeconds / wall, t.Engine, t.Spectra, t.Drawing, t.Conversion, t.Encoding,
      megabytes * 60.0 / pieceSeconds,
      cpu - (t.Engine + t.Spectra + t.Drawing + t.Conversion + t.Encoding), rssAtTenth,
      rssAtNineTenths, cpu);
  return 0;
}
