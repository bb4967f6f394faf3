#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "gl_driver_pin.h"
#include "private_config.h"
#include "view/gl_surface_format.h"
#include "view/waterfall_view.h"

// Real widgets need a QApplication on the main thread, and that needs an X server (the test command
// provides Xvfb). Listing the tests, which the build does, needs neither.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // never a real sound card, unless the caller says so
  const PrivateConfig config;
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  KeepGlDriversLoaded();
  return result;
}
