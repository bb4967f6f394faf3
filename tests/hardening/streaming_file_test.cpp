// A file that changes under a playing stream: cut short, emptied, deleted or overwritten while the
// decoder still reads from it. Playback must end cleanly (the poll sees the end within
// kMaxPlaySeconds of sound), a later Play must either fail or play to an end, and nothing may
// crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixture_shop.h"
#include "pulled_player.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFixtureSeconds = 2.0;
constexpr double kPlayedBeforeChange = 0.25;  // seconds heard before the file changes
constexpr double kMaxPlaySeconds = 30.0;

enum class Change { CutToHalf, Empty, Delete, Overwrite };

struct StreamingCase {
  const char* name;
  const char* ext;
  const FixtureShop::Bytes& (FixtureShop::*bytes)() const;
  Change change;
};

void PrintTo(const StreamingCase& c, std::ostream* out) {
  *out << c.name;
}

const FixtureShop& Shop() {
  static const FixtureShop shop(kFixtureSeconds);
  return shop;
}

void ApplyChange(const fs::path& file, const FixtureShop::Bytes& original, Change change) {
  switch (change) {
    case Change::CutToHalf:
      ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(original.size() / 2)), 0);
      break;
    case Change::Empty:
      ASSERT_EQ(::truncate(file.c_str(), 0), 0);
      break;
    case Change::Delete:
      ASSERT_TRUE(fs::remove(file));
      break;
    case Change::Overwrite:  // same size, other bytes, written in place
      ASSERT_TRUE(fixtures::WriteFileBytes(file, bytes::Random(original.size(), 7)));
      break;
  }
}

class ChangingFile : public ::testing::TestWithParam<StreamingCase> {
 protected:
  PulledPlayer rig_;
};

TEST_P(ChangingFile, PlaybackEndsCleanly) {
  ASSERT_TRUE(Shop().complete());
  const StreamingCase& c = GetParam();
  const auto& original = (Shop().*c.bytes)();
  const fs::path file = Shop().Write(std::string(c.name) + c.ext, original);
  ASSERT_TRUE(rig_->Load(file.string()));
  ASSERT_TRUE(rig_->Play());
  ASSERT_LT(rig_.PlayUntilStopped(kPlayedBeforeChange), 0.0) << "ended before the change";

  ApplyChange(file, original, c.change);
  EXPECT_GE(rig_.PlayUntilStopped(kMaxPlaySeconds), 0.0) << "never ended after the change";
  EXPECT_EQ(rig_->State(), psLoaded);

  // Playing it again reads the changed file (or the deleted one, still open) from its start.
  if (rig_->Play()) {
    EXPECT_GE(rig_.PlayUntilStopped(kMaxPlaySeconds), 0.0) << "replay never ended";
  }
  EXPECT_EQ(rig_->State(), psLoaded);
  rig_->Unload();
  EXPECT_EQ(rig_->State(), psEmpty);
  EXPECT_GT(rig_.PlayBriefly(Shop().goodWav(), 0.2), 0.1f) << "the engine no longer plays";
}

using Shop_ = FixtureShop;
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangingFile,
    ::testing::Values(StreamingCase{"WavCutToHalf", ".wav", &Shop_::wav, Change::CutToHalf},
                      StreamingCase{"WavEmptied", ".wav", &Shop_::wav, Change::Empty},
                      StreamingCase{"WavDeleted", ".wav", &Shop_::wav, Change::Delete},
                      StreamingCase{"WavOverwritten", ".wav", &Shop_::wav, Change::Overwrite},
                      StreamingCase{"Mp3CutToHalf", ".mp3", &Shop_::mp3, Change::CutToHalf},
                      StreamingCase{"Mp3Emptied", ".mp3", &Shop_::mp3, Change::Empty},
                      StreamingCase{"Mp3Deleted", ".mp3", &Shop_::mp3, Change::Delete},
                      StreamingCase{"Mp3Overwritten", ".mp3", &Shop_::mp3, Change::Overwrite},
                      // Modules and MIDI are read whole when loaded; the file no longer matters.
                      StreamingCase{"ModEmptied", ".mod", &Shop_::mod, Change::Empty},
                      StreamingCase{"MidDeleted", ".mid", &Shop_::mid, Change::Delete}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
