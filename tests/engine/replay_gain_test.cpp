// ReplayGain: the gain the engine applies to a piece from its tags, for each kind of tag players
// read, measured on what the mixer hands the output against the same file played with it off.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/sources/file_tags.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "tagged_files.h"

namespace {

using tagged::Kind;

constexpr double kAmplitude = 0.1;  // +20 dB before the mix clips
constexpr double kSeconds = 1.0;

const char* ExtensionOf(Kind kind) {
  switch (kind) {
    case Kind::kFlac:
      return ".flac";
    case Kind::kOggVorbis:
      return ".ogg";
    case Kind::kOpus:
      return ".opus";
    case Kind::kWav:
      return ".wav";
    case Kind::kMp3:
      return ".mp3";
  }
  return "";
}

// RMS of frames [0.2 s, 0.6 s) of the stream as the output gets it, in dB (full scale 0).
double HeardLevelDb(const std::filesystem::path& file, const ReplayGainSettings& settings) {
  PulledEngine pe;
  pe->SetReplayGain(settings);
  const StreamHandle stream = pe->OpenStream(file.string(), SE_2D, 0);
  if (stream == StreamHandle::None || pe->PlayStream(SE_FREE, stream) < 0) return NAN;
  pe.Render(static_cast<std::size_t>(0.2 * PulledEngine::kRateHz));
  double sum = 0.0;
  std::size_t count = 0;
  for (int block = 0; block < 24; ++block) {
    pe.Render(PulledEngine::kBlockFrames);
    for (float sample : pe.LastBlock()) sum += static_cast<double>(sample) * sample;
    count += pe.LastBlock().size();
  }
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

struct GainCase {
  const char* name;
  Kind kind;
  std::function<bool(const std::filesystem::path&)> tag;
  ReplayGainSettings settings;
  double expectedDb;  // the gain heard against the same file with ReplayGain off
};

ReplayGainSettings Track(double preampDb = 0.0, bool preventClipping = true) {
  return {ReplayGainMode::kTrack, preampDb, preventClipping};
}
ReplayGainSettings Album() {
  return {ReplayGainMode::kAlbum, 0.0, true};
}

tagged::Fields TrackAndAlbum(const char* track, const char* album) {
  return {{"REPLAYGAIN_TRACK_GAIN", track},
          {"REPLAYGAIN_TRACK_PEAK", "0.100000"},
          {"REPLAYGAIN_ALBUM_GAIN", album},
          {"REPLAYGAIN_ALBUM_PEAK", "0.100000"}};
}

auto Comments(Kind kind, tagged::Fields fields) {
  return [kind, fields](const std::filesystem::path& f) {
    return tagged::AddComments(f, kind, fields);
  };
}

std::vector<GainCase> Cases() {
  const auto flacBoth = Comments(Kind::kFlac, TrackAndAlbum("-6.00 dB", "-3.50 dB"));
  const auto flacLoudTrack = Comments(
      Kind::kFlac, {{"REPLAYGAIN_TRACK_GAIN", "+10.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}});
  return {
      {"flac_track", Kind::kFlac, flacBoth, Track(), -6.0},
      {"flac_album", Kind::kFlac, flacBoth, Album(), -3.5},
      {"flac_album_falls_back_to_track", Kind::kFlac,
       Comments(Kind::kFlac, {{"REPLAYGAIN_TRACK_GAIN", "-4.25 dB"}}), Album(), -4.25},
      {"flac_off", Kind::kFlac, flacBoth, ReplayGainSettings{}, 0.0},
      {"flac_preamp", Kind::kFlac, flacBoth, Track(+3.0), -3.0},
      {"flac_preamp_held_at_15", Kind::kFlac, flacBoth, Track(+40.0), +9.0},
      {"flac_clipping_prevented_by_peak", Kind::kFlac, flacLoudTrack, Track(),
       20.0 * std::log10(1.0 / 0.5)},
      {"flac_clipping_allowed", Kind::kFlac, flacLoudTrack, Track(0.0, false), +10.0},
      {"flac_untagged", Kind::kFlac, [](const auto&) { return true; }, Track(+6.0), 0.0},
      {"ogg_vorbis_comments", Kind::kOggVorbis,
       Comments(Kind::kOggVorbis, TrackAndAlbum("+2.25 dB", "-1.00 dB")), Track(), +2.25},
      {"ogg_vorbis_album", Kind::kOggVorbis,
       Comments(Kind::kOggVorbis, TrackAndAlbum("+2.25 dB", "-1.00 dB")), Album(), -1.0},
      {"mp3_id3v2_txxx", Kind::kMp3,
       [](const auto& f) { return tagged::AddId3Txxx(f, TrackAndAlbum("-4.50 dB", "-2.00 dB")); },
       Track(), -4.5},
      {"mp3_id3v2_txxx_album", Kind::kMp3,
       [](const auto& f) { return tagged::AddId3Txxx(f, TrackAndAlbum("-4.50 dB", "-2.00 dB")); },
       Album(), -2.0},
      {"mp3_id3v2_rva2", Kind::kMp3,
       [](const auto& f) { return tagged::AddId3Rva2(f, "track", -7.25f, 0.1); }, Track(), -7.25},
      {"mp3_id3v2_rva2_album", Kind::kMp3,
       [](const auto& f) {
         return tagged::AddId3Rva2(f, "track", -7.25f, 0.1) &&
                tagged::AddId3Rva2(f, "album", -1.5f, 0.1);
       },
       Album(), -1.5},
      // An RVA2 peak of 0.25 holds +20 dB down to +12.04 dB.
      {"mp3_id3v2_rva2_peak", Kind::kMp3,
       [](const auto& f) { return tagged::AddId3Rva2(f, "track", 20.0f, 0.25); }, Track(),
       20.0 * std::log10(4.0)},
      {"mp3_ape", Kind::kMp3, Comments(Kind::kMp3, {{"REPLAYGAIN_TRACK_GAIN", "-2.00 dB"}}),
       Track(), -2.0},
      // R128 gains are 1/256 dB relative to -23 LUFS: -2560 is -10 dB there, -5 dB as ReplayGain.
      {"opus_r128_track", Kind::kOpus,
       Comments(Kind::kOpus, {{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "-512"}}), Track(),
       -5.0},
      {"opus_r128_album", Kind::kOpus,
       Comments(Kind::kOpus, {{"R128_TRACK_GAIN", "-2560"}, {"R128_ALBUM_GAIN", "-512"}}), Album(),
       +3.0},
      // The header's own gain is the decoder's; R128's comes on top of it.
      {"opus_r128_on_top_of_the_header_gain", Kind::kOpus,
       [](const auto& f) {
         return tagged::AddComments(f, Kind::kOpus, {{"R128_TRACK_GAIN", "-2560"}}) &&
                tagged::SetOpusHeaderGain(f, -6.0);
       },
       Track(), -5.0},
      {"wav_untagged_in_album_mode", Kind::kWav, [](const auto&) { return true; }, Album(), 0.0},
  };
}

class ReplayGainTest : public ::testing::TestWithParam<GainCase> {
 protected:
  fixtures::TempDir dir_;
};

TEST_P(ReplayGainTest, AppliesTheTaggedGain) {
  const GainCase& c = GetParam();
  const auto file = dir_ / (std::string("piece") + ExtensionOf(c.kind));
  ASSERT_TRUE(tagged::WriteSine(file, c.kind, kAmplitude, kSeconds));
  ASSERT_TRUE(c.tag(file));
  const double off = HeardLevelDb(file, ReplayGainSettings{});
  const double on = HeardLevelDb(file, c.settings);
  ASSERT_TRUE(std::isfinite(off) && std::isfinite(on)) << "the file did not play";
  EXPECT_GT(off, -30.0) << "the sine is heard";
  EXPECT_NEAR(on - off, c.expectedDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P(TaggedFiles, ReplayGainTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the R128 gain comes on top of: the Opus header's output gain, which the decoder applies
// whatever the ReplayGain mode.
TEST(OpusHeaderGain, IsAppliedByTheDecoder) {
  fixtures::TempDir dir;
  const auto plain = dir / "plain.opus";
  const auto quieter = dir / "quieter.opus";
  ASSERT_TRUE(tagged::WriteSine(plain, Kind::kOpus, kAmplitude, kSeconds));
  std::filesystem::copy_file(plain, quieter);
  ASSERT_TRUE(tagged::SetOpusHeaderGain(quieter, -6.0));
  EXPECT_NEAR(HeardLevelDb(quieter, {}) - HeardLevelDb(plain, {}), -6.0, 0.01);
}

// A change of mode reaches the piece that is playing; the spectrum is taken before the gain, as
// before the listener's volume.
TEST(ReplayGainWhilePlaying, ChangesWhatIsHeardNotThePicture) {
  fixtures::TempDir dir;
  const auto file = dir / "p.flac";
  ASSERT_TRUE(tagged::WriteSine(file, Kind::kFlac, 0.5, 2.0));
  ASSERT_TRUE(tagged::AddComments(file, Kind::kFlac, {{"REPLAYGAIN_TRACK_GAIN", "-12.00 dB"}}));
  PulledEngine pe;
  const StreamHandle stream = pe->OpenStream(file.string(), SE_2D, 0);
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);
  pe.RenderMs(300);
  const float loud = pe.Render(PulledEngine::kBlockFrames);
  const SpectrumArray before = pe->GetSpectrum();
  pe->SetReplayGain(Track());
  pe.RenderMs(100);
  const float quiet = pe.Render(PulledEngine::kBlockFrames);
  const SpectrumArray after = pe->GetSpectrum();
  EXPECT_NEAR(20.0 * std::log10(quiet / loud), -12.0, 0.05);
  const int bin = PulledEngine::BinOf(441.0);
  EXPECT_GT(before[bin], 0.2f);
  EXPECT_NEAR(after[bin], before[bin], 0.02f * before[bin]);
}

// The forms the fields come in: a sign, a unit after the number, a comma that is not a decimal
// point in these tags, text that is not a number.
TEST(ReplayGainFields, ParseAsTaggersWriteThem) {
  struct Case {
    const char* text;
    std::optional<double> decimal;
  };
  const Case cases[] = {{"-6.48 dB", -6.48}, {"+3.2 dB", 3.2},     {" 0.988", 0.988},
                        {"2", 2.0},          {"1,5 dB", 1.0},      {"dB", std::nullopt},
                        {"", std::nullopt},  {"nan", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(file_tags::ParseDecimal(c.text), c.decimal) << '"' << c.text << '"';
  }
  EXPECT_EQ(file_tags::ParseQ78("-2560"), -10.0);
  EXPECT_EQ(file_tags::ParseQ78("+384"), 1.5);
  EXPECT_EQ(file_tags::ParseQ78("40000"), std::nullopt);
  EXPECT_EQ(file_tags::ParseQ78("-6 dB"), -6.0 / 256.0);
  EXPECT_EQ(file_tags::ParseQ78("x"), std::nullopt);
}

}  // namespace
