#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Child processes of the test rigs: a sound server's daemons or a compositor, started and stopped
// by the test.
namespace child {

// Starts args[0] (looked up on PATH) with exactly `env` as its environment; its output goes to
// `logPath`, appended. The child's pid, or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& logPath);
// Sends `signal` to the child and waits until it has ended. Nothing for pid <= 0.
void End(pid_t pid, int signal);
// Whether a unix socket at `socketPath` takes a connection now.
bool Accepts(const std::filesystem::path& socketPath);
// Waits until a unix socket at `path` takes connections: false when the child `pid` ended first or
// `timeout` passed.
bool WaitUntilAccepting(pid_t pid, const std::filesystem::path& path,
                        std::chrono::milliseconds timeout);

}  // namespace child
