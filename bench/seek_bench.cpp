// seek_bench [SEEKS]: engine time of a seek, from the Seek call until the decoded audio at the
// target is ready to be mixed (the pulled engine's mixer waits for it, so the first pass after the
// seek returns then; that pass mixes 1024 frames, a few microseconds more). A 10-minute MP3 (CBR
// and VBR without a tag, both from libsndfile's LAME encoder), a 10-minute FLAC and WAV, seeked
// in turn to 9:00 and to 1:00 (SEEKS times each, default 20) while playing; one line per file
// with the median and the worst seek to 9:00 and to 1:00.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFileSeconds = 600.0;
constexpr std::int32_t kFarMs = 540000;  // 9:00
constexpr std::int32_t kNearMs = 60000;  // 1:00
constexpr std::size_t kPassFrames = 1024;
constexpr std::int32_t kCheckMs = 1000;  // the time after a seek and five passes is within this

struct Figures {
  double medianMs;
  double worstMs;
};

Figures Summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// One seek while playing: the Seek call and the first pass after it.
double TimedSeekMs(PulledEngine& pe, StreamHandle stream, std::int32_t targetMs) {
  std::vector<float> pass(2 * kPassFrames);
  const Clock::time_point start = Clock::now();
  if (!pe->SeekStream(stream, targetMs)) return -1.0;
  pe.output().Render(pass.data(), kPassFrames);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  pe.Render(kPassFrames * 4);  // plays on a little, as a listener would before the next seek
  // A seek that failed would end the piece and look quick: the time must read from the target.
  const std::int32_t heardMs = pe->GetStreamTime(stream);
  if (heardMs < targetMs || heardMs > targetMs + kCheckMs) {
    std::printf("seek to %d ms reads %d ms\n", targetMs, heardMs);
    std::exit(1);
  }
  return ms;
}

void Measure(const char* name, const std::filesystem::path& file, int seeks) {
  PulledEngine pe;
  const StreamHandle stream = pe->OpenStream(file.string(), SE_2D, 0);
  if (stream == StreamHandle::None || pe->PlayStream(SE_FREE, stream) < 0) {
    std::printf("%s: does not play\n", name);
    return;
  }
  pe.RenderMs(500);
  std::vector<double> far;
  std::vector<double> near;
  for (int i = 0; i < seeks; ++i) {
    far.push_back(TimedSeekMs(pe, stream, kFarMs));
    near.push_back(TimedSeekMs(pe, stream, kNearMs));
  }
  const Figures f = Summary(far);
  const Figures n = Summary(near);
  std::printf(
      "%-16s seek to 9:00: median %.2f ms, worst %.2f ms; to 1:00: median %.2f ms, "
      "worst %.2f ms (%d each)\n",
      name, f.medianMs, f.worstMs, n.medianMs, n.worstMs, seeks);
}

}  // namespace

int main(int argc, char** argv) {
  const int seeks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  fixtures::TempDir dir;
  fixtures::SineSpec spec;
  spec.seconds = kFileSeconds;
  spec.freqHz = 997.0;
  std::printf("writing 10-minute files...\n");
  std::fflush(stdout);
  if (!fixtures::WriteSineMp3(dir / "cbr.mp3", spec, false, false) ||
      !fixtures::WriteSineMp3(dir / "vbr_untagged.mp3", spec, true, true) ||
      !fixtures::WriteSine(dir / "long.flac", spec, fixtures::Container::Flac) ||
      !fixtures::WriteSineWav(dir / "long.wav", spec)) {
    std::printf("the fixtures could not be written\n");
    return 1;
  }
  Measure("mp3 cbr", dir / "cbr.mp3", seeks);
  Measure("mp3 vbr untagged", dir / "vbr_untagged.mp3", seeks);
  Measure("flac", dir / "long.flac", seeks);
  Measure("wav", dir / "long.wav", seeks);
  return 0;
}
