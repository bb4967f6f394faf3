#pragma once

#include <string>

// A private sound server for one test or benchmark, in a runtime folder of its own with a null
// sink that is the default, so it never meets a user's server: PulseAudio (PulseServer) or
// PipeWire with its PulseAudio service (PipeWireServer). Both speak the PulseAudio protocol at
// server(), where the monitor of the sink is recorded (MonitorRecorder) and pactl looks.
class SoundServerRig {
 public:
  virtual ~SoundServerRig() = default;

  // Starts the server and waits (up to several seconds) until its sink takes streams.
  virtual bool Start() = 0;
  // Ends the whole server with `signal` (SIGTERM as a service manager does, SIGKILL for a crash)
  // and waits for it to go.
  virtual void Stop(int signal) = 0;
  // Stops and starts the PulseAudio protocol service alone, where it is a process of its own
  // (PipeWire's pipewire-pulse); false where it is not.
  virtual bool StopPulseService() { return false; }
  virtual bool StartPulseService() { return false; }

  // Sets this process's environment so that libpulse, SDL (through `sdlDriver`: "pulseaudio" or
  // "pipewire") and PipeWire's library connect to this server only and never start one of their
  // own.
  virtual void PointClientsHere(const std::string& sdlDriver) const = 0;
  virtual std::string server() const = 0;   // "unix:<socket>", for libpulse
  virtual std::string monitor() const = 0;  // the sink's monitor source
  virtual std::string Log() const = 0;      // what the daemons printed
  // How long a chunk of the monitor's recording should be, in ms. PipeWire runs its whole graph
  // at the smallest latency a client asks for, and on a loaded machine 5 ms chunks cut gaps into
  // what the sink plays.
  virtual int RecordChunkMs() const { return 5; }
};
