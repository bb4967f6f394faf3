// Long runs through the player and the real engine on a manual output, pulled as fast as the
// machine goes:
//  - BM_LoadPlayStopChurn: 10,000 cycles of load / play / render a little / stop / unload over
//    every fixture format, with resident memory before and after and a count of cycles that did
//    not behave (a step failed, the wrong state, or nothing audible).
//  - BM_HourOfModule: a one-hour module played to its end with the spectrum read every 1/60 s:
//    the spectrum must keep changing and stay loud, the player must notice the end, and resident
//    memory must stay flat.
// Both report their figures as counters; a misbehaving run ends with an error line and its figures.
// --soundfont=PATH plays the MIDI file with that SoundFont instead of the system's default one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "fixture_shop.h"
#include "fixtures.h"
#include "memory_usage.h"
#include "pulled_player.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChurnCycles = 10000;
constexpr int kBlocksPerCycle = 6;  // 0.1 s of sound
constexpr float kAudible = 0.01f;
constexpr double kKiB = 1024.0;

fs::path gSoundFont;  // --soundfont; empty: the engine's own search

struct ChurnFile {
  fs::path file;
  bool module;
};

// Every format the player handles, made like the tests make them.
std::vector<ChurnFile> MakeChurnFiles(const fixtures::TempDir& dir) {
  const fixtures::SineSpec sine{.freqHz = 1000.0, .seconds = 1.0};
  fixtures::SineSpec lowRateMono = sine;
  lowRateMono.rateHz = 22050;
  lowRateMono.channels = 1;
  fixtures::SineSpec floatWav = sine;
  floatWav.format = fixtures::SampleFormat::Float;
  std::vector<ChurnFile> files = {{dir / "pcm16.wav", false},        {dir / "float.wav", false},
                                  {dir / "mono22k.wav", false},      {dir / "cbr.mp3", false},
                                  {dir / "vbr-untagged.mp3", false}, {dir / "tone.mod", true},
                                  {dir / "note.mid", true}};
  const bool made = fixtures::WriteSineWav(files[0].file, sine) &&
                    fixtures::WriteSineWav(files[1].file, floatWav) &&
                    fixtures::WriteSineWav(files[2].file, lowRateMono) &&
                    fixtures::WriteSineMp3(files[3].file, sine, false, false) &&
                    fixtures::WriteSineMp3(files[4].file, sine, true, true) &&
                    fixtures::WriteSineMod(files[5].file, 1.0) &&
                    fixtures::WriteMidi(files[6].file, 69, 1.0);
  return made ? files : std::vector<ChurnFile>{};
}

// Google Benchmark drops the counters of a run that fails; the figures matter most then, so they
// are printed before the failure is reported.
void Fail(benchmark::State& state, const char* why) {
  std::printf("failed: %s\n", why);
  for (const auto& [name, counter] : state.counters) {
    std::printf("  %s=%.1f\n", name.c_str(), counter.value);
  }
  state.SkipWithError(why);
}

// One cycle; true when every step did what it should.
bool ChurnCycle(PulledPlayer& rig, const ChurnFile& churn) {
  TMusicPlayer& player = rig.player();
  if (!player.Load(churn.file.string()) || player.State() != psLoaded) return false;
  if (player.Kind() != (churn.module ? mkModule : mkStream)) return false;
  if (!player.Play() || player.State() != psPlaying) return false;
  float peak = 0.0f;
  for (int i = 0; i < kBlocksPerCycle; ++i) peak = std::max(peak, rig.Step());
  const bool stopped = player.Stop() && player.State() == psLoaded;
  player.Unload();
  return stopped && player.State() == psEmpty && peak > kAudible;
}

void BM_LoadPlayStopChurn(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::vector<ChurnFile> files = MakeChurnFiles(dir);
  if (files.empty()) return state.SkipWithError("fixtures could not be made");
  PulledPlayer rig;
  if (!gSoundFont.empty()) rig.engine().SetSoundFontCandidates({gSoundFont});
  // One warm-up round: the SoundFont and the libraries' one-time tables are not churn.
  for (const auto& churn : files) ChurnCycle(rig, churn);
  const double rssBefore = ResidentKiB();
  const double heapBefore = HeapInUseKiB();
  int cycles = 0;
  int misbehaved = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChurnCycles; ++i) {
      if (!ChurnCycle(rig, files[i % files.size()])) ++misbehaved;
      ++cycles;
    }
  }
  const double rssAfter = ResidentKiB();
  const double heapAfter = HeapInUseKiB();
  state.counters["cycles"] = cycles;
  state.counters["misbehaved"] = misbehaved;
  state.counters["rss_before_KiB"] = rssBefore;
  state.counters["rss_after_KiB"] = rssAfter;
  state.counters["rss_growth_KiB"] = rssAfter - rssBefore;
  state.counters["heap_growth_KiB"] = heapAfter - heapBefore;
  if (misbehaved > 0) return Fail(state, "some cycles misbehaved");
  if (rssAfter - rssBefore >= kKiB) Fail(state, "resident memory grew by 1 MiB or more");
}
BENCHMARK(BM_LoadPlayStopChurn)->Iterations(1)->Unit(benchmark::kSecond);

// ---- An hour of module
// ---------------------------------------------------------------------------

constexpr int kOrders = 128;   // the most a ProTracker song holds
constexpr int kRows = 64;      // rows in a pattern
constexpr int kSpeed = 6;      // ticks a row
constexpr int kTempoBpm = 34;  // 2.5 / 34 s a tick: 0.441 s a row, 8192 rows = 3614 s
constexpr double kHourSeconds = kOrders * kRows * kSpeed * 2.5 / kTempoBpm;
constexpr std::array<int, 4> kPeriods = {428, 339, 285, 214};  // C-2 E-2 G-2 C-3: four bins apart

void PutBe16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A four-channel module of 128 orders of one pattern; every row plays the next of four notes of a
// looped sine on the first channel, so the spectrum's peak moves every 0.44 s for an hour.
std::vector<std::uint8_t> HourModule() {
  constexpr int kCycleSamples = 32;
  constexpr int kSampleBytes = kCycleSamples * 64;
  std::vector<std::uint8_t> out(20, 0);  // title
  for (int s = 0; s < 31; ++s) {
    out.insert(out.end(), 22, 0);  // name
    PutBe16(out, s == 0 ? kSampleBytes / 2 : 0);
    out.push_back(0);                // finetune
    out.push_back(s == 0 ? 64 : 0);  // volume
    PutBe16(out, 0);                 // loop start
    PutBe16(out, s == 0 ? kSampleBytes / 2 : 1);
  }
  out.push_back(kOrders);
  out.push_back(127);
  out.insert(out.end(), kOrders, 0);  // every order plays pattern 0
  for (char c : std::string("M.K.")) out.push_back(static_cast<std::uint8_t>(c));
  for (int row = 0; row < kRows; ++row) {
    const int period = kPeriods[row % kPeriods.size()];
    const std::array<std::array<int, 4>, 4> cells = {{
        {period >> 8, period & 0xFF, 1 << 4, 0},
        {0, 0, 0, 0},
        {0, 0, row == 0 ? 0x0F : 0, row == 0 ? kSpeed : 0},
        {0, 0, row == 0 ? 0x0F : 0, row == 0 ? kTempoBpm : 0},
    }};
    for (const auto& cell : cells) {
      for (int b : cell) out.push_back(static_cast<std::uint8_t>(b));
    }
  }
  for (int i = 0; i < kSampleBytes; ++i) {
    const double value = 127.0 * std::sin(2.0 * std::numbers::pi * i / kCycleSamples);
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(value))));
  }
  return out;
}

// What one simulated minute of the hour showed.
struct MinuteWatch {
  int spectra = 0;
  int unchanged = 0;  // bit-for-bit the same as the spectrum before it
  float loudest = 0;  // largest bin value seen
  std::array<bool, kSpectrumBins> peakBins{};
  int DistinctPeaks() const {
    return static_cast<int>(std::count(peakBins.begin(), peakBins.end(), true));
  }
};

void BM_HourOfModule(benchmark::State& state) {
  fixtures::TempDir dir;
  const fs::path file = dir / "hour.mod";
  const auto bytes = HourModule();
  if (!fixtures::WriteFileBytes(file, bytes)) return state.SkipWithError("module not written");
  constexpr double kMaxSeconds = 2 * kHourSeconds;
  constexpr long kBlocksPerMinute = 60L * PulledPlayer::kRateHz / PulledPlayer::kBlockFrames;

  PulledPlayer rig;
  double endSeconds = -1;
  double rssFirstMinute = 0;
  double rssMax = 0;
  double heapFirstMinute = 0;
  int badMinutes = 0;
  for (auto _ : state) {
    if (!rig->Load(file.string()) || !rig->Play()) return state.SkipWithError("did not start");
    SpectrumArray previous{};
    MinuteWatch minute;
    const long maxBlocks =
        static_cast<long>(kMaxSeconds * PulledPlayer::kRateHz / PulledPlayer::kBlockFrames);
    for (long block = 1; block <= maxBlocks && rig->State() == psPlaying; ++block) {
      rig.Step();
      const SpectrumArray& spectrum = rig.engine().GetSpectrum();
      ++minute.spectra;
      if (spectrum == previous) ++minute.unchanged;
      previous = spectrum;
      const auto peak = std::max_element(spectrum.begin(), spectrum.end());
      minute.loudest = std::max(minute.loudest, *peak);
      minute.peakBins[peak - spectrum.begin()] = true;
      if (block % kBlocksPerMinute == 0 || rig->State() != psPlaying) {
        // A whole minute of music: every spectrum new, loud, and the peak moving between notes.
        const bool whole = minute.spectra == kBlocksPerMinute;
        if (whole &&
            (minute.unchanged > 0 || minute.loudest < 0.1f || minute.DistinctPeaks() < 4)) {
          ++badMinutes;
        }
        if (block == kBlocksPerMinute) {
          rssFirstMinute = ResidentKiB();
          heapFirstMinute = HeapInUseKiB();
        }
        rssMax = std::max(rssMax, ResidentKiB());
        minute = MinuteWatch{};
      }
      if (rig->State() != psPlaying) {
        endSeconds =
            static_cast<double>(block * PulledPlayer::kBlockFrames) / PulledPlayer::kRateHz;
      }
    }
  }
  state.counters["length_s"] = kHourSeconds;
  state.counters["end_noticed_at_s"] = endSeconds;
  state.counters["bad_minutes"] = badMinutes;
  state.counters["rss_minute1_KiB"] = rssFirstMinute;
  state.counters["rss_max_growth_KiB"] = rssMax - rssFirstMinute;
  state.counters["heap_growth_KiB"] = HeapInUseKiB() - heapFirstMinute;
  if (endSeconds < 0) return Fail(state, "the end was never noticed");
  if (std::fabs(endSeconds - kHourSeconds) > 1.0)
    return Fail(state, "the end came at the wrong time");
  if (badMinutes > 0) return Fail(state, "the spectrum stalled or went quiet");
  if (rssMax - rssFirstMinute >= kKiB) Fail(state, "resident memory grew by 1 MiB or more");
}
BENCHMARK(BM_HourOfModule)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The player's poll timer needs an application object on this thread.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--soundfont="))
      gSoundFont = arg.substr(std::string("--soundfont=").size());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
