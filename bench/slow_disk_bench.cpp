// slow_disk_bench [SECONDS]: plays a 30 s 1 kHz WAV through the real engine into a private
// PulseAudio server (null sink) for SECONDS (default 10), records what the sink played, and prints
// the dropouts heard (stretches of silence inside the tone), their total length, the callback
// passes in which the decode-ahead buffer ran dry, and how long Stop took at the end.
// Run it under the slow-disk library to hear a slow disk (every 50th read of the WAV then waits
// 200 ms, about once a second; see slow_reads.c):
//   LD_PRELOAD=build/release/bench/libslow_reads.so MIRELUNE_SLOW_FILE=slow-disk
//   build/release/bench/slow_disk_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kSilent = 1e-4f;
constexpr std::size_t kShortestDropout = 32;  // frames: shorter runs are the sine's own zeros

struct Dropouts {
  int count = 0;
  std::size_t frames = 0;
};

// Silent stretches between the tone's first and last sound.
Dropouts FindDropouts(const std::vector<float>& stereo) {
  const std::size_t frames = stereo.size() / 2;
  std::size_t first = 0;
  while (first < frames && std::abs(stereo[2 * first]) < kSilent) ++first;
  std::size_t last = frames;
  while (last > first && std::abs(stereo[2 * (last - 1)]) < kSilent) --last;
  Dropouts found;
  std::size_t run = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (std::abs(stereo[2 * i]) < kSilent) {
      ++run;
      continue;
    }
    if (run >= kShortestDropout) {
      ++found.count;
      found.frames += run;
    }
    run = 0;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  PulseServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "could not start a PulseAudio server:\n%s\n", server.Log().c_str());
    return 1;
  }
  server.PointClientsHere();
  fixtures::TempDir dir;
  const auto wav = dir / "slow-disk.wav";
  if (!fixtures::WriteSineWav(wav, {1000.0, 44100, 2, fixtures::SampleFormat::Pcm16, 30.0, 0.5})) {
    return 1;
  }
  MonitorRecorder recorder(server.server(), server.monitor(), PulseServer::kRateHz);
  recorder.WaitUntilLive(8s);

  AudioEngine engine(MakeSdlOutput());
  if (!engine.Init(44100, 32, 0)) return 1;
  const StreamHandle stream = engine.OpenStream(wav.string(), SE_2D, 0);
  if (engine.PlayStream(SE_FREE, stream) < 0) return 1;
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    engine.GetStreamTime(stream);  // the player's poll
    std::this_thread::sleep_for(15ms);
  }
  const std::int64_t dry = engine.GetStreamDryPasses(stream);
  const auto before = Clock::now();
  engine.StopStream(stream);
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  std::this_thread::sleep_for(300ms);
  const Dropouts dropouts = FindDropouts(recorder.Samples());
  std::printf("played %.0f s: dropouts=%d silence_ms=%.0f dry_passes=%lld stop_ms=%.2f\n", seconds,
              dropouts.count, 1000.0 * dropouts.frames / PulseServer::kRateHz,
              static_cast<long long>(dry), stopMs);
  engine.Close();
  return 0;
}
