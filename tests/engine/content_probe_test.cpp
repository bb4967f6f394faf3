/*
 * Checks which kind of content the probe reports for a file, case by case from one table. A case
 * carries a function that yields the file's bytes: a literal assembled from MPEG, ID3v2 or Ogg
 * pieces, or a file that the fixture library writes and that is read back. The test calls this
 * function with its own temporary folder, writes the bytes under a neutral name and compares the
 * probe's answer with the expected kind.
 */
#include "engine/sources/content_probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

// Kept out of the unnamed namespace below, since googletest finds it by argument-dependent lookup
// in the namespace of ContentKind.
void PrintTo(const ContentKind& kind, std::ostream* os) {
  // Indexed by the kind's value without a bounds check, so order and size must follow the
  // enumeration.
  constexpr const char* kNames[] = {"Unknown", "Sndfile", "OggVorbis", "Midi", "Module", "Mpeg"};
  *os << kNames[static_cast<int>(kind)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// An MPEG-1 layer III frame at 128 kbit/s and 44.1 kHz without padding: 417 bytes, silent.
constexpr std::size_t kFrameBytes = 417;
Bytes MpegFrames(int count) {
  Bytes frame(kFrameBytes, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;
  // Bit rate, sample rate and padding share this byte, and they fix the frame's length: 144 *
  // 128000 / 44100 = 417.9, cut to 417. Change it and kFrameBytes together, or the next header no
  // longer starts where this one says.
  frame[2] = 0x90;
  frame[3] = 0x64;
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// An ID3v2.4 tag with `bodyBytes` bytes of padding after its header (the size field is syncsafe).
Bytes Id3Tag(std::uint32_t bodyBytes, bool footer = false) {
  Bytes tag = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // Seven bits a byte, highest first: 3000 becomes 0, 0, 23, 56 (23 * 128 + 56). Bits above the
  // 28th are lost.
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(bodyBytes >> shift & 0x7F);
  tag.resize(tag.size() + bodyBytes, 0);
  // The footer's ten bytes are not counted in the size field; flag 0x10 in the header is what
  // announces them.
  if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0});
  return tag;
}

// The first page of an Ogg stream whose first packet (one segment) is `packet`.
Bytes OggFirstPage(const std::string& packet) {
  Bytes page = {'O', 'g', 'g', 'S', 0, 2};  // version 0, the first page of its stream
  page.resize(26, 0);                       // granule, serial, sequence, CRC: unread here
  page.push_back(1);                        // one segment
  // A segment length of 255 would mean that the packet goes on in another segment, so the packet
  // must stay below 255 bytes.
  page.push_back(static_cast<std::uint8_t>(packet.size()));
  page.insert(page.end(), packet.begin(), packet.end());
  return page;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The bytes come from a function because the table is built before a test, and so its temporary
// folder, exists.
struct ProbeCase {
  const char* name;
  std::function<Bytes(const fixtures::TempDir&)> bytes;
  ContentKind expected;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

// A fixture written by the fixture library, as bytes.
std::function<Bytes(const fixtures::TempDir&)> Made(
    std::function<bool(const std::filesystem::path&)> write) {
  return [write](const fixtures::TempDir& dir) {
    const auto file = dir / "made";
    // A fixture that could not be written gives no bytes, which the test's first assertion
    // catches.
    return write(file) ? fixtures::ReadFileBytes(file) : Bytes{};
  };
}

std::function<Bytes(const fixtures::TempDir&)> Literal(Bytes bytes) {
  return [bytes](const fixtures::TempDir&) { return bytes; };
}

const fixtures::SineSpec kSpec{};

std::vector<ProbeCase> Cases() {
  const auto flac = [](const std::filesystem::path& f) {
    return fixtures::WriteSine(f, kSpec, fixtures::Container::Flac);
  };
  // In the Ogg FLAC case "\x7F" is a literal of its own, as the F after it would be read as
  // another hex digit; the explicit length 7 keeps the final zero byte.
  return {
      {"wav", Made([](const auto& f) { return fixtures::WriteSineWav(f, kSpec); }),
       ContentKind::Sndfile},
      {"brown_noise_wav",
       Made([](const auto& f) { return fixtures::WriteBrownNoiseWav(f, 1.5, 11); }),
       ContentKind::Sndfile},
      {"flac", Made(flac), ContentKind::Sndfile},
      {"ogg_vorbis", Made([](const auto& f) {
         return fixtures::WriteSine(f, kSpec, fixtures::Container::OggVorbis);
       }),
       ContentKind::OggVorbis},
      // Ogg Opus and Ogg FLAC stay with libsndfile.
      {"ogg_opus",
       Literal(OggFirstPage(std::string("OpusHead\x01\x02", 10) + std::string(9, '\0'))),
       ContentKind::Sndfile},
      {"ogg_flac",
       Literal(OggFirstPage(std::string("\x7F"
                                        "FLAC\x01\x00",
                                        7) +
                            "fLaC")),
       ContentKind::Sndfile},
      // Ogg that libsndfile cannot play (it fails, and 1.2.0 leaks on some such files): Vorbis
      // after another stream, a page cut short.
      {"ogg_theora_first", Literal(OggFirstPage(std::string("\x80theora") + std::string(35, '\0'))),
       ContentKind::OggVorbis},
      {"ogg_cut_in_its_page_header", Literal(Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0}),
       ContentKind::OggVorbis},
      {"aiff",
       Made([](const auto& f) { return fixtures::WriteSine(f, kSpec, fixtures::Container::Aiff); }),
       ContentKind::Sndfile},
      {"lame_mp3",
       Made([](const auto& f) { return fixtures::WriteSineMp3(f, kSpec, true, false); }),
       ContentKind::Mpeg},
      {"midi", Made([](const auto& f) { return fixtures::WriteMidi(f, 69, 1.0).has_value(); }),
       ContentKind::Midi},
      {"module", Made([](const auto& f) { return fixtures::WriteSineMod(f, 1.0).has_value(); }),
       ContentKind::Module},
      {"mpeg_frames", Literal(MpegFrames(5)), ContentKind::Mpeg},
      {"id3v2_then_mpeg", Literal(Join({Id3Tag(3000), MpegFrames(5)})), ContentKind::Mpeg},
      {"two_id3v2_tags_then_mpeg", Literal(Join({Id3Tag(100), Id3Tag(70000), MpegFrames(5)})),
       ContentKind::Mpeg},
      {"id3v2_with_footer_then_mpeg", Literal(Join({Id3Tag(500, true), MpegFrames(5)})),
       ContentKind::Mpeg},
      // A broken tag that claims 256 MiB: the frames right after its header are found.
      {"id3v2_claiming_past_the_end",
       Literal(Join({Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, MpegFrames(5)})),
       ContentKind::Mpeg},
      {"id3v2_then_flac",
       [flac](const fixtures::TempDir& dir) {
         return Join({Id3Tag(200), Made(flac)(dir)});
       },
       ContentKind::Sndfile},
      {"junk_then_mpeg", Literal(Join({Bytes(1500, 'x'), MpegFrames(5)})), ContentKind::Mpeg},
      {"two_frames_ending_the_file", Literal(MpegFrames(2)), ContentKind::Mpeg},
      {"one_frame", Literal(MpegFrames(1)), ContentKind::Unknown},
      {"frames_of_two_rates",
       [](const fixtures::TempDir&) {
         Bytes b = MpegFrames(5);
         // Byte 2 of a frame holds the rate, so offsets 419 and 1253 change. The rates then
         // alternate and no two neighbouring frames agree.
         b[kFrameBytes + 2] = b[3 * kFrameBytes + 2] = 0x94;  // the second and fourth claim 48 kHz
         return b;
       },
       ContentKind::Unknown},
      {"text", Literal(Bytes(5000, 'a')), ContentKind::Unknown},
      {"empty", Literal(Bytes{}), ContentKind::Unknown},
  };
}

class ContentProbeOf : public ::testing::TestWithParam<ProbeCase> {
 protected:
  fixtures::TempDir dir_;
};

TEST_P(ContentProbeOf, NamesWhatTheBytesHold) {
  const ProbeCase& c = GetParam();
  const Bytes bytes = c.bytes(dir_);
  // Empty input is legitimate just where Unknown is expected; elsewhere it means the fixture was
  // not made, which would otherwise look like a wrong answer from the probe.
  ASSERT_TRUE(c.expected == ContentKind::Unknown || !bytes.empty());
  const auto file = dir_ / "probed.bin";
  ASSERT_TRUE(fixtures::WriteFileBytes(file, bytes));
  EXPECT_EQ(ContentProbe::Identify(file), c.expected);
}

// Case names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, ContentProbeOf, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
