#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/audio_engine.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

// Loads, plays, stops, frees and changes volumes on the UI thread while another thread mixes
// without pause, the way a sound card's callback does, and every piece's worker decodes. Run under
// ThreadSanitizer, it shows that every access shared between the UI, the callback and the workers
// is ordered. The callback either waits for the decoders (as tests pull) or never does (as a sound
// card pulls).
class Stress : public ::testing::TestWithParam<bool> {};

TEST_P(Stress, UiCallsWhileTheCallbackMixes) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{440, 22050, 1}));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir / "tone.mp3", fixtures::SineSpec{}, true, false));
  ASSERT_TRUE(fixtures::WriteSineMod(dir / "tone.mod", 0.5));
  ASSERT_TRUE(fixtures::WriteMidi(dir / "tone.mid", 60, 0.3));

  PulledEngine rig({.init = false, .waitsForDecoders = GetParam()});
  AudioEngine& engine = rig.engine();
  ManualOutput* pull = &rig.output();
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));

  std::atomic<bool> running{true};
  std::atomic<long> blocks{0};
  std::thread callback([&] {
    std::array<float, 2 * 256> block{};
    while (running.load()) {
      pull->Render(block.data(), 256);
      blocks.fetch_add(1);
    }
  });

  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const ModuleHandle module = engine.LoadModule((dir / "tone.mod").string());
    const ModuleHandle midi =
        round % 4 == 0 ? engine.LoadModule((dir / "tone.mid").string()) : ModuleHandle::None;
    const StreamHandle wav = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
    const StreamHandle mp3 = engine.OpenStream((dir / "tone.mp3").string(), SE_2D, 0);
    ASSERT_NE(module, ModuleHandle::None);
    ASSERT_NE(wav, StreamHandle::None);
    engine.SetModuleLooping(module, round % 2 == 0);
    engine.PlayModule(module);
    engine.PlayModule(midi);
    engine.PlayStream(SE_FREE, wav);
    engine.PlayStream(SE_FREE, mp3);
    for (int i = 0; i < 5; ++i) {
      engine.SetChannelVolume(SE_ALL, (round * 37 + i * 50) % 256);
      engine.SetModuleVolume(module, (round * 11 + i * 60) % 256);
      engine.GetSpectrum();
      engine.GetStreamTime(wav);
      engine.IsModuleFinished(module);
      std::this_thread::yield();
    }
    engine.StopStream(wav);
    engine.PlayStream(SE_FREE, wav);
    engine.StopModule(module);
    engine.PlayModule(module);
    engine.FreeModule(module);
    engine.FreeModule(midi);
    if (round % 2 == 0) engine.CloseStream(wav);  // odd rounds leave it to Close
    engine.CloseStream(mp3);
  }
  engine.Close();  // releases what is still open while the callback keeps pulling
  running.store(false);
  callback.join();
  EXPECT_GT(blocks.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, Stress, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WaitingForDecoders" : "NeverWaiting");
});

}  // namespace
