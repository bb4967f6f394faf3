// Frames per second and CPU share of the real program in the states a user leaves it in: the real
// window on the real engine (SDL output; SDL's dummy driver unless SDL_AUDIODRIVER says
// otherwise), driven through its buttons. For each phase it reports the waterfall's presented
// frames, the status label's repaints (its paint events) and the process's CPU share
// (all of its threads, audio and llvmpipe included; 100% = one core), read from /proc/self/stat:
//   playing   a WAV playing after Play
//   ended     the WAV has ended by itself; Timer1 runs on and the label shows the tick count
//   stopped   after Stop (Timer1 off)
//   failed    Play again, then an Open of a missing file: the player is empty, Timer1 runs on
// Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/program_fps [SECONDS_PER_PHASE]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "paint_counter.h"
#include "view/gl_surface_format.h"

namespace {

constexpr int kSettleMs = 300;  // lets the previous phase's last frames and events drain

// CPU seconds of all threads of this process (user + system), from /proc/self/stat.
double ProcessCpuSeconds() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold spaces) start at the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Phases {
 public:
  Phases(TForm1& form, double seconds) : form_(form), seconds_(seconds), labelPaints_(form.Label1) {
    QObject::connect(form.Graph, &TWaterfallView::FramePresented, [this] { ++frames_; });
  }

  void Measure(const char* name) {
    QTest::qWait(kSettleMs);
    const int framesStart = frames_;
    const int paintsStart = labelPaints_.count;
    const double cpuStart = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(static_cast<int>(seconds_ * 1000));
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = ProcessCpuSeconds() - cpuStart;
    std::printf(
        "%-8s cpu_share=%5.1f%% view_fps=%5.1f label_paints_per_s=%5.1f state=%d timer=%d\n", name,
        100.0 * cpu / elapsed, (frames_ - framesStart) / elapsed,
        (labelPaints_.count - paintsStart) / elapsed, form_.Player->State(),
        form_.Timer1->isActive());
    std::fflush(stdout);
  }

 private:
  TForm1& form_;
  double seconds_;
  PaintCounter labelPaints_;
  int frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  fixtures::TempDir config;  // the program's settings go here, not to the user's
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);

  fixtures::TempDir dir;
  const auto wav = dir / "tone.wav";
  fixtures::SineSpec spec;
  spec.seconds = seconds + 1.0;
  if (!fixtures::WriteSineWav(wav, spec)) return 1;
  AudioEngine engine(MakeSdlOutput());
  ModalWatcher watcher;
  TForm1 form(engine);
  if (!form.Player) return 1;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  std::printf("screen refresh %.2f Hz, window %dx%d\n", form.screen()->refreshRate(), form.width(),
              form.height());

  watcher.Then(ModalWatcher::Choose(QString::fromStdString(wav.string())));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  Phases phases(form, seconds);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  phases.Measure("playing");

  if (!QTest::qWaitFor([&] { return form.Player->State() == psLoaded; }, 10000)) return 1;
  phases.Measure("ended");

  QTest::mouseClick(form.Button3, Qt::LeftButton);
  phases.Measure("stopped");

  QTest::mouseClick(form.Button2, Qt::LeftButton);
  watcher.Then(ModalWatcher::Choose(QString::fromStdString((dir / "missing.wav").string())));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  phases.Measure("failed");

  form.close();
  return watcher.messages.size() == 1 ? 0 : 1;
}
