// Speed of the sound engine: offline rendering against the decoding libraries alone, the cost of
// one spectrum (linear and musical), opening a long MP3 (which scans the whole file for its exact
// length), and what each of the listener's module and MIDI settings costs in CPU.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <memory>
#include <string>
#include <vector>

#include "busy_module.h"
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

// ---- What the listener's settings cost ---------------------------------------------------------

// A busy module (eight channels of chords and noise, see busy_module.h) and a busy MIDI file, 20 s
// each, made once per run.
struct SettingsMedia {
  fixtures::TempDir dir;
  std::filesystem::path module = dir / "busy.mod";
  std::filesystem::path midi = dir / "busy.mid";

  SettingsMedia() {
    busy_module::WriteMod(module, 20.0);
    WriteBusyMidi();
  }

  // Eight channels of four-note chords on the beat at 120 bpm, each instrument its own, with drums:
  // the reverb and chorus work on every voice.
  void WriteBusyMidi() const {
    namespace events = fixtures::midi;
    constexpr std::uint16_t kQuarter = 480;
    constexpr int kBeats = 40;  // 20 s
    constexpr int kPrograms[] = {0, 24, 48, 52, 56, 73, 81, 89};
    constexpr int kDrums = 9;
    fixtures::MidiTrack track{events::Tempo(0, 500000)};
    for (int channel = 0; channel < 8; ++channel) {
      track.push_back(events::Program(0, channel, kPrograms[channel]));
    }
    for (std::uint32_t beat = 0; beat < kBeats; ++beat) {
      for (int channel = 0; channel < 8; ++channel) {
        const int root = 40 + (channel * 5 + static_cast<int>(beat) * 7) % 24;
        for (int interval : {0, 4, 7, 12}) {
          track.push_back(events::NoteOn(beat * kQuarter, channel, root + interval, 90));
          track.push_back(
              events::NoteOff(beat * kQuarter + kQuarter - 20, channel, root + interval));
        }
      }
      for (int key : {36, 42}) {
        track.push_back(events::NoteOn(beat * kQuarter, kDrums, key, 100));
        track.push_back(events::NoteOff(beat * kQuarter + 100, kDrums, key));
      }
    }
    fixtures::WriteMidiFile(midi, kQuarter, {track});
  }
};

const SettingsMedia& TheSettingsMedia() {
  static const SettingsMedia media;
  return media;
}

// The process's CPU time (every thread: the decode worker renders while this one waits), in s.
double ProcessCpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Plays `file` through the engine as a module voice to its end, no spectrum: seconds of sound; the
// wall time it took in `wallSeconds` and the CPU time of the whole process in `cpuSeconds`.
double RenderModuleVoice(PulledEngine& pe, const std::filesystem::path& file, double& wallSeconds,
                         double& cpuSeconds) {
  const ModuleHandle module = pe->LoadModule(file.string());
  pe->PlayModule(module);
  std::array<float, 2 * kBlockFrames> block{};
  long long frames = 0;
  const auto start = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  while (!pe->IsModuleFinished(module)) {
    pe.output().Render(block.data(), kBlockFrames);
    frames += kBlockFrames;
  }
  cpuSeconds = ProcessCpuSeconds() - cpuStart;
  wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  pe->FreeModule(module);
  return static_cast<double>(frames) / kRateHz;
}

// cpu_percent: the share of one core that playing it in real time takes, from the process's CPU
// time (the figure to read on a busy machine, where the wall time waits for other programs);
// x_realtime: seconds of sound per second of wall time.
void ReportCost(benchmark::State& state, double sound, double wall, double cpu) {
  state.counters["x_realtime"] = sound / wall;
  state.counters["cpu_percent"] = 100.0 * cpu / sound;
}

// Renders `file` once per iteration, as the program plays it.
void MeasureModuleVoice(benchmark::State& state, PulledEngine& pe,
                        const std::filesystem::path& file) {
  double sound = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    double took = 0, used = 0;
    sound += RenderModuleVoice(pe, file, took, used);
    wall += took;
    cpu += used;
    state.SetIterationTime(took);
  }
  ReportCost(state, sound, wall, cpu);
}

struct ModuleChoice {
  const char* label;
  ModuleSettings settings;
};

const std::vector<ModuleChoice>& ModuleChoices() {
  static const std::vector<ModuleChoice> choices = [] {
    std::vector<ModuleChoice> list;
    const auto add = [&](const char* label, ModuleInterpolation interpolation,
                         AmigaResampler amiga) {
      ModuleSettings settings;
      settings.interpolation = interpolation;
      settings.amiga = amiga;
      list.push_back({label, settings});
    };
    add("8-tap sinc (standard)", ModuleInterpolation::kSinc8, AmigaResampler::kOff);
    add("cubic", ModuleInterpolation::kCubic, AmigaResampler::kOff);
    add("linear", ModuleInterpolation::kLinear, AmigaResampler::kOff);
    add("no interpolation", ModuleInterpolation::kNone, AmigaResampler::kOff);
    add("Amiga resampler, auto", ModuleInterpolation::kSinc8, AmigaResampler::kAuto);
    add("Amiga resampler, A500", ModuleInterpolation::kSinc8, AmigaResampler::kA500);
    add("Amiga resampler, A1200", ModuleInterpolation::kSinc8, AmigaResampler::kA1200);
    return list;
  }();
  return choices;
}

// The busy 8-channel module with each interpolation and Amiga resampler choice.
void BM_ModuleSettingCost(benchmark::State& state) {
  const ModuleChoice& choice = ModuleChoices()[static_cast<std::size_t>(state.range(0))];
  PulledEngine pe;
  pe->SetModuleSettings(choice.settings);
  MeasureModuleVoice(state, pe, TheSettingsMedia().module);
  state.SetLabel(choice.label);
}
BENCHMARK(BM_ModuleSettingCost)
    ->DenseRange(0, 6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The busy MIDI file with reverb and chorus on or off (argument: bit 0 reverb, bit 1 chorus).
void BM_MidiEffectsCost(benchmark::State& state) {
  MidiSettings settings;
  settings.reverb = (state.range(0) & 1) != 0;
  settings.chorus = (state.range(0) & 2) != 0;
  PulledEngine pe;
  pe->SetMidiSettings(settings);
  MeasureModuleVoice(state, pe, TheSettingsMedia().midi);
  state.SetLabel(std::string("reverb ") + (settings.reverb ? "on" : "off") + ", chorus " +
                 (settings.chorus ? "on" : "off"));
}
BENCHMARK(BM_MidiEffectsCost)
    ->Arg(3)
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(8.0);

}  // namespace

BENCHMARK_MAIN();
