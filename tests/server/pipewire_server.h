#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sound_server_rig.h"

// A private PipeWire session as desktops run it: pipewire, wireplumber (which, with no sound card,
// offers the null sink `auto_null`) and pipewire-pulse (the PulseAudio protocol service), on a
// session bus of their own, in a runtime folder of their own. They run as root too (CI does). The
// daemons are child processes; the destructor stops them and removes the folder.
class PipeWireServer final : public SoundServerRig {
 public:
  static constexpr const char* kSinkName = "auto_null";

  PipeWireServer();
  ~PipeWireServer() override;
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // Starts the bus (once) and the three daemons; waits until the sink is there.
  bool Start() override;
  // Ends pipewire-pulse, wireplumber and pipewire with `signal`; the bus stays.
  void Stop(int signal) override;
  // Ends pipewire-pulse alone (SIGTERM), and starts it again (waiting until it lists the sink).
  bool StopPulseService() override;
  bool StartPulseService() override;

  void PointClientsHere(const std::string& sdlDriver) const override;
  std::string server() const override;
  std::string monitor() const override { return std::string(kSinkName) + ".monitor"; }
  std::string Log() const override;
  int RecordChunkMs() const override { return 20; }

 private:
  pid_t Launch(const std::string& program, std::vector<std::string> args);
  bool WaitForSink() const;
  std::vector<std::string> Environment() const;

  std::filesystem::path dir_;
  pid_t bus_ = -1;
  pid_t pipewire_ = -1;
  pid_t sessionManager_ = -1;
  pid_t pulseService_ = -1;
};
