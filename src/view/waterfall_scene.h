#pragma once

#include <array>

// What the two ways of drawing the waterfall (GL triangles, and the image drawn on the CPU for
// software renderers) share: the look, the camera and the rows' depths and fading. No GL, no Qt.

// The camera, as a change from the picture's original one (tilted 45 degrees, looking along the
// rows): TiltDegrees adds to the tilt (positive: seen more from above), TurnDegrees turns the
// relief about the vertical axis through its middle (positive: its right side comes nearer), Zoom
// magnifies the picture about the panel's middle (above 1 nearer; the eye stays where it is). Fill
// frames the relief so that it fills the panel (before the zoom). The limits that keep it a
// waterfall seen from the front, and what the CPU's drawing relies on, are below (kMinTilt ...).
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

// The camera's limits: the relief tilted between 15 and 55 degrees (seen from above, never from
// below nor straight down) and turned up to 45 degrees either way (seen from the front half), the
// picture magnified 0.5 to 3 times.
//
// What they keep, which the CPU's drawing (TWaterfallRaster) relies on to skip hidden rows and
// which CameraKeepsRasterRules checks:
//  - the eye in front of row 0 (at a z above 0, the front wall's plane): every ray from the eye
//    then passes the rows' depth bands (row i between its depth and 0.091 in front) in order, the
//    wall's first, so a surface drawn earlier (nearer) is never covered by a later one;
//  - every point of the relief beyond the near plane (depth 1): nothing is clipped, which the
//    CPU's drawing does not do.
// To keep both while turning, the eye moves back along its line of sight by 1.5 * |sin(turn)|
// scene units (a front corner swings towards it). At the limits' corners the eye stays at least
// 0.149 in front of row 0 (tilted to 55 degrees and turned 45 with the left side nearer) and the
// relief at least 1.149 away (tilted to 55 degrees, not turned); camera tests check the corners.
inline constexpr double kMinTilt = -30.0;
inline constexpr double kMaxTilt = 10.0;
inline constexpr double kMaxTurn = 45.0;  // either way
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

// The camera within the limits (a NaN counts as the original value).
TCamera ClampCamera(const TCamera& camera);

// The eye's position in scene units, for `camera` as clamped.
std::array<double, 3> EyeInScene(const TCamera& camera);
// The least depth (distance along the line of sight) of the relief's bounding box, for `camera`
// as clamped: above the near plane's 1 where nothing is clipped.
double NearestReliefDepth(const TCamera& camera);
// Whether the CPU's drawing draws `camera` (as clamped) as GL does: the eye in front of row 0 and
// the relief beyond the near plane, each with a margin (see above).
bool CameraKeepsRasterRules(const TCamera& camera);

// The projection (90 degrees vertically, near plane 1, far plane 100, for a view of
// width / height; a height of 0 counts as 1) times the camera (the scene moved left, down and
// away, then tilted 45 degrees about x, changed by `camera` as clamped), in single precision. The
// default camera gives the original picture's matrix exactly.
TMatrix ViewProjection(int width, int height, const TCamera& camera = {});

// Depth of history row `row` (row 0 at the front): z = -row * 0.091, rounded to single.
float RowDepth(int row);
// A strip's newer edge: 0.091 in front of its older row's depth, rounded to single.
float NewerDepth(float olderDepth);
// Alpha of the strip whose older edge is row `row` (1..30): 1 unfaded, down by 1/30 a row
// behind FFadeStart.
float RowAlpha(const TWaterfallLook& look, int row);

}  // namespace waterfall_scene
