#include "engine/source_factory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "engine/decoded_stream_source.h"
#include "engine/midi_source.h"
#include "engine/module_source.h"
#include "engine/mpg123_decoder.h"
#include "engine/sndfile_decoder.h"

namespace {

std::string LowerExtension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

bool SourceFactory::IsMidiName(const std::filesystem::path& file) {
  const std::string ext = LowerExtension(file);
  return ext == ".mid" || ext == ".midi";
}

bool SourceFactory::HasMp3Name(const std::filesystem::path& file) {
  const std::string ext = LowerExtension(file);
  return ext == ".mp3" || ext == ".mp2" || ext == ".mpga";
}

bool SourceFactory::IsReadableFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  return ::access(file.c_str(), R_OK) == 0;
}

std::unique_ptr<AudioSource> SourceFactory::OpenModule(const std::filesystem::path& file,
                                                       const SoundFont* font, int mixRateHz) {
  if (!IsReadableFile(file)) return nullptr;
  if (IsMidiName(file)) {
    if (font == nullptr) return nullptr;
    return MidiSource::Open(file, *font, mixRateHz);
  }
  return ModuleSource::Open(file, mixRateHz);
}

std::unique_ptr<AudioSource> SourceFactory::OpenStream(const std::filesystem::path& file,
                                                       int mixRateHz) {
  if (!IsReadableFile(file)) return nullptr;
  // The name picks which decoder tries first; a file under the wrong name (a WAV called .mp3, an
  // MP3 called .wav) still plays through the other one.
  const bool mp3Name = HasMp3Name(file);
  for (const bool useMpg123 : {mp3Name, !mp3Name}) {
    std::unique_ptr<Decoder> decoder;
    if (useMpg123) {
      decoder = Mpg123Decoder::Open(file);
    } else {
      decoder = SndfileDecoder::Open(file);
    }
    if (auto source = DecodedStreamSource::Create(std::move(decoder), mixRateHz)) return source;
  }
  return ModuleSource::Open(file, mixRateHz);
}
