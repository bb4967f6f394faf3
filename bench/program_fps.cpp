// Frames per second of the real program while it plays a module: the real window on the real
// engine (SDL output; SDL's dummy driver unless SDL_AUDIODRIVER says otherwise), Play pressed, the
// waterfall counted by its presented frames for a few seconds, and the process's CPU share (all of
// its threads, audio included) over the same time. Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/program_fps [SECONDS]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "fixtures.h"

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);

  fixtures::TempDir dir;
  const auto module = dir / "tone.mod";
  if (!fixtures::WriteSineMod(module, seconds + 5.0)) return 1;
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  if (!form.Player || !form.Player->Load(module.string())) return 1;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;

  int frames = 0;
  QObject::connect(form.Graph, &QOpenGLWidget::frameSwapped, [&] { ++frames; });
  form.Button2Click();
  QElapsedTimer wall;
  wall.start();
  const double cpuStart = ProcessCpuSeconds();
  QTest::qWait(static_cast<int>(seconds * 1000));
  const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  const double cpu = ProcessCpuSeconds() - cpuStart;
  std::printf("fps=%.1f cpu_share=%.0f%% (of one core) seconds=%.1f playing=%d\n", frames / elapsed,
              100.0 * cpu / elapsed, elapsed, form.Player->State() == psPlaying);
  form.close();
  return 0;
}
