// Wake-ups per second and CPU share of the real program in the states a user leaves it in: the
// real window on the real engine and SDL output (SDL's dummy driver unless SDL_AUDIODRIVER says
// otherwise), driven as the command line and the buttons drive it. For each phase it reads every
// thread's context switches from /proc (voluntary: it went to sleep and was woken; nonvoluntary: it
// was pre-empted, which a busy machine adds) and prints them per thread name, the whole program's
// sum, the sum without SDL's audio thread (which runs once per output buffer while the device is
// open, whatever plays) and the CPU share (100% = one core):
//   idle        the window open, nothing loaded
//   playing     a module playing
//   ended       the module has ended by itself; Timer1 runs on and the label shows the tick count
//   stopped     after Stop (Timer1 off, the module loaded)
//   wav         a WAV playing
//   wav-paused  after Space paused it (Timer1 off, the picture held, the output open)
//   wav-stopped after Space resumed it and Stop stopped it
// Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/wakeups_bench [SECONDS_PER_PHASE]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/startup/x11_repaints.h"
#include "app/window/main_window.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "paint_counter.h"
#include "proc_stats.h"
#include "view/gl_surface_format.h"

namespace {

constexpr int kSettleMs = 500;  // lets the previous phase's last frames, events and refills drain
constexpr double kModuleSeconds = 7.5;

// Runs the event loop for `ms` without waking on its own (QTest::qWait sleeps in 10 ms steps,
// which would count as the UI thread's wake-ups).
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool IsOutputThread(const std::string& name) {
  return name.rfind("SDLAudio", 0) == 0;
}

// The watcher answers a failure's message box; it polls every few ms, so it lives only this long.
bool OpenAndPlay(TForm1& form, const std::filesystem::path& file) {
  ModalWatcher watcher;
  form.OpenAndPlay(QString::fromStdString(file.string()));
  return watcher.messages.isEmpty() && form.Player->State() == psPlaying;
}

int gFramesPresented = 0;

void Measure(const char* phase, double seconds, const TForm1& form) {
  RunEventLoop(kSettleMs);
  PaintCounter labelPaints(form.Label1);
  const int framesBefore = gFramesPresented;
  const auto before = proc_stats::ReadThreadSwitches();
  const double cpuBefore = proc_stats::ProcessCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  RunEventLoop(static_cast<int>(seconds * 1000));
  const auto after = proc_stats::ReadThreadSwitches();
  const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  const double cpu = proc_stats::ProcessCpuSeconds() - cpuBefore;

  std::map<std::string, std::pair<std::int64_t, std::int64_t>> byName;  // all, voluntary
  std::int64_t total = 0;
  std::int64_t output = 0;
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    const bool known = earlier != before.end();
    const std::int64_t woke = thread.switches - (known ? earlier->second.switches : 0);
    const std::int64_t slept = thread.voluntary - (known ? earlier->second.voluntary : 0);
    byName[thread.name].first += woke;
    byName[thread.name].second += slept;
    total += woke;
    if (IsOutputThread(thread.name)) output += woke;
  }
  std::printf(
      "%-11s wakeups_per_s=%7.1f without_output=%7.1f cpu_share=%5.2f%% view_fps=%5.1f "
      "label_paints_per_s=%5.1f state=%d timer=%d\n",
      phase, total / elapsed, (total - output) / elapsed, 100.0 * cpu / elapsed,
      (gFramesPresented - framesBefore) / elapsed, labelPaints.count / elapsed,
      form.Player->State(), form.Timer1->isActive());
  for (const auto& [name, counts] : byName) {
    if (counts.first == 0) continue;
    std::printf("    %-16s %7.1f/s (%.1f/s voluntary)\n", name.c_str(), counts.first / elapsed,
                counts.second / elapsed);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (seconds <= 0 || seconds + kSettleMs / 1000.0 > kModuleSeconds - 1.0) {
    std::fprintf(stderr, "SECONDS_PER_PHASE: more than 0, at most %.1f\n",
                 kModuleSeconds - 1.0 - kSettleMs / 1000.0);
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  fixtures::TempDir config;  // the program's settings go here, not to the user's
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  DrawSoftwareGlOnTheCallingThread();  // as the program does
  SetDefaultWaterfallSurfaceFormat();
  PreferX11RepaintsWithoutSharedMemory();  // as the program does
  QApplication app(argc, argv);

  fixtures::TempDir dir;
  const auto module = dir / "tone.mod";
  const auto wav = dir / "tone.wav";
  fixtures::SineSpec spec;
  spec.seconds = 3 * seconds + 2.0;  // played, paused, resumed and stopped in it
  if (!fixtures::WriteSineMod(module, kModuleSeconds) || !fixtures::WriteSineWav(wav, spec)) {
    return 1;
  }
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);  // a failed start shows a message box and leaves no player
  if (!form.Player) return 1;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QObject::connect(form.Graph, &TWaterfallView::FramePresented, [] { ++gFramesPresented; });
  std::printf("screen refresh %.2f Hz, window %dx%d, SDL_AUDIODRIVER=%s\n",
              form.screen()->refreshRate(), form.width(), form.height(),
              std::getenv("SDL_AUDIODRIVER"));

  Measure("idle", seconds, form);

  if (!OpenAndPlay(form, module)) return 1;
  Measure("playing", seconds, form);

  if (!QTest::qWaitFor([&] { return form.Player->State() == psLoaded; }, 15000)) return 1;
  Measure("ended", seconds, form);

  QTest::mouseClick(form.Button3, Qt::LeftButton);
  Measure("stopped", seconds, form);

  if (!OpenAndPlay(form, wav)) return 1;
  Measure("wav", seconds, form);

  QTest::keyClick(&form, Qt::Key_Space);
  if (form.Player->State() != psPaused) return 1;
  Measure("wav-paused", seconds, form);

  QTest::keyClick(&form, Qt::Key_Space);
  if (form.Player->State() != psPlaying) return 1;
  QTest::mouseClick(form.Button3, Qt::LeftButton);
  Measure("wav-stopped", seconds, form);

  form.close();
  return 0;
}
