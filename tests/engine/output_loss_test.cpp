#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "engine/audio_engine.h"
#include "fake_output.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock = 1024;

// The engine on an output whose device the test can take away, as a sound server that stops does.
class OutputLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    auto output = std::make_unique<FakeOutput>();
    device_ = output.get();
    engine_ = std::make_unique<AudioEngine>(std::move(output));
    engine_->SetOutputRecovery(50ms, 400ms);
    ASSERT_TRUE(engine_->Init(44100, 32, 0));
    ASSERT_TRUE(engine_->SetUnitActive(engine_->GetAnalyzerUnit(), true));
    const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "tone.wav", spec));
    ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "tone.mod", 3.0));
  }

  StreamHandle PlayTone() {
    const StreamHandle stream = engine_->OpenStream((dir_ / "tone.wav").string(), SE_2D, 0);
    EXPECT_GE(engine_->PlayStream(SE_FREE, stream), 0);
    return stream;
  }

  // Largest absolute sample of `blocks` callback passes.
  float Render(int blocks) {
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i) {
      device_->Render(block_.data(), kBlock);
      for (float s : block_) peak = std::max(peak, std::abs(s));
    }
    return peak;
  }

  float ToneLevel() { return engine_->GetSpectrum()[PulledEngine::BinOf(1000)]; }

  fixtures::TempDir dir_;
  FakeOutput* device_ = nullptr;
  std::unique_ptr<AudioEngine> engine_;
  std::array<float, 2 * kBlock> block_{};
};

TEST_F(OutputLoss, APieceHoldsItsPlaceWhileTheOutputIsGoneAndCarriesOnWhenItIsBack) {
  const StreamHandle stream = PlayTone();
  Render(20);
  const int before = engine_->GetStreamTime(stream);
  EXPECT_NEAR(ToneLevel(), 0.5f, 0.05f);

  device_->LoseDevice(false);
  EXPECT_TRUE(std::all_of(engine_->GetSpectrum().begin(), engine_->GetSpectrum().end(),
                          [](float m) { return m == 0.0f; }))
      << "a lost output plays nothing, so the picture shows nothing";
  EXPECT_EQ(device_->reopens(), 1) << "the loss is answered at once";
  EXPECT_FALSE(device_->running()) << "the old device's callback is stopped";
  Render(20);
  EXPECT_EQ(engine_->GetStreamTime(stream), before) << "the piece holds its place";

  device_->SetDeviceAvailable(true);
  std::this_thread::sleep_for(60ms);  // one retry interval
  engine_->GetStreamTime(stream);     // the player's poll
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

  std::this_thread::sleep_for(450ms);  // past the give-up time
  EXPECT_GE(engine_->GetStreamTime(stream), engine_->GetStreamLengthMs(stream));
  EXPECT_TRUE(engine_->IsModuleFinished(module));

  // Once an output is back, Play starts them again from the beginning.
  device_->SetDeviceAvailable(true);
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  EXPECT_LT(engine_->GetStreamTime(stream), 100);
  EXPECT_GT(Render(5), 0.4f);
}

}  // namespace
