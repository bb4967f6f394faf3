#pragma once

#include <QImage>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "view/spectrum_history.h"

// Colours in the waterfall's tests: palette entries, vertices and pixels of grabbed frames as
// 0..255 components, compared within a rasteriser's rounding.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb Bytes(TColor c) {
  return {RedOf(c), GreenOf(c), BlueOf(c)};
}
inline Rgb Bytes(const TSpectrumVertex& v) {
  return {static_cast<int>(std::lround(v.R * 255.0f)), static_cast<int>(std::lround(v.G * 255.0f)),
          static_cast<int>(std::lround(v.B * 255.0f))};
}

// c darkened by alpha, as blending with GL_SRC_ALPHA, GL_ZERO leaves it.
inline Rgb Faded(Rgb c, double alpha) {
  return {static_cast<int>(std::lround(c.r * alpha)), static_cast<int>(std::lround(c.g * alpha)),
          static_cast<int>(std::lround(c.b * alpha))};
}

// The colour a fraction t of the way from a to b.
inline Rgb Mix(Rgb a, Rgb b, double t) {
  return {static_cast<int>(std::lround(a.r + (b.r - a.r) * t)),
          static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
          static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

// The pixel at a position in logical pixels, in a frame of device pixels.
inline Rgb PixelAt(const QImage& frame, QPointF logical) {
  const double ratio = frame.devicePixelRatio();
  const QRgb raw =
      frame.pixel(static_cast<int>(logical.x() * ratio), static_cast<int>(logical.y() * ratio));
  return {qRed(raw), qGreen(raw), qBlue(raw)};
}

// The brightest component of any pixel: 0 for an all-black frame.
inline int Brightest(const QImage& frame) {
  int brightest = 0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const QRgb p = frame.pixel(x, y);
      brightest = std::max({brightest, qRed(p), qGreen(p), qBlue(p)});
    }
  }
  return brightest;
}
