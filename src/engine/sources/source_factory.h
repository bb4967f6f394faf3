#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "engine/core/audio_source.h"
#include "engine/core/result.h"
#include "engine/piece_tags.h"

class SoundFont;

// Chooses the decoder for a file by what the file holds (ContentProbe), not by its name. Files are
// only ever opened for reading; anything that is not a readable regular file, or that no decoder
// accepts, gives a failure with the reason, the decoding library's own prefixed with its name
// ("mpg123: ..."), for the caller to say with the file's name (see diagnostics.h); nothing here
// prints. Runs on the UI thread at open time: the probing is done before a source exists, never
// while it plays. Describe is the exception: it runs on any thread.
//
// The player still routes by extension (a module or MIDI name to LoadModule, anything else to
// OpenStream): that choice decides what the user sees (a module voice that ends when the module
// library says so, or a stream with a time and a length) and must not change with a file's bytes.
// Here only the decoding follows the content, so a misnamed file plays either way instead of
// failing.
class SourceFactory {
 public:
  // Gives the engine's SoundFont (not null), or a failure and why; asked for only when the
  // content is MIDI, so that opening anything else never loads one.
  using FontSource = std::function<Result<std::shared_ptr<SoundFont>>()>;

  // A piece (never null) for a module voice at mixRateHz (Hz, > 0): tracker modules through
  // libopenmpt and MIDI through FluidSynth. Audio stream content (WAV, MP3, ...) is a failure;
  // content nobody recognises is still offered to libopenmpt, whose probe may be unsure of a rare
  // format.
  static Result<std::unique_ptr<AudioSource>> OpenModule(const std::filesystem::path& file,
                                                         const FontSource& font, int mixRateHz);
  // A piece (never null) for a stream channel at mixRateHz (Hz, > 0): MPEG audio through mpg123,
  // the libsndfile formats, MIDI through FluidSynth and modules through libopenmpt. Content
  // nobody recognises is offered to libsndfile and then to libopenmpt, never to mpg123; when
  // neither takes it the failure gives both their reasons.
  static Result<std::unique_ptr<AudioSource>> OpenStream(const std::filesystem::path& file,
                                                         const FontSource& font, int mixRateHz);

  // The title and length a piece opened from `file` would give (its Tags().title and LengthMs),
  // with `subsong` (0-based) of a module chosen, read the way OpenStream chooses by the content
  // but without making a source: a stream's decoder is opened for its length (mpg123 scans an MP3's
  // frame headers; nothing is decoded) and TagLib reads its tags; libopenmpt reads a module
  // without its samples; a MIDI file's events are timed without a synth or a SoundFont. None for
  // what OpenStream would fail on, and for a subsong the file does not have. Any thread, alongside
  // the UI thread's opening of other files.
  static std::optional<PieceSummary> Describe(const std::filesystem::path& file, int subsong);
};
