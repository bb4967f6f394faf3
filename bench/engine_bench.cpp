// Speed of the sound engine: offline rendering against the decoding libraries alone, the cost of
// one spectrum (linear and musical), and opening a long MP3 (which scans the whole file for its
// exact length).
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/spectrum/spectrum_analyzer.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr int kRateHz = 44100;
constexpr std::size_t kBlockFrames = 735;  // one spectrum per 60 Hz frame
using Clock = std::chrono::steady_clock;

enum Kind { kModule = 0, kMp3 = 1, kWav = 2 };

// Generated once per run: a module, a one-minute MP3 and WAV, and a ten-minute untagged VBR MP3.
struct Media {
  fixtures::TempDir dir;
  std::filesystem::path module = dir / "tone.mod";
  std::filesystem::path mp3 = dir / "minute.mp3";
  std::filesystem::path wav = dir / "minute.wav";
  std::filesystem::path longMp3 = dir / "ten-minutes.mp3";

  Media() {
    const fixtures::SineSpec minute{1000, kRateHz, 2, fixtures::SampleFormat::Pcm16, 60.0, 0.5};
    fixtures::WriteSineMod(module, 7.68);
    fixtures::WriteSineMp3(mp3, minute, true, false);
    fixtures::WriteSineWav(wav, minute);
    const auto piece = dir / "piece.mp3";
    fixtures::WriteSineMp3(piece, minute, true, true);
    const auto bytes = fixtures::ReadFileBytes(piece);
    std::vector<std::uint8_t> tenTimes;
    for (int i = 0; i < 10; ++i) tenTimes.insert(tenTimes.end(), bytes.begin(), bytes.end());
    fixtures::WriteFileBytes(longMp3, tenTimes);
  }
  const std::filesystem::path& Of(int kind) const {
    return kind == kModule ? module : kind == kMp3 ? mp3 : wav;
  }
};

const Media& TheMedia() {
  static const Media media;
  return media;
}

// Renders the whole file through the engine, one spectrum per block; returns seconds of sound.
double RenderThroughEngine(PulledEngine& pe, int kind, bool spectrum, double& wallSeconds) {
  const std::string file = TheMedia().Of(kind).string();
  AudioEngine& engine = pe.engine();
  ModuleHandle module = ModuleHandle::None;
  StreamHandle stream = StreamHandle::None;
  std::function<bool()> finished;
  if (kind == kModule) {
    module = engine.LoadModule(file);
    engine.PlayModule(module);
    finished = [&] { return engine.IsModuleFinished(module); };
  } else {
    stream = engine.OpenStream(file, SE_2D, 0);
    engine.PlayStream(SE_FREE, stream);
    const std::int32_t length = engine.GetStreamLengthMs(stream);
    finished = [&, length] { return engine.GetStreamTime(stream) >= length; };
  }
  std::array<float, 2 * kBlockFrames> block{};
  long long frames = 0;
  const auto start = Clock::now();
  while (!finished()) {
    pe.output().Render(block.data(), kBlockFrames);
    if (spectrum) benchmark::DoNotOptimize(engine.GetSpectrum().data());
    frames += kBlockFrames;
  }
  wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  engine.FreeModule(module);
  engine.CloseStream(stream);
  return static_cast<double>(frames) / kRateHz;
}

// The same file decoded by its library alone, in blocks of the same size, at the same rate.
double DecodeRaw(int kind, double& wallSeconds) {
  const std::string file = TheMedia().Of(kind).string();
  std::array<float, 2 * kBlockFrames> block{};
  long long frames = 0;
  Clock::time_point start;
  if (kind == kModule) {
    std::ifstream in(file, std::ios::binary);
    openmpt::module module(in);
    start = Clock::now();
    while (std::size_t got = module.read_interleaved_stereo(kRateHz, kBlockFrames, block.data())) {
      frames += static_cast<long long>(got);
    }
  } else if (kind == kMp3) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_format_none(handle);
    mpg123_format(handle, kRateHz, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open(handle, file.c_str());
    start = Clock::now();
    for (;;) {
      std::size_t bytes = 0;
      const int result = mpg123_read(handle, block.data(), sizeof(block), &bytes);
      frames += static_cast<long long>(bytes / (2 * sizeof(float)));
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(handle);
    mpg123_delete(handle);
  } else {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    start = Clock::now();
    while (sf_count_t got = sf_readf_float(sf, block.data(), kBlockFrames)) frames += got;
    sf_close(sf);
  }
  wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(frames) / kRateHz;
}

// engine_x and raw_x: seconds of sound per second of work; engine_over_raw: their ratio. The second
// argument is 1 for one spectrum per block (as the program runs), 0 for the mixing path alone.
void BM_RenderEngineVsRaw(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool spectrum = state.range(1) != 0;
  PulledEngine pe;
  double engineSound = 0, engineWall = 0, rawSound = 0, rawWall = 0;
  for (auto _ : state) {
    double wall = 0;
    engineSound += RenderThroughEngine(pe, kind, spectrum, wall);
    engineWall += wall;
    state.SetIterationTime(wall);
    rawSound += DecodeRaw(kind, wall);
    rawWall += wall;
  }
  const double engineX = engineSound / engineWall;
  const double rawX = rawSound / rawWall;
  state.counters["engine_x"] = engineX;
  state.counters["raw_x"] = rawX;
  state.counters["engine_over_raw"] = engineX / rawX;
  const std::string name = kind == kModule ? "module" : kind == kMp3 ? "mp3 60 s VBR" : "wav 60 s";
  state.SetLabel(name + (spectrum ? ", spectrum per block" : ", no spectrum"));
}
BENCHMARK(BM_RenderEngineVsRaw)
    ->ArgsProduct({{kModule, kMp3, kWav}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_GetSpectrum(benchmark::State& state) {
  PulledEngine pe;
  const StreamHandle stream = pe->OpenStream(TheMedia().wav.string(), SE_2D, 0);
  pe->PlayStream(SE_FREE, stream);
  std::array<float, 2 * 2048> block{};
  pe.output().Render(block.data(), 2048);
  for (auto _ : state) benchmark::DoNotOptimize(pe->GetSpectrum().data());
}
BENCHMARK(BM_GetSpectrum)->Unit(benchmark::kMicrosecond);

// One spectrum on the musical axis per 60 Hz frame, as the view takes them: each includes taking
// in the frame's 735 new frames (the decimation). Timed alone (CPU column: this thread's time, the
// figure to read on a busy machine); the mixing is left out. Argument 0:
// the one-minute 1 kHz WAV through the engine; 1: white noise pushed straight into the analyzer
// (the cost does not depend on the sound: six transforms and every kernel each time).
void BM_GetMusicalSpectrum(benchmark::State& state) {
  PulledEngine pe;
  const StreamHandle stream = pe->OpenStream(TheMedia().wav.string(), SE_2D, 0);
  pe->PlayStream(SE_FREE, stream);
  SpectrumAnalyzer noiseAnalyzer(kRateHz);
  const bool noise = state.range(0) != 0;
  std::array<float, 2 * kBlockFrames> block{};
  std::uint32_t seed = 1;
  const auto takeFrame = [&] {
    if (!noise) {
      pe.output().Render(block.data(), kBlockFrames);
      return;
    }
    for (float& sample : block) {
      seed = seed * 1664525u + 1013904223u;  // LCG: fast, and the same every run
      sample = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    noiseAnalyzer.Push(block.data(), kBlockFrames);
  };
  for (int i = 0; i < 120; ++i) {  // two seconds in: every band's history is full
    takeFrame();
    noise ? noiseAnalyzer.ComputeMusical(2048) : pe->GetMusicalSpectrum();
  }
  for (auto _ : state) {
    state.PauseTiming();
    takeFrame();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        (noise ? noiseAnalyzer.ComputeMusical(2048) : pe->GetMusicalSpectrum()).data());
  }
  state.SetLabel(noise ? "white noise" : "1 kHz sine through the engine");
}
BENCHMARK(BM_GetMusicalSpectrum)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OpenStreamTenMinuteMp3(benchmark::State& state) {
  PulledEngine pe;
  const std::string file = TheMedia().longMp3.string();
  std::int32_t lengthMs = 0;
  for (auto _ : state) {
    const StreamHandle stream = pe->OpenStream(file, SE_2D, 0);
    lengthMs = pe->GetStreamLengthMs(stream);
    pe->CloseStream(stream);
  }
  state.counters["length_s"] = lengthMs / 1000.0;
}
BENCHMARK(BM_OpenStreamTenMinuteMp3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
