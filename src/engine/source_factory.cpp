/*
 * Picks a decoder by what ContentProbe finds in a file's bytes, not by its name. Both entry points
 * first turn away whatever is not a readable regular file, then switch on the probed kind; a null
 * result means no source. OpenModule is the narrower one: it refuses MPEG and libsndfile content,
 * which OpenStream decodes.
 */
#include "engine/source_factory.h"

#include <unistd.h>

#include <system_error>

#include "engine/content_probe.h"
#include "engine/decoded_stream_source.h"
#include "engine/midi_source.h"
#include "engine/module_source.h"
#include "engine/mpg123_decoder.h"
#include "engine/sndfile_decoder.h"

namespace {

std::unique_ptr<AudioSource> OpenMidi(const std::filesystem::path& file,
                                      const SourceFactory::FontSource& font, int mixRateHz) {
  // The font is asked for only once the content has proved to be MIDI, so opening other kinds
  // never calls `font`.
  std::shared_ptr<const SoundFont> loaded = font ? font() : nullptr;
  if (!loaded) return nullptr;
  return MidiSource::Open(file, std::move(loaded), mixRateHz);
}

std::unique_ptr<AudioSource> OpenSndfile(const std::filesystem::path& file, int mixRateHz) {
  return DecodedStreamSource::Create(SndfileDecoder::Open(file), mixRateHz);
}

}  // namespace

bool SourceFactory::IsReadableFile(const std::filesystem::path& file) {
  std::error_code error;
  // With an error_code, a failed lookup gives false instead of throwing. This must come before the
  // probe, whose read would block on a FIFO.
  if (!std::filesystem::is_regular_file(file, error)) return false;
  return ::access(file.c_str(), R_OK) == 0;
}

std::unique_ptr<AudioSource> SourceFactory::OpenModule(const std::filesystem::path& file,
                                                       const FontSource& font, int mixRateHz) {
  if (!IsReadableFile(file)) return nullptr;
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Midi:
      return OpenMidi(file, font, mixRateHz);
    case ContentKind::Module:
    case ContentKind::Unknown:
      return ModuleSource::Open(file, mixRateHz);
    case ContentKind::Sndfile:
    case ContentKind::Mpeg:
      break;
  }
  return nullptr;
}

std::unique_ptr<AudioSource> SourceFactory::OpenStream(const std::filesystem::path& file,
                                                       const FontSource& font, int mixRateHz) {
  if (!IsReadableFile(file)) return nullptr;
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Mpeg:
      return DecodedStreamSource::Create(Mpg123Decoder::Open(file), mixRateHz);
    case ContentKind::Sndfile:
      return OpenSndfile(file, mixRateHz);
    case ContentKind::Midi:
      return OpenMidi(file, font, mixRateHz);
    case ContentKind::Module:
      return ModuleSource::Open(file, mixRateHz);
    case ContentKind::Unknown:
      // No signature matched, so libsndfile's own detection gets a try before libopenmpt.
      if (auto source = OpenSndfile(file, mixRateHz)) return source;
      return ModuleSource::Open(file, mixRateHz);
  }
  return nullptr;
}
