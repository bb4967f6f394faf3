#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string old_;
};

bool AllZero(const SpectrumArray& spectrum) {
  return std::all_of(spectrum.begin(), spectrum.end(), [](float m) { return m == 0.0f; });
}

// A sound server may come later: the engine starts, says it has no output, and Play fails until
// a device opens.
TEST(Lifecycle, WithoutAnAudioDeviceInitSaysSoPlayFailsAndCloseIsSafe) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{}));
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  EXPECT_TRUE(engine.StartedWithoutOutput());
  const StreamHandle stream = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  EXPECT_EQ(engine.PlayStream(SE_FREE, stream), -1);
  EXPECT_TRUE(AllZero(engine.GetSpectrum()));
  engine.Close();
  EXPECT_FALSE(engine.StartedWithoutOutput());
  engine.Close();
}

TEST(Lifecycle, CallsBeforeInitAnswerNone) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{}));
  PulledEngine rig({.init = false});
  AudioEngine& engine = rig.engine();
  EXPECT_EQ(engine.GetAnalyzerUnit(), AnalyzerUnit::None);
  EXPECT_TRUE(AllZero(engine.GetSpectrum()));
  EXPECT_EQ(engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0), StreamHandle::None);
  EXPECT_FALSE(engine.SetChannelVolume(SE_ALL, 255));
  engine.Close();
}

TEST(Lifecycle, InitTwiceFailsAndCloseReleasesEverythingStillLoaded) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{}));
  ASSERT_TRUE(fixtures::WriteSineMod(dir / "tone.mod", 1.0));
  PulledEngine rig({.init = false});
  AudioEngine& engine = rig.engine();
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  EXPECT_FALSE(engine.Init(44100, 32, 0));
  const StreamHandle stream = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  const ModuleHandle module = engine.LoadModule((dir / "tone.mod").string());
  ASSERT_GE(engine.PlayStream(SE_FREE, stream), 0);
  ASSERT_TRUE(engine.PlayModule(module));
  engine.Close();
  std::array<float, 2 * 64> block{};
  block.fill(1.0f);
  rig.output().Render(block.data(), 64);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; }));
  EXPECT_FALSE(engine.PlayModule(module));
  engine.Close();
  EXPECT_TRUE(engine.Init(44100, 32, 0));  // a closed engine starts again
}

// The real output path: SDL's dummy driver pulls in real time, like a sound card.
// The dummy driver, like the disk driver, opens one device at a time: the piece's stream takes the
// place of the one opened at Init without a word on stderr, as on a sound server.
TEST(Lifecycle, DummyDevicePlaysAStreamInRealTime) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  fixtures::TempDir dir;
  fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", spec));
  ::testing::internal::CaptureStderr();
  AudioEngine engine(MakeSdlOutput());
  ASSERT_TRUE(engine.Init(44100, 32, 0));
  ASSERT_TRUE(engine.SetUnitActive(engine.GetAnalyzerUnit(), true));
  const StreamHandle stream = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  ASSERT_GE(engine.PlayStream(SE_FREE, stream), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine.GetStreamTime(stream) < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(engine.GetStreamTime(stream), 300);
  EXPECT_NEAR(engine.GetSpectrum()[PulledEngine::BinOf(1000)], 0.5f, 0.05f);
  engine.CloseStream(stream);
  engine.Close();
  engine.Close();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing lost, nothing reopened";
}

class SoundFontSearch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixtures::WriteMidi(dir_ / "tune.mid", 69, 1.0)); }
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_F(SoundFontSearch, WithoutASoundFontMidiDoesNotLoad) {
  ASSERT_TRUE(fixtures::WriteFileBytes(dir_ / "broken.sf2", std::vector<std::uint8_t>(512, 7)));
  pe_->SetSoundFontCandidates({dir_ / "missing.sf2", dir_ / "broken.sf2", dir_.path()});
  EXPECT_EQ(pe_->LoadModule((dir_ / "tune.mid").string()), ModuleHandle::None);
}

TEST_F(SoundFontSearch, FirstCandidateThatLoadsIsUsed) {
  std::vector<std::filesystem::path> candidates{dir_ / "missing.sf2"};
  for (const auto& usual : AudioEngine::DefaultSoundFontCandidates()) candidates.push_back(usual);
  pe_->SetSoundFontCandidates(candidates);
  const ModuleHandle tune = pe_->LoadModule((dir_ / "tune.mid").string());
  ASSERT_NE(tune, ModuleHandle::None);
  // A second MIDI file reuses the font the first one loaded.
  const ModuleHandle again = pe_->LoadModule((dir_ / "tune.mid").string());
  ASSERT_NE(again, ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(again));
  EXPECT_GT(pe_.RenderMs(300), 0.01f);
}

// Samples are read from the font when a piece plays, long after the search: a link that names
// another file by then (Debian's default-GM.sf2 alternative switched) does not change the font
// the engine found.
TEST_F(SoundFontSearch, FontBehindALinkIsReadFromTheFileItNamedWhenFound) {
  std::filesystem::path real;
  for (const auto& usual : AudioEngine::DefaultSoundFontCandidates()) {
    if (std::filesystem::is_regular_file(usual)) {
      real = usual;
      break;
    }
  }
  ASSERT_FALSE(real.empty()) << "no SoundFont installed";
  const auto link = dir_ / "default-GM.sf2";
  std::filesystem::create_symlink(real, link);
  pe_->SetSoundFontCandidates({link});
  const ModuleHandle tune = pe_->LoadModule((dir_ / "tune.mid").string());
  ASSERT_NE(tune, ModuleHandle::None);
  ASSERT_TRUE(fixtures::WriteFileBytes(dir_ / "other.sf2", std::vector<std::uint8_t>(512, 7)));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(dir_ / "other.sf2", link);
  ASSERT_TRUE(pe_->PlayModule(tune));
  EXPECT_GT(pe_.RenderMs(300), 0.01f);
}

// New candidates take effect at the next MIDI load; a MIDI already loaded keeps its font and
// plays on.
TEST_F(SoundFontSearch, NewCandidatesTakeEffectAtTheNextMidiLoad) {
  const ModuleHandle first = pe_->LoadModule((dir_ / "tune.mid").string());
  ASSERT_NE(first, ModuleHandle::None);
  pe_->SetSoundFontCandidates({dir_ / "missing.sf2"});
  EXPECT_EQ(pe_->LoadModule((dir_ / "tune.mid").string()), ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(first));
  EXPECT_GT(pe_.RenderMs(300), 0.01f);
  pe_->SetSoundFontCandidates(AudioEngine::DefaultSoundFontCandidates());
  const ModuleHandle again = pe_->LoadModule((dir_ / "tune.mid").string());
  ASSERT_NE(again, ModuleHandle::None);
  pe_->FreeModule(first);
  ASSERT_TRUE(pe_->PlayModule(again));
  EXPECT_GT(pe_.RenderMs(300), 0.01f);
}

}  // namespace
