/*
 * Plays one generated tone per format through the engine and checks pitch, loudness, length and
 * the silence after the end. Each case writes its file into a temporary directory, then takes
 * either the stream or the module path. Both render to the middle, then to about 60 ms before the
 * end, then until the engine reports the end, so the order of the render calls sets the position
 * each check sees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

using fixtures::SampleFormat;
using fixtures::SineSpec;

enum class Kind { Wav, Mp3, Mod, Midi };

struct FormatCase {
  const char* name;
  Kind kind;
  // Module and MIDI cases use only its seconds; their pitch comes back from the file writer.
  SineSpec spec;
  // This and stripTag matter to MP3 cases alone.
  bool vbr = false;
  bool stripTag = false;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr double kToneHz = 1000.0;
constexpr int kModuleFadeMs = 100;  // the module library fades the last row out

SineSpec Sine(int rateHz, int channels, SampleFormat format, double seconds = 1.0) {
  return SineSpec{kToneHz, rateHz, channels, format, seconds, 0.5};
}

// How far the end may move: MP3 adds encoder delay and frame padding when no LAME tag says how
// much.
int EndToleranceMs(const FormatCase& c) {
  // Only the upper bound moves: a 1.5 s MP3 may report 1499 to 1530 ms, or up to 1580 ms without
  // its tag.
  if (c.kind == Kind::Mp3) return c.stripTag ? 80 : 30;
  return 25;
}

class FormatPlayback : public ::testing::TestWithParam<FormatCase> {
 protected:
  // Both helpers return void because the ASSERT_ macros need it; a failed one leaves only the
  // helper.
  void PlayStreamCase(const FormatCase& c);
  void PlayModuleCase(const FormatCase& c);

  // Declared before the engine, so it is destroyed after it and the files outlast their player.
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Plays a stream: right pitch in the middle, sound until its end, time >= length at the end.
void FormatPlayback::PlayStreamCase(const FormatCase& c) {
  const bool mp3 = c.kind == Kind::Mp3;
  const auto file = dir_ / (std::string(c.name) + (mp3 ? ".mp3" : ".wav"));
  ASSERT_TRUE(mp3 ? fixtures::WriteSineMp3(file, c.spec, c.vbr, c.stripTag)
                  : fixtures::WriteSineWav(file, c.spec));

  const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  const int expectedMs = static_cast<int>(c.spec.seconds * 1000);
  const int lengthMs = pe_->GetStreamLengthMs(stream);
  EXPECT_GE(lengthMs, expectedMs - 1);
  EXPECT_LE(lengthMs, expectedMs + EndToleranceMs(c));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);

  pe_.RenderMs(lengthMs / 2);
  EXPECT_NEAR(pe_.PeakBin(), PulledEngine::BinOf(kToneHz), 1);
  // Shows that the end condition awaited below is not already met halfway through.
  EXPECT_LT(pe_->GetStreamTime(stream), lengthMs);
  // Every channel carries the same sine: mono and multichannel files sound on both sides alike.
  EXPECT_NEAR(pe_.SidePeak(0), c.spec.amplitude, 0.1);
  EXPECT_NEAR(pe_.SidePeak(1), c.spec.amplitude, 0.1);
  // For a 1000 ms file this renders 500 - 60 = 440 ms after the first 500, stopping at 940 ms,
  // clear of the end.
  EXPECT_GT(pe_.RenderMs(lengthMs / 2 - 60), 0.3f) << "silent before its end";

  // A negative result means the end did not come within the 5 s limit.
  const long frames = pe_.RenderUntil([&] { return pe_->GetStreamTime(stream) >= lengthMs; }, 5);
  ASSERT_GE(frames, 0) << "never reached its length";
  EXPECT_LE(pe_.Render(PulledEngine::kBlockFrames), 1e-6f) << "still sounding after its end";
  // The reported time must not fall back once another block has been rendered past the end.
  EXPECT_GE(pe_->GetStreamTime(stream), lengthMs);
}

// Plays a module or MIDI file: right pitch in the middle, finished only after its length.
void FormatPlayback::PlayModuleCase(const FormatCase& c) {
  const bool midi = c.kind == Kind::Midi;
  const auto file = dir_ / (std::string(c.name) + (midi ? ".mid" : ".mod"));
  const auto tone = midi ? fixtures::WriteMidi(file, 81, c.spec.seconds)
                         : fixtures::WriteSineMod(file, c.spec.seconds);
  ASSERT_TRUE(tone.has_value());

  const ModuleHandle module = pe_->LoadModule(file.string());
  ASSERT_NE(module, ModuleHandle::None);
  // The wait for the finish below needs a piece that does not repeat.
  ASSERT_TRUE(pe_->SetModuleLooping(module, false));
  ASSERT_TRUE(pe_->PlayModule(module));
  // Taken from what the writer reports, not from the engine as for streams.
  const int lengthMs = static_cast<int>(tone->lengthSeconds * 1000);

  pe_.RenderMs(lengthMs / 2);
  EXPECT_NEAR(pe_.PeakBin(), PulledEngine::BinOf(tone->toneHz), 1);
  EXPECT_GT(pe_.RenderMs(lengthMs / 2 - 60), 0.01f) << "silent before its end";
  EXPECT_FALSE(pe_->IsModuleFinished(module));

  const long frames = pe_.RenderUntil([&] { return pe_->IsModuleFinished(module); }, 5);
  ASSERT_GE(frames, 0) << "never finished";
  // A MIDI note rings on for its release; a module's last row fades out over 100 ms.
  const int tailMs = static_cast<int>(frames * 1000 / PulledEngine::kRateHz);
  // Counted from about 60 ms before the written end, so a module gets 60 + 100 + 25 = 185 ms.
  EXPECT_LE(tailMs, midi ? 3000 : 60 + kModuleFadeMs + EndToleranceMs(c));
  EXPECT_LE(pe_.Render(PulledEngine::kBlockFrames), 1e-6f) << "still sounding after its end";
}

TEST_P(FormatPlayback, PlaysItsFullLengthAtThePitchWritten) {
  const FormatCase& c = GetParam();
  if (c.kind == Kind::Mod || c.kind == Kind::Midi) {
    PlayModuleCase(c);
  } else {
    PlayStreamCase(c);
  }
}

// Each name is also the file's base name and the test's suffix, so it must be unique and hold only
// letters, digits and underscores.
const FormatCase kCases[] = {
    {"wav_u8_44k_stereo", Kind::Wav, Sine(44100, 2, SampleFormat::Pcm8)},
    {"wav_16_44k_mono", Kind::Wav, Sine(44100, 1, SampleFormat::Pcm16)},
    {"wav_24_48k_stereo", Kind::Wav, Sine(48000, 2, SampleFormat::Pcm24)},
    {"wav_32_22k_mono", Kind::Wav, Sine(22050, 1, SampleFormat::Pcm32)},
    {"wav_float_96k_stereo", Kind::Wav, Sine(96000, 2, SampleFormat::Float)},
    {"wav_16_8k_mono", Kind::Wav, Sine(8000, 1, SampleFormat::Pcm16)},
    {"wav_16_44k_six_channels", Kind::Wav, Sine(44100, 6, SampleFormat::Pcm16)},
    {"mp3_cbr_44k_stereo", Kind::Mp3, Sine(44100, 2, SampleFormat::Pcm16, 1.5)},
    {"mp3_vbr_44k_stereo", Kind::Mp3, Sine(44100, 2, SampleFormat::Pcm16, 1.5), true},
    {"mp3_vbr_untagged_44k", Kind::Mp3, Sine(44100, 2, SampleFormat::Pcm16, 1.5), true, true},
    {"mp3_cbr_48k_mono", Kind::Mp3, Sine(48000, 1, SampleFormat::Pcm16, 1.5)},
    {"mod_two_seconds", Kind::Mod, Sine(44100, 2, SampleFormat::Pcm16, 2.0)},
    {"midi_one_and_a_half_seconds", Kind::Midi, Sine(44100, 2, SampleFormat::Pcm16, 1.5)},
};

INSTANTIATE_TEST_SUITE_P(Formats, FormatPlayback, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
