// sound_sync_bench [RUNS] [--musical]: how far the spectrum leads (+) or lags (-) the sound as a
// real sound server plays it. A private PulseAudio server with a null sink plays a WAV that is
// silent for 1 s and then holds a 1 kHz tone, through the real engine and SDL's pulseaudio driver;
// the sink's monitor is recorded with the record stream's latency accounted for, and GetSpectrum is
// polled about every 0.5 ms. Both sides are put through the same measure: the moment the tone's bin
// of a Hann-windowed 1024-frame spectrum reaches half its steady level. For the monitor that moment
// is computed from the recording; for the engine it is the first poll that reads it.
// --musical: the same for the musical axis (GetMusicalSpectrum): the tone's column, and for the
// monitor the recording put through the musical analysis frame by frame with as much audio ahead
// of the moment as its longest window needs (kLookahead): every window centred on the moment, as
// the engine centres them with the output's latency.
// --seek: the same a second after a seek: the WAV is silent for 3 s, the piece plays 200 ms and is
// moved to 2 s, so the tone starts 1 s after the seek (the spectrum must stay in step across it).
// Prints one line per run and the median and spread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/core/time_units.h"
#include "engine/output/sdl_output.h"
#include "engine/spectrum/spectrum_analyzer.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = PulseServer::kRateHz;
constexpr int kWindow = 1024;
constexpr int kToneBin = 23;  // 23 * 44100 / 1024 = 990.5 Hz, centred on the bin
constexpr double kToneHz = kToneBin * static_cast<double>(kRateHz) / kWindow;
constexpr double kToneLevel = 0.5;
constexpr double kHalfLevel = kToneLevel / 2;
constexpr double kSilenceSeconds = 1.0;
constexpr double kSeekSilenceSeconds = 3.0;  // --seek: the tone comes later
constexpr auto kPlayedBeforeSeek = 200ms;
constexpr std::int32_t kSeekTargetMs = 2000;  // a second before the tone

// The engine's measure on recorded mono frames: the Hann-windowed magnitude of the tone's bin over
// the kWindow frames ending at `end`, scaled so that a full-scale sine there reads 1.
double BinLevel(const std::vector<float>& mono, std::size_t end) {
  std::complex<double> sum = 0.0;
  double windowSum = 0.0;
  for (int n = 0; n < kWindow; ++n) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kWindow);
    const double x = mono[end - kWindow + n];
    sum += w * x * std::polar(1.0, -2.0 * std::numbers::pi * kToneBin * n / kWindow);
    windowSum += w;
  }
  return 2.0 * std::abs(sum) / windowSum;
}

bool gMusical = false;  // --musical
bool gSeek = false;     // --seek
const int kToneColumn = static_cast<int>(std::lround(MusicalSpectrum::ColumnOf(kToneHz)));

// The first moment (frames before it) at which the musical analysis of the recorded mono frames,
// centred on that moment, shows the tone's column at half its level; 0 if it never does.
std::size_t MusicalHalfLevelEnd(const std::vector<float>& mono) {
  constexpr std::size_t kStep = 16;
  constexpr std::size_t kLookahead = 4096;  // 93 ms: half the bass's window and its filters' lag
  SpectrumAnalyzer analyzer(kRateHz);
  std::vector<float> stereo(2 * kStep);
  for (std::size_t end = kStep; end <= mono.size(); end += kStep) {
    for (std::size_t i = 0; i < kStep; ++i)
      stereo[2 * i] = stereo[2 * i + 1] = mono[end - kStep + i];
    analyzer.Push(stereo.data(), kStep);
    if (end > kLookahead && analyzer.ComputeMusical(kLookahead)[kToneColumn] >= kHalfLevel) {
      return end - kLookahead;
    }
  }
  return 0;
}

float EngineLevel(AudioEngine& engine) {
  return gMusical ? engine.GetMusicalSpectrum()[kToneColumn] : engine.GetSpectrum()[kToneBin];
}

// When the sink played the frame at which the monitor's measure first reaches half the tone's
// level, from the chunks' play times; none if it never does.
std::optional<std::int64_t> MonitorHalfLevelNs(const std::vector<MonitorRecorder::Chunk>& chunks) {
  std::vector<float> mono;
  std::vector<std::int64_t> playedNs;  // per frame
  for (const MonitorRecorder::Chunk& chunk : chunks) {
    const std::size_t frames = chunk.samples.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
      mono.push_back(0.5f * (chunk.samples[2 * i] + chunk.samples[2 * i + 1]));
      const auto before = static_cast<std::int64_t>(frames - 1 - i) * 1'000'000'000 / kRateHz;
      playedNs.push_back(chunk.lastFramePlayedNs - before);
    }
  }
  if (gMusical) {
    const std::size_t end = MusicalHalfLevelEnd(mono);
    if (end == 0) return std::nullopt;
    return playedNs[end - 1];
  }
  for (std::size_t end = kWindow; end <= mono.size(); ++end) {
    if (BinLevel(mono, end) >= kHalfLevel) return playedNs[end - 1];
  }
  return std::nullopt;
}

// One run: the lead in ms, none when either side never showed the tone.
std::optional<double> MeasureOnce(const MonitorRecorder& recorder,
                                  const std::filesystem::path& wav) {
  const std::int64_t startNs = NowNs();
  AudioEngine engine(MakeSdlOutput());
  if (!engine.Init(kRateHz, 32, 0)) return std::nullopt;
  engine.SetUnitActive(engine.GetAnalyzerUnit(), true);
  const StreamHandle stream = engine.OpenStream(wav.string(), SE_2D, 0);
  if (engine.PlayStream(SE_FREE, stream) < 0) return std::nullopt;
  if (gSeek) {
    std::this_thread::sleep_for(kPlayedBeforeSeek);
    if (!engine.SeekStream(stream, kSeekTargetMs)) return std::nullopt;
  }

  std::optional<std::int64_t> spectrumNs;
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end && !spectrumNs) {
    if (EngineLevel(engine) >= kHalfLevel) spectrumNs = NowNs();
    std::this_thread::sleep_for(500us);
  }
  std::this_thread::sleep_for(300ms);  // let the monitor catch up with the onset
  std::vector<MonitorRecorder::Chunk> chunks = recorder.Chunks();
  std::erase_if(chunks, [&](const auto& chunk) { return chunk.lastFramePlayedNs < startNs; });
  const std::optional<std::int64_t> monitorNs = MonitorHalfLevelNs(chunks);
  engine.Close();
  if (!spectrumNs || !monitorNs) return std::nullopt;
  return static_cast<double>(*monitorNs - *spectrumNs) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--musical") {
      gMusical = true;
    } else if (std::string(argv[i]) == "--seek") {
      gSeek = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  PulseServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "could not start a PulseAudio server:\n%s\n", server.Log().c_str());
    return 1;
  }
  server.PointClientsHere();
  fixtures::TempDir dir;
  const auto wav = dir / "onset.wav";
  const double silenceSeconds = gSeek ? kSeekSilenceSeconds : kSilenceSeconds;
  const fixtures::SineSpec spec{
      kToneHz,    kRateHz,       2, fixtures::SampleFormat::Float, silenceSeconds + 1.0,
      kToneLevel, silenceSeconds};
  if (!fixtures::WriteSineWav(wav, spec)) return 1;
  // One recording for every run; the runs start once it arrives as the sink plays.
  MonitorRecorder recorder(server.server(), server.monitor(), kRateHz);
  recorder.WaitUntilLive(8s);

  std::vector<double> leads;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> lead = MeasureOnce(recorder, wav);
    if (!lead) {
      std::printf("run %d: no measure\n", i + 1);
      continue;
    }
    std::printf("run %d: spectrum leads the sound by %+.1f ms\n", i + 1, *lead);
    leads.push_back(*lead);
  }
  if (leads.empty()) return 1;
  std::sort(leads.begin(), leads.end());
  std::printf("%s axis%s: ", gMusical ? "musical" : "linear", gSeek ? ", after a seek" : "");
  std::printf("lead_ms median=%+.1f min=%+.1f max=%+.1f runs=%zu (+ ahead of the sound)\n",
              leads[leads.size() / 2], leads.front(), leads.back(), leads.size());
  return 0;
}
