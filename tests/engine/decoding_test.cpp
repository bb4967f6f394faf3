// What the stream decoders hand on: MP3s without their encoder's delay and padding, chained Ogg
// Vorbis whole, and float files whose broken samples must not reach the resampler.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mpg123_reference.h"
#include "pulled_engine.h"

namespace {

constexpr double kMaxSeconds = 30.0;
constexpr float kAudible = 0.01f;  // -40 dBFS; the fixtures' sines peak at 0.5

// Plays a stream to its end and returns every sample the engine mixed.
std::vector<float> PlayStream(PulledEngine& pe, const std::filesystem::path& file) {
  const StreamHandle stream = pe->OpenStream(file.string(), SE_2D, 0);
  if (stream == StreamHandle::None || pe->PlayStream(SE_FREE, stream) < 0) return {};
  const std::int32_t length = pe->GetStreamLengthMs(stream);
  std::vector<float> samples =
      pe.Record([&] { return pe->GetStreamTime(stream) >= length; }, kMaxSeconds);
  pe->CloseStream(stream);
  return samples;
}

long FirstAudibleFrame(const std::vector<float>& samples) {
  const auto it =
      std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > kAudible; });
  return it == samples.end() ? -1 : static_cast<long>((it - samples.begin()) / 2);
}

struct GaplessCase {
  const char* name;
  int rateHz;
  int channels;
  bool vbr;
  bool stripTag;
};

void PrintTo(const GaplessCase& c, std::ostream* os) {
  *os << c.name;
}

class Mp3Gapless : public ::testing::TestWithParam<GaplessCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// A LAME-tagged MP3 starts where its WAV source starts and lasts as long; without the tag nobody
// knows the encoder's delay, so the file decodes whole, as before.
TEST_P(Mp3Gapless, TaggedFilesStartOnTheFirstRealSampleWithTheTaggedLength) {
  const GaplessCase& c = GetParam();
  const fixtures::SineSpec spec{1000, c.rateHz, c.channels, fixtures::SampleFormat::Pcm16, 1.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "source.wav", spec));
  ASSERT_TRUE(fixtures::WriteSineMp3(dir_ / "coded.mp3", spec, c.vbr, c.stripTag));

  const StreamHandle stream = pe_->OpenStream((dir_ / "coded.mp3").string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  const int lengthMs = pe_->GetStreamLengthMs(stream);
  pe_->CloseStream(stream);
  const long wavStart = FirstAudibleFrame(PlayStream(pe_, dir_ / "source.wav"));
  const std::vector<float> mp3 = PlayStream(pe_, dir_ / "coded.mp3");
  const long mp3Start = FirstAudibleFrame(mp3);
  ASSERT_GE(wavStart, 0);
  ASSERT_GE(mp3Start, 0);
  if (c.stripTag) {
    EXPECT_GT(mp3Start - wavStart, 500) << "an untagged file lost its encoder delay";
    EXPECT_GT(lengthMs, 1500 + 10);
    return;
  }
  EXPECT_LE(std::abs(mp3Start - wavStart), 4) << "starts late or early";
  EXPECT_NEAR(lengthMs, 1500, 1);
  if (c.rateHz == PulledEngine::kRateHz && c.channels == 2) {
    // At the mixing rate nothing stands between mpg123 and the mix: the very samples it decodes.
    const std::vector<float> reference = Mpg123Reference(dir_ / "coded.mp3", PulledEngine::kRateHz);
    ASSERT_EQ(reference.size(), 2u * 66150);
    ASSERT_GE(mp3.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), mp3.begin()));
  }
}

const GaplessCase kGaplessCases[] = {
    {"cbr_44k_stereo", 44100, 2, false, false},
    {"vbr_44k_stereo", 44100, 2, true, false},
    {"cbr_48k_mono", 48000, 1, false, false},
    {"vbr_untagged_44k", 44100, 2, true, true},
};

INSTANTIATE_TEST_SUITE_P(Files, Mp3Gapless, ::testing::ValuesIn(kGaplessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tagged VBR MP3 of `spec` with the LAME extension of its Xing header zeroed, as encoders
// other than LAME write it; with countsItsOwnFrame the header's frame count includes the header
// frame itself, as some of them do.
bool WriteXingOnlyMp3(const std::filesystem::path& file, const fixtures::SineSpec& spec,
                      bool countsItsOwnFrame) {
  if (!fixtures::WriteSineMp3(file, spec, true, false)) return false;
  std::vector<std::uint8_t> bytes = fixtures::ReadFileBytes(file);
  static constexpr int kMpeg1Layer3Kbps[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                             112, 128, 160, 192, 224, 256, 320, 0};
  if (bytes.size() < 4 || bytes[0] != 0xFF || spec.rateHz != 44100) return false;
  const std::size_t frameBytes =
      144 * kMpeg1Layer3Kbps[bytes[2] >> 4] * 1000 / 44100 + ((bytes[2] >> 1) & 1);
  const std::string xing = "Xing";
  const auto header =
      std::search(bytes.begin(), bytes.begin() + frameBytes, xing.begin(), xing.end());
  if (header == bytes.begin() + frameBytes) return false;
  std::size_t at = static_cast<std::size_t>(header - bytes.begin()) + 4;
  const auto bigEndian32 = [&bytes](std::size_t from) {
    return std::uint32_t{bytes[from]} << 24 | std::uint32_t{bytes[from + 1]} << 16 |
           std::uint32_t{bytes[from + 2]} << 8 | bytes[from + 3];
  };
  const std::uint32_t flags = bigEndian32(at);
  at += 4;
  const std::size_t countAt = at;
  at += (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  if ((flags & 1) == 0 || at + 4 > frameBytes ||
      std::string(bytes.begin() + at, bytes.begin() + at + 4) != "LAME") {
    return false;
  }
  std::fill(bytes.begin() + at, bytes.begin() + frameBytes, 0);
  if (countsItsOwnFrame) {
    const std::uint32_t frames = bigEndian32(countAt) + 1;
    for (int i = 0; i < 4; ++i)
      bytes[countAt + i] = static_cast<std::uint8_t>(frames >> (24 - 8 * i));
  }
  return fixtures::WriteFileBytes(file, bytes);
}

class Mp3XingWithoutLame : public ::testing::TestWithParam<bool> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Without the LAME extension only the decoder's delay is known; it is left out as the mpg123
// program leaves it out (which the reference decodes as that program does, without a scan), also
// when the header's count is one more than the frames there are.
TEST_P(Mp3XingWithoutLame, DecodesAsTheMpg123ProgramDoes) {
  const fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Pcm16, 1.5};
  const auto file = dir_ / "xing.mp3";
  ASSERT_TRUE(WriteXingOnlyMp3(file, spec, GetParam()));
  const std::vector<float> reference = Mpg123Reference(file, PulledEngine::kRateHz);
  ASSERT_FALSE(reference.empty());

  const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  EXPECT_NEAR(pe_->GetStreamLengthMs(stream), reference.size() / 2 * 1000.0 / 44100, 1.0);
  pe_->CloseStream(stream);
  const std::vector<float> mp3 = PlayStream(pe_, file);
  EXPECT_EQ(FirstAudibleFrame(mp3), FirstAudibleFrame(reference));
  ASSERT_GE(mp3.size(), reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), mp3.begin()));
  EXPECT_TRUE(std::all_of(mp3.begin() + static_cast<long>(reference.size()), mp3.end(),
                          [](float s) { return s == 0.0f; }))
      << "lasts longer than the program's decoding";
}

INSTANTIATE_TEST_SUITE_P(Headers, Mp3XingWithoutLame, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "count_includes_the_header_frame" : "count_of_the_audio_frames");
});

struct NonFiniteCase {
  const char* name;
  int rateHz;
  float bad;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) {
  *os << c.name;
}

class NonFiniteSample : public ::testing::TestWithParam<NonFiniteCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// One broken sample in a float WAV (both channels, a quarter second in) is one silent sample: the
// tone around it plays on at its level, with no click and no burst of full-scale DC, at the mixing
// rate and through the resampler alike.
TEST_P(NonFiniteSample, IsSilentAndTheToneAroundItPlaysOn) {
  const NonFiniteCase& c = GetParam();
  const fixtures::SineSpec spec{1000, c.rateHz, 2, fixtures::SampleFormat::Float, 0.5, 0.5};
  std::vector<float> samples = fixtures::SineSamples(spec);
  const std::size_t at = 2 * static_cast<std::size_t>(c.rateHz / 4);
  samples[at] = samples[at + 1] = c.bad;
  ASSERT_TRUE(fixtures::WriteFloatWav(dir_ / "broken.wav", c.rateHz, 2, samples));

  const std::vector<float> played = PlayStream(pe_, dir_ / "broken.wav");
  ASSERT_GE(played.size(), 2u * PulledEngine::kRateHz * 49 / 100);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return std::isfinite(s); }));
  const auto peak = std::max_element(played.begin(), played.end(),
                                     [](float a, float b) { return std::abs(a) < std::abs(b); });
  EXPECT_LT(std::abs(*peak), 0.55f) << "at frame " << (peak - played.begin()) / 2;
  // The tone is still there right after the bad sample (10 to 20 ms later).
  const std::size_t after = 2 * static_cast<std::size_t>(PulledEngine::kRateHz / 4 + 441);
  float level = 0.0f;
  for (std::size_t i = after; i < after + 2 * 441; ++i)
    level = std::max(level, std::abs(played[i]));
  EXPECT_NEAR(level, 0.5f, 0.05f);
}

// ---- Chained Ogg Vorbis ----------------------------------------------------------------------

struct ChainCase {
  const char* name;
  int secondRateHz;  // the first link runs at 44.1 kHz
  int secondChannels;
  bool plays;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class ChainedOggVorbis : public ::testing::TestWithParam<ChainCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Two Ogg Vorbis streams one after the other in one file (as a recording of a stream is cut): of
// one format they play as one piece, both links' length; links that change the rate or channels
// midway are refused rather than played at the wrong speed or folded wrongly.
TEST_P(ChainedOggVorbis, PlaysWholeWhenItsLinksAgreeAndIsRefusedWhenNot) {
  constexpr double kLinkSeconds = 0.5;
  const ChainCase& c = GetParam();
  fixtures::SineSpec first;
  first.seconds = kLinkSeconds;
  fixtures::SineSpec second = first;
  second.rateHz = c.secondRateHz;
  second.channels = c.secondChannels;
  ASSERT_TRUE(fixtures::WriteSine(dir_ / "a.ogg", first, fixtures::Container::OggVorbis));
  ASSERT_TRUE(fixtures::WriteSine(dir_ / "b.ogg", second, fixtures::Container::OggVorbis));
  const std::vector<std::uint8_t> b = fixtures::ReadFileBytes(dir_ / "b.ogg");
  ASSERT_TRUE(fixtures::WrapFile(dir_ / "a.ogg", {}, b));

  const StreamHandle stream = pe_->OpenStream((dir_ / "a.ogg").string(), SE_2D, 0);
  if (!c.plays) {
    EXPECT_EQ(stream, StreamHandle::None);
    return;
  }
  ASSERT_NE(stream, StreamHandle::None);
  EXPECT_NEAR(pe_->GetStreamLengthMs(stream), 2000 * kLinkSeconds, 2);
  pe_->CloseStream(stream);
  const std::vector<float> played = PlayStream(pe_, dir_ / "a.ogg");
  const auto secondLink = static_cast<std::size_t>(kLinkSeconds * PulledEngine::kRateHz);
  ASSERT_GE(played.size(), 2 * (secondLink + PulledEngine::kRateHz / 4));
  EXPECT_NE(FirstAudibleFrame({played.begin() + 2 * secondLink, played.end()}), -1)
      << "the second link sounds";
}

INSTANTIATE_TEST_SUITE_P(Links, ChainedOggVorbis,
                         ::testing::Values(ChainCase{"same_format", 44100, 2, true},
                                           ChainCase{"rate_changes", 22050, 2, false},
                                           ChainCase{"channels_change", 44100, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const NonFiniteCase kNonFiniteCases[] = {
    {"nan_at_44k", 44100, kNaN},        {"plus_inf_at_44k", 44100, kInf},
    {"minus_inf_at_44k", 44100, -kInf}, {"nan_at_48k", 48000, kNaN},
    {"plus_inf_at_48k", 48000, kInf},   {"minus_inf_at_48k", 48000, -kInf},
};

INSTANTIATE_TEST_SUITE_P(Samples, NonFiniteSample, ::testing::ValuesIn(kNonFiniteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
