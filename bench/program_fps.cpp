// Frames per second and costs of the real program in the states a user leaves it in: the real
// window on the real engine (SDL output; SDL's dummy driver unless SDL_AUDIODRIVER says
// otherwise), driven through its buttons and keys. For each phase it reports the waterfall's
// presented frames, the status label's repaints (its paint events), the process's CPU share (all
// of its threads, audio and llvmpipe included; 100% = one core) and minor page faults per second,
// and how that CPU share divides between the UI thread, the rasteriser's threads (llvmpipe-N) and
// the rest (audio, decoding), all read from /proc/self:
//   window    busy music (a full, ever-changing spectrum) playing after Play, default window size
//   full      the same in full screen (F11): the screen's size, 1920x1080 with the command below
//   ended     the music has ended by itself; Timer1 runs on and the label shows the tick count
//   stopped   after Stop (Timer1 off)
//   failed    Play again, then an Open of a missing file: the player is empty, Timer1 runs on
// Needs an X server:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/program_fps [SECONDS_PER_PHASE]
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/window/main_window.h"
#include "busy_music.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "paint_counter.h"
#include "proc_stats.h"
#include "view/gl_surface_format.h"

namespace {

constexpr int kSettleMs = 300;  // lets the previous phase's last frames and events drain

// CPU seconds of each thread group of this process: the UI thread (the process's first thread),
// the rasteriser's threads and everything else.
struct TThreadCpu {
  double ui = 0, rasteriser = 0, other = 0;
};

TThreadCpu ReadThreadCpu() {
  TThreadCpu cpu;
  const std::string self = "/proc/self/task/";
  const std::string pid = std::to_string(getpid());
  DIR* dir = opendir(self.c_str());
  if (!dir) return cpu;
  while (dirent* entry = readdir(dir)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream commFile(self + tid + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    const double seconds = proc_stats::ReadStat(self + tid + "/stat").cpuSeconds;
    if (tid == pid) {
      cpu.ui += seconds;
    } else if (comm.rfind("llvmpipe", 0) == 0) {
      cpu.rasteriser += seconds;
    } else {
      cpu.other += seconds;  // threads that ended meanwhile drop out: their time is not counted
    }
  }
  closedir(dir);
  return cpu;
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
    const proc_stats::Stat start = proc_stats::ReadStat("/proc/self/stat");
    const TThreadCpu threadsStart = ReadThreadCpu();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(static_cast<int>(seconds_ * 1000));
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const proc_stats::Stat end = proc_stats::ReadStat("/proc/self/stat");
    const TThreadCpu threadsEnd = ReadThreadCpu();
    const auto percent = [&](double from, double to) { return 100.0 * (to - from) / elapsed; };
    const int frames = frames_ - framesStart;
    // CPU time per presented frame depends less on what else the machine runs than the rate does.
    const double cpuMsPerFrame =
        frames > 0 ? 1000.0 * (end.cpuSeconds - start.cpuSeconds) / frames : 0.0;
    std::printf(
        "%-8s %4dx%-4d view_fps=%5.1f cpu_share=%5.1f%% cpu_ms_per_frame=%5.2f (ui=%5.1f%% "
        "llvmpipe=%5.1f%% other=%5.1f%%) minflt_per_s=%7.1f label_paints_per_s=%5.1f state=%d "
        "timer=%d\n",
        name, form_.Graph->width(), form_.Graph->height(), frames / elapsed,
        percent(start.cpuSeconds, end.cpuSeconds), cpuMsPerFrame,
        percent(threadsStart.ui, threadsEnd.ui),
        percent(threadsStart.rasteriser, threadsEnd.rasteriser),
        percent(threadsStart.other, threadsEnd.other),
        (end.minorFaults - start.minorFaults) / elapsed,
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
  const auto music = dir / "busy.wav";
  // Long enough for both playing phases, their settling and the switch to full screen.
  if (!busy_music::WriteWav(music, 2 * seconds + 2.0)) return 1;
  AudioEngine engine(MakeSdlOutput());
  ModalWatcher watcher;
  TForm1 form(engine);
  if (!form.Player) return 1;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  std::printf("screen %dx%d at %.2f Hz, window %dx%d\n", form.screen()->size().width(),
              form.screen()->size().height(), form.screen()->refreshRate(), form.width(),
              form.height());

  watcher.Then(ModalWatcher::Choose(QString::fromStdString(music.string())));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  Phases phases(form, seconds);
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  phases.Measure("window");

  // What F11 does (the key itself needs an active window, which Xvfb alone does not give). Without
  // a window manager nothing resizes a full-screen window: then it is given the screen's geometry.
  form.ToggleFullScreen();
  const auto fillsScreen = [&] { return form.width() == form.screen()->size().width(); };
  if (!QTest::qWaitFor(fillsScreen, 1000)) form.setGeometry(form.screen()->geometry());
  if (!QTest::qWaitFor(fillsScreen, 2000)) std::printf("the window does not fill the screen\n");
  phases.Measure("full");
  form.ToggleFullScreen();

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
