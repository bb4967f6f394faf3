// engine_render FILE [--wav OUT.wav]: plays FILE through the real engine on a manual output, as
// fast as it goes, to its end, and prints one line:
//   length_ms=<length the engine reports> rendered_ms=<sound mixed until the end> peak=<largest
//   absolute sample> realtime_x=<sound seconds per wall-clock second>
// With --wav it also writes what it rendered as a 32-bit float stereo WAV at 44100 Hz, to be put
// next to the decoding library's own tool (openmpt123 --render --float, mpg123 -e f32 -w, sox).
// The WAV holds every frame rendered, in whole blocks of 735 frames: after the piece's end the rest
// of the last block is silence.
// Module or stream is chosen the way the player chooses it (TMusicPlayer::IsModuleExt of the
// file's extension). Exit status 1: it did not open or the WAV could not be written; 2: usage.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "player/music_player.h"
#include "pulled_engine.h"

namespace {

constexpr int kRateHz = 44100;
constexpr int kChannels = 2;
constexpr std::size_t kBlockFrames = 735;
constexpr double kMaxSeconds = 4 * 3600.0;  // a looping or endless file stops here

struct Options {
  std::string file;
  std::optional<std::string> wav;
};

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wav" && i + 1 < argc) {
      options.wav = argv[++i];
    } else if (options.file.empty() && !arg.starts_with("--")) {
      options.file = arg;
    } else {
      return std::nullopt;
    }
  }
  if (options.file.empty()) return std::nullopt;
  return options;
}

// The piece loaded the player's way, and how to ask whether it has ended.
class Piece {
 public:
  Piece(AudioEngine& engine, const std::string& file)
      : engine_(engine), asModule_(TMusicPlayer::IsModuleExt(TMusicPlayer::ExtractFileExt(file))) {
    if (asModule_) {
      module_ = engine.LoadModule(file);
      started_ = module_ != ModuleHandle::None && engine.SetModuleLooping(module_, false) &&
                 engine.PlayModule(module_);
      lengthMs_ = engine.GetModuleLengthMs(module_);
    } else {
      stream_ = engine.OpenStream(file, SE_2D, 0);
      started_ = stream_ != StreamHandle::None && engine.PlayStream(SE_FREE, stream_) >= 0;
      lengthMs_ = engine.GetStreamLengthMs(stream_);
    }
  }

  bool started() const { return started_; }
  bool asModule() const { return asModule_; }
  std::int32_t lengthMs() const { return lengthMs_; }
  bool Finished() const {
    return asModule_ ? engine_.IsModuleFinished(module_)
                     : engine_.GetStreamTime(stream_) >= lengthMs_;
  }

 private:
  AudioEngine& engine_;
  const bool asModule_;
  ModuleHandle module_ = ModuleHandle::None;
  StreamHandle stream_ = StreamHandle::None;
  bool started_ = false;
  std::int32_t lengthMs_ = -1;
};

bool WriteFloatWav(const std::string& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRateHz;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  const auto count = static_cast<sf_count_t>(samples.size() / kChannels);
  const bool written = sf_writef_float(out, samples.data(), count) == count;
  return sf_close(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s FILE [--wav OUT.wav]\n", argv[0]);
    return 2;
  }
  PulledEngine rig({.blockFrames = kBlockFrames});
  if (!rig.ready()) return 1;
  AudioEngine& engine = rig.engine();

  const Piece piece(engine, options->file);
  if (!piece.started()) {
    std::fprintf(stderr, "cannot play %s as a %s\n", options->file.c_str(),
                 piece.asModule() ? "module" : "stream");
    return 1;
  }

  std::vector<float> rendered;  // everything mixed, kept only for --wav
  float peak = 0.0f;
  long long frames = 0;
  const auto start = std::chrono::steady_clock::now();
  while (!piece.Finished() && frames < static_cast<long long>(kMaxSeconds * kRateHz)) {
    peak = std::max(peak, rig.Step());
    if (options->wav)
      rendered.insert(rendered.end(), rig.LastBlock().begin(), rig.LastBlock().end());
    frames += kBlockFrames;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double seconds = static_cast<double>(frames) / kRateHz;
  std::printf("length_ms=%d rendered_ms=%lld peak=%.4f realtime_x=%.1f\n", piece.lengthMs(),
              frames * 1000 / kRateHz, peak, wall > 0 ? seconds / wall : 0.0);
  engine.Close();
  if (options->wav && !WriteFloatWav(*options->wav, rendered)) {
    std::fprintf(stderr, "cannot write %s\n", options->wav->c_str());
    return 1;
  }
  return 0;
}
