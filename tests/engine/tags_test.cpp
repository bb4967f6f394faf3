// What a piece says about itself: the title and artist each kind of file carries, as the engine
// reports them for a loaded module or stream.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/sources/file_tags.h"
#include "engine/sources/midi_timeline.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "tagged_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const fixtures::SineSpec kSine{440, 44100, 2, fixtures::SampleFormat::Pcm16, 0.5, 0.5};

void Append(Bytes& to, const std::string& text) {
  to.insert(to.end(), text.begin(), text.end());
}

bool Mp3With(const std::filesystem::path& file, const Bytes& before, const Bytes& after) {
  return fixtures::WriteSineMp3(file, kSine, false, false) &&
         fixtures::WrapFile(file, before, after);
}

// A file whose tags name the title and the artist, as libsndfile writes them: a WAV's LIST INFO
// chunk, an Ogg Vorbis file's comments.
bool TaggedFile(const std::filesystem::path& file, int format, const char* title,
                const char* artist) {
  SF_INFO info{};
  info.samplerate = kSine.rateHz;
  info.channels = 2;
  info.format = format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  sf_set_string(out, SF_STR_TITLE, title);
  sf_set_string(out, SF_STR_ARTIST, artist);
  const std::vector<float> samples = fixtures::SineSamples(kSine);
  sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
  return sf_close(out) == 0;
}

std::vector<std::uint8_t> TrackName(const std::string& name) {
  Bytes meta{0xFF, 0x03, static_cast<std::uint8_t>(name.size())};
  Append(meta, name);
  return meta;
}

// A format-1 file: a first track without a name, then a named one with the note, then another
// name that is not the first.
bool MidiNamed(const std::filesystem::path& file, const std::string& name) {
  const fixtures::MidiTrack tempo{fixtures::midi::Tempo(0, 500000)};
  const fixtures::MidiTrack named{{0, TrackName(name)},
                                  fixtures::midi::NoteOn(0, 0, 69, 100),
                                  fixtures::midi::NoteOff(480, 0, 69),
                                  {480, TrackName("later name")}};
  const fixtures::MidiTrack other{{0, TrackName("second track")}};
  return fixtures::WriteMidiFile(file, 480, {tempo, named, other});
}

struct TagCase {
  const char* name;
  const char* file;
  bool asModule;  // loaded with LoadModule, as the player does with these names
  std::function<bool(const std::filesystem::path&)> make;
  PieceTags expected;
};

std::vector<TagCase> Cases() {
  return {
      {"mp3_id3v2_utf8",
       "a.mp3",
       false,
       [](const auto& f) {
         return Mp3With(f, fixtures::Id3v2Tag("Nachtflug \xC3\xBC", "Die K\xC3\xA4uze"), {});
       },
       {"Nachtflug \xC3\xBC", "Die K\xC3\xA4uze"}},
      {"mp3_id3v1_latin1",
       "b.mp3",
       false,
       [](const auto& f) { return Mp3With(f, {}, fixtures::Id3v1Tag("Old \xE9t\xE9", "Band")); },
       {"Old \xC3\xA9t\xC3\xA9", "Band"}},
      {"mp3_v2_title_v1_artist",
       "c.mp3",
       false,
       [](const auto& f) {
         return Mp3With(f, fixtures::Id3v2Tag("New title", ""),
                        fixtures::Id3v1Tag("Old title", "V1"));
       },
       {"New title", "V1"}},
      {"mp3_without_tags", "d.mp3", false, [](const auto& f) { return Mp3With(f, {}, {}); }, {}},
      {"wav_info",
       "e.wav",
       false,
       [](const auto& f) { return TaggedFile(f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "Tone", "Lab"); },
       {"Tone", "Lab"}},
      {"ogg_vorbis_comments",
       "e.ogg",
       false,
       [](const auto& f) {
         return TaggedFile(f, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Fl\xC3\xBCgel", "Lab");
       },
       {"Fl\xC3\xBCgel", "Lab"}},
      {"ogg_vorbis_plain",
       "f.ogg",
       false,
       [](const auto& f) { return fixtures::WriteSine(f, kSine, fixtures::Container::OggVorbis); },
       {}},
      {"wav_plain",
       "f.wav",
       false,
       [](const auto& f) { return fixtures::WriteSineWav(f, kSine); },
       {}},
      {"module_title",
       "g.mod",
       true,
       [](const auto& f) { return fixtures::WriteSineMod(f, 0.5).has_value(); },
       {"mirelune sine", ""}},
      {"module_as_stream",
       "g.mp3",
       false,
       [](const auto& f) { return fixtures::WriteSineMod(f, 0.5).has_value(); },
       {"mirelune sine", ""}},
      {"midi_track_name",
       "h.mid",
       true,
       [](const auto& f) { return MidiNamed(f, "Flute Song"); },
       {"Flute Song", ""}},
      {"midi_unnamed",
       "i.mid",
       true,
       [](const auto& f) { return fixtures::WriteMidi(f, 69, 0.5).has_value(); },
       {}},
  };
}

class PieceTagsTest : public ::testing::TestWithParam<TagCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_P(PieceTagsTest, AreTheFilesOwn) {
  const TagCase& c = GetParam();
  const auto file = dir_ / c.file;
  ASSERT_TRUE(c.make(file));
  PieceTags tags;
  if (c.asModule) {
    const ModuleHandle module = pe_->LoadModule(file.string());
    ASSERT_NE(module, ModuleHandle::None);
    tags = pe_->GetModuleTags(module);
  } else {
    const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
    ASSERT_NE(stream, StreamHandle::None);
    tags = pe_->GetStreamTags(stream);
  }
  EXPECT_EQ(tags.title, c.expected.title);
  EXPECT_EQ(tags.artist, c.expected.artist);
}

INSTANTIATE_TEST_SUITE_P(Files, PieceTagsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Album, track number, year and the front cover as taggers write them into each kind of file, read
// back as the stream's tags.
struct FullTagCase {
  const char* name;
  tagged::Kind kind;
  const char* file;
  bool withCover;
};

class FullPieceTagsTest : public ::testing::TestWithParam<FullTagCase> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

TEST_P(FullPieceTagsTest, NameTheAlbumTrackYearAndCover) {
  const FullTagCase& c = GetParam();
  const auto file = dir_ / c.file;
  // A PNG's signature and some bytes: the cover is handed on as stored, not decoded.
  Bytes cover{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 300; ++i) cover.push_back(static_cast<std::uint8_t>(i * 7));
  if (!c.withCover) cover.clear();
  const tagged::Basics basics{"Nachtflug \xC3\xBC", "Die K\xC3\xA4uze", "Eulen \xE2\x80\x93 Live",
                              7, 1994};
  ASSERT_TRUE(tagged::WriteSine(file, c.kind, 0.5, 0.5));
  ASSERT_TRUE(tagged::AddBasics(file, c.kind, basics, cover, "image/png"));
  const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  const PieceTags tags = pe_->GetStreamTags(stream);
  EXPECT_EQ(tags.title, basics.title);
  EXPECT_EQ(tags.artist, basics.artist);
  EXPECT_EQ(tags.album, basics.album);
  EXPECT_EQ(tags.trackNumber, 7);
  EXPECT_EQ(tags.year, 1994);
  EXPECT_EQ(tags.cover, cover);
  EXPECT_EQ(tags.coverMimeType, c.withCover ? "image/png" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullPieceTagsTest,
    ::testing::Values(FullTagCase{"mp3_id3v2_apic", tagged::Kind::kMp3, "a.mp3", true},
                      FullTagCase{"flac_picture", tagged::Kind::kFlac, "b.flac", true},
                      FullTagCase{"ogg_vorbis_picture", tagged::Kind::kOggVorbis, "c.ogg", true},
                      FullTagCase{"opus_picture", tagged::Kind::kOpus, "d.opus", true},
                      // Ogg Opus under Ogg Vorbis's name: the content, not the name, decides.
                      FullTagCase{"opus_named_ogg", tagged::Kind::kOpus, "e.ogg", false},
                      FullTagCase{"wav_without_cover", tagged::Kind::kWav, "f.wav", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A tag cut short, or one whose picture claims more bytes than there are, gives what can be read
// and never more than the bytes there are. (libsndfile refuses such files before their tags are
// read for a stream, so the reader is asked directly, as a file that decodes would have it.)
TEST(DamagedTags, LeaveThePiecePlayable) {
  fixtures::TempDir dir;
  const auto whole = dir / "whole.flac";
  Bytes cover(20000, 0xAB);
  ASSERT_TRUE(tagged::WriteSine(whole, tagged::Kind::kFlac, 0.5, 0.5));
  ASSERT_TRUE(
      tagged::AddBasics(whole, tagged::Kind::kFlac, {"T", "A", "B", 1, 2000}, cover, "image/jpeg"));
  const Bytes bytes = fixtures::ReadFileBytes(whole);
  const std::string needle = "image/jpeg";
  const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  const auto picture = static_cast<std::size_t>(at - bytes.begin());
  EXPECT_EQ(file_tags::Read(whole, ContentKind::Sndfile).cover, cover);
  for (const std::size_t keep : {picture + 4, picture + 5000, bytes.size() - 1000}) {
    const auto cut = dir / ("cut" + std::to_string(keep) + ".flac");
    ASSERT_TRUE(fixtures::WriteFileBytes(cut, Bytes(bytes.begin(), bytes.begin() + keep)));
    const PieceTags tags = file_tags::Read(cut, ContentKind::Sndfile);
    EXPECT_LT(tags.cover.size(), keep) << keep << " bytes kept";
  }
  Bytes lied = bytes;  // the picture's length field (just before its data) says 2 GB
  const std::size_t length = picture + needle.size() + 4 + 4 * 4;  // no description
  for (int i = 0; i < 4; ++i) lied[length + i] = 0x7F;
  const auto liar = dir / "liar.flac";
  ASSERT_TRUE(fixtures::WriteFileBytes(liar, lied));
  EXPECT_TRUE(file_tags::Read(liar, ContentKind::Sndfile).cover.empty());
  EXPECT_EQ(file_tags::Read(dir / "missing.flac", ContentKind::Sndfile), PieceTags{});
}

TEST(PieceTagsOfUnknownHandles, AreEmpty) {
  PulledEngine pe;
  EXPECT_EQ(pe->GetModuleTags(static_cast<ModuleHandle>(77)), PieceTags{});
  EXPECT_EQ(pe->GetStreamTags(static_cast<StreamHandle>(77)), PieceTags{});
}

// A track name cut off by the end of the file, or in a track after a broken one, is not read
// beyond the bytes there are.
TEST(MidiTrackName, StopsAtTheEndOfTheBytes) {
  fixtures::TempDir dir;
  ASSERT_TRUE(MidiNamed(dir / "n.mid", "Flute Song"));
  const Bytes whole = fixtures::ReadFileBytes(dir / "n.mid");
  EXPECT_EQ(MidiTimeline::FirstTrackName(whole), "Flute Song");

  // Cut five bytes into the name's text, wherever the writer put it.
  const std::string name = "Flute Song";
  const auto found = std::search(whole.begin(), whole.end(), name.begin(), name.end());
  ASSERT_NE(found, whole.end());
  const auto nameText = static_cast<std::size_t>(found - whole.begin());
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(nameText + 5));
  EXPECT_EQ(MidiTimeline::FirstTrackName(cut), "") << "a name longer than the bytes left";
  EXPECT_EQ(MidiTimeline::FirstTrackName(Bytes{'R', 'I', 'F', 'F'}), "");
}

}  // namespace
