#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.h"

// A D-Bus session bus of the test's own (dbus-daemon, package dbus), so that a Mirelune or another
// player on the user's bus never answers in its place and nothing of the test reaches the user's
// desktop. Create it in main before the QApplication: Qt reads DBUS_SESSION_BUS_ADDRESS when it
// first connects. The daemon, a child of the test's (child::Spawn), listens in a private folder
// and is ended with the object; its output goes to bus.log there.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirelune-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;  // created with mode 0700
    dir_ = pattern;
    const std::filesystem::path socket = dir_ / "bus";
    pid_ = child::Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=unix:path=" + socket.string()},
                        {"PATH=/usr/bin:/bin", "HOME=" + dir_.string()}, dir_ / "bus.log");
    if (pid_ <= 0 || !child::WaitUntilAccepting(pid_, socket, kStartTimeout)) return;
    address_ = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    child::End(pid_, SIGTERM);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when dbus-daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  // dbus-daemon listens within a fraction of a second; this only ends a wait for one that hangs.
  static constexpr std::chrono::milliseconds kStartTimeout{15000};

  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};
