#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/piece_tags.h"
#include "engine/sources/content_probe.h"

// What an audio file's tags say, read through TagLib: ID3v2 (and ID3v1 behind it, APE beside it)
// in MPEG audio, Vorbis comments in Ogg Vorbis, Opus and FLAC, FLAC's own picture blocks, RIFF
// INFO and ID3v2 in WAV, ID3v2 in AIFF. The loudness comes from REPLAYGAIN_* fields (Vorbis
// comments, APE, ID3v2 TXXX), else ID3v2's RVA2 frames, else Opus's R128_* fields.
//
// A damaged or unknown file gives what could be read, perhaps nothing; TagLib is asked only
// through calls that check their own bounds. Threads: any, one file per call.
namespace file_tags {

// `kind` is what the content probe said: MPEG audio is read as MPEG whatever its name; other
// files are read as their name's extension says (TagLib's own choice).
PieceTags Read(const std::filesystem::path& file, ContentKind kind);

// A ReplayGain field's value: "-6.48 dB", "+3.2 dB", "0.988" (a leading number, '+' allowed,
// whatever follows), always with '.' as the decimal point; none when it does not start with a
// finite number.
std::optional<double> ParseDecimal(std::string_view text);
// An R128 gain: a whole number of 1/256 dB (Q7.8), -32768..32767; none otherwise.
std::optional<double> ParseQ78(std::string_view text);

}  // namespace file_tags
