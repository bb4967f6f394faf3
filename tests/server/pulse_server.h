#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "sound_server_rig.h"

// A private PulseAudio server for one test or benchmark: its own runtime folder, a null sink that
// is the default, and a native socket that no other client knows, so it never meets a user's
// server. The daemon is a child process; the destructor stops it and removes the folder.
//
// PointClientsHere() sets this process's environment so that libpulse (and SDL's pulseaudio driver
// through it) connect to this server only and never start one of their own.
class PulseServer final : public SoundServerRig {
 public:
  static constexpr const char* kSinkName = "mirelune_test";
  static constexpr int kRateHz = 44100;

  PulseServer();
  ~PulseServer() override;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and waits (up to a few seconds) until its socket takes connections.
  bool Start() override;
  // Ends the daemon with `signal` (SIGTERM as `pulseaudio --kill` does, SIGKILL for a crash) and
  // waits for it to go.
  void Stop(int signal) override;
  bool running() const { return pid_ > 0; }

  void PointClientsHere(const std::string& sdlDriver) const override;
  void PointClientsHere() const { PointClientsHere("pulseaudio"); }
  std::string server() const override;  // "unix:<socket>", for libpulse
  std::string monitor() const override { return std::string(kSinkName) + ".monitor"; }
  // What the daemon printed (its log goes to a file in the runtime folder).
  std::string Log() const override;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};
