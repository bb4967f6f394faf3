// MIDI files under the names the player hands to OpenStream (.midi, .kar): they play as streams,
// and the player's end poll (time >= length) stops them only once their release has died away,
// neither cutting it off nor waiting for ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_player.h"

namespace {

namespace midi = fixtures::midi;

constexpr std::uint32_t kQuarter = 480;  // ticks; a quarter note is 0.5 s at the default tempo
constexpr double kLastEventSeconds = 1.0;
constexpr double kMaxPlaySeconds = 20.0;
constexpr float kQuiet = 0.001f;  // -60 dBFS
constexpr int kTubularBells = 14;

class MidiStream : public ::testing::TestWithParam<const char*> {
 protected:
  // Plays until the player's poll has stopped the piece; the peak of every block heard.
  std::vector<float> PlayToTheEnd() {
    std::vector<float> peaks;
    while (rig_->State() == psPlaying &&
           peaks.size() * PulledPlayer::kBlockFrames < kMaxPlaySeconds * PulledPlayer::kRateHz) {
      peaks.push_back(rig_.Step());
    }
    return peaks;
  }

  static double Seconds(std::size_t blocks) {
    return static_cast<double>(blocks * PulledPlayer::kBlockFrames) / PulledPlayer::kRateHz;
  }

  fixtures::TempDir dir_;
  PulledPlayer rig_;
};

TEST_P(MidiStream, PlaysToTheEndOfItsReleaseAndStops) {
  // One struck bell with full reverb, released after a second: it rings for seconds after that.
  const auto file = dir_ / (std::string("bells") + GetParam());
  ASSERT_TRUE(
      fixtures::WriteMidiFile(file, kQuarter,
                              {{midi::Program(0, 0, kTubularBells), midi::Control(0, 0, 91, 127),
                                midi::NoteOn(0, 0, 60, 127), midi::NoteOff(2 * kQuarter, 0, 60)}}));
  ASSERT_TRUE(rig_->Load(file.string()));
  EXPECT_EQ(rig_->Kind(), mkStream);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(rig_->Play());
    const std::vector<float> peaks = PlayToTheEnd();
    ASSERT_EQ(rig_->State(), psLoaded) << "still playing after " << kMaxPlaySeconds << " s";
    const double played = Seconds(peaks.size());
    EXPECT_GT(played, kLastEventSeconds + 1.0) << "its release was cut off";
    EXPECT_LT(played, kLastEventSeconds + 6.0);
    // Heard ringing a second after its last event, and quiet for the last blocks before the stop.
    const auto lastEventBlock =
        static_cast<std::size_t>(kLastEventSeconds * PulledPlayer::kRateHz) /
        PulledPlayer::kBlockFrames;
    const std::size_t oneSecond = PulledPlayer::kRateHz / PulledPlayer::kBlockFrames;
    EXPECT_GT(peaks[lastEventBlock + oneSecond], kQuiet);
    for (std::size_t i = peaks.size() - 5; i < peaks.size(); ++i) EXPECT_LT(peaks[i], kQuiet);
  }
}

INSTANTIATE_TEST_SUITE_P(StreamNames, MidiStream, ::testing::Values(".midi", ".kar", ".KAR"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
