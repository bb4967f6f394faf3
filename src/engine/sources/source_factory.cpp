/*
 * Turns a path into a playable source or a short summary: each entry point checks that the file
 * can be read, has ContentProbe identify its content and picks the opener for that kind. MPEG, Ogg
 * Vorbis and libsndfile content is decoded and wrapped in a DecodedStreamSource with the file's
 * tags, while MIDI and modules open as sources of their own. Failures come back through the same
 * chain of Results, and the openers other than MIDI put their library's name in front. Describe
 * routes by kind much as OpenStream does, but builds no source.
 */
#include "engine/sources/source_factory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/core/time_units.h"
#include "engine/sources/content_probe.h"
#include "engine/sources/decoded_stream_source.h"
#include "engine/sources/file_tags.h"
#include "engine/sources/midi_source.h"
#include "engine/sources/module_source.h"
#include "engine/sources/mpg123_decoder.h"
#include "engine/sources/sndfile_decoder.h"
#include "engine/sources/vorbis_decoder.h"

namespace {

using Opened = Result<std::unique_ptr<AudioSource>>;

// A decoder's or source's own result, as the factory's.
template <typename Source>
Opened AsSource(Result<std::unique_ptr<Source>> result) {
  if (!result) return result.failure();
  // Ownership moves out of the typed result into a base-class pointer, which the factory's callers
  // share for all kinds.
  return std::unique_ptr<AudioSource>(std::move(*result));
}

// A failure's reason with the library that gave it named first: "mpg123: ...".
Opened Named(std::string_view library, Opened opened) {
  if (!opened) return FailureIn(library, opened.why());
  return opened;
}

Opened OpenMidi(const std::filesystem::path& file, const SourceFactory::FontSource& font,
                int mixRateHz) {
  if (!font) return Failure{"no SoundFont to play MIDI with"};
  // The font is asked for only when a MIDI file is opened to play, so other files never cause a
  // search for one.
  auto loaded = font();
  if (!loaded) return loaded.failure();
  return AsSource(MidiSource::Open(file, std::move(*loaded), mixRateHz));
}

// A decoder played as a stream, with the file's tags read once it decodes.
template <typename Decoder>
Opened AsStream(Result<std::unique_ptr<Decoder>> decoder, const std::filesystem::path& file,
                ContentKind kind, int mixRateHz) {
  if (!decoder) return decoder.failure();
  return AsSource(
      DecodedStreamSource::Create(std::move(*decoder), mixRateHz, file_tags::Read(file, kind)));
}

Opened OpenSndfile(const std::filesystem::path& file, int mixRateHz) {
  // Named wraps the whole chain, so the prefix also goes on the decoder's own refusals
  // ("libsndfile: no audio frames") and on a failure from DecodedStreamSource::Create.
  return Named("libsndfile: ",
               AsStream(SndfileDecoder::Open(file), file, ContentKind::Sndfile, mixRateHz));
}

Opened OpenVorbis(const std::filesystem::path& file, int mixRateHz) {
  return Named("libvorbisfile: ",
               AsStream(VorbisDecoder::Open(file), file, ContentKind::OggVorbis, mixRateHz));
}

Opened OpenMpeg(const std::filesystem::path& file, int mixRateHz) {
  return Named("mpg123: ", AsStream(Mpg123Decoder::Open(file), file, ContentKind::Mpeg, mixRateHz));
}

Opened OpenTracker(const std::filesystem::path& file, int mixRateHz) {
  return Named("libopenmpt: ", AsSource(ModuleSource::Open(file, mixRateHz)));
}

// Content nobody recognised: libsndfile, then libopenmpt; both reasons when neither takes it.
Opened OpenUnrecognised(const std::filesystem::path& file, int mixRateHz) {
  // MPEG audio that the probe did not recognise is refused by SndfileDecoder, so it goes on to
  // libopenmpt and not to mpg123.
  Opened sndfile = OpenSndfile(file, mixRateHz);
  if (sndfile) return sndfile;
  Opened tracker = OpenTracker(file, mixRateHz);
  if (!tracker) return Failure{sndfile.why() + "; " + tracker.why()};
  return tracker;
}

Result<void> IsReadableFile(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overload does not throw. A directory exists without an error and gets the fixed
  // text; a failed lookup gives the system's message.
  if (!std::filesystem::is_regular_file(file, error)) {
    return Failure{error ? error.message() : "not a regular file"};
  }
  // Asked before any decoder runs, so a permission problem is reported with the system's reason
  // and not as a decoding failure.
  if (::access(file.c_str(), R_OK) != 0) return Failure{std::strerror(errno)};
  return {};
}

// A stream's summary: the length its decoder gives (as DecodedStreamSource takes it) and the title
// its tags give (as AsStream reads them); none when the decoder does not open it.
template <typename Decoder>
std::optional<PieceSummary> StreamSummary(Result<std::unique_ptr<Decoder>> decoder,
                                          const std::filesystem::path& file, ContentKind kind) {
  if (!decoder) return std::nullopt;
  // Length and rate must be read before the reset below destroys the decoder.
  const std::int64_t lengthMs = FramesToMs((*decoder)->lengthFrames(), (*decoder)->rateHz());
  decoder->reset();  // closed before TagLib opens the file
  // The cap keeps the narrowing cast from wrapping: 3,000,000,000 ms becomes 2,147,483,647, about
  // 24.8 days.
  return PieceSummary{file_tags::Read(file, kind).title,
                      static_cast<std::int32_t>(std::min<std::int64_t>(lengthMs, INT32_MAX))};
}

}  // namespace

Result<std::unique_ptr<AudioSource>> SourceFactory::OpenModule(const std::filesystem::path& file,
                                                               const FontSource& font,
                                                               int mixRateHz) {
  if (Result<void> readable = IsReadableFile(file); !readable) return readable.failure();
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when ContentKind grows.
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Midi:
      return OpenMidi(file, font, mixRateHz);
    case ContentKind::Module:
    // Unknown content goes to libopenmpt alone here, while OpenStream tries libsndfile first.
    case ContentKind::Unknown:
      return OpenTracker(file, mixRateHz);
    case ContentKind::Sndfile:
    case ContentKind::OggVorbis:
    case ContentKind::Mpeg:
      break;
  }
  return Failure{"audio stream content, not a module"};
}

Result<std::unique_ptr<AudioSource>> SourceFactory::OpenStream(const std::filesystem::path& file,
                                                               const FontSource& font,
                                                               int mixRateHz) {
  if (Result<void> readable = IsReadableFile(file); !readable) return readable.failure();
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Mpeg:
      return OpenMpeg(file, mixRateHz);
    case ContentKind::Sndfile:
      return OpenSndfile(file, mixRateHz);
    case ContentKind::OggVorbis:
      return OpenVorbis(file, mixRateHz);
    case ContentKind::Midi:
      return OpenMidi(file, font, mixRateHz);
    case ContentKind::Module:
      return OpenTracker(file, mixRateHz);
    case ContentKind::Unknown:
      return OpenUnrecognised(file, mixRateHz);
  }
  // Each case above returns, so only a kind the switch does not list gets here.
  return Failure{"not a format this player plays"};
}

std::optional<PieceSummary> SourceFactory::Describe(const std::filesystem::path& file,
                                                    int subsong) {
  // The reason a file cannot be read is dropped, as the caller gets only a summary or none.
  if (subsong < 0 || !IsReadableFile(file)) return std::nullopt;
  const ContentKind kind = ContentProbe::Identify(file);
  // Modules are taken out first because they alone, among the recognised kinds, accept a subsong
  // above 0.
  if (kind == ContentKind::Module) return ModuleSource::Describe(file, subsong);
  // Subsong 1 of an MP3 ends here with none; subsong 1 of unknown content goes straight to
  // ModuleSource without trying libsndfile.
  if (subsong > 0) {
    // One piece only, unless content nobody recognised turns out to be a module.
    return kind == ContentKind::Unknown ? ModuleSource::Describe(file, subsong) : std::nullopt;
  }
  switch (kind) {
    case ContentKind::Mpeg:
      // Opening scans every frame for the exact length, so even a summary costs a pass over the
      // whole file.
      return StreamSummary(Mpg123Decoder::Open(file), file, ContentKind::Mpeg);
    case ContentKind::Sndfile:
      return StreamSummary(SndfileDecoder::Open(file), file, ContentKind::Sndfile);
    case ContentKind::OggVorbis:
      return StreamSummary(VorbisDecoder::Open(file), file, ContentKind::OggVorbis);
    case ContentKind::Midi:
      return MidiSource::Describe(file);
    case ContentKind::Module:
      break;
    case ContentKind::Unknown:
      // As OpenUnrecognised: libsndfile first, then libopenmpt.
      if (auto stream = StreamSummary(SndfileDecoder::Open(file), file, ContentKind::Sndfile)) {
        return stream;
      }
      break;
  }
  // Unknown content that libsndfile did not open ends here, with subsong 0, since other values
  // have returned above.
  return ModuleSource::Describe(file, subsong);
}
