#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

// What a file holds, judged by its bytes and never by its name.
enum class ContentKind {
  Unknown,    // none of the below; libsndfile's own detection may still know it
  Sndfile,    // a container libsndfile reads: RIFF/RF64 WAVE, Wave64, FORM AIFF/AIFC, FLAC, Ogg
              // Opus and Ogg FLAC, CAF, Sun/NeXT .snd, Creative VOC
  OggVorbis,  // any other Ogg: Vorbis, first or beside other streams (libvorbisfile finds it)
  Midi,       // a standard MIDI file ("MThd")
  Module,     // libopenmpt's header probe takes it for a module
  Mpeg,       // a run of consistent MPEG audio frame headers, after any ID3v2 tags
};

// Reads the first bytes of a file (and those after its ID3v2 tags, wherever they end) and names
// what they are. The order matters: the formats' own signatures first, then MPEG frames right at
// the start, then libopenmpt's probe, then MPEG frames after leading junk. A decoder such as mpg123
// that "decodes" almost anything is only ever given content that was recognised as its own.
//
// Pure reading at open time; any thread. The file must already be known to be a readable regular
// file (a FIFO would block the read).
class ContentProbe {
 public:
  static ContentKind Identify(const std::filesystem::path& file);

  // True when a run of consistent MPEG audio frames (same version, layer and rate, each header
  // where the one before ends) starts at `at` in `bytes`: at least three frames, or at least two
  // that end exactly at the end of the bytes when those are the end of the file.
  static bool MpegFramesAt(std::span<const std::uint8_t> bytes, std::size_t at, bool bytesEndFile);
};
