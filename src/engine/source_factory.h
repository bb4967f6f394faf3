#pragma once

#include <filesystem>
#include <memory>

#include "engine/audio_source.h"

class SoundFont;

// Chooses the decoder for a file. Files are only ever opened for reading; anything that is not a
// readable regular file, or that no decoder accepts, gives none.
class SourceFactory {
 public:
  // True for the names played through FluidSynth (.mid, .midi, any letter case).
  static bool IsMidiName(const std::filesystem::path& file);
  // A tracker module through libopenmpt, or MIDI through FluidSynth with `font` (none without one).
  static std::unique_ptr<AudioSource> OpenModule(const std::filesystem::path& file,
                                                 const SoundFont* font, int mixRateHz);
  // MP3 through mpg123, the libsndfile formats, and last whatever libopenmpt recognises.
  static std::unique_ptr<AudioSource> OpenStream(const std::filesystem::path& file, int mixRateHz);

 private:
  static bool IsReadableFile(const std::filesystem::path& file);
  static bool HasMp3Name(const std::filesystem::path& file);
};
