/*
 * Runs a private PipeWire session as child processes in a temporary folder and points audio
 * clients at it. Start launches the bus, pipewire, wireplumber and pipewire-pulse in that order,
 * since each relies on those before it, and succeeds once the PulseAudio service lists the sink. A
 * pid field of -1 means not running, and the start and stop methods decide by it what they may do.
 * Stop leaves the bus up, so a later Start reuses it.
 */
#include "pipewire_server.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
// The names Launch is given, which also name the log files, so Log finds each daemon's output by
// them.
const char* const kDaemons[] = {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"};

}  // namespace

PipeWireServer::PipeWireServer() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "mirelune-pipewire-XXXXXX").string();
  // mkdtemp replaces the X's in place. If it fails, dir_ stays empty, and Start then refuses to
  // run.
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;  // created with mode 0700
}

PipeWireServer::~PipeWireServer() {
  // The daemons end before the bus they use, and the folder goes last because their sockets and
  // logs are in it. The error_code overload reports a failed removal without throwing from the
  // destructor.
  Stop(SIGTERM);
  child::End(bus_, SIGTERM);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// The daemons' own files (sockets, state, configuration) stay in the private folder; the session
// bus is theirs alone.
std::vector<std::string> PipeWireServer::Environment() const {
  return {"XDG_RUNTIME_DIR=" + dir_.string(),
          "HOME=" + dir_.string(),
          "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
          "XDG_STATE_HOME=" + (dir_ / "state").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string(),
          "PATH=/usr/bin:/bin"};
}

pid_t PipeWireServer::Launch(const std::string& program, std::vector<std::string> args) {
  // The program's name goes first, as argv[0].
  args.insert(args.begin(), program);
  return child::Spawn(args, Environment(), dir_ / (program + ".log"));
}

bool PipeWireServer::Start() {
  if (dir_.empty() || pipewire_ > 0) return false;
  if (bus_ <= 0) {
    bus_ = Launch("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + (dir_ / "bus").string()});
    if (!child::WaitUntilAccepting(bus_, dir_ / "bus", kStartTimeout)) return false;
  }
  pipewire_ = Launch("pipewire", {});
  if (!child::WaitUntilAccepting(pipewire_, dir_ / "pipewire-0", kStartTimeout)) {
    // Resets the pids too, so that Start can be tried again.
    Stop(SIGKILL);
    return false;
  }
  sessionManager_ = Launch("wireplumber", {});
  // No socket is awaited for wireplumber: its work shows when the sink appears, which
  // StartPulseService waits for.
  if (sessionManager_ <= 0 || !StartPulseService()) {
    Stop(SIGKILL);
    return false;
  }
  return true;
}

bool PipeWireServer::StartPulseService() {
  if (pipewire_ <= 0 || pulseService_ > 0) return false;
  pulseService_ = Launch("pipewire-pulse", {});
  // An accepting socket shows only that the service is up, so the sink is awaited as well, each
  // wait with its own 10 s limit. After a failed wait pulseService_ keeps its pid, and another
  // call returns false until StopPulseService or Stop resets it.
  return child::WaitUntilAccepting(pulseService_, dir_ / "pulse" / "native", kStartTimeout) &&
         WaitForSink();
}

// The session manager makes the null sink some time after PipeWire starts; the PulseAudio service
// lists it once it is there.
bool PipeWireServer::WaitForSink() const {
  const std::string command = "pactl -s " + server() + " list short sinks 2>/dev/null";
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Fresh for each poll, so only the current list is searched. While pactl fails, its output is
    // discarded or empty and the loop tries again until the deadline.
    std::string listing;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe) != nullptr) listing += line;
      ::pclose(pipe);
    }
    if (listing.find(kSinkName) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PipeWireServer::Stop(int signal) {
  // The reverse of the start order, so clients end before the pipewire daemon they connect to.
  // Pointers let the loop reset the fields themselves.
  for (pid_t* daemon : {&pulseService_, &sessionManager_, &pipewire_}) {
    child::End(*daemon, signal);
    *daemon = -1;
  }
}

bool PipeWireServer::StopPulseService() {
  if (pulseService_ <= 0) return false;
  child::End(pulseService_, SIGTERM);
  // Lets StartPulseService run again; pipewire and wireplumber keep their pids and go on running.
  pulseService_ = -1;
  return true;
}

void PipeWireServer::PointClientsHere(const std::string& sdlDriver) const {
  ::setenv("PULSE_SERVER", server().c_str(), 1);
  ::setenv("PULSE_COOKIE", (dir_ / "client-cookie").c_str(), 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", sdlDriver.c_str(), 1);
}

std::string PipeWireServer::server() const {
  // The same socket path that StartPulseService waits on, inside XDG_RUNTIME_DIR.
  return "unix:" + (dir_ / "pulse" / "native").string();
}

std::string PipeWireServer::Log() const {
  std::stringstream text;
  for (const char* daemon : kDaemons) {
    std::ifstream file(dir_ / (std::string(daemon) + ".log"));
    text << "--- " << daemon << "\n" << file.rdbuf();
  }
  return text.str();
}
