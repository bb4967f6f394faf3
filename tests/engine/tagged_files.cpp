/*
 * Makes tagged audio files in steps that meet only in the file on disk. WriteSine creates the
 * sound; the Add functions then open that file with TagLib, change its tags in memory and save it
 * in place, so they need an existing file and can follow one another. SetOpusHeaderGain edits the
 * raw bytes instead and renews the page checksum itself. Failure is reported as false.
 */
#include "tagged_files.h"

#include <sndfile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"

namespace tagged {
namespace {

// One cycle is exactly 100 frames at 44100 Hz.
constexpr double kToneHz = 441.0;

bool WriteSndfile(const std::filesystem::path& file, int format, int rateHz, double amplitude,
                  double seconds) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = 2;
  info.format = format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  const auto frames = static_cast<std::size_t>(seconds * rateHz);
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(i) / rateHz;
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(amplitude * std::sin(phase));
  }
  const bool written = sf_writef_float(out, samples.data(), static_cast<sf_count_t>(frames)) ==
                       static_cast<sf_count_t>(frames);
  // sf_close stands first so that the handle is closed even after a short write; the other way
  // round, && would skip it.
  return sf_close(out) == 0 && written;
}

TagLib::ByteVector Bytes(const std::vector<std::uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size())};
}

// TagLib reads a plain std::string as Latin-1 unless told otherwise, which would turn the two
// bytes of one umlaut into two characters.
TagLib::String Utf8(const std::string& text) {
  return {text, TagLib::String::UTF8};
}

// The caller owns the picture until it passes it to addPicture, which takes it over.
TagLib::FLAC::Picture* FlacPicture(const std::vector<std::uint8_t>& cover,
                                   const std::string& mime) {
  auto* picture = new TagLib::FLAC::Picture();
  picture->setType(TagLib::FLAC::Picture::FrontCover);
  picture->setMimeType(Utf8(mime));
  picture->setData(Bytes(cover));
  return picture;
}

// A FLAC file's tag() is a union of several tags, so the cast below would fail for it; its comment
// block is asked for directly and created when absent. The result belongs to the file, and is
// nullptr for other kinds of tag.
TagLib::Ogg::XiphComment* CommentsOf(TagLib::File& file) {
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) return flac->xiphComment(true);
  return dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag());
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, MSB first, no reflection, start 0.
std::uint32_t OggCrc(const std::vector<std::uint8_t>& page) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : page) {
    // The byte enters at the top. A lone 0x01 starts as 0x01000000, reaches 0x80000000 after seven
    // shifts, and the eighth leaves 0x04C11DB7.
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace

bool SetOpusHeaderGain(const std::filesystem::path& file, double gainDb) {
  std::vector<std::uint8_t> bytes = fixtures::ReadFileBytes(file);
  constexpr std::size_t kSegments = 26;  // the page header's segment count; the table follows
  if (bytes.size() < 27 || bytes[0] != 'O' || bytes[5] != 0x02) return false;  // a first page
  // The page is 27 header bytes, the segment table and the segments' lengths added up: one segment
  // of 19 bytes gives 27 + 1 + 19 = 47, with the packet at 28.
  std::size_t pageSize = 27 + bytes[kSegments];
  for (std::size_t i = 0; i < bytes[kSegments]; ++i) pageSize += bytes[27 + i];
  const std::size_t packet = 27 + bytes[kSegments];
  if (bytes.size() < pageSize || packet + 19 > pageSize) return false;
  // Signed 1/256 dB steps in 16 bits, so the gain must lie from -128 to just under 128. For -3 dB
  // this is -768, or 0xFD00, stored low byte first as 00 FD.
  const auto q78 = static_cast<std::int16_t>(std::lround(gainDb * 256.0));
  bytes[packet + 16] = static_cast<std::uint8_t>(q78 & 0xFF);
  bytes[packet + 17] = static_cast<std::uint8_t>((q78 >> 8) & 0xFF);
  // The checksum is defined over the page with its own field zeroed, so the old value must go
  // first.
  for (std::size_t i = 22; i < 26; ++i) bytes[i] = 0;
  const std::uint32_t crc =
      OggCrc(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + pageSize));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return fixtures::WriteFileBytes(file, bytes);
}

bool WriteSine(const std::filesystem::path& file, Kind kind, double amplitude, double seconds) {
  switch (kind) {
    case Kind::kFlac:
      return WriteSndfile(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, amplitude, seconds);
    case Kind::kOggVorbis:
      return WriteSndfile(file, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, amplitude, seconds);
    case Kind::kOpus:
      // Opus does not take 44100 Hz, hence the different rate.
      return WriteSndfile(file, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, amplitude, seconds);
    case Kind::kWav:
      return WriteSndfile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, amplitude, seconds);
    case Kind::kMp3:
      return fixtures::WriteSineMp3(
          file, {kToneHz, 44100, 2, fixtures::SampleFormat::Pcm16, seconds, amplitude}, false,
          false);
  }
  // Reached only by a value outside the enum.
  return false;
}

bool AddComments(const std::filesystem::path& file, Kind kind, const Fields& fields) {
  if (kind == Kind::kMp3) {
    TagLib::MPEG::File mp3(file.c_str(), false);
    if (!mp3.isValid()) return false;
    TagLib::APE::Tag* ape = mp3.APETag(true);
    for (const auto& [name, value] : fields) ape->addValue(name, Utf8(value));
    // By default save strips the tag types not named here; StripNone keeps ID3v2 frames from an
    // earlier call.
    return mp3.save(TagLib::MPEG::File::APE, TagLib::File::StripNone);
  }
  TagLib::FileRef ref(file.c_str(), false);
  if (ref.isNull()) return false;
  TagLib::Ogg::XiphComment* comments = CommentsOf(*ref.file());
  if (comments == nullptr) return false;
  // addField replaces by default, as addValue does above, so a name given twice keeps its last
  // value.
  for (const auto& [name, value] : fields) comments->addField(name, Utf8(value));
  return ref.save();
}

bool AddId3Txxx(const std::filesystem::path& file, const Fields& fields) {
  TagLib::MPEG::File mp3(file.c_str(), false);
  if (!mp3.isValid()) return false;
  TagLib::ID3v2::Tag* id3 = mp3.ID3v2Tag(true);
  for (const auto& [name, value] : fields) {
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(Utf8(name));
    frame->setText(Utf8(value));
    // The tag takes ownership of the frame. Frames add up, so a repeated name gives two.
    id3->addFrame(frame);
  }
  return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
}

bool AddId3Rva2(const std::filesystem::path& file, const std::string& identification, float gainDb,
                double peak) {
  using Frame = TagLib::ID3v2::RelativeVolumeFrame;
  TagLib::MPEG::File mp3(file.c_str(), false);
  if (!mp3.isValid()) return false;
  auto* frame = new Frame();
  frame->setIdentification(Utf8(identification));
  frame->setVolumeAdjustment(gainDb, Frame::MasterVolume);
  Frame::PeakVolume peakVolume;
  peakVolume.bitsRepresentingPeak = 16;
  // A peak of 0.5 gives 16384, bytes 40 00. Full scale gives 32768, which is negative as a short
  // but keeps the bits 80 00.
  const auto value = static_cast<unsigned>(std::lround(peak * 32768.0));
  peakVolume.peakVolume = TagLib::ByteVector::fromShort(static_cast<short>(value), true);
  frame->setPeakVolume(peakVolume, Frame::MasterVolume);
  mp3.ID3v2Tag(true)->addFrame(frame);
  return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
}

bool AddBasics(const std::filesystem::path& file, Kind kind, const Basics& basics,
               const std::vector<std::uint8_t>& cover, const std::string& coverMime) {
  TagLib::FileRef ref(file.c_str(), false);
  if (ref.isNull()) return false;
  TagLib::Tag* tag = ref.tag();
  tag->setTitle(Utf8(basics.title));
  tag->setArtist(Utf8(basics.artist));
  tag->setAlbum(Utf8(basics.album));
  tag->setTrack(basics.track);
  tag->setYear(basics.year);
  if (!cover.empty()) {
    if (kind == Kind::kMp3) {
      auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(ref.file());
      if (mp3 == nullptr) return false;
      auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
      frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
      frame->setMimeType(Utf8(coverMime));
      frame->setPicture(Bytes(cover));
      mp3->ID3v2Tag(true)->addFrame(frame);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) {
      // FLAC must be tested before CommentsOf, which accepts it too and would put the picture
      // among the comments instead of in its own block.
      flac->addPicture(FlacPicture(cover, coverMime));
    } else if (auto* comments = CommentsOf(*ref.file())) {
      comments->addPicture(FlacPicture(cover, coverMime));
    } else {
      // A WAV with a cover ends here, before save, so the text fields set above do not reach the
      // file either.
      return false;
    }
  }
  return ref.save();
}

}  // namespace tagged
