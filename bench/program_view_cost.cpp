// The waterfall's cost as people get it: the real executable (src/app/mirelune, as built), started
// as a child process playing a real tracker module (busy_module.h: eight channels of chords and
// noise, a spectrum full from end to end that changes every 60 ms), on a private Xvfb screen of
// 1920x1080 with openbox as its window manager, on Mesa's software renderer. Windowed (the
// program's own size) and then full screen (F11, through xdotool), it reports
//   shown_fps    frames per second drawn into the waterfall's window, however they got there (a
//                GL swap, or an image from shared memory), as the X server reports them (DAMAGE)
//   gl_fps       frames per second from the driver's own HUD (GALLIUM_HUD=fps, dumped to a
//                file): the GL swaps alone, 0 where the frames go past GL
//   cpu          the program's CPU share and CPU time per frame (all its threads; 100 % = one
//   core), and how it divides
//                between the UI thread, the rasteriser's threads (llvmpipe-N) and the rest
//   faults       minor page faults per second
//   threads      the program's thread count
// all read from /proc/PID. Unlike program_fps, nothing of the benchmark runs inside the program's
// process: its heap, its libraries and its start-up order are the shipped program's own.
//   build/release/bench/program_view_cost [SECONDS_PER_PHASE=8] [--program PATH] [--scale]
//                                         [--pointer]
//   --scale: the waterfall's scale on (as remembered from an earlier run); --pointer: the pointer
//   moved over the waterfall every 40 ms (xdotool), so the readout follows it on every frame.
//   build/release/bench/program_view_cost --write-module FILE   (writes the module and exits)
// Needs Xvfb, openbox and xdotool (scripts/packages.txt); run it on a quiet machine, a few times.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_module.h"
#include "damage_counter.h"
#include "fixtures.h"
#include "proc_stats.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 3s;      // the window shown or resized, the history full again
constexpr auto kPollStep = 50ms;  // while waiting for the X server's socket
constexpr auto kServerWait = 10s;
constexpr int kFirstDisplay = 120;  // private display numbers tried from here up
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// A child process, ended (SIGTERM, then waited for) when it goes out of scope.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TChild() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == 0; }

 private:
  pid_t FPid = -1;
};

// The program's CPU seconds by thread group, and how many threads it has.
struct TThreads {
  double ui = 0, rasteriser = 0, other = 0;
  int count = 0;
};

TThreads ReadThreads(pid_t pid) {
  TThreads threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return threads;
  while (const dirent* entry = readdir(dir)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::string comm;
    std::getline(std::ifstream(tasks + tid + "/comm"), comm);
    const double seconds = proc_stats::ReadStat(tasks + tid + "/stat").cpuSeconds;
    ++threads.count;
    if (tid == std::to_string(pid)) {
      threads.ui += seconds;
    } else if (comm.rfind("llvmpipe", 0) == 0) {
      threads.rasteriser += seconds;
    } else {
      threads.other += seconds;  // threads that ended meanwhile drop out
    }
  }
  closedir(dir);
  return threads;
}

// The HUD's dump: one frames-per-second figure a line, about two lines a second.
std::vector<double> HudFps(const std::filesystem::path& file) {
  std::vector<double> values;
  std::ifstream in(file);
  for (double v = 0; in >> v;) values.push_back(v);
  return values;
}

// One line of a command's standard output (the first), or "" when it fails.
std::string FirstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[256] = {};
  const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  pclose(pipe);
  std::string line = got ? buffer : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void Measure(const char* name, pid_t pid, const std::filesystem::path& hud,
             std::chrono::seconds length, TDamageCounter& shown) {
  std::this_thread::sleep_for(kSettle);
  const std::size_t hudStart = HudFps(hud).size();
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const proc_stats::Stat start = proc_stats::ReadStat(stat);
  const TThreads threadsStart = ReadThreads(pid);
  const auto wallStart = std::chrono::steady_clock::now();
  const int drawings = shown.CountDrawingsFor(length);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const proc_stats::Stat end = proc_stats::ReadStat(stat);
  const TThreads threadsEnd = ReadThreads(pid);
  const std::vector<double> fps = HudFps(hud);
  double sum = 0;
  for (std::size_t i = hudStart; i < fps.size(); ++i) sum += fps[i];
  const std::size_t samples = fps.size() - hudStart;
  const auto percent = [&](double from, double to) { return 100.0 * (to - from) / elapsed; };
  const double meanFps = samples ? sum / static_cast<double>(samples) : 0.0;
  const double shownFps = drawings / elapsed;
  // CPU time per frame depends less on what else the machine runs than the rate does.
  const double cpuMsPerFrame =
      shownFps > 0 ? 1000.0 * (end.cpuSeconds - start.cpuSeconds) / (shownFps * elapsed) : 0.0;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf(
      "%-10s shown_fps=%5.1f gl_fps=%5.1f cpu=%5.1f%% cpu_ms_per_frame=%5.2f (ui=%5.1f%% "
      "llvmpipe=%5.1f%% "
      "other=%5.1f%%) "
      "minflt_per_s=%7.1f threads=%d load=%.2f\n",
      name, shownFps, meanFps, percent(start.cpuSeconds, end.cpuSeconds), cpuMsPerFrame,
      percent(threadsStart.ui, threadsEnd.ui),
      percent(threadsStart.rasteriser, threadsEnd.rasteriser),
      percent(threadsStart.other, threadsEnd.other),
      (end.minorFaults - start.minorFaults) / elapsed, threadsEnd.count, load[0]);
  std::fflush(stdout);
}

// A display number with neither a lock nor a socket.
int FreeDisplay() {
  for (int n = kFirstDisplay;; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
  }
}

bool WaitForPath(const std::string& path, std::chrono::milliseconds timeout) {
  for (auto waited = 0ms; waited < timeout; waited += kPollStep) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  std::string program = MIRELUNE_PROGRAM;
  bool scale = false;
  bool pointer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale" || arg == "--pointer") {
      (arg == "--scale" ? scale : pointer) = true;
      continue;
    }
    if (arg == "--write-module" && i + 1 < argc) {
      return busy_module::WriteMod(argv[i + 1], 300.0) ? 0 : 1;
    }
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      seconds = std::max(1, std::atoi(arg.c_str()));
    }
  }
  const auto length = std::chrono::seconds(seconds);

  fixtures::TempDir dir;
  const auto module = dir / "busy.mod";
  if (!busy_module::WriteMod(module, 2.0 * (seconds + 3.0) + 20.0)) return 1;
  const auto hudDir = dir / "hud";
  std::filesystem::create_directories(hudDir);
  if (scale) {
    std::filesystem::create_directories(dir / "config" / "mirelune");
    std::ofstream((dir / "config" / "mirelune" / "mirelune.conf").string())
        << "[Waterfall]\nshowScale=true\n";
  }

  const int display = FreeDisplay();
  const std::string name = ":" + std::to_string(display);
  const std::string size =
      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
  TChild server({"Xvfb", name, "-screen", "0", size, "-nolisten", "tcp"}, {});
  if (!WaitForPath("/tmp/.X11-unix/X" + std::to_string(display), kServerWait)) {
    std::fprintf(stderr, "Xvfb %s did not start\n", name.c_str());
    return 1;
  }
  setenv("DISPLAY", name.c_str(), 1);
  TChild windowManager({"openbox"}, {});
  std::this_thread::sleep_for(1s);
  TChild mirelune(
      {program, module.string()},
      {"GALLIUM_HUD=fps", "GALLIUM_HUD_VISIBLE=false", "GALLIUM_HUD_DUMP_DIR=" + hudDir.string(),
       "SDL_AUDIODRIVER=dummy", "XDG_CONFIG_HOME=" + (dir / "config").string()});
  const std::string window =
      FirstLine("timeout 20 xdotool search --sync --onlyvisible --name '^Mirelune$'");
  if (window.empty() || !mirelune.Running()) {
    std::fprintf(stderr, "no window titled Mirelune from %s\n", program.c_str());
    return 1;
  }
  std::printf("program %s\nmodule %s, screen %s\n", program.c_str(), module.c_str(), size.c_str());
  TDamageCounter shown(window);
  if (!shown.Works()) {
    std::fprintf(stderr, "the X server has no DAMAGE extension: frames shown cannot be counted\n");
    return 1;
  }
  // Across the lower half of the waterfall, where the relief and the scale are, and back.
  std::optional<TChild> mover;
  if (pointer) {
    mover.emplace(
        std::vector<std::string>{"sh", "-c",
                                 "while :; do for f in 30 40 50 60 70 60 50 40; do "
                                 "eval $(xdotool getwindowgeometry --shell " +
                                     window +
                                     "); xdotool mousemove $((X + WIDTH * f / 100)) "
                                     "$((Y + HEIGHT * 70 / 100)); sleep 0.04; done; done"},
        std::vector<std::string>{});
  }
  Measure("windowed", mirelune.Pid(), hudDir / "fps", length, shown);
  FirstLine("xdotool key --window " + window + " F11");
  Measure("fullscreen", mirelune.Pid(), hudDir / "fps", length, shown);
  return mirelune.Running() ? 0 : 1;
}
