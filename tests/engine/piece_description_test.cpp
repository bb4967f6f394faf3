// What a file says it is before it is loaded (SoundEngine::DescribePiece): for every kind the
// engine plays, the title and length loading it gives, and nothing for what it cannot play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"
#include "tagged_files.h"

namespace {

constexpr double kSeconds = 1.0;

// A tagged sine of kSeconds in `kind`'s container, titled `title` (no tag at all when empty).
bool TaggedSine(const std::filesystem::path& file, tagged::Kind kind, const std::string& title) {
  if (!tagged::WriteSine(file, kind, 0.5, kSeconds)) return false;
  return title.empty() || tagged::AddBasics(file, kind, {title, "Lab", "", 0, 0}, {}, "");
}

// A format-1 MIDI file of kSeconds at 120 bpm (480 ticks a quarter note) with a named track.
bool NamedMidi(const std::filesystem::path& file, const std::string& name) {
  std::vector<std::uint8_t> meta{0xFF, 0x03, static_cast<std::uint8_t>(name.size())};
  meta.insert(meta.end(), name.begin(), name.end());
  const fixtures::MidiTrack tempo{fixtures::midi::Tempo(0, 500000)};
  const fixtures::MidiTrack named{
      {0, meta}, fixtures::midi::NoteOn(0, 0, 69, 100), fixtures::midi::NoteOff(960, 0, 69)};
  return fixtures::WriteMidiFile(file, 480, {tempo, named});
}

struct DescribedCase {
  const char* name;
  const char* file;
  std::int32_t subsong;
  // Makes the file; the length it lasts in seconds (what the description's length must be).
  std::function<std::optional<double>(const std::filesystem::path&)> make;
  const char* title;
};

void PrintTo(const DescribedCase& c, std::ostream* os) {
  *os << c.name;
}

std::optional<double> Made(bool made, double seconds) {
  return made ? std::optional(seconds) : std::nullopt;
}

// The 100 ms libopenmpt's end fade adds to a module's length.
constexpr double kModuleFadeSeconds = 0.1;

std::vector<DescribedCase> DescribedCases() {
  using tagged::Kind;
  auto sine = [](Kind kind, std::string title) {
    return [kind, title](const std::filesystem::path& f) {
      return Made(TaggedSine(f, kind, title), kSeconds);
    };
  };
  return {
      {"flac", "a.flac", 0, sine(Kind::kFlac, "Fl\xC3\xBCgel"), "Fl\xC3\xBCgel"},
      {"ogg_vorbis", "a.ogg", 0, sine(Kind::kOggVorbis, "Vorbis tune"), "Vorbis tune"},
      {"opus", "a.opus", 0, sine(Kind::kOpus, "Opus tune"), "Opus tune"},
      {"wav", "a.wav", 0, sine(Kind::kWav, "Riff tune"), "Riff tune"},
      {"mp3", "a.mp3", 0, sine(Kind::kMp3, "Nachtflug \xC3\xBC"), "Nachtflug \xC3\xBC"},
      {"wav_untagged", "b.wav", 0, sine(Kind::kWav, ""), ""},
      {"mp3_untagged", "b.mp3", 0, sine(Kind::kMp3, ""), ""},
      {"module", "a.mod", 0,
       [](const auto& f) -> std::optional<double> {
         const auto tune = fixtures::WriteSineMod(f, 1.5);
         if (!tune) return std::nullopt;
         return tune->lengthSeconds + kModuleFadeSeconds;
       },
       "mirelune sine"},
      {"module_second_subsong", "b.mod", 1,
       [](const auto& f) -> std::optional<double> {
         const auto songs = fixtures::WriteTwoSongMod(f);
         if (!songs) return std::nullopt;
         return songs->secondSeconds + kModuleFadeSeconds;
       },
       "mirelune sine"},
      {"midi", "a.mid", 0, [](const auto& f) { return Made(NamedMidi(f, "Flute Song"), kSeconds); },
       "Flute Song"},
      {"midi_unnamed", "b.mid", 0,
       [](const auto& f) -> std::optional<double> {
         const auto tune = fixtures::WriteMidi(f, 69, kSeconds);
         if (!tune) return std::nullopt;
         return tune->lengthSeconds;
       },
       ""},
  };
}

class PieceDescriptionTest : public ::testing::TestWithParam<DescribedCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// The description equals what the loaded piece says (title and length), and the length is the
// file's own.
TEST_P(PieceDescriptionTest, IsWhatLoadingGives) {
  const DescribedCase& c = GetParam();
  const std::string file = (dir_ / c.file).string();
  const std::optional<double> seconds = c.make(file);
  ASSERT_TRUE(seconds.has_value());

  const std::optional<PieceSummary> described = pe_->DescribePiece(file, c.subsong);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->title, c.title);
  EXPECT_NEAR(described->lengthMs, *seconds * 1000.0, 5.0);

  // Loaded as the player loads it: module and MIDI names as modules, the rest as streams.
  PieceTags loadedTags;
  std::int32_t loadedMs = -1;
  const std::string name = c.file;
  if (name.ends_with(".mod") || name.ends_with(".mid")) {
    const ModuleHandle module = pe_->LoadModule(file);
    ASSERT_NE(module, ModuleHandle::None);
    ASSERT_TRUE(pe_->SelectModuleSubsong(module, c.subsong));
    loadedTags = pe_->GetModuleTags(module);
    loadedMs = pe_->GetModuleLengthMs(module);
  } else {
    const StreamHandle stream = pe_->OpenStream(file, SE_2D, 0);
    ASSERT_NE(stream, StreamHandle::None);
    loadedTags = pe_->GetStreamTags(stream);
    loadedMs = pe_->GetStreamLengthMs(stream);
  }
  EXPECT_EQ(described->title, loadedTags.title);
  EXPECT_EQ(described->lengthMs, loadedMs);
}

INSTANTIATE_TEST_SUITE_P(Files, PieceDescriptionTest, ::testing::ValuesIn(DescribedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the engine cannot play, or a subsong a file does not have, is described as nothing (and
// nothing crashes or hangs on the way).
TEST(PieceDescriptionFailures, GiveNothing) {
  fixtures::TempDir dir;
  PulledEngine pe;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", {}));
  ASSERT_TRUE(fixtures::WriteTwoSongMod(dir / "two.mod").has_value());
  ASSERT_TRUE(fixtures::WriteSineMod(dir / "one.mod", 1.0).has_value());
  const std::vector<std::uint8_t> module = fixtures::ReadFileBytes(dir / "one.mod");
  const std::vector<std::uint8_t> mp3Header{0xFF, 0xFB, 0x90, 0x64, 0x00};
  const std::vector<std::uint8_t> midiHeader{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0};
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  ASSERT_TRUE(fixtures::WriteFileBytes(dir / "empty.mp3", {}));
  ASSERT_TRUE(fixtures::WriteFileBytes(dir / "frame.mp3", mp3Header));
  ASSERT_TRUE(fixtures::WriteFileBytes(dir / "header.mid", midiHeader));
  ASSERT_TRUE(fixtures::WriteFileBytes(dir / "noise.ogg", noise));
  ASSERT_TRUE(fixtures::WriteFileBytes(
      dir / "cut.mod", std::span(module).first(std::min<std::size_t>(module.size(), 600))));
  std::filesystem::create_directory(dir / "folder.wav");

  const struct {
    const char* file;
    std::int32_t subsong;
  } cases[] = {
      {"missing.wav", 0}, {"folder.wav", 0}, {"empty.mp3", 0}, {"frame.mp3", 0},
      {"header.mid", 0},  {"noise.ogg", 0},  {"cut.mod", 0},   {"tone.wav", 1},
      {"two.mod", 2},     {"one.mod", 1},    {"tone.wav", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " subsong " + std::to_string(c.subsong));
    EXPECT_EQ(pe->DescribePiece((dir / c.file).string(), c.subsong), std::nullopt);
  }
  // The same files describe well as they are.
  EXPECT_TRUE(pe->DescribePiece((dir / "two.mod").string(), 1).has_value());
  EXPECT_TRUE(pe->DescribePiece((dir / "tone.wav").string(), 0).has_value());
}

}  // namespace
