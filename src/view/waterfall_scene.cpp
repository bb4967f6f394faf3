#include "view/waterfall_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// The camera: translate, then tilt about x; single precision.
TMatrix SceneMatrix() {
  const double radians = static_cast<double>(kTiltDegrees) * std::numbers::pi / 180.0;
  const auto s = static_cast<float>(std::sin(radians));
  const auto c = static_cast<float>(std::cos(radians));
  const TMatrix translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kSceneX, kSceneY, kSceneZ, 1};
  const TMatrix tilt{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  return Multiply(translate, tilt);
}

}  // namespace

TMatrix ViewProjection(int width, int height) {
  const int h = std::max(height, 1);
  const std::array<double, 16> exact =
      Perspective(kFieldOfViewDegrees, static_cast<double>(width) / static_cast<double>(h),
                  kNearPlane, kFarPlane);
  TMatrix projection{};
  std::transform(exact.begin(), exact.end(), projection.begin(),
                 [](double v) { return static_cast<float>(v); });
  return Multiply(projection, SceneMatrix());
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
