#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "gl_driver_pin.h"
#include "private_config.h"
#include "private_session_bus.h"
#include "view/gl_surface_format.h"

// As app_test_main, with a session bus of the tests' own.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // never a real sound card, unless the caller says so
  const PrivateSessionBus bus;
  if (bus.address().empty()) {
    std::fputs("could not start dbus-daemon (package dbus)\n", stderr);
    return 1;
  }
  const PrivateConfig config;
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
