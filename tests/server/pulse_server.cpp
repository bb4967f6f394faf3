#include "pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

bool Accepts(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PulseServer::PulseServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelune-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;  // created with mode 0700
}

PulseServer::~PulseServer() {
  Stop(SIGTERM);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool PulseServer::Start() {
  if (dir_.empty() || running()) return false;
  const std::string sink = "module-null-sink sink_name=" + std::string(kSinkName) +
                           " rate=" + std::to_string(kRateHz) + " channels=2";
  const std::string protocol =
      "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
  const std::string log = "--log-target=file:" + (dir_ / "daemon.log").string();
  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "--daemonize=no",
                                   "--use-pid-file=no",
                                   "--exit-idle-time=-1",
                                   "--disallow-exit",
                                   log,
                                   "-L",
                                   sink,
                                   "-L",
                                   protocol};
  // The daemon's own files (runtime folder, cookie, state) stay in the private folder.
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
  if (::posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return false;
  }
  pid_ = pid;
  if (WaitUntilAccepting()) return true;
  Stop(SIGKILL);
  return false;
}

bool PulseServer::WaitUntilAccepting() const {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;  // it gave up
    if (Accepts(dir_ / "native")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void PulseServer::Stop(int signal) {
  if (!running()) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void PulseServer::PointClientsHere() const {
  ::setenv("PULSE_SERVER", server().c_str(), 1);
  ::setenv("PULSE_COOKIE", (dir_ / "client-cookie").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

std::string PulseServer::server() const {
  return "unix:" + (dir_ / "native").string();
}

std::string PulseServer::Log() const {
  std::ifstream file(dir_ / "daemon.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
