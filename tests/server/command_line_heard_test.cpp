// The program as a file manager starts it, `mirelune FILE`, on a real sound server with nothing
// recording its sink at first (a desktop where nothing else plays): a few seconds later the sink
// plays the piece at the moment it has reached since the start, not its beginning, and not
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "engine/core/time_units.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "pipewire_server.h"
#include "pulse_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kRateHz = 44100;
// The piece tells where it is by its pitch: step k (from 0) of kStepSeconds is a sine of
// kBaseHz + k * kStepHz, so what the sink plays says which moment of the piece it is.
constexpr double kStepSeconds = 0.25;
constexpr double kBaseHz = 300.0;
constexpr double kStepHz = 100.0;
constexpr int kSteps = 48;  // 12 s
// A listener hears a piece opened from a file manager this soon after the program starts.
constexpr double kHeardWithinSeconds = 0.8;
// When the recorder joins: long after any start-up, as a person listening a few seconds in.
constexpr auto kJoinAfter = 3s;
constexpr std::size_t kWindowFrames = kRateHz / 50;  // 20 ms, a pitch measured over it
// What the sink adds once it takes the stream: the device's buffer and the server's (about 80 ms).
constexpr double kOnceTheSinkIsReady = 0.15;
// Start-up (Qt, the GL context, the engine) runs several times slower under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSanitizerSlowdownSeconds = 1.0;
#else
constexpr double kSanitizerSlowdownSeconds = 0.0;
#endif

// The null sink's latency, as `pactl list sinks` reports it: how long until it next takes what its
// streams hold, s; -1 when it cannot be read.
double NullSinkLatency(const std::string& server) {
  FILE* pipe = ::popen(("pactl -s " + server + " list sinks 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    long long usec = 0;
    if (std::sscanf(line, " Latency: %lld usec", &usec) == 1)
      seconds = static_cast<double>(usec) / 1e6;
  }
  ::pclose(pipe);
  return seconds;
}

bool WriteSteps(const std::filesystem::path& file) {
  const int stepFrames = static_cast<int>(kStepSeconds * kRateHz);
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(2 * stepFrames * kSteps));
  double phase = 0.0;  // continuous across steps: no click at a change of pitch
  for (int step = 0; step < kSteps; ++step) {
    const double hz = kBaseHz + step * kStepHz;
    for (int frame = 0; frame < stepFrames; ++frame) {
      const auto value = static_cast<float>(0.4 * std::sin(phase));
      samples.push_back(value);
      samples.push_back(value);
      phase += 2.0 * M_PI * hz / kRateHz;
    }
  }
  return fixtures::WriteFloatWav(file, kRateHz, 2, samples);
}

// The step whose pitch `hz` is, when it is one.
std::optional<int> StepOf(double hz) {
  const double step = (hz - kBaseHz) / kStepHz;
  const double nearest = std::round(step);
  if (nearest < 0 || nearest >= kSteps || std::abs(step - nearest) > 0.3) return std::nullopt;
  return static_cast<int>(nearest);
}

// A pitch heard at a moment: when the sink played the first frame of a window, steady clock ns.
struct Heard {
  std::int64_t playedNs;
  std::optional<int> step;
};

std::vector<Heard> Pitches(const std::vector<MonitorRecorder::Chunk>& chunks) {
  // Each window is timed from the chunk it starts in, so that a chunk the recorder lost (it fell
  // behind on a busy machine) does not move the times of all that follow.
  std::vector<float> samples;
  std::vector<std::pair<std::size_t, std::int64_t>> chunkStarts;  // first frame, when it played
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    const auto frames = static_cast<std::int64_t>(chunk.samples.size() / 2);
    chunkStarts.emplace_back(samples.size() / 2,
                             chunk.lastFramePlayedNs - (frames - 1) * 1'000'000'000 / kRateHz);
    samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
  }
  std::vector<Heard> heard;
  for (std::size_t first = 0; 2 * (first + kWindowFrames) <= samples.size();
       first += kWindowFrames) {
    const auto chunk = std::prev(std::upper_bound(
        chunkStarts.begin(), chunkStarts.end(), first,
        [](std::size_t frame, const auto& start) { return frame < start.first; }));
    const std::int64_t playedNs =
        chunk->second + static_cast<std::int64_t>(first - chunk->first) * 1'000'000'000 / kRateHz;
    const bool sounds = monitor::SidePeak(samples, first, kWindowFrames, 0) > 0.2f;
    const double hz = monitor::ZeroCrossingHz(samples, first, kWindowFrames, kRateHz);
    heard.push_back({playedNs, sounds ? StepOf(hz) : std::nullopt});
  }
  return heard;
}

enum class Server { kPulseAudio, kPipeWire };

class CommandLine : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam() == Server::kPulseAudio) {
      server_ = std::make_unique<PulseServer>();
    } else {
      server_ = std::make_unique<PipeWireServer>();
    }
    ASSERT_TRUE(server_->Start()) << server_->Log();
    server_->PointClientsHere("pulseaudio");
    ASSERT_TRUE(WriteSteps(dir_ / "steps.wav"));
  }

  void TearDown() override {
    child::End(program_, SIGTERM);
    if (HasFailure()) {
      std::ifstream log(dir_ / "program.log");
      std::cerr << "what the program said:\n" << log.rdbuf() << "\n";
    }
  }

  // This process's environment for the program, with SDL left to choose its audio driver as on a
  // desktop, and a configuration folder of its own.
  std::vector<std::string> ProgramEnvironment() const {
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text(*variable);
      if (text.rfind("SDL_AUDIODRIVER=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0) {
        env.push_back(text);
      }
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    return env;
  }

  // Waits until the idle null sink has just begun a block: s until it ends.
  double NextBlockOfTheNullSink() const {
    double latency = NullSinkLatency(server_->server());
    for (int polls = 0; polls < 500 && latency >= 0 && latency < 1.9; ++polls) {
      std::this_thread::sleep_for(10ms);
      latency = NullSinkLatency(server_->server());
    }
    EXPECT_GE(latency, 1.9) << "the null sink's block was not seen to begin";
    return latency;
  }

  std::unique_ptr<SoundServerRig> server_;
  fixtures::TempDir dir_;
  pid_t program_ = -1;
};

// Where the piece is, heard a few seconds in: each pitch step the recording holds puts the piece's
// start at the moment the step was heard less the step's place in the piece. The piece must have
// started (been heard from its first frame) within kHeardWithinSeconds of the program's start, and
// not have lost or repeated any of it since.
TEST_P(CommandLine, AFileNamedOnItIsHeardFromTheStartWithinAMoment) {
  // PulseAudio's null sink, while no stream plays on it, sleeps in blocks of 2 s and takes a new
  // stream's first buffer only when its block ends (a hardware sink rewinds at once); a listener
  // hears nothing before that, whoever plays. The program starts as a block begins, so it has the
  // most time to start before the sink is first ready for it.
  const double sinkReadyAfter = GetParam() == Server::kPulseAudio ? NextBlockOfTheNullSink() : 0.0;
  const std::int64_t startNs = NowNs();
  program_ = child::Spawn({MIRELUNE_PROGRAM, (dir_ / "steps.wav").string()}, ProgramEnvironment(),
                          dir_ / "program.log");
  ASSERT_GT(program_, 0);
  std::this_thread::sleep_for(kJoinAfter);  // nothing records the sink until now
  MonitorRecorder recorder(server_->server(), server_->monitor(), kRateHz,
                           server_->RecordChunkMs());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.WaitUntilLive(8s));
  const std::size_t liveChunks = recorder.Chunks().size();
  std::this_thread::sleep_for(1500ms);
  std::vector<MonitorRecorder::Chunk> chunks = recorder.Chunks();
  chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(liveChunks));

  // The piece's start as each change of step places it.
  std::vector<double> startedAfter;  // s after the program's start
  const std::vector<Heard> heard = Pitches(chunks);
  // A change that falls inside a window leaves that window with no one pitch: the step before may
  // then be one window further back. Either way the change is placed at most one window late.
  for (std::size_t i = 1; i < heard.size(); ++i) {
    const std::optional<int>& before =
        heard[i - 1].step || i < 2 ? heard[i - 1].step : heard[i - 2].step;
    if (before && heard[i].step && *heard[i].step == *before + 1) {
      const double changeHeardAt = static_cast<double>(heard[i].playedNs - startNs) / 1e9;
      startedAfter.push_back(changeHeardAt - *heard[i].step * kStepSeconds);
    }
  }
  // What the sink played, window by window (the step heard, '-' for none), and the recording's
  // chunks whose play times do not follow the one before by their length (the recorder fell behind).
  std::string heardSteps;
  for (const Heard& window : heard)
    heardSteps += (window.step ? std::to_string(*window.step) : std::string("-")) + " ";
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const std::int64_t lengthNs =
        static_cast<std::int64_t>(chunks[i].samples.size() / 2) * 1'000'000'000 / kRateHz;
    const std::int64_t gapNs = chunks[i].lastFramePlayedNs - chunks[i - 1].lastFramePlayedNs;
    if (std::abs(gapNs - lengthNs) > 10'000'000)
      heardSteps += "\n  chunk " + std::to_string(i) + " played " + std::to_string(gapNs / 1'000'000) +
                    " ms after the one before, lasting " + std::to_string(lengthNs / 1'000'000) +
                    " ms";
  }
  ASSERT_GE(startedAfter.size(), 3u) << "the sink did not play the piece a few seconds in; heard: "
                                     << heardSteps;
  // A window is 20 ms: a change is placed up to one window late.
  const double bound = std::max(kHeardWithinSeconds + kSanitizerSlowdownSeconds,
                                sinkReadyAfter + kOnceTheSinkIsReady) +
                       0.02;
  for (const double started : startedAfter) {
    EXPECT_LT(started, bound) << "the piece started late, or over again";
    EXPECT_GT(started, 0.0) << "heard before the program started; heard: " << heardSteps;
  }
  RecordProperty("heard_after_ms", static_cast<int>(startedAfter.front() * 1000));
}

INSTANTIATE_TEST_SUITE_P(Servers, CommandLine,
                         ::testing::Values(Server::kPulseAudio, Server::kPipeWire),
                         [](const auto& info) {
                           return info.param == Server::kPulseAudio ? "PulseAudio" : "PipeWire";
                         });

}  // namespace
