#include "view/waterfall_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "view/spectrum_history.h"

namespace waterfall_scene {
namespace {

// Camera: the scene is moved left, down and away, then tilted 45 degrees about x.
constexpr float kSceneX = -1.15f;
constexpr float kSceneY = -1.0f;
constexpr float kSceneZ = -2.091f;
constexpr float kTiltDegrees = 45.0f;

constexpr double kFieldOfViewDegrees = 90.0;  // vertical
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 100.0;

constexpr double kRowDepth = 0.091;         // scene units between neighbouring rows
constexpr double kFadePerRow = 1.0 / 30.0;  // alpha lost per row behind FFadeStart

// The relief's bounding box in scene units: bins 0..511 along x, heights 0..1.15, rows 0..30.
constexpr double kReliefWidth = (kHistoryBins - 1) * kBinSpacing;
constexpr double kReliefHeight = 1.15;
constexpr double kReliefDepth = (kHistoryRows - 1) * kRowDepth;  // behind row 0
// The turn's axis: vertical, through the middle of the box's floor.
constexpr double kTurnX = kReliefWidth / 2.0;
constexpr double kTurnZ = -kReliefDepth / 2.0;
// How far the eye moves back along its line of sight per unit of |sin(turn)| (see kMaxTurn).
constexpr double kBackPerTurn = 1.5;
// The margins CameraKeepsRasterRules asks for, in scene units.
constexpr double kEyeMargin = 0.05;
constexpr double kNearMargin = 0.02;
// Fill leaves this fraction of the panel free around the relief's box.
constexpr double kFillMargin = 0.02;

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

double Clamped(double value, double low, double high, double otherwise) {
  return std::isnan(value) ? otherwise : std::clamp(value, low, high);
}

// The projection as gluPerspective makes it (in double), column-major.
std::array<double, 16> Perspective(double fovyDegrees, double aspect, double zNear, double zFar) {
  const double radians = fovyDegrees / 2.0 * std::numbers::pi / 180.0;
  const double cotangent = std::cos(radians) / std::sin(radians);
  const double deltaZ = zFar - zNear;
  std::array<double, 16> m{};
  m[0] = cotangent / aspect;
  m[5] = cotangent;
  m[10] = -(zFar + zNear) / deltaZ;
  m[11] = -1.0;
  m[14] = -2.0 * zNear * zFar / deltaZ;
  return m;
}

// a * b for column-major 4x4 matrices, in single precision, summing in the order of the inner
// index.
TMatrix Multiply(const TMatrix& a, const TMatrix& b) {
  TMatrix p{};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      p[col * 4 + row] = a[row] * b[col * 4] + a[4 + row] * b[col * 4 + 1] +
                         a[8 + row] * b[col * 4 + 2] + a[12 + row] * b[col * 4 + 3];
    }
  }
  return p;
}

TMatrix Translation(double x, double y, double z) {
  return {1,
          0,
          0,
          0,
          0,
          1,
          0,
          0,
          0,
          0,
          1,
          0,
          static_cast<float>(x),
          static_cast<float>(y),
          static_cast<float>(z),
          1};
}

// How far the eye moves back for a turn (0 for none).
double BackFor(double turnDegrees) {
  return kBackPerTurn * std::abs(std::sin(Radians(turnDegrees)));
}

// The camera (the modelview matrix): translate, then tilt about x, then, for a turned camera, the
// turn about the relief's vertical axis; single precision. The original camera is the translate
// and the 45 degrees' tilt alone.
TMatrix SceneMatrix(const TCamera& camera) {
  const double radians = Radians(static_cast<double>(kTiltDegrees) + camera.TiltDegrees);
  const auto s = static_cast<float>(std::sin(radians));
  const auto c = static_cast<float>(std::cos(radians));
  const TMatrix translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kSceneX, kSceneY, kSceneZ, 1};
  const TMatrix tilt{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  if (camera.TurnDegrees == 0.0) return Multiply(translate, tilt);
  // Positive turns bring the right side (larger x) nearer: a rotation by -turn about y.
  const double turn = Radians(-camera.TurnDegrees);
  const auto ts = static_cast<float>(std::sin(turn));
  const auto tc = static_cast<float>(std::cos(turn));
  const TMatrix rotate{tc, 0, -ts, 0, 0, 1, 0, 0, ts, 0, tc, 0, 0, 0, 0, 1};
  const TMatrix turnAbout =
      Multiply(Multiply(Translation(kTurnX, 0, kTurnZ), rotate), Translation(-kTurnX, 0, -kTurnZ));
  return Multiply(Multiply(Translation(0, 0, -BackFor(camera.TurnDegrees)), translate),
                  Multiply(tilt, turnAbout));
}

TMatrix Projection(int width, int height) {
  const int h = std::max(height, 1);
  const std::array<double, 16> exact =
      Perspective(kFieldOfViewDegrees, static_cast<double>(width) / static_cast<double>(h),
                  kNearPlane, kFarPlane);
  TMatrix projection{};
  std::transform(exact.begin(), exact.end(), projection.begin(),
                 [](double v) { return static_cast<float>(v); });
  return projection;
}

// m * (x, y, z, 1), in double.
std::array<double, 4> Transform(const TMatrix& m, double x, double y, double z) {
  std::array<double, 4> out{};
  for (int row = 0; row < 4; ++row) {
    out[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
  }
  return out;
}

// Calls f(x, y, z) for each corner of the relief's bounding box.
template <typename F>
void ForEachCorner(F f) {
  for (double x : {0.0, kReliefWidth}) {
    for (double y : {0.0, kReliefHeight}) {
      for (double z : {0.0, -kReliefDepth}) f(x, y, z);
    }
  }
}

// The picture moved and magnified in the panel (applied to clip coordinates): by Fill, so that
// the relief's box spans the panel's width or height less a margin and stands in its middle, then
// by the zoom about the panel's middle. The identity for the original camera.
TMatrix Framing(const TMatrix& viewProjection, const TCamera& camera) {
  double scale = 1.0, x = 0.0, y = 0.0;
  if (camera.Fill) {
    double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
    ForEachCorner([&](double cx, double cy, double cz) {
      const std::array<double, 4> clip = Transform(viewProjection, cx, cy, cz);
      left = std::min(left, clip[0] / clip[3]);
      right = std::max(right, clip[0] / clip[3]);
      bottom = std::min(bottom, clip[1] / clip[3]);
      top = std::max(top, clip[1] / clip[3]);
    });
    scale = 2.0 * (1.0 - kFillMargin) / std::max(right - left, top - bottom);
    x = -scale * (left + right) / 2.0;
    y = -scale * (bottom + top) / 2.0;
  }
  scale *= camera.Zoom;
  x *= camera.Zoom;
  y *= camera.Zoom;
  const auto f = [](double v) { return static_cast<float>(v); };
  return {f(scale), 0, 0, 0, 0, f(scale), 0, 0, 0, 0, 1, 0, f(x), f(y), 0, 1};
}

}  // namespace

TCamera ClampCamera(const TCamera& camera) {
  TCamera clamped = camera;
  clamped.TiltDegrees = Clamped(camera.TiltDegrees, kMinTilt, kMaxTilt, 0.0);
  clamped.TurnDegrees = Clamped(camera.TurnDegrees, -kMaxTurn, kMaxTurn, 0.0);
  clamped.Zoom = Clamped(camera.Zoom, kMinZoom, kMaxZoom, 1.0);
  return clamped;
}

std::array<double, 3> EyeInScene(const TCamera& camera) {
  const TCamera c = ClampCamera(camera);
  // The eye sits at the origin of the camera's space: undo each step of SceneMatrix in turn.
  const double tilt = Radians(kTiltDegrees + c.TiltDegrees);
  const double x = -kSceneX, y = -kSceneY, z = -kSceneZ + BackFor(c.TurnDegrees);
  const double tiltedY = y * std::cos(tilt) + z * std::sin(tilt);
  const double tiltedZ = -y * std::sin(tilt) + z * std::cos(tilt);
  const double turn = Radians(c.TurnDegrees);
  const double dx = x - kTurnX, dz = tiltedZ - kTurnZ;
  return {kTurnX + dx * std::cos(turn) + dz * std::sin(turn), tiltedY,
          kTurnZ - dx * std::sin(turn) + dz * std::cos(turn)};
}

double NearestReliefDepth(const TCamera& camera) {
  const TMatrix scene = SceneMatrix(ClampCamera(camera));
  double nearest = 1e9;
  ForEachCorner([&](double x, double y, double z) {
    nearest = std::min(nearest, -Transform(scene, x, y, z)[2]);
  });
  return nearest;
}

bool CameraKeepsRasterRules(const TCamera& camera) {
  return EyeInScene(camera)[2] > kEyeMargin &&
         NearestReliefDepth(camera) > kNearPlane + kNearMargin;
}

TMatrix ViewProjection(int width, int height, const TCamera& camera) {
  const TCamera c = ClampCamera(camera);
  const TMatrix viewProjection = Multiply(Projection(width, height), SceneMatrix(c));
  if (!c.Fill && c.Zoom == 1.0) return viewProjection;
  return Multiply(Framing(viewProjection, c), viewProjection);
}

float RowDepth(int row) {
  return static_cast<float>(0.0 - row * kRowDepth);
}

float NewerDepth(float olderDepth) {
  return static_cast<float>(olderDepth + kRowDepth);
}

float RowAlpha(const TWaterfallLook& look, int row) {
  if (!look.FFadeRows || row <= look.FFadeStart) return 1.0f;
  return static_cast<float>(1.0 - (row - look.FFadeStart) * kFadePerRow);
}

}  // namespace waterfall_scene
