#include "weston_compositor.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace {

// weston takes connections within a second or two; this only ends a wait for one that hangs.
constexpr std::chrono::milliseconds kStartTimeout{15000};

}  // namespace

WestonCompositor::WestonCompositor() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelune-wl-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;  // created with mode 0700
}

WestonCompositor::~WestonCompositor() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool WestonCompositor::Start() {
  if (dir_.empty() || running()) return false;
  std::vector<std::string> args = {"weston",
                                   "--backend=headless-backend.so",
                                   "--use-pixman",
                                   "--width=" + std::to_string(kWidth),
                                   "--height=" + std::to_string(kHeight),
                                   std::string("--socket=") + kSocketName,
                                   "--idle-time=0",  // never blank the output
                                   "--no-config",
                                   "--debug",
                                   "--log=" + (dir_ / "weston.log").string()};
  // Its helper clients (panel, keyboard) and anything it writes stay in the private folder.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string(),
                                  "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                  "PATH=/usr/bin:/bin"};
  pid_ = child::Spawn(args, env, dir_ / "weston.out");
  if (pid_ <= 0) {
    std::ofstream(dir_ / "weston.log") << "weston could not be started"
                                       << " (is the weston package installed?)\n";
    pid_ = -1;
    return false;
  }
  if (child::WaitUntilAccepting(pid_, dir_ / kSocketName, kStartTimeout)) return true;
  Stop();
  return false;
}

void WestonCompositor::Stop() {
  if (!running()) return;
  child::End(pid_, SIGTERM);
  pid_ = -1;
}

void WestonCompositor::PointClientsHere() const {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", kSocketName, 1);
  ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  ::unsetenv("DISPLAY");  // nothing may fall back on an X server
}

std::string WestonCompositor::Log() const {
  std::stringstream text;
  for (const char* name : {"weston.log", "weston.out"}) {  // its log, then what it printed
    std::ifstream file(dir_ / name);
    text << file.rdbuf();
  }
  return text.str();
}
