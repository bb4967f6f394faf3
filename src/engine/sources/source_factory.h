#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/audio_source.h"

class SoundFont;

// Chooses the decoder for a file by what the file holds (ContentProbe), not by its name. Files are
// only ever opened for reading; anything that is not a readable regular file, or that no decoder
// accepts, gives none, and one line on stderr with the reason (see diagnostics.h). Runs on the UI
// thread at open time: the probing is done before a source exists, never while it plays.
//
// The player still routes by extension (a module or MIDI name to LoadModule, anything else to
// OpenStream): that choice decides what the user sees (a module voice that ends when the module
// library says so, or a stream with a time and a length) and must not change with a file's bytes.
// Here only the decoding follows the content, so a misnamed file plays either way instead of
// failing.
class SourceFactory {
 public:
  // Gives the engine's SoundFont, or none and why; asked for only when the content is MIDI, so
  // that opening anything else never loads one.
  using FontSource = std::function<std::shared_ptr<SoundFont>(std::string* why)>;

  // A piece for a module voice: tracker modules through libopenmpt and MIDI through FluidSynth.
  // Audio stream content (WAV, MP3, ...) gives none; content nobody recognises is still offered
  // to libopenmpt, whose probe may be unsure of a rare format.
  static std::unique_ptr<AudioSource> OpenModule(const std::filesystem::path& file,
                                                 const FontSource& font, int mixRateHz);
  // A piece for a stream channel: MPEG audio through mpg123, the libsndfile formats, MIDI through
  // FluidSynth and modules through libopenmpt. Content nobody recognises is offered to libsndfile
  // and then to libopenmpt, never to mpg123.
  static std::unique_ptr<AudioSource> OpenStream(const std::filesystem::path& file,
                                                 const FontSource& font, int mixRateHz);

 private:
  static bool IsReadableFile(const std::filesystem::path& file, std::string& why);
};
