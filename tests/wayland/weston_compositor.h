#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// A private weston for one test process: headless (no display, no input devices), drawing its
// output with the CPU (pixman) so that a screenshot shows what clients presented, with its own
// runtime folder (mode 0700) and socket that no other client knows. The debug extension is on:
// weston-screenshooter can then capture the output. The compositor is a child process; the
// destructor stops it and removes the folder.
//
// PointClientsHere() sets this process's environment so that Qt (and anything else started from
// it) connects to this compositor through Qt's Wayland plugin.
class WestonCompositor {
 public:
  static constexpr int kWidth = 1024;  // of the headless output, in pixels
  static constexpr int kHeight = 768;

  WestonCompositor();
  ~WestonCompositor();
  WestonCompositor(const WestonCompositor&) = delete;
  WestonCompositor& operator=(const WestonCompositor&) = delete;

  // Starts weston and waits (up to a few seconds) until its socket takes connections. False when
  // it could not be started or gave up; Log() then says why.
  bool Start();
  bool running() const { return pid_ > 0; }

  void PointClientsHere() const;
  const std::filesystem::path& runtimeDir() const { return dir_; }
  std::string socketName() const { return kSocketName; }
  std::string Log() const;

 private:
  static constexpr const char* kSocketName = "mirelune-weston";
  void Stop();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};
