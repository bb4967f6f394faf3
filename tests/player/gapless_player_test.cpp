// Gapless through the transport and the player on the real engine, pulled by hand through an
// output that holds some frames before they are heard: the queue's pieces follow one another with
// no gap, and the entry, the position and the title move on when the join is heard, not when it
// is mixed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "player/music_player.h"
#include "player/transport.h"
#include "pulled_engine.h"

namespace {

constexpr std::size_t kBlockFrames = 441;  // 10 ms between two polls
constexpr std::int64_t kLatencyFrames = 2048;
constexpr double kMaxSeconds = 20.0;

std::vector<float> SndfileDecode(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  if (handle == nullptr || info.channels != 2) return {};
  std::vector<float> samples(2 * static_cast<std::size_t>(info.frames));
  samples.resize(2 * static_cast<std::size_t>(sf_readf_float(handle, samples.data(), info.frames)));
  sf_close(handle);
  return samples;
}

class GaplessTransport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.ready());
    // Longer than the time the player asks ahead for the next piece, so that it asks while playing.
    // It ends inside a poll's block.
    ASSERT_TRUE(fixtures::WriteSineWav(first_, {.freqHz = 997.0, .seconds = 3.503}));
    ASSERT_TRUE(fixtures::WriteSineWav(second_, {.freqHz = 440.0, .seconds = 1.0}));
    rig_.player().SetGapless(true);
  }

  // Steps until the player has stopped (or kMaxSeconds), keeping every sample mixed; `onStep` sees
  // the frames mixed so far after each poll.
  template <typename OnStep>
  std::vector<float> PlayThrough(OnStep onStep) {
    std::vector<float> played;
    const auto limit = static_cast<std::size_t>(kMaxSeconds * PulledEngine::kRateHz);
    while (rig_.player().State() == psPlaying && played.size() / 2 < limit) {
      rig_.Step();
      const auto block = rig_.LastBlock();
      played.insert(played.end(), block.begin(), block.end());
      onStep(static_cast<std::int64_t>(played.size() / 2));
    }
    return played;
  }

  fixtures::TempDir dir_;
  const std::filesystem::path first_ = dir_ / "first.wav";
  const std::filesystem::path second_ = dir_ / "second.wav";
  PulledEngine rig_{{.analyzer = false,
                     .player = true,
                     .latencyFrames = kLatencyFrames,
                     .blockFrames = kBlockFrames}};
  TTransport transport_{rig_.player()};
};

TEST_F(GaplessTransport, TheNextEntryFollowsTheLastFrameAndMovesOnWhenHeard) {
  std::vector<float> reference = SndfileDecode(first_);
  const auto firstFrames = static_cast<std::int64_t>(reference.size() / 2);
  const std::vector<float> second = SndfileDecode(second_);
  reference.insert(reference.end(), second.begin(), second.end());
  ASSERT_GT(firstFrames, 0);

  QSignalSpy ended(&rig_.player(), &TMusicPlayer::Ended);
  QSignalSpy seeked(&transport_, &TTransport::Seeked);
  ASSERT_TRUE(transport_.Open({first_.string(), second_.string()}));
  ASSERT_TRUE(transport_.Play());
  std::int64_t movedAt = -1;
  std::int32_t positionWhenMoved = -1;
  std::string titleWhenMoved;
  TQueueEntry entryWhenMoved;
  const std::vector<float> played = PlayThrough([&](std::int64_t mixed) {
    if (movedAt < 0 && transport_.Index() == 1) {
      movedAt = mixed;
      positionWhenMoved = rig_.player().PositionMs();
      titleWhenMoved = transport_.Title();
      entryWhenMoved = transport_.Queue()[1];
    }
  });

  // Heard: the first poll at which the output has played the first piece's last frame.
  ASSERT_GE(movedAt, 0) << "the second entry never played";
  EXPECT_GE(movedAt, firstFrames + kLatencyFrames) << "moved on before the join was heard";
  EXPECT_LT(movedAt, firstFrames + kLatencyFrames + static_cast<std::int64_t>(kBlockFrames))
      << "moved on late";
  EXPECT_LT(positionWhenMoved, 15);
  EXPECT_EQ(titleWhenMoved, "second.wav");
  // The entry shows what the joined piece is, as a load would have set it (no event of the Qt loop
  // runs here, so no description of the file can have come in instead).
  EXPECT_EQ(entryWhenMoved.title, "second.wav");
  EXPECT_EQ(entryWhenMoved.lengthMs, 1000);
  EXPECT_EQ(seeked.count(), 0) << "a move to the next piece is no seek";
  EXPECT_EQ(ended.count(), 1) << "only the last piece ends";
  EXPECT_EQ(rig_.player().FileName(), second_.string());

  // Sample for sample the two files, one after the other.
  ASSERT_GE(played.size(), reference.size());
  float largest = 0.0f;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    largest = std::max(largest, std::abs(played[i] - reference[i]));
  }
  EXPECT_EQ(largest, 0.0f) << "the files are not joined sample for sample";
}

// A command that changes what plays before the join takes the queued piece back: Stop leaves the
// first entry loaded and silent; repeating the piece plays it again instead of the next.
TEST_F(GaplessTransport, StopBeforeTheJoinTakesTheFollowerBack) {
  ASSERT_TRUE(transport_.Open({first_.string(), second_.string()}));
  ASSERT_TRUE(transport_.Play());
  PlayThrough([&](std::int64_t) {
    if (rig_.player().HasNext()) {
      ASSERT_TRUE(transport_.Stop());
    }
  });
  EXPECT_EQ(rig_.player().State(), psLoaded);
  EXPECT_FALSE(rig_.player().HasNext());
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(rig_.Render(2 * PulledEngine::kRateHz), 0.0f);
}

TEST_F(GaplessTransport, RepeatingThePieceTakesTheFollowerBack) {
  ASSERT_TRUE(transport_.Open({first_.string(), second_.string()}));
  ASSERT_TRUE(transport_.Play());
  bool repeated = false;
  std::int64_t until = -1;
  PlayThrough([&](std::int64_t mixed) {
    if (!repeated && rig_.player().HasNext()) {
      transport_.SetRepeat(rmPiece);
      repeated = true;
      until = mixed + 2 * PulledEngine::kRateHz;  // past the first piece's end
    }
    if (until >= 0 && mixed >= until) {
      ASSERT_TRUE(transport_.Stop());
    }
  });
  EXPECT_TRUE(repeated);
  EXPECT_FALSE(rig_.player().HasNext());
  EXPECT_EQ(transport_.Index(), 0) << "the next entry played although the piece repeats";
}

}  // namespace
