#pragma once

// What /proc says about this process: CPU time of all its threads and how often each thread was
// switched in. Linux only; for the benchmarks that run the real window.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace proc_stats {

struct Stat {
  double minorFaults = 0;
  double cpuSeconds = 0;  // user + system
};

// Minor faults and CPU seconds from a /proc stat file (a process's or one thread's); zeros when it
// cannot be read (the thread or process has gone).
inline Stat ReadStat(const std::string& path) {
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  if (line.empty()) return {};
  // Fields after the command name (which may hold spaces) start at the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 10; ++field) fields >> skip;  // state .. flags
  double minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0, utime = 0, stime = 0;
  fields >> minflt >> cminflt >> majflt >> cmajflt >> utime >> stime;
  return {minflt, (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK))};
}

// CPU seconds of all threads of this process (user + system), from /proc/self/stat.
inline double ProcessCpuSeconds() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold spaces) start at the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ThreadSwitches {
  std::string name;          // /proc/self/task/TID/comm
  std::int64_t switches{};   // voluntary + nonvoluntary context switches since it started
  std::int64_t voluntary{};  // of those, the ones where it went to sleep itself
};

// Every live thread of this process by thread id. A thread that sleeps and is woken is switched
// in once per wake-up, so the difference of two readings counts its wake-ups in between (plus
// the times it was pre-empted, which an idle program hardly has).
inline std::map<int, ThreadSwitches> ReadThreadSwitches() {
  std::map<int, ThreadSwitches> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    ThreadSwitches thread;
    std::ifstream(dir + "/comm") >> thread.name;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon);
      if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
        const std::int64_t count = std::stoll(line.substr(colon + 1));
        thread.switches += count;
        if (key[0] == 'v') thread.voluntary += count;
      }
    }
    threads.emplace(std::stoi(entry->d_name), thread);
  }
  closedir(tasks);
  return threads;
}

}  // namespace proc_stats
