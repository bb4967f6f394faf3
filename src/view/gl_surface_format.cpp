/*
 * Asks Qt for the surface the waterfall draws on and afterwards judges what was granted, since a
 * requested format is only a wish and the driver may give less.
 */
#include "view/gl_surface_format.h"

#include <cstdlib>

namespace {
constexpr int kColorBits = 8;  // per red, green, blue (and alpha) channel
constexpr int kDepthBits = 24;
}  // namespace

void SetDefaultWaterfallSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setRedBufferSize(kColorBits);
  format.setGreenBufferSize(kColorBits);
  format.setBlueBufferSize(kColorBits);
  format.setAlphaBufferSize(kColorBits);
  format.setDepthBufferSize(kDepthBits);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  QSurfaceFormat::setDefaultFormat(format);
}

bool IsSuitableWaterfallFormat(const QSurfaceFormat& granted) {
  // Depth and alpha are requested above but not demanded here, and only an explicit single buffer
  // is refused: triple buffering or an unspecified behaviour passes.
  return granted.redBufferSize() >= kColorBits && granted.greenBufferSize() >= kColorBits &&
         granted.blueBufferSize() >= kColorBits &&
         granted.swapBehavior() != QSurfaceFormat::SingleBuffer;
}

void DrawSoftwareGlOnTheCallingThread() {
  setenv("LP_NUM_THREADS", "0", /*overwrite=*/0);
}
