// engine_render FILE: plays FILE through the real engine on a manual output, as fast as it goes,
// to its end, and prints one line:
//   length_ms=<length the engine reports> rendered_ms=<sound mixed until the end> peak=<largest
//   absolute sample> realtime_x=<sound seconds per wall-clock second>
// Module or stream is chosen by extension, the way the player does. Exit status 1: it did not open.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/audio_engine.h"
#include "engine/manual_output.h"

namespace {

constexpr int kRateHz = 44100;
constexpr std::size_t kBlockFrames = 735;
constexpr double kMaxSeconds = 4 * 3600.0;  // a looping or endless file stops here

bool IsModuleName(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".mod" || ext == ".s3m" || ext == ".xm" || ext == ".it" || ext == ".mid";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  auto output = std::make_unique<ManualOutput>();
  ManualOutput* pull = output.get();
  AudioEngine engine(std::move(output));
  if (!engine.Init(kRateHz, 32, 0)) return 1;
  engine.SetUnitActive(engine.GetAnalyzerUnit(), true);

  const bool asModule = IsModuleName(file);
  ModuleHandle module = ModuleHandle::None;
  StreamHandle stream = StreamHandle::None;
  std::int32_t lengthMs = -1;
  if (asModule) {
    module = engine.LoadModule(file);
    if (module == ModuleHandle::None || !engine.SetModuleLooping(module, false) ||
        !engine.PlayModule(module)) {
      std::fprintf(stderr, "cannot load %s as a module\n", file.c_str());
      return 1;
    }
    lengthMs = engine.GetModuleLengthMs(module);
  } else {
    stream = engine.OpenStream(file, SE_2D, 0);
    if (stream == StreamHandle::None || engine.PlayStream(SE_FREE, stream) < 0) {
      std::fprintf(stderr, "cannot open %s as a stream\n", file.c_str());
      return 1;
    }
    lengthMs = engine.GetStreamLengthMs(stream);
  }
  auto finished = [&] {
    return asModule ? engine.IsModuleFinished(module) : engine.GetStreamTime(stream) >= lengthMs;
  };

  std::array<float, 2 * kBlockFrames> block{};
  float peak = 0.0f;
  long long frames = 0;
  const auto start = std::chrono::steady_clock::now();
  while (!finished() && frames < static_cast<long long>(kMaxSeconds * kRateHz)) {
    pull->Render(block.data(), kBlockFrames);
    engine.GetSpectrum();
    for (float s : block) peak = std::max(peak, std::abs(s));
    frames += kBlockFrames;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double seconds = static_cast<double>(frames) / kRateHz;
  std::printf("length_ms=%d rendered_ms=%lld peak=%.4f realtime_x=%.1f\n", lengthMs,
              frames * 1000 / kRateHz, peak, wall > 0 ? seconds / wall : 0.0);
  engine.Close();
  return 0;
}
