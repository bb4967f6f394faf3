#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <string>

// A D-Bus session bus of the test's own (dbus-daemon, package dbus), so that a Mirelune or another
// player on the user's bus never answers in its place and nothing of the test reaches the user's
// desktop. Create it in main before the QApplication: Qt reads DBUS_SESSION_BUS_ADDRESS when it
// first connects. The daemon is ended with the object.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char address[512] = {};
    char pid[32] = {};
    const bool read =
        fgets(address, sizeof address, out) != nullptr && fgets(pid, sizeof pid, out) != nullptr;
    pclose(out);
    if (!read) return;
    address_ = address;
    address_.erase(address_.find_last_not_of('\n') + 1);
    pid_ = static_cast<pid_t>(atol(pid));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when dbus-daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};
