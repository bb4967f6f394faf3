#include "engine/sources/source_factory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/core/diagnostics.h"
#include "engine/sources/content_probe.h"
#include "engine/sources/decoded_stream_source.h"
#include "engine/sources/midi_source.h"
#include "engine/sources/module_source.h"
#include "engine/sources/mpg123_decoder.h"
#include "engine/sources/sndfile_decoder.h"

namespace {

std::unique_ptr<AudioSource> OpenMidi(const std::filesystem::path& file,
                                      const SourceFactory::FontSource& font, int mixRateHz,
                                      std::string& why) {
  std::shared_ptr<SoundFont> loaded = font ? font(&why) : nullptr;
  if (!loaded) return nullptr;
  return MidiSource::Open(file, std::move(loaded), mixRateHz, &why);
}

// A decoder played as a stream; `why` is left as the decoder said when there is none.
std::unique_ptr<AudioSource> AsStream(std::unique_ptr<Decoder> decoder, int mixRateHz,
                                      std::string& why) {
  if (!decoder) return nullptr;
  const int rateHz = decoder->rateHz();
  auto source = DecodedStreamSource::Create(std::move(decoder), mixRateHz);
  if (!source) why = "its rate of " + std::to_string(rateHz) + " Hz cannot be converted";
  return source;
}

std::unique_ptr<AudioSource> OpenSndfile(const std::filesystem::path& file, int mixRateHz,
                                         std::string& why) {
  std::string reason;
  auto source = AsStream(SndfileDecoder::Open(file, &reason), mixRateHz, reason);
  if (!source) why = "libsndfile: " + reason;
  return source;
}

std::unique_ptr<AudioSource> OpenMpeg(const std::filesystem::path& file, int mixRateHz,
                                      std::string& why) {
  std::string reason;
  auto source = AsStream(Mpg123Decoder::Open(file, &reason), mixRateHz, reason);
  if (!source) why = "mpg123: " + reason;
  return source;
}

std::unique_ptr<AudioSource> OpenTracker(const std::filesystem::path& file, int mixRateHz,
                                         std::string& why) {
  std::string reason;
  auto source = ModuleSource::Open(file, mixRateHz, &reason);
  if (!source) why = "libopenmpt: " + reason;
  return source;
}

// Content nobody recognised: libsndfile, then libopenmpt; both reasons when neither takes it.
std::unique_ptr<AudioSource> OpenUnrecognised(const std::filesystem::path& file, int mixRateHz,
                                              std::string& why) {
  std::string sndfileWhy;
  if (auto source = OpenSndfile(file, mixRateHz, sndfileWhy)) return source;
  auto source = OpenTracker(file, mixRateHz, why);
  if (!source) why = sndfileWhy + "; " + why;
  return source;
}

// Says why on stderr when there is no source.
std::unique_ptr<AudioSource> Reported(std::unique_ptr<AudioSource> source,
                                      const std::filesystem::path& file, const std::string& why) {
  if (!source) diagnostics::CannotOpen(file, why.empty() ? "not a format this player plays" : why);
  return source;
}

}  // namespace

bool SourceFactory::IsReadableFile(const std::filesystem::path& file, std::string& why) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    why = error ? error.message() : "not a regular file";
    return false;
  }
  if (::access(file.c_str(), R_OK) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

std::unique_ptr<AudioSource> SourceFactory::OpenModule(const std::filesystem::path& file,
                                                       const FontSource& font, int mixRateHz) {
  std::string why;
  if (!IsReadableFile(file, why)) return Reported(nullptr, file, why);
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Midi:
      return Reported(OpenMidi(file, font, mixRateHz, why), file, why);
    case ContentKind::Module:
    case ContentKind::Unknown:
      return Reported(OpenTracker(file, mixRateHz, why), file, why);
    case ContentKind::Sndfile:
    case ContentKind::Mpeg:
      why = "audio stream content, not a module";
      break;
  }
  return Reported(nullptr, file, why);
}

std::unique_ptr<AudioSource> SourceFactory::OpenStream(const std::filesystem::path& file,
                                                       const FontSource& font, int mixRateHz) {
  std::string why;
  if (!IsReadableFile(file, why)) return Reported(nullptr, file, why);
  switch (ContentProbe::Identify(file)) {
    case ContentKind::Mpeg:
      return Reported(OpenMpeg(file, mixRateHz, why), file, why);
    case ContentKind::Sndfile:
      return Reported(OpenSndfile(file, mixRateHz, why), file, why);
    case ContentKind::Midi:
      return Reported(OpenMidi(file, font, mixRateHz, why), file, why);
    case ContentKind::Module:
      return Reported(OpenTracker(file, mixRateHz, why), file, why);
    case ContentKind::Unknown:
      return Reported(OpenUnrecognised(file, mixRateHz, why), file, why);
  }
  return Reported(nullptr, file, why);
}
