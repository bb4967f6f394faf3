// Writes a small seed corpus for each fuzz target from the test fixtures: short sines as WAV
// (several depths), MP3 (CBR and VBR) and Ogg Vorbis (mono and stereo), a module, a MIDI file.
// Usage: make_fuzz_seeds OUTPUT_DIR
#include <filesystem>
#include <iostream>

#include "fixtures.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds OUTPUT_DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* family : {"module", "midi", "mp3", "wav", "ogg", "other"}) {
    fs::create_directories(root / family);
  }
  bool ok = true;
  const fixtures::SineSpec shortSine{.freqHz = 440.0, .seconds = 0.05};
  for (auto format : {fixtures::SampleFormat::Pcm8, fixtures::SampleFormat::Pcm16,
                      fixtures::SampleFormat::Pcm24, fixtures::SampleFormat::Float}) {
    fixtures::SineSpec spec = shortSine;
    spec.format = format;
    spec.channels = format == fixtures::SampleFormat::Pcm8 ? 1 : 2;
    const auto name = "sine" + std::to_string(static_cast<int>(format)) + ".wav";
    ok &= fixtures::WriteSineWav(root / "wav" / name, spec);
  }
  ok &= fixtures::WriteSineMp3(root / "mp3" / "cbr.mp3", shortSine, false, false);
  ok &= fixtures::WriteSineMp3(root / "mp3" / "vbr-untagged.mp3", shortSine, true, true);
  for (const int channels : {1, 2}) {
    fixtures::SineSpec spec = shortSine;
    spec.channels = channels;
    const auto name = "sine" + std::to_string(channels) + "ch.ogg";
    ok &= fixtures::WriteSine(root / "ogg" / name, spec, fixtures::Container::OggVorbis);
  }
  ok &= fixtures::WriteSineMod(root / "module" / "sine.mod", 0.5).has_value();
  ok &= fixtures::WriteMidi(root / "midi" / "note.mid", 60, 0.5).has_value();
  // The catch-all family sees every kind: a stream there may also be a module or an MP3.
  for (const char* family : {"module", "mp3", "wav", "ogg"}) {
    for (const auto& entry : fs::directory_iterator(root / family)) {
      fs::copy_file(entry.path(), root / "other" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
  if (!ok) std::cerr << "some seeds could not be written\n";
  return ok ? 0 : 1;
}
