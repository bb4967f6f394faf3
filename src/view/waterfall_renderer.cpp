#include "view/waterfall_renderer.h"

#include <QOpenGLContext>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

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

constexpr int kSlots = kHistoryRows;                      // one per history row
constexpr int kStrips = kHistoryRows - 1;                 // rows 30..1, each reaching to the newer
constexpr int kQuadsPerRow = kHistoryBins - 1;            // vertex 511 only closes the last quad
constexpr int kIndicesPerRow = kQuadsPerRow * 6;          // two triangles a quad
constexpr int kRingVertices = kSlots * 2 * kHistoryBins;  // two edges a slot
constexpr int kWallVertices = kQuadsPerRow * 4;
constexpr int kVertexCount = kRingVertices + kWallVertices;
static_assert(kVertexCount <= 65536, "indices are 16-bit");
// The strips' index blocks: one per slot in falling slot order (oldest row first), twice round the
// ring, so that the 30 rows from the oldest to the second newest are contiguous wherever the head
// is.
constexpr int kBlocks = 2 * kSlots;
constexpr int kWallBlock = kBlocks;
constexpr int kWallSlot = kSlots;  // the uniform slot the wall's vertices read: depth 0, alpha 1

// Vertex attribute locations.
constexpr int kPositionAttribute = 0;
constexpr int kColourAttribute = 1;
constexpr int kPlaceAttribute = 2;

// A bin's two edges side by side: neighbours in a triangle are neighbours in the buffer, which
// keeps the rasteriser's cache of shaded vertices from throwing out one edge for the other.
int RingVertex(int slot, int edge, int bin) {
  return (slot * kHistoryBins + bin) * 2 + edge;
}

// Each slot's depths of the older and the newer edge and its alpha come from uSlots; slot 31 is
// the front wall's. The colour is multiplied by the row's alpha as the blending of old did
// (source colour times source alpha, nothing of what lies below), so faded rows come out darker,
// not translucent, and every pixel drawn is opaque.
const char* const kVertexShader = R"(
attribute vec2 aPosition;
attribute vec3 aColour;
attribute vec2 aPlace;
uniform mat4 uMvp;
uniform vec3 uSlots[32];
varying vec4 vColour;
void main() {
  vec3 slot = uSlots[int(aPlace.x)];
  float z = aPlace.y > 0.5 ? slot.y : slot.x;
  gl_Position = uMvp * vec4(aPosition, z, 1.0);
  vColour = vec4(aColour, slot.z);
}
)";

const char* const kFragmentShader = R"(
varying vec4 vColour;
void main() {
  gl_FragColor = vColour;
}
)";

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
std::array<float, 16> Multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> p{};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      p[col * 4 + row] = a[row] * b[col * 4] + a[4 + row] * b[col * 4 + 1] +
                         a[8 + row] * b[col * 4 + 2] + a[12 + row] * b[col * 4 + 3];
    }
  }
  return p;
}

// The camera: translate, then tilt about x; single precision.
std::array<float, 16> SceneMatrix() {
  const double radians = static_cast<double>(kTiltDegrees) * std::numbers::pi / 180.0;
  const auto s = static_cast<float>(std::sin(radians));
  const auto c = static_cast<float>(std::cos(radians));
  const std::array<float, 16> translate{1, 0, 0, 0, 0,       1,       0,       0,
                                        0, 0, 1, 0, kSceneX, kSceneY, kSceneZ, 1};
  const std::array<float, 16> tilt{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  return Multiply(translate, tilt);
}

}  // namespace

TWaterfallRenderer::TWaterfallRenderer()
    : FShown(std::make_unique<TRows>()),
      FStaging(std::make_unique<std::array<TGpuVertex, kHistoryRows * 2 * kHistoryBins>>()) {}

TWaterfallRenderer::~TWaterfallRenderer() = default;

QString TWaterfallRenderer::InitGL() {
  FGl.initializeOpenGLFunctions();
  FGl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  FGl.glClearDepthf(1.0f);
  FGl.glEnable(GL_DEPTH_TEST);
  FGl.glEnable(GL_BLEND);
  // Every fragment's colour is multiplied by its alpha and replaces what lies below: faded rows
  // come out darker, not translucent.
  FGl.glBlendFunc(GL_SRC_ALPHA, GL_ZERO);

  const bool es = QOpenGLContext::currentContext()->isOpenGLES();
  const QByteArray vertexHeader = es ? "#version 100\n" : "#version 120\n";
  const QByteArray fragmentHeader =
      es ? "#version 100\nprecision mediump float;\n" : "#version 120\n";
  FProgram = std::make_unique<QOpenGLShaderProgram>();
  FProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexHeader + kVertexShader);
  FProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentHeader + kFragmentShader);
  FProgram->bindAttributeLocation("aPosition", kPositionAttribute);
  FProgram->bindAttributeLocation("aColour", kColourAttribute);
  FProgram->bindAttributeLocation("aPlace", kPlaceAttribute);
  if (!FProgram->link()) {
    const QString failure =
        QStringLiteral("The waterfall's shaders do not build: ") + FProgram->log();
    FProgram.reset();
    return failure;
  }
  FMvpLocation = FProgram->uniformLocation("uMvp");
  FSlotsLocation = FProgram->uniformLocation("uSlots");
  BuildStaticBuffers();
  FInSync = false;
  FReady = true;
  return {};
}

void TWaterfallRenderer::ReleaseGL() {
  FReady = false;
  FProgram.reset();
  FVertices.destroy();
  FPlaces.destroy();
  FIndices.destroy();
}

// The places and indices never change; the vertices are filled by the first frame that draws.
void TWaterfallRenderer::BuildStaticBuffers() {
  std::vector<GLubyte> places(static_cast<std::size_t>(kVertexCount) * 4, 0);
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int edge = 0; edge < 2; ++edge) {
      for (int bin = 0; bin < kHistoryBins; ++bin) {
        const int v = RingVertex(slot, edge, bin);
        places[v * 4] = static_cast<GLubyte>(slot);
        places[v * 4 + 1] = static_cast<GLubyte>(edge);
      }
    }
  }
  for (int v = kRingVertices; v < kVertexCount; ++v) places[v * 4] = kWallSlot;

  std::vector<GLushort> indices;
  indices.reserve(static_cast<std::size_t>(kBlocks + 1) * kIndicesPerRow);
  // Each quad as the two triangles (v1, v2, v3) and (v1, v3, v4), as GL splits GL_QUADS.
  const auto quad = [&](int v1, int v2, int v3, int v4) {
    for (int v : {v1, v2, v3, v1, v3, v4}) indices.push_back(static_cast<GLushort>(v));
  };
  const auto strip = [&](int slot) {
    for (int j = 0; j < kQuadsPerRow; ++j) {
      quad(RingVertex(slot, 0, j), RingVertex(slot, 0, j + 1), RingVertex(slot, 1, j + 1),
           RingVertex(slot, 1, j));
    }
  };
  for (int block = 0; block < kBlocks; ++block) strip(kSlots - 1 - block % kSlots);
  for (int j = 0; j < kQuadsPerRow; ++j) {
    const int v = kRingVertices + 4 * j;
    quad(v, v + 1, v + 2, v + 3);
  }

  FPlaces.create();
  FPlaces.bind();
  FPlaces.setUsagePattern(QOpenGLBuffer::StaticDraw);
  FPlaces.allocate(places.data(), static_cast<int>(places.size()));
  FIndices.create();
  FIndices.bind();
  FIndices.setUsagePattern(QOpenGLBuffer::StaticDraw);
  FIndices.allocate(indices.data(), static_cast<int>(indices.size() * sizeof(GLushort)));
  FVertices.create();
  FVertices.bind();
  FVertices.setUsagePattern(QOpenGLBuffer::DynamicDraw);
  FVertices.allocate(kVertexCount * static_cast<int>(sizeof(TGpuVertex)));
}

void TWaterfallRenderer::SetupProjection(int width, int height, double ratio) {
  const int h = std::max(height, 1);
  FGl.glViewport(0, 0, static_cast<GLsizei>(std::lround(width * ratio)),
                 static_cast<GLsizei>(std::lround(h * ratio)));
  const std::array<double, 16> exact =
      Perspective(kFieldOfViewDegrees, static_cast<double>(width) / static_cast<double>(h),
                  kNearPlane, kFarPlane);
  std::array<float, 16> projection{};
  std::transform(exact.begin(), exact.end(), projection.begin(),
                 [](double v) { return static_cast<float>(v); });
  FMvp = Multiply(projection, SceneMatrix());
}

float TWaterfallRenderer::RowAlpha(const TWaterfallLook& look, int row) {
  if (!look.FFadeRows || row <= look.FFadeStart) return 1.0f;
  return static_cast<float>(1.0 - (row - look.FFadeStart) * kFadePerRow);
}

void TWaterfallRenderer::Render(const TSpectrumHistory& history, const TWaterfallLook& look,
                                bool enabled) {
  FGl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!enabled || !FReady) return;
  Sync(history);
  // The clear left every pixel opaque; the blending would leave each faded fragment's alpha
  // (down to 0 for the oldest row) in the framebuffer, and a compositing desktop would show the
  // window through those pixels. So the strips and the wall write colour only.
  FGl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  DrawScene(look);
  FGl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The smallest s for which the history is what the buffer shows with s new rows in front: rows
// s..30 of the history equal the shown rows 0..30-s. Whatever happened to the history since the
// last frame, uploading its rows s-1..0 then makes the buffer show it exactly. -1 when no s fits.
int TWaterfallRenderer::MatchingShift(const TSpectrumHistory& history) const {
  if (!FInSync) return -1;
  for (int shift = 0; shift < kHistoryRows; ++shift) {
    bool same = true;
    for (int row = shift; row < kHistoryRows && same; ++row) {
      same = std::memcmp(history.Row(row).data(), (*FShown)[Slot(row - shift)].data(),
                         sizeof(TSpectrumRow)) == 0;
    }
    if (same) return shift;
  }
  return -1;
}

void TWaterfallRenderer::Sync(const TSpectrumHistory& history) {
  const int shift = MatchingShift(history);
  if (shift == 0) return;
  FVertices.bind();
  if (shift < 0) {
    UploadAll(history);
  } else {
    for (int row = shift - 1; row >= 0; --row) PushRow(history.Row(row));
  }
  UploadWall(history.Row(0));
}

void TWaterfallRenderer::PushRow(const TSpectrumRow& row) {
  FHead = (FHead + kSlots - 1) % kSlots;
  (*FShown)[FHead] = row;
  UploadSlots(FHead, 1);
  UploadSlots(Slot(1), 1);  // its newer edge now takes the new row's heights and colours
}

void TWaterfallRenderer::UploadAll(const TSpectrumHistory& history) {
  FHead = 0;
  for (int row = 0; row < kHistoryRows; ++row) (*FShown)[row] = history.Row(row);
  UploadSlots(0, kSlots);
  FInSync = true;
}

// Slots first .. first + count - 1, both edges: X from the slot's own row, the older edge's heights
// and colours from that row, the newer edge's from the next newer row (the newest row's newer edge
// is never drawn; it repeats the row).
void TWaterfallRenderer::UploadSlots(int first, int count) {
  TGpuVertex* out = FStaging->data();
  for (int slot = first; slot < first + count; ++slot) {
    const TSpectrumRow& older = (*FShown)[slot];
    const TSpectrumRow& newer = slot == FHead ? older : (*FShown)[(slot + kSlots - 1) % kSlots];
    for (int bin = 0; bin < kHistoryBins; ++bin) {
      const TSpectrumVertex &o = older[bin], &n = newer[bin];
      *out++ = {o.X, o.Y, o.R, o.G, o.B};
      *out++ = {o.X, n.Y, n.R, n.G, n.B};
    }
  }
  FVertices.write(RingVertex(first, 0, 0) * static_cast<int>(sizeof(TGpuVertex)), FStaging->data(),
                  count * 2 * kHistoryBins * static_cast<int>(sizeof(TGpuVertex)));
}

// The wall under row 0: each quad in the one colour of its left vertex.
void TWaterfallRenderer::UploadWall(const TSpectrumRow& front) {
  TGpuVertex* out = FStaging->data();
  for (int j = 0; j < kQuadsPerRow; ++j) {
    const TSpectrumVertex& left = front[j];
    const TSpectrumVertex& right = front[j + 1];
    *out++ = {left.X, left.Y, left.R, left.G, left.B};
    *out++ = {right.X, right.Y, left.R, left.G, left.B};
    *out++ = {right.X, 0.0f, left.R, left.G, left.B};
    *out++ = {left.X, 0.0f, left.R, left.G, left.B};
  }
  FVertices.write(kRingVertices * static_cast<int>(sizeof(TGpuVertex)), FStaging->data(),
                  kWallVertices * static_cast<int>(sizeof(TGpuVertex)));
}

void TWaterfallRenderer::BindAttributes() {
  FVertices.bind();
  FProgram->enableAttributeArray(kPositionAttribute);
  FProgram->enableAttributeArray(kColourAttribute);
  FProgram->setAttributeBuffer(kPositionAttribute, GL_FLOAT, offsetof(TGpuVertex, X), 2,
                               sizeof(TGpuVertex));
  FProgram->setAttributeBuffer(kColourAttribute, GL_FLOAT, offsetof(TGpuVertex, R), 3,
                               sizeof(TGpuVertex));
  FPlaces.bind();
  FProgram->enableAttributeArray(kPlaceAttribute);
  // Whole numbers, not normalised (Qt's setAttributeBuffer would normalise bytes to 0..1).
  FGl.glVertexAttribPointer(kPlaceAttribute, 2, GL_UNSIGNED_BYTE, GL_FALSE, 4, nullptr);
  FIndices.bind();
}

void TWaterfallRenderer::DrawScene(const TWaterfallLook& look) {
  // Per slot: depth of the older edge, of the newer edge, alpha. Rounded to single as the rows'
  // depths always were: z = -i * 0.091, the newer edge z + 0.091.
  std::array<GLfloat, (kSlots + 1) * 3> perSlot{};
  for (int row = 1; row < kHistoryRows; ++row) {
    const float z = static_cast<float>(0.0 - row * kRowDepth);
    GLfloat* s = &perSlot[Slot(row) * 3];
    s[0] = z;
    s[1] = static_cast<float>(z + kRowDepth);
    s[2] = RowAlpha(look, row);
  }
  perSlot[kWallSlot * 3 + 2] = 1.0f;

  FProgram->bind();
  FGl.glUniformMatrix4fv(FMvpLocation, 1, GL_FALSE, FMvp.data());
  FGl.glUniform3fv(FSlotsLocation, kSlots + 1, perSlot.data());
  BindAttributes();
  // Oldest row first, then the wall, as the picture has always been drawn: where two surfaces meet
  // at the same depth the one drawn first stays.
  const int first = kSlots - 1 - Slot(kHistoryRows - 1);
  const auto blockOffset = [](int block) {
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(block) * kIndicesPerRow *
                                         sizeof(GLushort));
  };
  FGl.glDrawElements(GL_TRIANGLES, kStrips * kIndicesPerRow, GL_UNSIGNED_SHORT, blockOffset(first));
  if (look.FFrontWall) {
    FGl.glDrawElements(GL_TRIANGLES, kIndicesPerRow, GL_UNSIGNED_SHORT, blockOffset(kWallBlock));
  }
}
