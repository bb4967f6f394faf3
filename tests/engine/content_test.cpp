// The content of a file decides how it is decoded, whatever its name says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "output_peak.h"
#include "pulled_engine.h"

namespace {

enum class Format { Wav, NoiseWav, Mp3, Flac, OggVorbis, Aiff, Midi, Module };

constexpr double kSeconds = 1.5;
constexpr double kMaxSeconds = 20.0;
constexpr int kModuleFadeMs = 100;
constexpr float kAudible = 0.01f;
constexpr float kJunk = 0.95f;  // the fixtures peak at 0.9 or below; junk decodes reach full scale

const char* Name(Format format) {
  switch (format) {
    case Format::Wav:
      return "wav";
    case Format::NoiseWav:
      return "noise_wav";
    case Format::Mp3:
      return "mp3";
    case Format::Flac:
      return "flac";
    case Format::OggVorbis:
      return "ogg_vorbis";
    case Format::Aiff:
      return "aiff";
    case Format::Midi:
      return "midi";
    case Format::Module:
      return "module";
  }
  return "?";
}

// Writes a kSeconds fixture of `format` under `file`; returns its length in ms (a module's
// whole rows and its end fade, a MIDI file's last event), or -1 when it could not be made.
int WriteFixture(Format format, const std::filesystem::path& file) {
  const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Pcm16, kSeconds, 0.5};
  const int lengthMs = static_cast<int>(kSeconds * 1000);
  bool written = false;
  switch (format) {
    case Format::Wav:
      written = fixtures::WriteSineWav(file, spec);
      break;
    case Format::NoiseWav:  // mpg123 "decodes" 0.12 s of it when asked
      written = fixtures::WriteBrownNoiseWav(file, kSeconds, 11);
      break;
    case Format::Mp3:
      written = fixtures::WriteSineMp3(file, spec, false, false);
      break;
    case Format::Flac:
      written = fixtures::WriteSine(file, spec, fixtures::Container::Flac);
      break;
    case Format::OggVorbis:
      written = fixtures::WriteSine(file, spec, fixtures::Container::OggVorbis);
      break;
    case Format::Aiff:
      written = fixtures::WriteSine(file, spec, fixtures::Container::Aiff);
      break;
    case Format::Midi:
      written = fixtures::WriteMidi(file, 81, kSeconds).has_value();
      break;
    case Format::Module: {
      const auto tone = fixtures::WriteSineMod(file, kSeconds);
      return tone ? static_cast<int>(std::lround(tone->lengthSeconds * 1000)) + kModuleFadeMs : -1;
    }
  }
  return written ? lengthMs : -1;
}

std::size_t FrameAtMs(int ms) {
  return static_cast<std::size_t>(ms) * PulledEngine::kRateHz / 1000;
}

struct NamedContent {
  Format format;
  const char* extension;
};

void PrintTo(const NamedContent& c, std::ostream* os) {
  *os << Name(c.format) << c.extension;
}

class StreamContent : public ::testing::TestWithParam<NamedContent> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Every stream format, and a module, under a name that says something else (or nothing the player
// has heard of) plays its whole length and nothing else: sound up to its end, no junk, and its
// time reaches its length once it has been heard to the end. The opener reads no name, so one
// misleading name per format is enough; the names are those that would send the file to the wrong
// decoder if it did: MP3 (mpg123 "decodes" junk from other files, 0.12 s of brown noise), WAV and
// the other libsndfile formats, the MIDI names, and one unknown.
TEST_P(StreamContent, PlaysItsFullLengthWhateverItsName) {
  const auto [format, extension] = GetParam();
  const auto file = dir_ / (std::string("piece") + extension);
  const int expectedMs = WriteFixture(format, file);
  ASSERT_GT(expectedMs, 0);

  const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  const int lengthMs = pe_->GetStreamLengthMs(stream);
  EXPECT_NEAR(lengthMs, expectedMs, 2);
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  const std::vector<float> played =
      pe_.Record([&] { return pe_->GetStreamTime(stream) >= lengthMs; }, kMaxSeconds);
  ASSERT_FALSE(played.empty()) << "its time never reached its length";
  EXPECT_GE(played.size() / 2, FrameAtMs(lengthMs));
  EXPECT_GT(PeakOf(StereoFrames(played, FrameAtMs(lengthMs - 300), FrameAtMs(lengthMs - 200))),
            kAudible)
      << "silent before its end";
  EXPECT_LT(PeakOf(played), kJunk);
  EXPECT_EQ(pe_.Render(PulledEngine::kBlockFrames), 0.0f) << "still sounding after its end";
}

INSTANTIATE_TEST_SUITE_P(
    MisleadingNames, StreamContent,
    ::testing::Values(NamedContent{Format::Wav, ".mp3"}, NamedContent{Format::NoiseWav, ".mp3"},
                      NamedContent{Format::Mp3, ".wav"}, NamedContent{Format::Flac, ".ogg"},
                      NamedContent{Format::OggVorbis, ".flac"}, NamedContent{Format::Aiff, ".midi"},
                      NamedContent{Format::Midi, ".xyz"}, NamedContent{Format::Module, ".kar"},
                      NamedContent{Format::Mp3, ".aiff"}),
    [](const auto& info) {
      return std::string(Name(info.param.format)) + "_as_" + (info.param.extension + 1);
    });

struct ModuleCase {
  Format format;
  const char* extension;
  bool loads;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << Name(c.format) << c.extension;
}

class ModuleContent : public ::testing::TestWithParam<ModuleCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// LoadModule tells a tracker module from a MIDI file by content too. Audio streams are not
// modules: a WAV or an MP3 under a module name is refused, as before.
TEST_P(ModuleContent, LoadsModulesAndMidiByContent) {
  const ModuleCase& c = GetParam();
  const auto file = dir_ / (std::string("piece") + c.extension);
  const int expectedMs = WriteFixture(c.format, file);
  ASSERT_GT(expectedMs, 0);
  const ModuleHandle module = pe_->LoadModule(file.string());
  if (!c.loads) {
    EXPECT_EQ(module, ModuleHandle::None);
    return;
  }
  ASSERT_NE(module, ModuleHandle::None);
  EXPECT_NEAR(pe_->GetModuleLengthMs(module), expectedMs, 2);
  ASSERT_TRUE(pe_->SetModuleLooping(module, false));
  ASSERT_TRUE(pe_->PlayModule(module));
  const std::vector<float> played =
      pe_.Record([&] { return pe_->IsModuleFinished(module); }, kMaxSeconds);
  ASSERT_FALSE(played.empty()) << "never finished";
  EXPECT_GE(played.size() / 2, FrameAtMs(expectedMs) - PulledEngine::kBlockFrames);
  EXPECT_GT(PeakOf(StereoFrames(played, FrameAtMs(expectedMs - 300), FrameAtMs(expectedMs - 200))),
            kAudible);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ModuleContent,
    ::testing::Values(ModuleCase{Format::Module, ".mid", true},
                      ModuleCase{Format::Module, ".mod", true},
                      ModuleCase{Format::Midi, ".mod", true},
                      ModuleCase{Format::Midi, ".MID", true}, ModuleCase{Format::Midi, ".xm", true},
                      ModuleCase{Format::Wav, ".mod", false}, ModuleCase{Format::Mp3, ".xm", false},
                      ModuleCase{Format::Flac, ".mid", false},
                      ModuleCase{Format::OggVorbis, ".it", false}),
    [](const auto& info) {
      return std::string(Name(info.param.format)) + "_as_" + (info.param.extension + 1);
    });

}  // namespace
