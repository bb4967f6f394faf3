/*
 * Runs a private PulseAudio daemon with one null sink as a child process, its socket, logs and
 * state in a temporary folder. Start launches it and returns once its socket accepts connections;
 * PointClientsHere then directs clients of this process's environment to that socket. Stop ends
 * the daemon but keeps the folder, so Start can follow again, and the destructor removes both.
 */
#include "pulse_server.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "child_process.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

PulseServer::PulseServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelune-pulse-XXXXXX").string();
  // On failure dir_ stays empty, which makes Start return false and the destructor skip the
  // removal.
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;  // created with mode 0700
}

PulseServer::~PulseServer() {
  Stop(SIGTERM);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool PulseServer::Start() {
  // A second Start without a Stop is refused, so the pid of a running daemon is not overwritten.
  if (dir_.empty() || running()) return false;
  const std::string sink = "module-null-sink sink_name=" + std::string(kSinkName) +
                           " rate=" + std::to_string(kRateHz) + " channels=2";
  const std::string protocol =
      "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
  const std::string log = "--log-target=file:" + (dir_ / "daemon.log").string();
  // With -n the default startup script is not loaded, so the modules come from the two -L options
  // alone. The daemon stays in the foreground, which keeps pid_ the daemon's own, and a negative
  // idle time keeps it from exiting between clients.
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
  pid_ = child::Spawn(args, env, dir_ / "spawn.log");
  if (pid_ <= 0) return false;
  if (child::WaitUntilAccepting(pid_, dir_ / "native", kStartTimeout)) return true;
  // Also resets pid_, so a failed start can be retried.
  Stop(SIGKILL);
  return false;
}

void PulseServer::Stop(int signal) {
  // Makes a repeated Stop harmless, such as the destructor's after a test has already stopped the
  // server.
  if (!running()) return;
  child::End(pid_, signal);
  pid_ = -1;
}

void PulseServer::PointClientsHere(const std::string& sdlDriver) const {
  ::setenv("PULSE_SERVER", server().c_str(), 1);
  ::setenv("PULSE_COOKIE", (dir_ / "client-cookie").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", sdlDriver.c_str(), 1);
}

std::string PulseServer::server() const {
  // Must name the same socket that Start gives to the protocol module.
  return "unix:" + (dir_ / "native").string();
}

std::string PulseServer::Log() const {
  // Written by the daemon through its --log-target option; spawn.log is not included. The file
  // goes with the folder, so read it before destruction.
  std::ifstream file(dir_ / "daemon.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
