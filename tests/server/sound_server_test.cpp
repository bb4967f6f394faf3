// The engine on a real sound server: a private PulseAudio daemon, or a private PipeWire session
// with its PulseAudio service, each with a null sink whose monitor the tests record. SDL plays
// through its pulseaudio driver, and on PipeWire also through its pipewire driver, as on desktops.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/core/time_units.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "gl_driver_pin.h"
#include "modal_watcher.h"
#include "monitor_recorder.h"
#include "pipewire_server.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 44100;  // what the engine plays and the recorder asks for
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.5;
constexpr float kAudible = 0.4f;  // the tone's peak is 0.5

enum class Server { kPulseAudio, kPipeWire };

// One server with one of SDL's drivers.
struct ServerAndDriver {
  Server server;
  const char* driver;  // SDL_AUDIODRIVER
};

std::string ServerAndDriverName(const ServerAndDriver& setup) {
  return std::string(setup.server == Server::kPulseAudio ? "PulseAudio_" : "PipeWire_") +
         setup.driver;
}

const ServerAndDriver kSetups[] = {
    {Server::kPulseAudio, "pulseaudio"},
    {Server::kPipeWire, "pulseaudio"},
    {Server::kPipeWire, "pipewire"},
};

std::unique_ptr<SoundServerRig> MakeServer(Server server) {
  if (server == Server::kPulseAudio) return std::make_unique<PulseServer>();
  return std::make_unique<PipeWireServer>();
}

// When the sink played the last frame of the first chunk that carries the tone; -1 if none does.
std::int64_t FirstAudibleNs(const std::vector<MonitorRecorder::Chunk>& chunks) {
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    if (monitor::SidePeak(chunk.samples, 0, chunk.samples.size() / 2, 0) > kAudible) {
      return chunk.lastFramePlayedNs;
    }
  }
  return -1;
}

// The properties of the first stream playing on `server`, as `pactl list sink-inputs` shows them,
// and how many streams play there.
std::map<std::string, std::string> SinkInputProperties(const std::string& server,
                                                       int* streams = nullptr) {
  std::map<std::string, std::string> properties;
  FILE* pipe = ::popen(("pactl -s " + server + " list sink-inputs 2>&1").c_str(), "r");
  if (pipe == nullptr) return properties;
  char line[1024];
  int inputs = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (text.rfind("Sink Input #", 0) == 0) ++inputs;
    const std::size_t equals = text.find(" = \"");
    if (inputs != 1 || equals == std::string::npos) continue;
    const std::size_t keyStart = text.find_first_not_of(" \t");
    const std::size_t valueEnd = text.rfind('"');
    properties[text.substr(keyStart, equals - keyStart)] =
        text.substr(equals + 4, valueEnd - equals - 4);
  }
  ::pclose(pipe);
  if (streams != nullptr) *streams = inputs;
  return properties;
}

class SoundServerBase : public ::testing::Test {
 protected:
  void StartServer(const ServerAndDriver& setup) {
    server_ = MakeServer(setup.server);
    ASSERT_TRUE(server_->Start()) << server_->Log();
    server_->PointClientsHere(setup.driver);
  }

  void WriteTone() {
    const fixtures::SineSpec spec{kToneHz, kRateHz,   2, fixtures::SampleFormat::Float,
                                  20.0,    kToneLevel};
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "tone.wav", spec));
  }

  // Plays the tone on the real engine; the caller polls as the program does.
  StreamHandle PlayTone(AudioEngine& engine) {
    const StreamHandle stream = engine.OpenStream((dir_ / "tone.wav").string(), SE_2D, 0);
    EXPECT_GE(engine.PlayStream(SE_FREE, stream), 0);
    return stream;
  }

  // What the program does while a piece plays: the player's end-of-piece poll every 15 ms and
  // the view's spectrum.
  static void PollAsTheProgramDoes(AudioEngine& engine, StreamHandle stream,
                                   std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      engine.GetStreamTime(stream);
      engine.GetSpectrum();
      std::this_thread::sleep_for(15ms);
    }
  }

  // Polls until the sink carries the tone: ns from when `recorder`'s first chunk was played to
  // the first audible one, or -1 when none came within `timeout`.
  static std::int64_t PollUntilHeard(AudioEngine& engine, StreamHandle stream,
                                     const MonitorRecorder& recorder,
                                     std::chrono::milliseconds timeout) {
    for (auto end = Clock::now() + timeout; Clock::now() < end;) {
      PollAsTheProgramDoes(engine, stream, 15ms);
      const std::vector<MonitorRecorder::Chunk> chunks = recorder.Chunks();
      const std::int64_t heard = FirstAudibleNs(chunks);
      if (heard < 0) continue;
      const std::int64_t firstFrames = static_cast<std::int64_t>(chunks.front().samples.size() / 2);
      return heard - (chunks.front().lastFramePlayedNs - firstFrames * 1'000'000'000 / kRateHz);
    }
    return -1;
  }

  std::unique_ptr<SoundServerRig> server_;
  fixtures::TempDir dir_;
};

class SoundServer : public SoundServerBase, public ::testing::WithParamInterface<ServerAndDriver> {
 protected:
  void SetUp() override {
    StartServer(GetParam());
    WriteTone();
  }
};

TEST_P(SoundServer, AToneReachesTheSinkAtItsPitchAndLevel) {
  MonitorRecorder recorder(server_->server(), server_->monitor(), kRateHz,
                           server_->RecordChunkMs());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.WaitUntilLive(8s));
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(kRateHz, 32, 0));
  ASSERT_FALSE(engine.StartedWithoutOutput());
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));
  const StreamHandle stream = PlayTone(engine);
  PollAsTheProgramDoes(engine, stream, 1500ms);

  const std::vector<float> samples = recorder.Samples();
  std::size_t onset = 0;
  while (2 * onset < samples.size() && std::abs(samples[2 * onset]) < 0.1f) ++onset;
  const std::size_t first = onset + 4410;  // 0.1 s into the tone
  constexpr std::size_t kWindow = 4410;    // 0.1 s
  constexpr int kWindows = 5;
  ASSERT_GE(samples.size() / 2, first + kWindows * kWindow)
      << "the sink played too little of the tone";
  // Pitch and level in each of five windows, and the middle one of each: a sink at the wrong rate
  // or level is wrong in every window, while one hiccup of a loaded server spoils one (seen once
  // with PipeWire: 1027 Hz and a peak of 0.513 measured over the whole half second).
  std::vector<double> hz, left, right;
  for (int window = 0; window < kWindows; ++window) {
    const std::size_t from = first + window * kWindow;
    hz.push_back(monitor::ZeroCrossingHz(samples, from, kWindow, kRateHz));
    left.push_back(monitor::SidePeak(samples, from, kWindow, 0));
    right.push_back(monitor::SidePeak(samples, from, kWindow, 1));
  }
  const auto middle = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  // Within 1 %: a sink at the wrong rate is off by 8 % or more (44.1 against 48 kHz).
  EXPECT_NEAR(middle(hz), kToneHz, kToneHz / 100);
  EXPECT_NEAR(middle(left), kToneLevel, 0.01);
  EXPECT_NEAR(middle(right), kToneLevel, 0.01);
  engine.Close();
}

// The server's mixer lists the stream as Mirelune's, with its icon, the role music and the
// piece's name, whichever driver SDL uses.
TEST_P(SoundServer, TheMixerShowsWhoPlaysWhat) {
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(kRateHz, 32, 0));
  const StreamHandle stream = PlayTone(engine);
  // The device opened at Init gives way to one named after the piece; it goes once the server has
  // taken its last buffer (a null sink may first sleep out a block of up to 2 s).
  std::map<std::string, std::string> properties;
  int streams = 0;
  for (auto end = Clock::now() + 5s; Clock::now() < end;) {
    PollAsTheProgramDoes(engine, stream, 100ms);
    properties = SinkInputProperties(server_->server(), &streams);
    if (streams == 1) break;
  }
  EXPECT_EQ(streams, 1) << "one stream for the one piece playing";
  const auto property = [&](const char* key) {
    const auto it = properties.find(key);
    return it == properties.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(property("application.name"), "Mirelune");
  EXPECT_EQ(property("application.icon_name"), "io.github.mirelune.Mirelune");
  EXPECT_EQ(property("media.role"), "music");
  EXPECT_EQ(property("media.name"), "tone");
  engine.Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServer, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return ServerAndDriverName(info.param); });

// How the server goes away while a piece plays.
enum class Outage {
  kKill,         // the whole server, SIGTERM (`pulseaudio --kill`, a service manager's stop)
  kCrash,        // the whole server, SIGKILL
  kPulseService  // pipewire-pulse alone, SIGTERM
};

struct Restart {
  ServerAndDriver setup;
  Outage outage;
  // The outage cuts what the driver plays through: the piece must hold its place meanwhile.
  bool silencesTheDriver;
};

const Restart kRestarts[] = {
    {{Server::kPulseAudio, "pulseaudio"}, Outage::kKill, true},
    {{Server::kPulseAudio, "pulseaudio"}, Outage::kCrash, true},
    {{Server::kPipeWire, "pulseaudio"}, Outage::kKill, true},
    {{Server::kPipeWire, "pipewire"}, Outage::kKill, true},
    {{Server::kPipeWire, "pulseaudio"}, Outage::kPulseService, true},
    {{Server::kPipeWire, "pipewire"}, Outage::kPulseService, false},
};

class SoundServerRestart : public SoundServerBase, public ::testing::WithParamInterface<Restart> {
 protected:
  void SetUp() override {
    StartServer(GetParam().setup);
    WriteTone();
  }

  bool GoAway() {
    switch (GetParam().outage) {
      case Outage::kKill:
        server_->Stop(SIGTERM);
        return true;
      case Outage::kCrash:
        server_->Stop(SIGKILL);
        return true;
      case Outage::kPulseService:
        return server_->StopPulseService();
    }
    return false;
  }

  bool ComeBack() {
    return GetParam().outage == Outage::kPulseService ? server_->StartPulseService()
                                                      : server_->Start();
  }
};

// The server goes away while the tone plays and comes back: the sink carries the tone again soon,
// and nobody pressed Play.
TEST_P(SoundServerRestart, SoundComesBackWithoutPlay) {
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(kRateHz, 32, 0));
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));
  const StreamHandle stream = PlayTone(engine);
  PollAsTheProgramDoes(engine, stream, 500ms);

  ASSERT_TRUE(GoAway());
  // Long enough for a device that fell silent without a word to be noticed (8 periods).
  PollAsTheProgramDoes(engine, stream, 700ms);
  const int heldAt = engine.GetStreamTime(stream);
  PollAsTheProgramDoes(engine, stream, 200ms);
  if (GetParam().silencesTheDriver) {
    EXPECT_EQ(engine.GetStreamTime(stream), heldAt) << "the piece went on while nothing was heard";
  }

  ASSERT_TRUE(ComeBack()) << server_->Log();
  MonitorRecorder recorder(server_->server(), server_->monitor(), kRateHz,
                           server_->RecordChunkMs());
  ASSERT_TRUE(recorder.ok());
  // The server is back once its sink plays again. A fresh PulseAudio null sink first sleeps out a
  // block of up to 2 s, which a hardware sink does not; the clock starts when it wakes.
  const std::int64_t backToHeardNs = PollUntilHeard(engine, stream, recorder, 8s);
  ASSERT_GE(backToHeardNs, 0) << "no sound within 8 s of the server's return";
  const double seconds = static_cast<double>(backToHeardNs) / 1e9;
  RecordProperty("sound_back_after_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 2.0);
  PollAsTheProgramDoes(engine, stream, 500ms);
  EXPECT_GT(engine.GetStreamTime(stream), heldAt) << "the piece carries on";
  engine.Close();
}

std::string RestartName(const ::testing::TestParamInfo<Restart>& info) {
  const char* const outages[] = {"Kill", "Crash", "PulseServiceAlone"};
  return ServerAndDriverName(info.param.setup) + "_" + outages[static_cast<int>(info.param.outage)];
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerRestart, ::testing::ValuesIn(kRestarts), RestartName);

// No server at all when the program starts: the window says so as for any sound device that
// cannot be opened, but works; once the server is there, the first Play sounds.
class NoSoundServerYet : public SoundServerBase,
                         public ::testing::WithParamInterface<ServerAndDriver> {};

TEST_P(NoSoundServerYet, TheWindowSaysSoAndTheFirstPlayOnceItIsThereSounds) {
  WriteTone();
  auto server = MakeServer(GetParam().server);
  server->PointClientsHere(GetParam().driver);  // not started: its sockets do not exist
  ModalWatcher watcher;
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  EXPECT_EQ(watcher.messages.join("|").toStdString(), "Error: Unable to allocate sound channels");
  ASSERT_NE(form.Player, nullptr) << "the window works without a server";
  EXPECT_TRUE(engine.StartedWithoutOutput());
  ASSERT_TRUE(form.Player->Load((dir_ / "tone.wav").string()));

  ASSERT_TRUE(server->Start()) << server->Log();
  MonitorRecorder recorder(server->server(), server->monitor(), kRateHz, server->RecordChunkMs());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.WaitUntilLive(8s));
  const std::int64_t playedNs = NowNs();
  EXPECT_TRUE(form.Player->Play());
  std::int64_t heardNs = -1;
  for (auto end = Clock::now() + 3s; heardNs < 0 && Clock::now() < end;) {
    QTest::qWait(15);  // the player's poll and the window's timer run
    heardNs = FirstAudibleNs(recorder.Chunks());
  }
  // When a chunk was played is the recorder's estimate (its arrival less the latency the server
  // reports), which on a server just started can come out a few milliseconds early (seen: 9 ms).
  constexpr std::int64_t kEstimateSlackNs = 50'000'000;
  EXPECT_GE(heardNs, 0) << "the first Play once the server is there is heard";
  EXPECT_GT(heardNs, playedNs - kEstimateSlackNs) << "heard before Play";
  form.close();
}

INSTANTIATE_TEST_SUITE_P(Servers, NoSoundServerYet, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return ServerAndDriverName(info.param); });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
