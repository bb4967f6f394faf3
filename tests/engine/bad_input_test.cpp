#include <gtest/gtest.h>
#include <unistd.h>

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

  bool Opens(const std::filesystem::path& file) {
    const ModuleHandle module = pe_->LoadModule(file.string());
    const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
    pe_->FreeModule(module);
    pe_->CloseStream(stream);
    return module != ModuleHandle::None || stream != StreamHandle::None;
  }

  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_F(BadInput, MissingFolderAndEmptyFilesOpenAsNothing) {
  const auto empty = dir_ / "empty.wav";
  ASSERT_TRUE(fixtures::WriteFileBytes(empty, {}));
  std::filesystem::create_directory(dir_ / "folder.mod");
  for (const auto& file :
       {dir_ / "missing.mod", dir_ / "missing.mp3", dir_ / "folder.mod", empty}) {
    EXPECT_EQ(pe_->LoadModule(file.string()), ModuleHandle::None) << file;
    EXPECT_EQ(pe_->OpenStream(file.string(), SE_2D, 0), StreamHandle::None) << file;
  }
  EXPECT_EQ(pe_->LoadModule(""), ModuleHandle::None);
  EXPECT_EQ(pe_->OpenStream("", SE_2D, 0), StreamHandle::None);
}

class RandomBytesUnder : public BadInput, public ::testing::WithParamInterface<const char*> {};

TEST_P(RandomBytesUnder, OpenAsNothingOrPlayToAnEnd) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const auto file = dir_ / ("noise" + std::to_string(seed) + GetParam());
    ASSERT_TRUE(fixtures::WriteFileBytes(file, RandomBytes(4096 * seed, seed)));
    OpenPlayAndRelease(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Extensions, RandomBytesUnder,
                         ::testing::Values(".mod", ".S3M", ".xm", ".it", ".mid", ".mp3", ".wav",
                                           ".ogg", ".flac", ".aiff", ".mptm", ".669", ".bin"),
                         [](const auto& info) { return std::string(info.param + 1); });

// A truncated file keeps its header; whatever of it decodes plays and ends.
TEST_F(BadInput, TruncatedFilesPlayWhatIsThereAndEnd) {
  fixtures::SineSpec spec;
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "full.wav", spec));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir_ / "full.mp3", spec, true, false));
  ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "full.mod", 2.0));
  ASSERT_TRUE(fixtures::WriteMidi(dir_ / "full.mid", 69, 1.0));
  for (const char* name : {"full.wav", "full.mp3", "full.mod", "full.mid"}) {
    const auto bytes = fixtures::ReadFileBytes(dir_ / name);
    for (std::size_t keep : {bytes.size() / 2, std::size_t{40}, std::size_t{3}}) {
      const auto cut = dir_ / (std::to_string(keep) + "_cut_" + name);
      ASSERT_TRUE(fixtures::WriteFileBytes(cut, std::span(bytes).first(keep)));
      OpenPlayAndRelease(cut);
    }
  }
  // Half a WAV or module still holds half the music.
  EXPECT_TRUE(Opens(dir_ / (std::to_string(fixtures::ReadFileBytes(dir_ / "full.wav").size() / 2) +
                            "_cut_full.wav")));
  EXPECT_TRUE(Opens(dir_ / (std::to_string(fixtures::ReadFileBytes(dir_ / "full.mod").size() / 2) +
                            "_cut_full.mod")));
}

TEST_F(BadInput, FileWithoutReadPermissionOpensAsNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto file = dir_ / "locked.wav";
  ASSERT_TRUE(fixtures::WriteSineWav(file, fixtures::SineSpec{}));
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_FALSE(Opens(file));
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

// libopenmpt knows many more formats than the stream decoders: they still play as streams, and so
// does a module carrying the wrong extension.
TEST_F(BadInput, ModuleUnderAStreamNamePlaysAsAStream) {
  ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "module.wav", 1.0));
  ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "module.mp3", 1.0));
  for (const char* name : {"module.wav", "module.mp3"}) {
    const StreamHandle stream = pe_->OpenStream((dir_ / name).string(), SE_2D, 0);
    ASSERT_NE(stream, StreamHandle::None) << name;
    EXPECT_NEAR(pe_->GetStreamLengthMs(stream), 1060, 10);  // 0.96 s of rows, 0.1 s fade
    ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
    EXPECT_GT(pe_.RenderMs(300), 0.05f);
    pe_->CloseStream(stream);
  }
}

// A WAV called .mp3 and an MP3 called .wav play through the other decoder, at their full length.
TEST_F(BadInput, StreamUnderTheOtherStreamNamePlaysInFull) {
  const fixtures::SineSpec spec{.seconds = 1.0};
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "wave.mp3", spec));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir_ / "mpeg.wav", spec, false, false));
  for (const char* name : {"wave.mp3", "mpeg.wav"}) {
    const StreamHandle stream = pe_->OpenStream((dir_ / name).string(), SE_2D, 0);
    ASSERT_NE(stream, StreamHandle::None) << name;
    EXPECT_NEAR(pe_->GetStreamLengthMs(stream), 1000, 80) << name;
    ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
    EXPECT_GT(pe_.RenderMs(300), 0.3f) << name;
    pe_->CloseStream(stream);
  }
}

}  // namespace
