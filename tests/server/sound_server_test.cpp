// The engine on a real sound server: a private PulseAudio daemon with a null sink, whose monitor
// the tests record. SDL plays through its pulseaudio driver, as on a desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "monitor_recorder.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.5;
constexpr float kAudible = 0.4f;  // the tone's peak is 0.5

// When the sink played the last frame of the first chunk that carries the tone; -1 if none does.
std::int64_t FirstAudibleNs(const std::vector<MonitorRecorder::Chunk>& chunks) {
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    if (monitor::SidePeak(chunk.samples, 0, chunk.samples.size() / 2, 0) > kAudible) {
      return chunk.lastFramePlayedNs;
    }
  }
  return -1;
}

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Log();
    server_.PointClientsHere();
    const fixtures::SineSpec spec{kToneHz, 44100,     2, fixtures::SampleFormat::Float,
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

  PulseServer server_;
  fixtures::TempDir dir_;
};

TEST_F(SoundServer, AToneReachesTheSinkAtItsPitchAndLevel) {
  MonitorRecorder recorder(server_.server(), server_.monitor(), PulseServer::kRateHz);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.WaitUntilLive(8s));
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));
  const StreamHandle stream = PlayTone(engine);
  PollAsTheProgramDoes(engine, stream, 1500ms);

  const std::vector<float> samples = recorder.Samples();
  std::size_t onset = 0;
  while (2 * onset < samples.size() && std::abs(samples[2 * onset]) < 0.1f) ++onset;
  const std::size_t first = onset + 4410;  // 0.1 s into the tone
  const std::size_t count = 22050;         // 0.5 s
  ASSERT_GE(samples.size() / 2, first + count) << "the sink played too little of the tone";
  // Within 1 %: a sink at the wrong rate is off by 8 % or more (44.1 against 48 kHz).
  EXPECT_NEAR(monitor::ZeroCrossingHz(samples, first, count, PulseServer::kRateHz), kToneHz,
              kToneHz / 100);
  EXPECT_NEAR(monitor::SidePeak(samples, first, count, 0), kToneLevel, 0.01);
  EXPECT_NEAR(monitor::SidePeak(samples, first, count, 1), kToneLevel, 0.01);
  engine.Close();
}

class SoundServerRestart : public SoundServer, public ::testing::WithParamInterface<int> {};

// The server goes away while the tone plays (`pulseaudio --kill` sends SIGTERM; a crash is
// SIGKILL) and comes back: the sink carries the tone again soon, and nobody pressed Play.
TEST_P(SoundServerRestart, SoundComesBackWithoutPlay) {
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));
  const StreamHandle stream = PlayTone(engine);
  PollAsTheProgramDoes(engine, stream, 500ms);

  server_.Stop(GetParam());
  PollAsTheProgramDoes(engine, stream, 700ms);
  const int heldAt = engine.GetStreamTime(stream);
  PollAsTheProgramDoes(engine, stream, 200ms);
  EXPECT_EQ(engine.GetStreamTime(stream), heldAt) << "the piece went on while nothing was heard";

  ASSERT_TRUE(server_.Start()) << server_.Log();
  MonitorRecorder recorder(server_.server(), server_.monitor(), PulseServer::kRateHz);
  ASSERT_TRUE(recorder.ok());
  // The server is back once its sink plays again. A fresh null sink first sleeps out a block of
  // up to 2 s, which a hardware sink does not; the clock starts when it wakes.
  std::int64_t backNs = -1;
  std::int64_t heardNs = -1;
  for (auto end = Clock::now() + 8s; heardNs < 0 && Clock::now() < end;) {
    PollAsTheProgramDoes(engine, stream, 15ms);
    const std::vector<MonitorRecorder::Chunk> chunks = recorder.Chunks();
    if (backNs < 0 && !chunks.empty()) {
      backNs = chunks.front().lastFramePlayedNs -
               chunks.front().samples.size() / 2 * 1'000'000'000LL / PulseServer::kRateHz;
    }
    heardNs = FirstAudibleNs(chunks);
  }
  ASSERT_GE(backNs, 0) << "the restarted sink never played";
  ASSERT_GE(heardNs, 0) << "no sound within 8 s of the server's return";
  const double seconds = static_cast<double>(heardNs - backNs) / 1e9;
  RecordProperty("sound_back_after_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 2.0);
  PollAsTheProgramDoes(engine, stream, 500ms);
  EXPECT_GT(engine.GetStreamTime(stream), heldAt) << "the piece carries on";
  engine.Close();
}

INSTANTIATE_TEST_SUITE_P(Signals, SoundServerRestart, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           return std::string(info.param == SIGKILL ? "Crash" : "Kill");
                         });

// No server at all when the program starts: the engine says so at once and the window tells the
// user, as for any sound device that cannot be opened.
TEST(NoSoundServer, InitFailsAtOnceAndTheWindowSaysSo) {
  PulseServer absent;  // never started: its socket does not exist
  absent.PointClientsHere();
  {
    AudioEngine engine(MakeSdlOutput());
    EXPECT_FALSE(engine.Init(44100, 32, 0));
    engine.Close();
  }
  ModalWatcher watcher;
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  EXPECT_EQ(watcher.messages.join("|").toStdString(), "Error: Unable to allocate sound channels");
  EXPECT_EQ(form.Player, nullptr);
  form.close();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
