// decode_ahead_bench [SECONDS]: what decoding ahead costs, on an output pulled at a sound card's
// pace (1024-frame passes in real time) that never waits for a decoder:
//  - memory per playing source (heap in use and resident, 16 sources of a kind playing at once);
//  - the decode workers' CPU share while one piece of each kind plays in real time for SECONDS
//    (default 10), from the kernel's per-thread run time (/proc/self/task/*/schedstat);
//  - the time from Play to the first audible frame being mixed (median and worst of 20 plays);
//  - with a private PulseAudio server (when its rig is built): the time from Play to the first
//    audible frame played by its null sink, through SDL's pulseaudio driver, for a Play soon after
//    Stop (the device still running, so opened anew) and for one long after (the device idle and
//    released).
// --buffer FRAMES (after SECONDS) opens the server's device with that many frames per callback
// instead of the engine's own, as the settings dialog's buffer does.
// Prints one line per measure.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/core/time_units.h"
#include "fixtures.h"
#include "memory_usage.h"
#ifdef MIRELUNE_BENCH_ON_SERVER
#include "engine/output/sdl_output.h"
#include "monitor_recorder.h"
#include "pulse_server.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 44100;
constexpr std::size_t kPassFrames = 1024;
constexpr int kSourcesForMemory = 16;
constexpr int kPlaysForLatency = 20;

// A software sound card: a thread of its own pulls a pass every 1024 frames of real time and
// never waits for a decoder. It notes when it first mixes an audible sample after Arm().
class PacedOutput final : public AudioOutput {
 public:
  Result<void> Open(int, RenderCallback render, void* context) override {
    render_ = render;
    context_ = context;
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
    return {};
  }
  void Close() override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t LatencyFrames() const override { return 0; }
  bool IsAlive() const override { return running_.load(); }
  Result<void> Reopen() override {
    if (IsAlive()) return {};
    return Failure{"stopped"};
  }

  void Arm() { audibleAt_.store(Clock::time_point{}), armed_.store(true); }
  // When the first audible sample after Arm was mixed; waits up to 2 s.
  Clock::time_point WaitForAudible() {
    for (auto end = Clock::now() + 2s; armed_.load() && Clock::now() < end;)
      std::this_thread::sleep_for(100us);
    return audibleAt_.load();
  }

 private:
  void Run() {
    std::array<float, 2 * kPassFrames> pass{};
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPassFrames / kRateHz);
    for (auto next = Clock::now(); running_.load(); std::this_thread::sleep_until(next)) {
      render_(context_, pass.data(), kPassFrames);
      if (armed_.load() &&
          std::any_of(pass.begin(), pass.end(), [](float s) { return std::abs(s) > 1e-4f; })) {
        audibleAt_.store(Clock::now());
        armed_.store(false);
      }
      next += period;
    }
  }

  RenderCallback render_ = nullptr;
  void* context_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> armed_{false};
  std::atomic<Clock::time_point> audibleAt_{};
  std::thread thread_;
};

// CPU time the decode workers have run, in seconds, summed over every thread of that name.
double WorkerCpuSeconds() {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    if (name != "mirelune-decode") continue;
    long long runNs = 0;
    std::ifstream(dir + "/schedstat") >> runNs;
    total += static_cast<double>(runNs) / 1e9;
  }
  closedir(tasks);
  return total;
}

struct Piece {
  const char* kind;
  fs::path file;
  bool module;
};

class Player {
 public:
  explicit Player(AudioEngine& engine) : engine_(engine) {}
  ~Player() { Release(); }
  bool Load(const Piece& piece) {
    module_ = piece.module;
    if (module_) return (mod_ = engine_.LoadModule(piece.file.string())) != ModuleHandle::None;
    return (stream_ = engine_.OpenStream(piece.file.string(), SE_2D, 0)) != StreamHandle::None;
  }
  bool Play() {
    return module_ ? engine_.PlayModule(mod_) : engine_.PlayStream(SE_FREE, stream_) >= 0;
  }
  void Stop() { module_ ? (void)engine_.StopModule(mod_) : (void)engine_.StopStream(stream_); }
  void Release() {
    engine_.FreeModule(mod_);
    engine_.CloseStream(stream_);
    mod_ = ModuleHandle::None;
    stream_ = StreamHandle::None;
  }

 private:
  AudioEngine& engine_;
  bool module_ = false;
  ModuleHandle mod_ = ModuleHandle::None;
  StreamHandle stream_ = StreamHandle::None;
};

// Heap handed out, mapped blocks (large buffers such as the rings) included, in KiB.
double AllocatedKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// Lets the workers of released pieces finish, so that their memory is back before a measure.
void Settle(AudioEngine& engine, const Piece& piece) {
  std::this_thread::sleep_for(200ms);
  Player(engine).Load(piece);  // loading reaps released pieces whose worker has finished
}

void MeasureMemory(AudioEngine& engine, const Piece& piece) {
  Settle(engine, piece);
  const double heapBefore = AllocatedKiB();
  const double rssBefore = ResidentKiB();
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < kSourcesForMemory; ++i) {
    players.push_back(std::make_unique<Player>(engine));
    if (!players.back()->Load(piece) || !players.back()->Play()) {
      std::printf("%-6s memory: did not load and play %d at once\n", piece.kind, i + 1);
      return;
    }
  }
  std::this_thread::sleep_for(500ms);  // the workers fill their buffers
  const double heap = (AllocatedKiB() - heapBefore) / kSourcesForMemory;
  const double rss = (ResidentKiB() - rssBefore) / kSourcesForMemory;
  std::printf("%-6s memory per playing source: allocated %.0f KiB, resident %.0f KiB\n", piece.kind,
              heap, rss);
}

void MeasureCpu(AudioEngine& engine, const Piece& piece, double seconds) {
  Player player(engine);
  if (!player.Load(piece) || !player.Play()) return;
  std::this_thread::sleep_for(300ms);  // past the first fill
  const double cpuBefore = WorkerCpuSeconds();
  const auto wallBefore = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = WorkerCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::printf("%-6s worker cpu share while playing: %.2f %% of one core (%.3f s in %.1f s)\n",
              piece.kind, 100.0 * cpu / wall, cpu, wall);
}

void MeasureFirstAudible(AudioEngine& engine, PacedOutput& output, const Piece& piece) {
  Player player(engine);
  if (!player.Load(piece)) return;
  std::vector<double> ms;
  for (int i = 0; i < kPlaysForLatency; ++i) {
    player.Stop();
    std::this_thread::sleep_for(50ms);
    output.Arm();
    const auto played = Clock::now();
    if (!player.Play()) return;
    const Clock::time_point audible = output.WaitForAudible();
    if (audible == Clock::time_point{}) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(audible - played).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "%-6s Play to first audible frame mixed: median %.1f ms, worst %.1f ms (%zu plays,"
      " one pass is %.1f ms)\n",
      piece.kind, ms[ms.size() / 2], ms.back(), ms.size(), 1000.0 * kPassFrames / kRateHz);
}

#ifdef MIRELUNE_BENCH_ON_SERVER
constexpr int kPlaysOnServer = 10;
constexpr float kAudible = 0.1f;  // the tone's peak is 0.5; a sink at rest plays exact zeros

// When the sink played the first audible frame among chunks that arrived after `afterNs`; -1 if
// none did yet.
std::int64_t FirstAudibleOnSink(const std::vector<MonitorRecorder::Chunk>& chunks,
                                std::int64_t afterNs, int rateHz) {
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    if (chunk.lastFramePlayedNs <= afterNs) continue;
    const std::size_t frames = chunk.samples.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
      if (std::abs(chunk.samples[2 * i]) > kAudible) {
        return chunk.lastFramePlayedNs -
               static_cast<std::int64_t>(frames - 1 - i) * 1'000'000'000LL / rateHz;
      }
    }
  }
  return -1;
}

// Play to the first frame the null sink played, `plays` times, each Play `restMs` after a Stop.
void MeasureOnSink(const fs::path& tone, std::chrono::milliseconds rest, int bufferFrames,
                   const char* label) {
  PulseServer server;
  if (!server.Start()) {
    std::printf("sink   %s: no PulseAudio server could be started\n", label);
    return;
  }
  server.PointClientsHere();
  MonitorRecorder recorder(server.server(), server.monitor(), PulseServer::kRateHz);
  if (!recorder.ok() || !recorder.WaitUntilLive(8s)) {
    std::printf("sink   %s: the monitor could not be recorded\n", label);
    return;
  }
  AudioEngine engine(MakeSdlOutput());
  if (!engine.Init(kRateHz, 32, 0)) return;
  if (bufferFrames > 0) engine.SetOutputSettings({.device = {}, .bufferFrames = bufferFrames});
  const StreamHandle stream = engine.OpenStream(tone.string(), SE_2D, 0);
  std::vector<double> ms;
  for (int i = 0; i < kPlaysOnServer; ++i) {
    engine.StopStream(stream);
    std::this_thread::sleep_for(rest);
    const std::int64_t played = NowNs();
    if (engine.PlayStream(SE_FREE, stream) < 0) continue;
    std::int64_t audible = -1;
    for (auto end = Clock::now() + 3s; audible < 0 && Clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
      engine.GetStreamTime(stream);  // the player's poll
      audible = FirstAudibleOnSink(recorder.Chunks(), played, PulseServer::kRateHz);
    }
    if (audible >= 0) ms.push_back(static_cast<double>(audible - played) / 1e6);
  }
  engine.Close();
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "sink   Play %s to first audible frame on the null sink: median %.1f ms, best %.1f ms,"
      " worst %.1f ms (%zu plays)\n",
      label, ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const int bufferFrames =
      argc > 3 && std::string(argv[2]) == "--buffer" ? std::atoi(argv[3]) : 0;
  fixtures::TempDir dir;
  const fixtures::SineSpec sine{.freqHz = 1000.0, .seconds = seconds + 5.0};
  const std::vector<Piece> pieces = {{"module", dir / "tone.mod", true},
                                     {"mp3", dir / "tone.mp3", false},
                                     {"wav", dir / "tone.wav", false},
                                     {"midi", dir / "tone.mid", true}};
  if (!fixtures::WriteSineMod(pieces[0].file, 7.5) ||
      !fixtures::WriteSineMp3(pieces[1].file, sine, false, false) ||
      !fixtures::WriteSineWav(pieces[2].file, sine) ||
      !fixtures::WriteMidi(pieces[3].file, 69, seconds + 5.0)) {
    std::fprintf(stderr, "fixtures could not be made\n");
    return 1;
  }
  auto output = std::make_unique<PacedOutput>();
  PacedOutput& paced = *output;
  AudioEngine engine(std::move(output));
  if (!engine.Init(kRateHz, 32, 0)) return 1;
  for (const Piece& piece : pieces) MeasureMemory(engine, piece);
  for (const Piece& piece : pieces) MeasureCpu(engine, piece, std::min(seconds, 7.0));
  for (const Piece& piece : pieces) MeasureFirstAudible(engine, paced, piece);
  engine.Close();
#ifdef MIRELUNE_BENCH_ON_SERVER
  MeasureOnSink(pieces[2].file, 300ms, bufferFrames, "0.3 s after Stop");
  MeasureOnSink(pieces[2].file, 6s, bufferFrames, "6 s after Stop");
#else
  (void)bufferFrames;
#endif
  return 0;
}
