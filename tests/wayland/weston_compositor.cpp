#include "weston_compositor.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, "weston", nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) {
    std::ofstream(dir_ / "weston.log") << "weston could not be started: " << std::strerror(error)
                                       << " (is the weston package installed?)\n";
    return false;
  }
  pid_ = pid;
  if (WaitUntilAccepting()) return true;
  Stop();
  return false;
}

bool WestonCompositor::WaitUntilAccepting() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up
      pid_ = -1;
      return false;
    }
    if (child::Accepts(dir_ / kSocketName)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

void WestonCompositor::Stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void WestonCompositor::PointClientsHere() const {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", kSocketName, 1);
  ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  ::unsetenv("DISPLAY");  // nothing may fall back on an X server
}

std::string WestonCompositor::Log() const {
  std::ifstream file(dir_ / "weston.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
