#include "engine/sources/file_tags.h"

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace file_tags {
namespace {

// ReplayGain's reference loudness is -18 LUFS, R128's -23 LUFS: an R128 gain is 5 dB less.
constexpr double kR128ToReplayGainDb = 5.0;

std::string Utf8(const TagLib::String& text) {
  return text.to8Bit(true);
}

// The first value of `key` in any of the maps, in order; "" when none has it.
std::string FirstValue(const TagLib::PropertyMap& map, const char* key) {
  const auto found = map.find(key);
  if (found == map.end() || found->second.isEmpty()) return {};
  return Utf8(found->second.front());
}

void SetCover(PieceTags& tags, const TagLib::ByteVector& data, const TagLib::String& mime) {
  if (data.isEmpty() || data.size() > PieceTags::kMaxCoverBytes) return;
  tags.cover.assign(data.begin(), data.end());
  tags.coverMimeType = Utf8(mime);
}

// ID3v2 APIC: the front cover, else the first picture.
void ReadId3v2Cover(PieceTags& tags, TagLib::ID3v2::Tag* id3) {
  if (id3 == nullptr) return;
  const TagLib::ID3v2::FrameList& frames = id3->frameList("APIC");
  const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
  for (TagLib::ID3v2::Frame* frame : frames) {
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (picture == nullptr) continue;
    if (chosen == nullptr) chosen = picture;
    if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
      chosen = picture;
      break;
    }
  }
  if (chosen != nullptr) SetCover(tags, chosen->picture(), chosen->mimeType());
}

// FLAC PICTURE blocks and Vorbis comments' METADATA_BLOCK_PICTURE: the front cover, else the first.
void ReadFlacPictures(PieceTags& tags, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  const TagLib::FLAC::Picture* chosen = nullptr;
  for (const TagLib::FLAC::Picture* picture : pictures) {
    if (picture == nullptr) continue;
    if (chosen == nullptr) chosen = picture;
    if (picture->type() == TagLib::FLAC::Picture::FrontCover) {
      chosen = picture;
      break;
    }
  }
  if (chosen != nullptr) SetCover(tags, chosen->data(), chosen->mimeType());
}

// The peak an RVA2 frame gives: an unsigned number of `bits` bits in whole bytes, its unused high
// bits zero, full scale at 2^(bits - 1).
std::optional<double> Rva2Peak(const TagLib::ID3v2::RelativeVolumeFrame::PeakVolume& peak) {
  const unsigned bits = peak.bitsRepresentingPeak;
  const unsigned bytes = (bits + 7) / 8;
  if (bits == 0 || bits > 32 || peak.peakVolume.size() < bytes) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(peak.peakVolume[i]);
  return static_cast<double>(value) / std::ldexp(1.0, static_cast<int>(bits) - 1);
}

// RVA2 frames named "track" (or unnamed) and "album": their master volume in dB and peak.
void ReadRva2(LoudnessTags& loudness, TagLib::ID3v2::Tag* id3) {
  if (id3 == nullptr) return;
  using Frame = TagLib::ID3v2::RelativeVolumeFrame;
  for (TagLib::ID3v2::Frame* frame : id3->frameList("RVA2")) {
    const auto* volume = dynamic_cast<const Frame*>(frame);
    if (volume == nullptr || !volume->channels().contains(Frame::MasterVolume)) continue;
    const std::string name = Utf8(volume->identification().upper());
    const bool album = name == "ALBUM";
    if (!album && name != "TRACK" && !name.empty()) continue;
    auto& gain = album ? loudness.albumGainDb : loudness.trackGainDb;
    auto& peak = album ? loudness.albumPeak : loudness.trackPeak;
    if (gain) continue;  // the first of its name counts
    gain = volume->volumeAdjustment(Frame::MasterVolume);
    peak = Rva2Peak(volume->peakVolume(Frame::MasterVolume));
  }
}

std::optional<double> FromProperty(const TagLib::PropertyMap& map, const char* key,
                                   std::optional<double> (*parse)(std::string_view)) {
  const std::string text = FirstValue(map, key);
  return text.empty() ? std::nullopt : parse(text);
}

LoudnessTags FromProperties(const TagLib::PropertyMap& map) {
  LoudnessTags loudness{FromProperty(map, "REPLAYGAIN_TRACK_GAIN", ParseDecimal),
                        FromProperty(map, "REPLAYGAIN_TRACK_PEAK", ParseDecimal),
                        FromProperty(map, "REPLAYGAIN_ALBUM_GAIN", ParseDecimal),
                        FromProperty(map, "REPLAYGAIN_ALBUM_PEAK", ParseDecimal)};
  // Opus: R128 gains, on top of the header's output gain (which the decoder applies itself).
  if (!loudness.trackGainDb) {
    if (auto r128 = FromProperty(map, "R128_TRACK_GAIN", ParseQ78)) {
      loudness.trackGainDb = *r128 + kR128ToReplayGainDb;
    }
  }
  if (!loudness.albumGainDb) {
    if (auto r128 = FromProperty(map, "R128_ALBUM_GAIN", ParseQ78)) {
      loudness.albumGainDb = *r128 + kR128ToReplayGainDb;
    }
  }
  return loudness;
}

// Keys of `more` that `map` lacks are added (ID3v2 first, APE after it).
void AddMissing(TagLib::PropertyMap& map, const TagLib::PropertyMap& more) {
  for (const auto& [key, values] : more) {
    if (!map.contains(key)) map.insert(key, values);
  }
}

// Fills the fields still empty from `tag`: read the preferred tag first.
void MergeBasics(PieceTags& tags, const TagLib::Tag* tag) {
  if (tag == nullptr) return;
  if (tags.title.empty()) tags.title = Utf8(tag->title());
  if (tags.artist.empty()) tags.artist = Utf8(tag->artist());
  if (tags.album.empty()) tags.album = Utf8(tag->album());
  if (tags.trackNumber == 0) tags.trackNumber = static_cast<int>(std::min(tag->track(), 9999u));
  if (tags.year == 0) tags.year = static_cast<int>(std::min(tag->year(), 9999u));
}

// MPEG audio: the union of ID3v2, APE and ID3v1 for the basics; the ReplayGain fields of ID3v2's
// TXXX frames, then APE's, then RVA2.
PieceTags ReadMpeg(const std::filesystem::path& path) {
  PieceTags tags;
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return tags;
  MergeBasics(tags, file.tag());
  TagLib::PropertyMap map;
  if (file.hasID3v2Tag()) map = file.ID3v2Tag()->properties();
  if (file.hasAPETag()) AddMissing(map, file.APETag()->properties());
  tags.loudness = FromProperties(map);
  if (file.hasID3v2Tag()) {
    LoudnessTags rva2;
    ReadRva2(rva2, file.ID3v2Tag());
    if (!tags.loudness.trackGainDb) {
      tags.loudness.trackGainDb = rva2.trackGainDb;
      tags.loudness.trackPeak = rva2.trackPeak;
    }
    if (!tags.loudness.albumGainDb) {
      tags.loudness.albumGainDb = rva2.albumGainDb;
      tags.loudness.albumPeak = rva2.albumPeak;
    }
    ReadId3v2Cover(tags, file.ID3v2Tag());
  }
  return tags;
}

bool Has(std::string_view head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// The TagLib file for what the first bytes say (Ogg by its first packet), so that a file's name
// does not decide how it is read; null when the bytes say nothing this knows.
std::unique_ptr<TagLib::File> OpenByContent(const std::filesystem::path& path) {
  std::array<char, 64> bytes{};
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), bytes.size());
  const std::string_view head(bytes.data(),
                              static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const char* name = path.c_str();
  if (Has(head, "fLaC")) return std::make_unique<TagLib::FLAC::File>(name, false);
  if (Has(head, "RIFF") && Has(head, "WAVE", 8)) {
    return std::make_unique<TagLib::RIFF::WAV::File>(name, false);
  }
  if (Has(head, "FORM") && (Has(head, "AIFF", 8) || Has(head, "AIFC", 8))) {
    return std::make_unique<TagLib::RIFF::AIFF::File>(name, false);
  }
  if (Has(head, "OggS")) {  // the first packet starts after the 27-byte header and its lacing
    const std::size_t packet = head.size() > 26 ? 27 + static_cast<std::uint8_t>(head[26]) : 0;
    if (Has(head, "OpusHead", packet))
      return std::make_unique<TagLib::Ogg::Opus::File>(name, false);
    if (Has(head,
            "\x7F"
            "FLAC",
            packet))
      return std::make_unique<TagLib::Ogg::FLAC::File>(name, false);
    if (Has(head, "\x01vorbis", packet)) {
      return std::make_unique<TagLib::Ogg::Vorbis::File>(name, false);
    }
  }
  return nullptr;
}

PieceTags ReadFrom(TagLib::File* file) {
  PieceTags tags;
  if (file == nullptr || !file->isValid()) return tags;
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    // Its tag() is the ID3v2 tag alone; the RIFF INFO chunk is where most WAV writers put theirs.
    if (wav->hasID3v2Tag()) MergeBasics(tags, wav->ID3v2Tag());
    MergeBasics(tags, wav->InfoTag());
  } else {
    MergeBasics(tags, file->tag());
  }
  tags.loudness = FromProperties(file->properties());
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    ReadFlacPictures(tags, flac->pictureList());
  } else if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
    ReadFlacPictures(tags, comment->pictureList());
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) ReadId3v2Cover(tags, wav->ID3v2Tag());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) ReadId3v2Cover(tags, aiff->tag());
  }
  return tags;
}

// Any other kind: as its first bytes say, else as TagLib picks it by the name's extension.
PieceTags ReadOther(const std::filesystem::path& path) {
  if (std::unique_ptr<TagLib::File> file = OpenByContent(path)) return ReadFrom(file.get());
  TagLib::FileRef ref(path.c_str(), false);
  return ref.isNull() ? PieceTags{} : ReadFrom(ref.file());
}
}  // namespace

PieceTags Read(const std::filesystem::path& file, ContentKind kind) {
  return kind == ContentKind::Mpeg ? ReadMpeg(file) : ReadOther(file);
}

std::optional<double> ParseDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> ParseQ78(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || value < -32768 || value > 32767) {
    return std::nullopt;
  }
  return value / 256.0;
}

}  // namespace file_tags
