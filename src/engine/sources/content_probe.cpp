#include "engine/sources/content_probe.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/sources/module_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What is read from the start of the file and from after its ID3v2 tags: the signatures and the
// module probe need the first 2 KiB; 64 KiB also let an MPEG stream start after leading junk.
constexpr std::size_t kWindowBytes = 64 * 1024;
constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::size_t kId3FooterBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;
constexpr int kMaxId3Tags = 8;  // a few tags in a row happen; more is not a real file
constexpr int kMinFrames = 3;
constexpr int kMinFramesEndingTheFile = 2;
constexpr std::size_t kFrameHeaderBytes = 4;
// An Ogg page: its fixed header, whose last byte counts the segment table that follows it; the
// first packet starts after that table.
constexpr std::size_t kOggPageHeaderBytes = 27;
constexpr std::size_t kOggSegmentCountAt = 26;

// MPEG audio frame header fields.
constexpr int kMpeg1 = 3;  // version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
constexpr int kMpeg2 = 2;
constexpr int kReservedVersion = 1;
constexpr int kLayer1 = 3;  // layer bits: 3 layer I, 2 layer II, 1 layer III, 0 reserved
constexpr int kLayer2 = 2;
constexpr int kReservedLayer = 0;
constexpr int kFreeBitrate = 0;
constexpr int kBadBitrate = 15;
constexpr int kReservedRate = 3;
constexpr int kReservedEmphasis = 2;
constexpr std::array<int, 3> kMpeg1RatesHz = {44100, 48000, 32000};
// Kbit/s by bitrate index 1..14.
using BitrateTable = std::array<int, 14>;
constexpr BitrateTable kMpeg1Layer1 = {32,  64,  96,  128, 160, 192, 224,
                                       256, 288, 320, 352, 384, 416, 448};
constexpr BitrateTable kMpeg1Layer2 = {32,  48,  56,  64,  80,  96,  112,
                                       128, 160, 192, 224, 256, 320, 384};
constexpr BitrateTable kMpeg1Layer3 = {32,  40,  48,  56,  64,  80,  96,
                                       112, 128, 160, 192, 224, 256, 320};
constexpr BitrateTable kMpeg2Layer1 = {32,  48,  56,  64,  80,  96,  112,
                                       128, 144, 160, 176, 192, 224, 256};
constexpr BitrateTable kMpeg2Layer23 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

struct Frame {
  int version;
  int layer;
  int rateHz;
  std::size_t bytes;

  bool SameStreamAs(const Frame& other) const {
    return version == other.version && layer == other.layer && rateHz == other.rateHz;
  }
};

int BitrateKbps(int version, int layer, int index) {
  const bool mpeg1 = version == kMpeg1;
  const BitrateTable& table = layer == kLayer1   ? (mpeg1 ? kMpeg1Layer1 : kMpeg2Layer1)
                              : layer == kLayer2 ? (mpeg1 ? kMpeg1Layer2 : kMpeg2Layer23)
                                                 : (mpeg1 ? kMpeg1Layer3 : kMpeg2Layer23);
  return table[static_cast<std::size_t>(index - 1)];
}

std::size_t FrameBytes(int version, int layer, int bitsPerSecond, int rateHz, int padding) {
  if (layer == kLayer1)
    return static_cast<std::size_t>((12 * bitsPerSecond / rateHz + padding) * 4);
  // Layer III frames of MPEG-2 and 2.5 hold half as many samples as the others.
  const int factor = layer != kLayer2 && version != kMpeg1 ? 72 : 144;
  return static_cast<std::size_t>(factor * bitsPerSecond / rateHz + padding);
}

std::optional<Frame> ParseFrame(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + kFrameHeaderBytes > bytes.size()) return std::nullopt;
  const std::uint8_t* h = bytes.data() + at;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = h[1] >> 3 & 3;
  const int layer = h[1] >> 1 & 3;
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = h[2] >> 2 & 3;
  if (version == kReservedVersion || layer == kReservedLayer || bitrateIndex == kFreeBitrate ||
      bitrateIndex == kBadBitrate || rateIndex == kReservedRate ||
      (h[3] & 3) == kReservedEmphasis) {
    return std::nullopt;
  }
  const int divisor = version == kMpeg1 ? 1 : version == kMpeg2 ? 2 : 4;
  const int rateHz = kMpeg1RatesHz[static_cast<std::size_t>(rateIndex)] / divisor;
  const int bitsPerSecond = BitrateKbps(version, layer, bitrateIndex) * 1000;
  const int padding = h[2] >> 1 & 1;
  return Frame{version, layer, rateHz, FrameBytes(version, layer, bitsPerSecond, rateHz, padding)};
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return at + text.size() <= bytes.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Ogg holding Opus or FLAC, which libsndfile decodes: its first packet is an Opus or Ogg FLAC
// header. libsndfile takes nothing else in Ogg but Vorbis, which goes to libvorbisfile.
bool IsOggOpusOrFlac(std::span<const std::uint8_t> b) {
  if (b.size() <= kOggSegmentCountAt) return false;
  const std::size_t packet = kOggPageHeaderBytes + b[kOggSegmentCountAt];
  return StartsWith(b, packet, "OpusHead") || StartsWith(b, packet,
                                                         "\x7F"
                                                         "FLAC");
}

std::optional<ContentKind> BySignature(std::span<const std::uint8_t> b) {
  const bool wave =
      (StartsWith(b, 0, "RIFF") || StartsWith(b, 0, "RF64")) && StartsWith(b, 8, "WAVE");
  const bool aiff =
      StartsWith(b, 0, "FORM") && (StartsWith(b, 8, "AIFF") || StartsWith(b, 8, "AIFC"));
  const bool wave64 = StartsWith(b, 0, "riff\x2E\x91\xCF\x11");
  if (wave || aiff || wave64) return ContentKind::Sndfile;
  if (StartsWith(b, 0, "OggS")) {
    return IsOggOpusOrFlac(b) ? ContentKind::Sndfile : ContentKind::OggVorbis;
  }
  for (std::string_view magic : {"fLaC", "caff", ".snd", "Creative Voice File"}) {
    if (StartsWith(b, 0, magic)) return ContentKind::Sndfile;
  }
  if (StartsWith(b, 0, "MThd")) return ContentKind::Midi;
  return std::nullopt;
}

// Bytes of the ID3v2 tag at the start of `b` (header, body, footer), or 0 when there is none.
std::uint64_t Id3TagBytes(std::span<const std::uint8_t> b) {
  if (!StartsWith(b, 0, "ID3") || b.size() < kId3HeaderBytes || b[3] == 0xFF || b[4] == 0xFF) {
    return 0;
  }
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < kId3HeaderBytes; ++i) {
    if (b[i] & 0x80) return 0;  // the size is syncsafe: seven bits a byte
    size = size << 7 | b[i];
  }
  const bool footer = (b[5] & kId3FooterFlag) != 0;
  return kId3HeaderBytes + size + (footer ? kId3FooterBytes : 0);
}

Bytes ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

// Where the audio after the leading ID3v2 tags starts. A tag that claims to run to or past the end
// of the file is broken: the audio is looked for right after its header.
std::uint64_t AudioStart(std::ifstream& in, const Bytes& head, std::uint64_t fileBytes) {
  std::uint64_t at = 0;
  Bytes header(head.begin(), head.begin() + std::min(head.size(), kId3HeaderBytes));
  for (int i = 0; i < kMaxId3Tags; ++i) {
    const std::uint64_t tag = Id3TagBytes(header);
    if (tag == 0) break;
    if (tag >= fileBytes - at) return at + kId3HeaderBytes;
    at += tag;
    header = ReadAt(in, at, kId3HeaderBytes);
  }
  return at;
}

}  // namespace

bool ContentProbe::MpegFramesAt(std::span<const std::uint8_t> bytes, std::size_t at,
                                bool bytesEndFile) {
  const std::optional<Frame> first = ParseFrame(bytes, at);
  if (!first) return false;
  int frames = 0;
  for (std::size_t next = at; frames < kMinFrames; ++frames) {
    if (bytesEndFile && next == bytes.size()) return frames >= kMinFramesEndingTheFile;
    const std::optional<Frame> frame = ParseFrame(bytes, next);
    if (!frame || !frame->SameStreamAs(*first)) return false;
    next += frame->bytes;
  }
  return true;
}

ContentKind ContentProbe::Identify(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t fileBytes = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) return ContentKind::Unknown;
  const Bytes head = ReadAt(in, 0, kWindowBytes);
  if (const auto kind = BySignature(head)) return *kind;

  const std::uint64_t audioAt = AudioStart(in, head, fileBytes);
  const Bytes body = audioAt == 0 ? head : ReadAt(in, audioAt, kWindowBytes);
  const bool bodyEndsFile = audioAt + body.size() >= fileBytes;
  if (audioAt > 0) {
    if (const auto kind = BySignature(body)) return *kind;
  }
  if (MpegFramesAt(body, 0, bodyEndsFile)) return ContentKind::Mpeg;
  if (ModuleSource::ProbeSaysModule(head, fileBytes)) return ContentKind::Module;
  for (std::size_t at = 1; at + kFrameHeaderBytes <= body.size(); ++at) {
    if (MpegFramesAt(body, at, bodyEndsFile)) return ContentKind::Mpeg;
  }
  return ContentKind::Unknown;
}
