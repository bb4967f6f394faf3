// seek_heard_bench [RUNS]: how long after a seek the listener hears the target, as a real sound
// server plays it. A private PulseAudio server with a null sink plays, through the real engine and
// SDL's pulseaudio driver, a WAV that is silent for its first kToneAtSeconds and then holds a tone;
// while the silence plays, the stream is sought to the tone's first frame. The sink's monitor is
// recorded with the record stream's latency accounted for; the figure is from the SeekStream call
// to the moment the sink played the first recorded frame above kHeardLevel. That is the delay a
// key adds to it, which for a person comes on top of the key's own way through the window (a few
// ms at most). Prints one line per run and the median and spread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/core/time_units.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRateHz = PulseServer::kRateHz;
constexpr double kToneAtSeconds = 5.0;
constexpr double kToneLevel = 0.5;
constexpr float kHeardLevel = 0.05f;      // well above a null sink's silence (exactly 0)
constexpr auto kPlayBeforeSeek = 700ms;   // the silence plays, the device is running
constexpr auto kListenAfterSeek = 600ms;  // long enough for any sane delay to be recorded
constexpr std::int32_t kTargetMs = 5000;  // the tone's first frame

// When the sink played the first recorded frame above kHeardLevel after `sinceNs`; none if none.
std::optional<std::int64_t> FirstHeardNs(const std::vector<MonitorRecorder::Chunk>& chunks,
                                         std::int64_t sinceNs) {
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    const std::size_t frames = chunk.samples.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto before = static_cast<std::int64_t>(frames - 1 - i) * 1'000'000'000 / kRateHz;
      const std::int64_t playedNs = chunk.lastFramePlayedNs - before;
      if (playedNs < sinceNs) continue;
      if (std::max(std::fabs(chunk.samples[2 * i]), std::fabs(chunk.samples[2 * i + 1])) >
          kHeardLevel) {
        return playedNs;
      }
    }
  }
  return std::nullopt;
}

// One run: ms from the seek to the target heard; none if it never was.
std::optional<double> MeasureOnce(const MonitorRecorder& recorder,
                                  const std::filesystem::path& wav) {
  AudioEngine engine(MakeSdlOutput());
  if (!engine.Init(kRateHz, 32, 0)) return std::nullopt;
  const StreamHandle stream = engine.OpenStream(wav.string(), SE_2D, 0);
  if (engine.PlayStream(SE_FREE, stream) < 0) return std::nullopt;
  std::this_thread::sleep_for(kPlayBeforeSeek);
  const std::int64_t seekNs = NowNs();
  if (!engine.SeekStream(stream, kTargetMs)) return std::nullopt;
  std::this_thread::sleep_for(kListenAfterSeek);
  const std::optional<std::int64_t> heardNs = FirstHeardNs(recorder.Chunks(), seekNs);
  engine.Close();
  if (!heardNs) return std::nullopt;
  return static_cast<double>(*heardNs - seekNs) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  PulseServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "could not start a PulseAudio server:\n%s\n", server.Log().c_str());
    return 1;
  }
  server.PointClientsHere();

  fixtures::TempDir dir;
  const auto wav = dir / "late_tone.wav";
  const fixtures::SineSpec spec{
      1000.0,     kRateHz,       2, fixtures::SampleFormat::Float, kToneAtSeconds + 2.0,
      kToneLevel, kToneAtSeconds};
  if (!fixtures::WriteSineWav(wav, spec)) return 1;

  MonitorRecorder recorder(server.server(), server.monitor(), kRateHz);
  recorder.WaitUntilLive(8s);
  std::vector<double> delays;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> delay = MeasureOnce(recorder, wav);
    if (!delay) {
      std::printf("run %d: no measure\n", i + 1);
      continue;
    }
    std::printf("run %d: the target heard %.1f ms after the seek\n", i + 1, *delay);
    delays.push_back(*delay);
  }
  if (delays.empty()) return 1;
  std::sort(delays.begin(), delays.end());
  std::printf("seek_heard_ms median=%.1f min=%.1f max=%.1f runs=%zu\n", delays[delays.size() / 2],
              delays.front(), delays.back(), delays.size());
  return 0;
}
