#pragma once

#include <array>

// What the two ways of drawing the waterfall (GL triangles, and the image drawn on the CPU for
// software renderers) share: the look, the camera and the rows' depths and fading. No GL, no Qt.

// The camera, as a change from the picture's original one (tilted 45 degrees, looking along the
// rows): TiltDegrees adds to the tilt, TurnDegrees turns the relief about its vertical axis (positive:
// its right side comes nearer), Zoom scales the distance (above 1 nearer). Fill frames the relief
// so that it fills the panel instead. The limits that keep it a waterfall seen from the front live
// beside the camera's matrix (waterfall_scene).
struct TCamera {
  double TiltDegrees = 0.0;
  double TurnDegrees = 0.0;
  double Zoom = 1.0;
  bool Fill = false;
  bool operator==(const TCamera&) const = default;
};

// How the waterfall is drawn, besides its data.
struct TWaterfallLook {
  bool FFadeRows = true;  // older rows darker
  int FFadeStart = 0;     // rows numbered above this fade
  bool FFrontWall = true;
  TCamera FCamera;
  bool operator==(const TWaterfallLook&) const = default;
};

namespace waterfall_scene {

using TMatrix = std::array<float, 16>;  // column-major, as GL takes it

// The projection (90 degrees vertically, near plane 1, far plane 100, for a view of
// width / height; a height of 0 counts as 1) times the camera (the scene moved left, down and
// away, then tilted 45 degrees about x), in single precision.
TMatrix ViewProjection(int width, int height);

// Depth of history row `row` (row 0 at the front): z = -row * 0.091, rounded to single.
float RowDepth(int row);
// A strip's newer edge: 0.091 in front of its older row's depth, rounded to single.
float NewerDepth(float olderDepth);
// Alpha of the strip whose older edge is row `row` (1..30): 1 unfaded, down by 1/30 a row
// behind FFadeStart.
float RowAlpha(const TWaterfallLook& look, int row);

}  // namespace waterfall_scene
