#pragma once

// Audio files tagged the way taggers and players write them, made by the tests: a sine written
// with libsndfile (FLAC, Ogg Vorbis, Ogg Opus, WAV) or as an MP3, then tagged through TagLib.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tagged {

enum class Kind { kFlac, kOggVorbis, kOpus, kWav, kMp3 };

// A sine of `seconds` at `amplitude` (peak, 0..1) in the container `kind` names; false when it
// could not be written.
bool WriteSine(const std::filesystem::path& file, Kind kind, double amplitude, double seconds);

// Text fields as name=value pairs; where each lands depends on the writer below.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Vorbis comments (FLAC, Ogg Vorbis, Opus) or, for an MP3, APE items.
bool AddComments(const std::filesystem::path& file, Kind kind, const Fields& fields);
// ID3v2 TXXX frames (description = name) in an MP3.
bool AddId3Txxx(const std::filesystem::path& file, const Fields& fields);
// An ID3v2 RVA2 frame in an MP3: `identification` ("track", "album"), the master volume in dB
// (a multiple of 1/512) and the peak as 16 bits, full scale at 2^15.
bool AddId3Rva2(const std::filesystem::path& file, const std::string& identification, float gainDb,
                double peak);

// Sets an Ogg Opus file's output gain (its OpusHead header, in dB, a multiple of 1/256) and the
// first page's checksum to match.
bool SetOpusHeaderGain(const std::filesystem::path& file, double gainDb);

struct Basics {
  std::string title, artist, album;
  unsigned track = 0, year = 0;
};
// Title, artist, album, track and year through TagLib's generic tag, and a front cover picture
// (ID3v2 APIC for an MP3, a FLAC PICTURE block, METADATA_BLOCK_PICTURE in Ogg), when not empty.
bool AddBasics(const std::filesystem::path& file, Kind kind, const Basics& basics,
               const std::vector<std::uint8_t>& cover, const std::string& coverMime);

}  // namespace tagged
