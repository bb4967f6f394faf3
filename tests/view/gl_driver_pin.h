#pragma once

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>

// Keeps every Mesa DRI driver that the process has loaded (swrast_dri.so under Xvfb) loaded until
// the process ends. Qt unloads the driver when the QApplication goes; LeakSanitizer then finds the
// driver's process-long allocations unreachable, with no module name left to suppress them by.
// Call it once the tests have run, before the QApplication is destroyed.
inline void KeepGlDriversLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.size() > 7 && path.compare(path.size() - 7, 7, "_dri.so") == 0) {
      dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // pins; the handle stays
    }
  }
}
