#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Loudness a piece's tags give for ReplayGain: the gain that brings it to ReplayGain's reference
// loudness (-18 LUFS), in dB, and the largest absolute sample (1 is full scale) it was measured
// with. Opus's R128 gains (relative to -23 LUFS) are given here as ReplayGain's, +5 dB. Each
// value is absent when the file names none (or names it in a form that does not parse).
struct LoudnessTags {
  std::optional<double> trackGainDb;
  std::optional<double> trackPeak;
  std::optional<double> albumGainDb;
  std::optional<double> albumPeak;

  bool operator==(const LoudnessTags&) const = default;
};

// What a piece says about itself: what its file's tags name (ID3, Vorbis comments, FLAC, APE, RIFF
// INFO, read through TagLib), a module's own title and artist, a MIDI file's track name. Text is
// UTF-8 and empty when the file names none.
struct PieceTags {
  std::string title;
  std::string artist;
  std::string album;
  int trackNumber = 0;  // 1.. ; 0 when none
  int year = 0;         // 0 when none
  // The embedded front cover (else the first picture) as stored: an image file's bytes and their
  // MIME type ("image/jpeg", "image/png"; may be empty when the tag names none). Empty when there
  // is none or it is larger than kMaxCoverBytes.
  std::vector<std::uint8_t> cover;
  std::string coverMimeType;
  LoudnessTags loudness;

  static constexpr std::size_t kMaxCoverBytes = 16u << 20;

  // Tags that are a title and an artist alone (modules, MIDI).
  static PieceTags Named(std::string title, std::string artist = {}) {
    PieceTags tags;
    tags.title = std::move(title);
    tags.artist = std::move(artist);
    return tags;
  }

  bool operator==(const PieceTags&) const = default;
};

// What a queue shows of a piece that is not loaded yet, read from its file alone (and equal to
// what loading it would give): its title as Tags().title names it (empty when the file names
// none) and its length in ms as the loaded piece's LengthMs, >= 0.
struct PieceSummary {
  std::string title;
  std::int32_t lengthMs = 0;

  bool operator==(const PieceSummary&) const = default;
};
