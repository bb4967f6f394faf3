#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QVector3D>

// Where the waterfall's scene points land on screen, computed independently of the view's GL code
// with the same camera, so tests can look up the pixel of a bin or a row in a grabbed frame.
namespace scene {

inline constexpr float kBinX = 0.00533203125f;  // scene units per bin
inline constexpr float kRowDepth = 0.091f;      // scene units per history row

// A scene point in logical pixels from the top-left corner of a view of size w x h.
inline QPointF Project(QVector3D point, int w, int h) {
  QMatrix4x4 m;
  m.perspective(90.0f, static_cast<float>(w) / static_cast<float>(h), 1.0f, 100.0f);
  m.translate(-1.15f, -1.0f, -2.091f);
  m.rotate(45.0f, 1.0f, 0.0f, 0.0f);
  const QVector3D ndc = m.map(point);
  return {(ndc.x() + 1.0) / 2.0 * w, (1.0 - ndc.y()) / 2.0 * h};
}

// Middle of the front wall under bin `bin` of row 0, for a row of height `y`.
inline QVector3D WallPoint(int bin, float y) {
  return {(bin + 0.5f) * kBinX, y / 2.0f, 0.0f};
}

// Middle of the top of the strip from row `row` forward to row - 1, for a flat history at height y.
inline QVector3D StripPoint(int row, int bin, float y) {
  return {(bin + 0.5f) * kBinX, y, -(row - 0.5f) * kRowDepth};
}

}  // namespace scene
