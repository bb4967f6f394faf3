// Why a file does not open, on stderr: one line with the library's reason when it fails, nothing
// while all is well.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

// Writes a damaged or missing file into a temporary directory, captures stderr around the engine
// call that opens it, and checks the text printed there. The failure cases are a table: a maker
// function writes the file, a flag picks the stream or module call, and a list holds the words the
// message must contain. Separate tests cover SoundFont trouble and demand silence while good files
// open, play and close. Each capture has to be taken back before an assertion can leave the test.
enum class OpenAs { kStream, kModule };

struct FailureCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* fileName;
  // Writes the file (nothing for a missing one); false when it could not.
  std::function<bool(const std::filesystem::path&)> make;
  OpenAs openAs;
  // Each part must occur somewhere in the message; their order is not checked.
  std::vector<const char*> reasonHolds;  // the reason names the library and what it said
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// One repeated byte forms no RIFF signature, so the .wav name its case uses is all that suggests a
// WAV.
bool Garbage(const std::filesystem::path& file) {
  return fixtures::WriteFileBytes(file, std::vector<std::uint8_t>(4000, 0x5A));
}

// A WAV header naming a codec that does not exist.
bool UnknownCodecWav(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes{'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W', 'A',  'V',
                                  'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   0x34, 0x12,
                                  2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,    4,
                                  0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,    0};
  return fixtures::WriteFileBytes(file, bytes);
}

// A MIDI header that announces a track the file does not hold.
bool TracklessMidi(const std::filesystem::path& file) {
  return fixtures::WriteFileBytes(
      file, std::vector<std::uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0});
}

// An Ogg Vorbis file cut off inside its headers: its identification header is whole, the setup
// header is not.
bool OggVorbisCutInItsHeaders(const std::filesystem::path& file) {
  constexpr std::size_t kKeptBytes = 200;
  if (!fixtures::WriteSine(file, fixtures::SineSpec{}, fixtures::Container::OggVorbis)) {
    return false;
  }
  std::vector<std::uint8_t> bytes = fixtures::ReadFileBytes(file);
  // Without the min, resize would pad a shorter file with zeros: 5000 bytes become 200, but 150
  // stay 150.
  bytes.resize(std::min(bytes.size(), kKeptBytes));
  return fixtures::WriteFileBytes(file, bytes);
}

// A null maker leaves the std::function empty, which marks the file that is never written.
std::vector<FailureCase> FailureCases() {
  return {
      {"missing_file", "gone.wav", nullptr, OpenAs::kStream, {"No such file"}},
      {"unknown_content_tried_by_both",
       "noise.wav",
       Garbage,
       OpenAs::kStream,
       {"libsndfile: ", "libopenmpt: "}},
      {"wav_of_an_unknown_codec", "odd.wav", UnknownCodecWav, OpenAs::kStream, {"libsndfile: "}},
      {"ogg_vorbis_cut_in_its_headers",
       "cut.ogg",
       OggVorbisCutInItsHeaders,
       OpenAs::kStream,
       {"libvorbisfile: "}},
      {"midi_without_a_track", "empty.mid", TracklessMidi, OpenAs::kModule, {"track"}},
  };
}

// The engine is declared after the directory, so it is destroyed first.
class OpenFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_P(OpenFailure, PrintsOneLineWithTheLibrarysReason) {
  const FailureCase& c = GetParam();
  const auto file = dir_ / c.fileName;
  // Calling an empty std::function would throw, so the missing file skips this step.
  if (c.make) {
    ASSERT_TRUE(c.make(file));
  }
  ::testing::internal::CaptureStderr();
  const bool opened = c.openAs == OpenAs::kStream
                          ? pe_->OpenStream(file.string(), SE_2D, 0) != StreamHandle::None
                          : pe_->LoadModule(file.string()) != ModuleHandle::None;
  // Taken back before the ASSERT below, which returns at once: GoogleTest allows one stderr
  // capture at a time, and an open one would abort the next.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  const std::string start = "mirelune: cannot open " + file.string() + ": ";
  // Searching backwards from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(printed.rfind(start, 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  for (const char* part : c.reasonHolds)
    EXPECT_NE(printed.find(part), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Files, OpenFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class OpenDiagnostics : public ::testing::Test {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_F(OpenDiagnostics, MidiWithoutASoundFontSaysSo) {
  ASSERT_TRUE(fixtures::WriteMidi(dir_ / "tune.mid", 69, 1.0));
  // The only candidate is a path this test never writes.
  pe_->SetSoundFontCandidates({dir_ / "missing.sf2"});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pe_->LoadModule((dir_ / "tune.mid").string()), ModuleHandle::None);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no General MIDI SoundFont found"),
            std::string::npos);
}

// The font that was found but does not load is named, with FluidSynth's reason after it.
TEST_F(OpenDiagnostics, MidiWithABrokenSoundFontNamesTheFontAndWhy) {
  ASSERT_TRUE(fixtures::WriteMidi(dir_ / "tune.mid", 69, 1.0));
  ASSERT_TRUE(fixtures::WriteFileBytes(dir_ / "broken.sf2", std::vector<std::uint8_t>(512, 7)));
  // The missing font comes first, so the search has to go past it to reach the broken one.
  pe_->SetSoundFontCandidates({dir_ / "missing.sf2", dir_ / "broken.sf2"});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pe_->LoadModule((dir_ / "tune.mid").string()), ModuleHandle::None);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string font = (dir_ / "broken.sf2").string() + ": ";
  const std::size_t at = printed.find(font);
  // Must stop here: npos plus the font's length wraps round to a small index that could pass the
  // next check.
  ASSERT_NE(at, std::string::npos) << printed;
  // At exactly size() the string yields a null character, which differs from a newline and would
  // pass as a reason.
  ASSERT_LT(at + font.size(), printed.size()) << printed;
  EXPECT_NE(printed[at + font.size()], '\n') << "no reason after the font: " << printed;
}

// Opening, playing to the end and releasing each kind of file prints nothing.
TEST_F(OpenDiagnostics, NothingIsPrintedWhileAllIsWell) {
  const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Pcm16, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "tone.wav", spec));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir_ / "tone.mp3", spec, true, false));
  ASSERT_TRUE(fixtures::WriteSineMod(dir_ / "tone.mod", 0.5));
  ASSERT_TRUE(fixtures::WriteMidi(dir_ / "tone.mid", 69, 0.5));
  ::testing::internal::CaptureStderr();
  // The loops use EXPECT, not ASSERT, so a failure still reaches the end, where the capture is
  // taken back.
  for (const char* name : {"tone.wav", "tone.mp3"}) {
    const StreamHandle stream = pe_->OpenStream((dir_ / name).string(), SE_2D, 0);
    EXPECT_NE(stream, StreamHandle::None) << name;
    EXPECT_GE(pe_->PlayStream(SE_FREE, stream), 0) << name;
    const int length = pe_->GetStreamLengthMs(stream);
    EXPECT_GE(pe_.RenderUntil([&] { return pe_->GetStreamTime(stream) >= length; }, 10), 0);
    // Closed while stderr is still captured, so anything printed on release counts too.
    pe_->CloseStream(stream);
  }
  // No font paths are set here, so the MIDI file needs a SoundFont that the engine already knows
  // of.
  for (const char* name : {"tone.mod", "tone.mid"}) {
    const ModuleHandle module = pe_->LoadModule((dir_ / name).string());
    EXPECT_NE(module, ModuleHandle::None) << name;
    EXPECT_TRUE(pe_->PlayModule(module)) << name;
    EXPECT_GE(pe_.RenderUntil([&] { return pe_->IsModuleFinished(module); }, 20), 0) << name;
    pe_->FreeModule(module);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
