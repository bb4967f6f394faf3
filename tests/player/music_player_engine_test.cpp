// The player against the real engine, pulled by hand through a manual output so that every test
// is deterministic: generated pieces load as the right kind, sound, stop, end by themselves,
// restart, and fall silent the moment they are released.
#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "fixtures.h"
#include "output_peak.h"
#include "player/music_player.h"
#include "pulled_engine.h"

namespace {

constexpr std::size_t kBlockFrames = 441;  // 10 ms: what the player's poll sees between blocks
constexpr float kAudible = 0.05f;          // peak level that counts as sound

class PlayerOnEngineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.ready()); }

  // Peak of the next `seconds` of output.
  float RenderPeak(double seconds) { return ::RenderPeak(rig_.output(), seconds); }

  fixtures::TempDir dir_;
  PulledEngine rig_{{.analyzer = false, .player = true, .blockFrames = kBlockFrames}};
  TMusicPlayer* const player_ = &rig_.player();
};

struct Piece {
  const char* name;
  TMusicKind kind;
  // Writes the file; returns its length in seconds, or a negative value when it cannot be made.
  std::function<double(const std::filesystem::path&)> write;
  double endSlackSeconds;  // how long after its length the engine may report the end
};

void PrintTo(const Piece& piece, std::ostream* os) {
  *os << piece.name;
}

class PieceTest : public PlayerOnEngineTest, public testing::WithParamInterface<Piece> {};

TEST_P(PieceTest, LoadsPlaysStopsEndsByItselfAndPlaysAgain) {
  const Piece& piece = GetParam();
  const std::filesystem::path file = dir_ / piece.name;
  const double lengthSeconds = piece.write(file);
  ASSERT_GT(lengthSeconds, 0.0) << "fixture not written";

  ASSERT_TRUE(player_->Load(file.string()));
  EXPECT_EQ(player_->Kind(), piece.kind);
  EXPECT_EQ(RenderPeak(0.05), 0.0f);  // loaded pieces wait for Play
  ASSERT_TRUE(player_->Play());
  EXPECT_GT(RenderPeak(0.1), kAudible);
  ASSERT_TRUE(player_->Stop());
  EXPECT_EQ(player_->State(), psLoaded);
  RenderPeak(0.05);  // let a release tail die away
  EXPECT_LT(RenderPeak(0.05), 1e-4f);

  ASSERT_TRUE(player_->Play());
  const double played = rig_.PlayUntilStopped(lengthSeconds + piece.endSlackSeconds + 1.0);
  EXPECT_EQ(player_->State(), psLoaded);
  EXPECT_GE(played, lengthSeconds - 0.05);
  EXPECT_LE(played, lengthSeconds + piece.endSlackSeconds);
  EXPECT_LT(RenderPeak(0.2), kAudible);  // it does not loop

  ASSERT_TRUE(player_->Play());  // still loaded: plays again from the start
  EXPECT_GT(RenderPeak(0.1), kAudible);
  EXPECT_EQ(player_->State(), psPlaying);
}

double WriteWav(const std::filesystem::path& file) {
  fixtures::SineSpec spec;
  spec.seconds = 0.4;
  return fixtures::WriteSineWav(file, spec) ? spec.seconds : -1.0;
}

double WriteMonoWav22k(const std::filesystem::path& file) {
  fixtures::SineSpec spec;
  spec.seconds = 0.3;
  spec.rateHz = 22050;
  spec.channels = 1;
  return fixtures::WriteSineWav(file, spec) ? spec.seconds : -1.0;
}

double WriteMp3(const std::filesystem::path& file) {
  fixtures::SineSpec spec;
  spec.seconds = 0.5;
  return fixtures::WriteSineMp3(file, spec, false, false) ? spec.seconds : -1.0;
}

double WriteMod(const std::filesystem::path& file) {
  const auto tone = fixtures::WriteSineMod(file, 0.6);
  return tone ? tone->lengthSeconds : -1.0;
}

double WriteMid(const std::filesystem::path& file) {
  const auto tone = fixtures::WriteMidi(file, 69, 0.5);
  return tone ? tone->lengthSeconds : -1.0;
}

INSTANTIATE_TEST_SUITE_P(
    Generated, PieceTest,
    testing::Values(Piece{"tone.wav", mkStream, WriteWav, 0.1},
                    Piece{"Mono 22k \"take\" été.WAV", mkStream, WriteMonoWav22k, 0.1},
                    Piece{"tone.mp3", mkStream, WriteMp3, 0.2},
                    Piece{"TONE.MOD", mkModule, WriteMod, 0.2},
                    // A MIDI player reports its end a few seconds after its last note.
                    Piece{"tone.mid", mkModule, WriteMid, 4.0}));

TEST_F(PlayerOnEngineTest, ReleasingOrReplacingAPieceSilencesItAtOnce) {
  const auto wav = dir_ / "a.wav";
  const auto mod = dir_ / "b.xm.mod";
  fixtures::SineSpec spec;
  ASSERT_TRUE(fixtures::WriteSineWav(wav, spec));
  ASSERT_TRUE(fixtures::WriteSineMod(mod, 2.0));

  ASSERT_TRUE(player_->Load(wav.string()));
  ASSERT_TRUE(player_->Play());
  ASSERT_GT(RenderPeak(0.05), kAudible);
  ASSERT_TRUE(player_->Load(mod.string()));  // the new piece waits for Play
  EXPECT_EQ(RenderPeak(0.05), 0.0f);
  EXPECT_EQ(player_->Kind(), mkModule);

  ASSERT_TRUE(player_->Play());
  ASSERT_GT(RenderPeak(0.05), kAudible);
  player_->Unload();
  EXPECT_EQ(RenderPeak(0.05), 0.0f);
  EXPECT_EQ(player_->State(), psEmpty);
}

TEST_F(PlayerOnEngineTest, AFileTheEngineCannotOpenLeavesThePlayerEmpty) {
  for (const char* name : {"noise.xm", "noise.wav", "empty.mp3"}) {
    const auto file = dir_ / name;
    const std::vector<std::uint8_t> noise = std::string(name) == "empty.mp3"
                                                ? std::vector<std::uint8_t>{}
                                                : std::vector<std::uint8_t>(4096, 0x5A);
    ASSERT_TRUE(fixtures::WriteFileBytes(file, noise));
    EXPECT_FALSE(player_->Load(file.string())) << name;
    EXPECT_EQ(player_->State(), psEmpty) << name;
    EXPECT_FALSE(player_->Play()) << name;
  }
}

}  // namespace
