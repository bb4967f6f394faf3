// The real window on the real engine (SDL output; SDL's dummy driver unless SDL_AUDIODRIVER says
// otherwise): 1,000 Open / Play / Stop clicks in random order, with the event loop running a few
// milliseconds between them so the timers tick, the view draws and pieces end by themselves.
// Every click must leave the player in the state it should; one Open in eight picks a broken file,
// which must end in the load-failure message and an empty player. Run the ASan build under Xvfb to
// have LeakSanitizer check the whole run at exit:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/asan/bench/gui_churn_bench
// MIRELUNE_CHURN_SEED picks another random order (default 1).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "gl_driver_pin.h"
#include "memory_usage.h"
#include "modal_watcher.h"
#include "private_config.h"

namespace {

namespace fs = std::filesystem;

constexpr int kActions = 1000;
constexpr int kMaxPauseMs = 20;
constexpr int kBrokenOneIn = 8;

std::vector<fs::path> MakeGoodFiles(const fixtures::TempDir& dir) {
  const fixtures::SineSpec sine{.freqHz = 1000.0, .seconds = 1.0};
  fixtures::SineSpec mono22k = sine;
  mono22k.rateHz = 22050;
  mono22k.channels = 1;
  std::vector<fs::path> files = {dir / "pcm16.wav", dir / "mono22k.wav", dir / "cbr.mp3",
                                 dir / "vbr.mp3",   dir / "tone.mod",    dir / "note.mid"};
  const bool made = fixtures::WriteSineWav(files[0], sine) &&
                    fixtures::WriteSineWav(files[1], mono22k) &&
                    fixtures::WriteSineMp3(files[2], sine, false, false) &&
                    fixtures::WriteSineMp3(files[3], sine, true, true) &&
                    fixtures::WriteSineMod(files[4], 1.0) && fixtures::WriteMidi(files[5], 60, 1.0);
  return made ? files : std::vector<fs::path>{};
}

struct Tally {
  int opens = 0;
  int brokenOpens = 0;
  int plays = 0;
  int stops = 0;
  int misbehaved = 0;
};

class Churn {
 public:
  Churn(TForm1& form, ModalWatcher& watcher, std::vector<fs::path> good, fs::path broken)
      : form_(form), watcher_(watcher), good_(std::move(good)), broken_(std::move(broken)) {}

  void RandomAction(std::mt19937& random) {
    switch (random() % 3) {
      case 0:
        Open(random);
        break;
      case 1:
        Play();
        break;
      default:
        Stop();
        break;
    }
    QTest::qWait(static_cast<int>(random() % (kMaxPauseMs + 1)));
  }

  const Tally& tally() const { return tally_; }

 private:
  void Expect(bool ok) { tally_.misbehaved += ok ? 0 : 1; }
  TPlayerState State() const { return form_.Player->State(); }

  void Open(std::mt19937& random) {
    const bool broken = random() % kBrokenOneIn == 0;
    const fs::path& file = broken ? broken_ : good_[random() % good_.size()];
    const auto messagesBefore = watcher_.messages.size();
    watcher_.Then(ModalWatcher::Choose(QString::fromStdString(file.string())));
    QTest::mouseClick(form_.Button1, Qt::LeftButton);
    ++tally_.opens;
    if (broken) {
      ++tally_.brokenOpens;
      Expect(State() == psEmpty && watcher_.messages.size() == messagesBefore + 1);
    } else {
      Expect(State() == psLoaded && watcher_.messages.size() == messagesBefore);
    }
  }

  void Play() {
    const bool empty = State() == psEmpty;
    QTest::mouseClick(form_.Button2, Qt::LeftButton);
    ++tally_.plays;
    Expect(State() == (empty ? psEmpty : psPlaying));
  }

  void Stop() {
    const bool empty = State() == psEmpty;
    QTest::mouseClick(form_.Button3, Qt::LeftButton);
    ++tally_.stops;
    Expect(State() == (empty ? psEmpty : psLoaded));
  }

  TForm1& form_;
  ModalWatcher& watcher_;
  std::vector<fs::path> good_;
  fs::path broken_;
  Tally tally_;
};

void BM_GuiOpenPlayStopChurn(benchmark::State& state) {
  fixtures::TempDir dir;
  std::vector<fs::path> good = MakeGoodFiles(dir);
  const fs::path broken = dir / "broken.wav";
  if (good.empty() || !fixtures::WriteFileBytes(broken, std::vector<std::uint8_t>(12, 'R'))) {
    return state.SkipWithError("fixtures could not be made");
  }
  const char* seedText = std::getenv("MIRELUNE_CHURN_SEED");
  std::mt19937 random(seedText != nullptr ? std::strtoul(seedText, nullptr, 10) : 1u);

  AudioEngine engine(MakeSdlOutput());
  ModalWatcher watcher;
  Tally tally;
  double rssBefore = 0;
  double rssAfter = 0;
  double heapBefore = 0;
  double heapAfter = 0;
  {
    TForm1 form(engine);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form) || form.Player == nullptr) {
      return state.SkipWithError("the window or the engine did not start");
    }
    Churn churn(form, watcher, good, broken);
    for (int i = 0; i < 10; ++i) churn.RandomAction(random);  // first-use allocations
    rssBefore = ResidentKiB();
    heapBefore = HeapInUseKiB();
    for (auto _ : state) {
      for (int i = 0; i < kActions; ++i) churn.RandomAction(random);
    }
    rssAfter = ResidentKiB();
    heapAfter = HeapInUseKiB();
    tally = churn.tally();
    form.close();
  }
  state.counters["actions"] = tally.opens + tally.plays + tally.stops;
  state.counters["opens"] = tally.opens;
  state.counters["broken_opens"] = tally.brokenOpens;
  state.counters["plays"] = tally.plays;
  state.counters["stops"] = tally.stops;
  state.counters["misbehaved"] = tally.misbehaved;
  state.counters["unexpected_dialogs"] = static_cast<double>(watcher.unexpected.size());
  state.counters["rss_before_KiB"] = rssBefore;
  state.counters["rss_after_KiB"] = rssAfter;
  state.counters["heap_growth_KiB"] = heapAfter - heapBefore;
  if (tally.misbehaved > 0) state.SkipWithError("some clicks left the player in the wrong state");
  if (!watcher.unexpected.isEmpty()) state.SkipWithError("a dialog nobody expected came up");
}
BENCHMARK(BM_GuiOpenPlayStopChurn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // never a real sound card unless asked for
  const PrivateConfig config;             // the window's settings stay out of ~/.config
  SetDefaultWaterfallSurfaceFormat();     // as the program does
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KeepGlDriversLoaded();  // so that LeakSanitizer can still name the GL driver's own data
  return 0;
}
