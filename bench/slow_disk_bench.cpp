// slow_disk_bench [SECONDS]: plays a 30 s 1 kHz WAV through the real engine into a private
// PulseAudio server (null sink) for SECONDS (default 10), records what the sink played, and prints
// the dropouts heard (stretches of silence inside the tone), their total length, the callback
// passes in which the decode-ahead buffer ran dry, and how long Stop took at the end.
// Run it under the slow-disk library to hear a slow disk (every 50th read of the WAV then waits
// 200 ms, about once a second; see slow_reads.c):
//   LD_PRELOAD=build/release/bench/libslow_reads.so MIRELUNE_SLOW_FILE=slow-disk
//   build/release/bench/slow_disk_bench
// slow_disk_bench SECONDS --midi plays a generated MIDI file instead, as the player plays one (a
// module): an organ chord held throughout, so that any silence is a dropout, under a tune whose
// channels change to another of 40 instruments every two notes, with drum kits changing too. It
// shows whether loading the SoundFont's samples for each new instrument keeps up.
// --buffer FRAMES (after SECONDS) plays through a device of that many frames per callback instead
// of the engine's own, as the settings dialog's buffer does; --hogs N loads the machine with N
// processes that spin on a core each at normal priority while it plays (2 on this 2-core machine
// is a build beside the player).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kSilent = 1e-4f;
constexpr std::size_t kShortestDropout = 32;  // frames: shorter runs are the sine's own zeros
constexpr auto kStartupAllowance = 3s;        // MIDI: from Play to the first sound at the latest

struct Dropouts {
  int count = 0;
  std::size_t frames = 0;
  std::string where;  // "at S s for M ms" per dropout, S from the first sound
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
      char text[64];
      std::snprintf(text, sizeof text, " at %.2f s for %.0f ms",
                    static_cast<double>(i - run - first) / PulseServer::kRateHz,
                    1000.0 * static_cast<double>(run) / PulseServer::kRateHz);
      found.where += text;
    }
    run = 0;
  }
  return found;
}

// Processes that spin until this goes, each on whatever core the kernel gives it.
class CpuHogs {
 public:
  explicit CpuHogs(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CpuHogs() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The MIDI piece described at the top, `seconds` long at 120 bpm.
bool WriteProgramParade(const std::filesystem::path& file, double seconds) {
  namespace midi = fixtures::midi;
  constexpr std::uint32_t kQuarter = 480;
  constexpr int kOrganChannel = 15;
  constexpr int kDrums = 9;
  constexpr int kPrograms[] = {0,  4,  8,  11, 16, 19, 24,  25,  29,  32,  33,  40, 41, 42,
                               46, 48, 52, 56, 57, 60, 61,  64,  65,  68,  71,  73, 74, 79,
                               80, 81, 88, 89, 95, 98, 104, 105, 108, 114, 115, 118};
  constexpr int kKits[] = {0, 8, 16, 24, 25, 32, 40, 48};
  const auto beats = static_cast<std::uint32_t>(seconds * 2);
  fixtures::MidiTrack track{midi::Tempo(0, 500000), midi::Program(0, kOrganChannel, 19)};
  for (int key : {48, 55, 60, 64}) {
    track.push_back(midi::NoteOn(0, kOrganChannel, key, 70));
    track.push_back(midi::NoteOff(beats * kQuarter, kOrganChannel, key));
  }
  for (std::uint32_t beat = 0; beat < beats; ++beat) {
    const std::uint32_t tick = beat * kQuarter;
    const int channel = static_cast<int>(beat % 8);
    if (beat % 2 == 0) {
      track.push_back(midi::Program(tick, channel, kPrograms[beat / 2 % std::size(kPrograms)]));
      track.push_back(midi::Program(tick, kDrums, kKits[beat / 2 % std::size(kKits)]));
    }
    const int key = 60 + static_cast<int>(beat * 7 % 24);
    track.push_back(midi::NoteOn(tick, channel, key, 100));
    track.push_back(midi::NoteOff(tick + kQuarter - 40, channel, key));
    track.push_back(midi::NoteOn(tick, kDrums, 36 + static_cast<int>(beat % 10), 100));
    track.push_back(midi::NoteOff(tick + kQuarter / 2, kDrums, 36 + static_cast<int>(beat % 10)));
  }
  return fixtures::WriteMidiFile(file, kQuarter, {track});
}

int PlayMidi(AudioEngine& engine, const std::filesystem::path& file, double seconds,
             MonitorRecorder& recorder) {
  if (!WriteProgramParade(file, seconds + 5)) return 1;
  const auto before = Clock::now();
  const ModuleHandle module = engine.LoadModule(file.string());
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  if (module == ModuleHandle::None || !engine.SetModuleLooping(module, false) ||
      !engine.PlayModule(module)) {
    return 1;
  }
  // Dry passes until the first sound are the wait for the first instruments, not dropouts.
  const auto started = Clock::now();
  std::int64_t dryAtStart = -1;
  for (auto end = started + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    engine.IsModuleFinished(module);  // the player's poll
    std::this_thread::sleep_for(15ms);
    if (dryAtStart < 0 && Clock::now() - started >= kStartupAllowance) {
      dryAtStart = engine.GetModuleDryPasses(module);
    }
  }
  const std::int64_t dry = engine.GetModuleDryPasses(module) - dryAtStart;
  engine.StopModule(module);
  std::this_thread::sleep_for(300ms);
  const Dropouts dropouts = FindDropouts(recorder.Samples());
  std::printf(
      "played MIDI %.0f s: dropouts=%d silence_ms=%.0f dry_passes_after_3s=%lld "
      "dry_passes_before=%lld load_ms=%.1f%s\n",
      seconds, dropouts.count, 1000.0 * dropouts.frames / PulseServer::kRateHz,
      static_cast<long long>(dry), static_cast<long long>(dryAtStart), loadMs,
      dropouts.where.c_str());
  engine.FreeModule(module);
  engine.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  bool midi = false;
  int bufferFrames = 0;
  int hogs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--midi") midi = true;
    if (arg == "--buffer" && i + 1 < argc) bufferFrames = std::atoi(argv[++i]);
    if (arg == "--hogs" && i + 1 < argc) hogs = std::atoi(argv[++i]);
  }
  const CpuHogs loaded(hogs);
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
  if (bufferFrames > 0) engine.SetOutputSettings({.device = {}, .bufferFrames = bufferFrames});
  if (midi) return PlayMidi(engine, dir / "parade.mid", seconds, recorder);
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
  const std::string buffer = bufferFrames > 0 ? std::to_string(bufferFrames) : "default";
  std::printf("played %.0f s: buffer=%s dropouts=%d silence_ms=%.0f dry_passes=%lld stop_ms=%.2f%s\n",
              seconds, buffer.c_str(), dropouts.count,
              1000.0 * dropouts.frames / PulseServer::kRateHz, static_cast<long long>(dry), stopMs,
              dropouts.where.c_str());
  engine.Close();
  return 0;
}
