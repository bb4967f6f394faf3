// The engine's openers given what is not music, called directly with both LoadModule and
// OpenStream. Broken and hostile files through the player (truncations, huge claims, empty files,
// renames, FIFOs, devices, links, an unreadable file) are in tests/hardening/hostile_files_test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr double kMaxPlaySeconds = 120.0;

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

class BadInput : public ::testing::Test {
 protected:
  // Opens `file` both ways; whatever opens must play to its end and release cleanly, and the file
  // must be left as it was.
  void OpenPlayAndRelease(const std::filesystem::path& file) {
    const auto before = fixtures::ReadFileBytes(file);
    const ModuleHandle module = pe_->LoadModule(file.string());
    if (module != ModuleHandle::None) {
      ASSERT_TRUE(pe_->PlayModule(module));
      EXPECT_GE(pe_.RenderUntil([&] { return pe_->IsModuleFinished(module); }, kMaxPlaySeconds), 0)
          << file << " as a module never ends";
      pe_->FreeModule(module);
    }
    const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
    if (stream != StreamHandle::None) {
      ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
      const int length = pe_->GetStreamLengthMs(stream);
      EXPECT_GE(
          pe_.RenderUntil([&] { return pe_->GetStreamTime(stream) >= length; }, kMaxPlaySeconds), 0)
          << file << " as a stream never ends";
      pe_->CloseStream(stream);
    }
    EXPECT_EQ(fixtures::ReadFileBytes(file), before) << file << " was changed";
  }

  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_F(BadInput, MissingFilesAndNoNameOpenAsNothing) {
  const auto missing = dir_ / "missing.mod";
  EXPECT_EQ(pe_->LoadModule(missing.string()), ModuleHandle::None);
  EXPECT_EQ(pe_->OpenStream(missing.string(), SE_2D, 0), StreamHandle::None);
  EXPECT_EQ(pe_->LoadModule(""), ModuleHandle::None);
  EXPECT_EQ(pe_->OpenStream("", SE_2D, 0), StreamHandle::None);
}

// Random bytes of three sizes, each opened both ways (the openers read no name): whatever opens
// plays to an end and lets the file be.
TEST_F(BadInput, RandomBytesOpenAsNothingOrPlayToAnEnd) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const auto file = dir_ / ("noise" + std::to_string(seed) + ".bin");
    ASSERT_TRUE(fixtures::WriteFileBytes(file, RandomBytes(4096 * seed, seed)));
    OpenPlayAndRelease(file);
  }
}

class AwkwardName : public BadInput, public ::testing::WithParamInterface<const char*> {};

TEST_P(AwkwardName, OpensAndPlays) {
  const std::string stem = GetParam();
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / (stem + ".wav"), fixtures::SineSpec{}));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir_ / (stem + ".mp3"), fixtures::SineSpec{}, false, false));
  ASSERT_TRUE(fixtures::WriteSineMod(dir_ / (stem + ".mod"), 1.0));
  ASSERT_TRUE(fixtures::WriteMidi(dir_ / (stem + ".mid"), 69, 1.0));
  for (const char* ext : {".wav", ".mp3"}) {
    const StreamHandle stream = pe_->OpenStream((dir_ / (stem + ext)).string(), SE_2D, 0);
    ASSERT_NE(stream, StreamHandle::None) << stem << ext;
    ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
    EXPECT_GT(pe_.RenderMs(200), 0.1f);
    pe_->CloseStream(stream);
  }
  for (const char* ext : {".mod", ".mid"}) {
    const ModuleHandle module = pe_->LoadModule((dir_ / (stem + ext)).string());
    ASSERT_NE(module, ModuleHandle::None) << stem << ext;
    ASSERT_TRUE(pe_->PlayModule(module));
    EXPECT_GT(pe_.RenderMs(300), 0.01f);
    pe_->FreeModule(module);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, AwkwardName,
                         ::testing::Values("with spaces  in it", "quotes ' and \" and `",
                                           "Ünïcødé ♪ 音楽", "semi;colon $HOME *"));

}  // namespace
