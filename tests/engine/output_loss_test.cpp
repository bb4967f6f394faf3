// The engine over an output that goes away and comes back, as seen from its API: pieces hold their
// place, end when the output is given up, and play again once it is back. The keeper's timing (the
// retry interval, the give-up time, the stall limit, the idle time) is checked on an invented
// clock in output_keeper_test; here those times are set to zero or to never, so nothing waits for
// the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/audio_engine.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "testing/manual_output.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock = 1024;
// Every poll of a lost output tries to reopen it, and it is never given up unless a test says so.
constexpr std::chrono::milliseconds kRetryAtEachPoll{0};
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24);
// A bound on waiting for the keeper's idle thread, which acts at once: only a broken keeper
// reaches it.
constexpr std::chrono::milliseconds kIdleThreadBound = 10s;

// The engine on an output whose device the test can take away, as a sound server that stops does.
class OutputLoss : public ::testing::Test {
 protected:
  void SetUp() override { Start(true); }

  void Start(bool deviceThere) {
    pe_ =
        std::make_unique<PulledEngine>(PulledEngine::Options{.init = false, .blockFrames = kBlock});
    device_ = &pe_->output();
    device_->SetDeviceAvailable(deviceThere);
    engine_ = &pe_->engine();
    engine_->SetOutputRecovery(kRetryAtEachPoll, kNever);
    ASSERT_TRUE(engine_->Init(PulledEngine::kRateHz, PulledEngine::kChannels, 0));
    ASSERT_TRUE(engine_->SetUnitActive(engine_->GetAnalyzerUnit(), true));
    const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "tone.wav", spec));
    ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "tone.mod", 3.0));
  }

  StreamHandle PlayTone(const char* file = "tone.wav") {
    const StreamHandle stream = engine_->OpenStream((dir_ / file).string(), SE_2D, 0);
    EXPECT_GE(engine_->PlayStream(SE_FREE, stream), 0);
    return stream;
  }

  // Largest absolute sample of `blocks` callback passes.
  float Render(int blocks) { return pe_->Render(blocks * kBlock); }

  float ToneLevel() { return engine_->GetSpectrum()[PulledEngine::BinOf(1000)]; }

  fixtures::TempDir dir_;
  std::unique_ptr<PulledEngine> pe_;
  ManualOutput* device_ = nullptr;
  AudioEngine* engine_ = nullptr;
};

TEST_F(OutputLoss, APieceHoldsItsPlaceWhileTheOutputIsGoneAndCarriesOnWhenItIsBack) {
  const StreamHandle stream = PlayTone();
  Render(20);
  const int before = engine_->GetStreamTime(stream);
  EXPECT_NEAR(ToneLevel(), 0.5f, 0.05f);

  device_->LoseDevice(false);
  const SpectrumArray& spectrum = engine_->GetSpectrum();  // the view's poll
  EXPECT_EQ(device_->reopens(), 1) << "the loss is answered at once";
  EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float m) { return m == 0.0f; }))
      << "a lost output plays nothing, so the picture shows nothing";
  EXPECT_FALSE(device_->running()) << "the old device's callback is stopped";
  Render(20);
  EXPECT_EQ(engine_->GetStreamTime(stream), before) << "the piece holds its place";

  device_->SetDeviceAvailable(true);
  engine_->GetStreamTime(stream);  // the player's poll: here every poll retries
  EXPECT_TRUE(device_->running()) << "reopened by the poll, without Play";
  EXPECT_GT(Render(5), 0.4f);
  EXPECT_GT(engine_->GetStreamTime(stream), before);
  EXPECT_NEAR(ToneLevel(), 0.5f, 0.05f);
}

TEST_F(OutputLoss, AServerBackAtOnceIsReopenedByTheFirstPoll) {
  const StreamHandle stream = PlayTone();
  Render(10);
  device_->LoseDevice(true);
  Render(2);  // unheard passes, as SDL goes on calling the callback of a lost device
  engine_->GetStreamTime(stream);
  EXPECT_EQ(device_->reopens(), 1);
  EXPECT_GT(Render(2), 0.4f);
  EXPECT_LT(engine_->GetStreamTime(stream), 3000);
}

TEST_F(OutputLoss, PlayFailsWhileNoOutputOpensAndWorksOnceOneDoes) {
  const StreamHandle stream = engine_->OpenStream((dir_ / "tone.wav").string(), SE_2D, 0);
  const ModuleHandle module = engine_->LoadModule((dir_ / "tone.mod").string());
  ASSERT_NE(module, ModuleHandle::None);
  device_->LoseDevice(false);
  EXPECT_EQ(engine_->PlayStream(SE_FREE, stream), -1);
  EXPECT_FALSE(engine_->PlayModule(module));

  device_->SetDeviceAvailable(true);  // Play tries at once, whatever the retry interval
  EXPECT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  EXPECT_TRUE(engine_->PlayModule(module));
  EXPECT_GT(Render(5), 0.4f);
}

TEST_F(OutputLoss, PiecesEndAsAtTheirEndWhenTheOutputStaysAway) {
  const StreamHandle stream = PlayTone();
  const ModuleHandle module = engine_->LoadModule((dir_ / "tone.mod").string());
  ASSERT_TRUE(engine_->PlayModule(module));
  Render(10);
  device_->LoseDevice(false);
  EXPECT_LT(engine_->GetStreamTime(stream), engine_->GetStreamLengthMs(stream));
  EXPECT_FALSE(engine_->IsModuleFinished(module));

  engine_->SetOutputRecovery(kRetryAtEachPoll, 0ms);  // the give-up time has passed
  EXPECT_GE(engine_->GetStreamTime(stream), engine_->GetStreamLengthMs(stream));
  EXPECT_TRUE(engine_->IsModuleFinished(module));

  // Once an output is back, Play starts them again from the beginning.
  device_->SetDeviceAvailable(true);
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  EXPECT_LT(engine_->GetStreamTime(stream), 100);
  EXPECT_GT(Render(5), 0.4f);
}

// A program started before its sound server: the engine starts, says it has no output, and the
// first Play once a device is there plays.
TEST_F(OutputLoss, StartsWithoutADeviceAndTheFirstPlayOnceOneIsThereSounds) {
  pe_.reset();
  Start(false);
  EXPECT_TRUE(engine_->StartedWithoutOutput());
  EXPECT_NE(engine_->GetAnalyzerUnit(), AnalyzerUnit::None);
  const StreamHandle stream = engine_->OpenStream((dir_ / "tone.wav").string(), SE_2D, 0);
  const ModuleHandle module = engine_->LoadModule((dir_ / "tone.mod").string());
  ASSERT_NE(stream, StreamHandle::None) << "pieces load while there is no device";
  ASSERT_NE(module, ModuleHandle::None);
  EXPECT_EQ(engine_->PlayStream(SE_FREE, stream), -1);
  EXPECT_FALSE(engine_->PlayModule(module));
  EXPECT_EQ(Render(2), 0.0f);

  device_->SetDeviceAvailable(true);
  EXPECT_GE(engine_->PlayStream(SE_FREE, stream), 0) << "the first Play opens the device";
  EXPECT_GT(Render(5), 0.4f);
  EXPECT_NEAR(ToneLevel(), 0.5f, 0.05f);
  EXPECT_GT(engine_->GetStreamTime(stream), 0);
}

// A paused piece is heard no more than a stopped one: the device is let go the same way, and
// resuming takes it up again with the piece going on where it paused.
TEST_F(OutputLoss, TheDeviceIsLetGoWhileThePieceIsPausedAndResumeTakesItUp) {
  engine_->SetOutputIdleRelease(0ms);  // the keeper's own thread lets it go at once
  device_->SetCallbackPeriod(441);
  const StreamHandle stream = PlayTone();
  Render(2);
  const int suspends = device_->suspends();
  const int resumes = device_->resumes();
  ASSERT_TRUE(engine_->SetStreamPaused(stream, true));
  EXPECT_TRUE(WaitFor([&] { return device_->suspends() > suspends; }, kIdleThreadBound))
      << "let go once nothing was heard for a while";
  EXPECT_FALSE(device_->running());
  const std::int32_t pausedAt = engine_->GetStreamTime(stream);

  ASSERT_TRUE(engine_->SetStreamPaused(stream, false));
  EXPECT_EQ(device_->resumes(), resumes + 1);
  EXPECT_TRUE(device_->running());
  EXPECT_EQ(device_->reopens(), 0) << "a device let go on purpose is not a lost one";
  EXPECT_EQ(engine_->GetStreamTime(stream), pausedAt);
  EXPECT_GT(Render(5), 0.4f);
  EXPECT_GT(engine_->GetStreamTime(stream), pausedAt);
}

TEST_F(OutputLoss, AnEngineWhoseDeviceOpenedSaysSo) {
  EXPECT_FALSE(engine_->StartedWithoutOutput());
}

// While nothing plays the device is let go, so the sound server can suspend the stream; the next
// Play opens it again under the new piece's name, and a silent released device is not a dead one.
TEST_F(OutputLoss, TheDeviceIsLetGoWhileNothingPlaysAndPlayOpensItUnderThePiecesName) {
  engine_->SetOutputIdleRelease(0ms);  // the keeper's own thread lets it go at once
  device_->SetCallbackPeriod(441);
  const StreamHandle stream = PlayTone();
  Render(2);
  EXPECT_EQ(device_->nameOnDevice(), "tone");

  const int suspends = device_->suspends();
  const int resumes = device_->resumes();
  ASSERT_TRUE(engine_->StopStream(stream));
  EXPECT_TRUE(WaitFor([&] { return device_->suspends() > suspends; }, kIdleThreadBound))
      << "let go once nothing played for a while";
  EXPECT_EQ(device_->suspends(), suspends + 1);
  EXPECT_FALSE(device_->running());
  engine_->GetSpectrum();  // a poll while let go
  EXPECT_EQ(device_->reopens(), 0) << "a device let go on purpose is not a lost one";

  const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "Second Piece.wav", spec));
  const StreamHandle second = PlayTone("Second Piece.wav");
  EXPECT_EQ(device_->resumes(), resumes + 1);
  EXPECT_EQ(device_->reopens(), 0) << "a device let go on purpose is not a lost one";
  EXPECT_EQ(device_->nameOnDevice(), "Second Piece");
  EXPECT_GT(Render(5), 0.4f);
  EXPECT_GT(engine_->GetStreamTime(second), 0);
}

// A piece played, or resumed, while nothing is heard on the device opens it again, under the
// piece's name and without the silence it had buffered, which would be heard before the piece;
// while another piece is heard the device plays on, so that piece has no gap. The new device runs
// before the old one goes: the sound server never sees the program without a stream (which could
// put a null sink back to sleep for 2 s).
TEST_F(OutputLoss, APlayOpensTheDeviceAgainOnlyWhileNothingIsHeard) {
  const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "other.wav", spec));
  const StreamHandle first = PlayTone();
  const int restarted = device_->restarts();
  const StreamHandle second = PlayTone("other.wav");
  EXPECT_EQ(device_->restarts(), restarted) << "the first piece still plays: no gap for it";
  EXPECT_EQ(device_->nameOnDevice(), "tone");
  engine_->CloseStream(first);
  engine_->CloseStream(second);
  const int suspends = device_->suspends();
  const StreamHandle third = PlayTone("other.wav");
  EXPECT_EQ(device_->restarts(), restarted + 1);
  EXPECT_EQ(device_->suspends(), suspends) << "the old device went only once the new one ran";
  EXPECT_EQ(device_->nameOnDevice(), "other");
  EXPECT_GT(Render(5), 0.4f);

  ASSERT_TRUE(engine_->StopStream(third));
  ASSERT_GE(engine_->PlayStream(SE_FREE, third), 0);
  EXPECT_EQ(device_->restarts(), restarted + 2) << "the same piece again, after silence";
  EXPECT_GT(Render(5), 0.4f);

  ASSERT_TRUE(engine_->SetStreamPaused(third, true));
  EXPECT_EQ(device_->restarts(), restarted + 2) << "pausing keeps the device";
  ASSERT_TRUE(engine_->SetStreamPaused(third, false));
  EXPECT_EQ(device_->restarts(), restarted + 3) << "resuming from silence";
  EXPECT_GT(Render(5), 0.4f);
  ASSERT_TRUE(engine_->SetStreamPaused(third, false));
  EXPECT_EQ(device_->restarts(), restarted + 3) << "resuming what is heard changes nothing";
}

// One line on stderr for each change of the output, with the reason; nothing while all is well.
TEST_F(OutputLoss, SaysOnStderrWhatHappensToTheOutputAndNothingWhileAllIsWell) {
  testing::internal::CaptureStderr();
  const StreamHandle stream = PlayTone();
  Render(5);
  engine_->GetStreamTime(stream);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  device_->LoseDevice(false);
  engine_->GetStreamTime(stream);
  for (int i = 0; i < 5; ++i) engine_->GetStreamTime(stream);  // retries say nothing more
  device_->SetDeviceAvailable(true);
  engine_->GetStreamTime(stream);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "mirelune: sound output lost: the device reports that it is gone\n"
            "mirelune: cannot reopen the sound output yet: no device here\n"
            "mirelune: sound output reopened: the device plays again\n");
}

}  // namespace
