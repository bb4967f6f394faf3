#include "view/waterfall_renderer.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "view/shader_program.h"

namespace {

using waterfall_scene::NewerDepth;
using waterfall_scene::RowAlpha;
using waterfall_scene::RowDepth;

constexpr int kVerticesPerWallQuad = 4;

// Vertex attribute locations.
constexpr int kPositionAttribute = 0;
constexpr int kColourAttribute = 1;

// The colour is multiplied by the row's alpha by the blending (source colour times source alpha,
// nothing of what lies below), as in the reference drawing of
// tests/view/waterfall_picture_test.cpp, so faded rows come out darker, not translucent, and every
// pixel drawn is opaque.
const char* const kVertexShader = R"(
attribute vec3 aPosition;
attribute vec4 aColour;
uniform mat4 uMvp;
varying vec4 vColour;
void main() {
  gl_Position = uMvp * vec4(aPosition, 1.0);
  vColour = aColour;
}
)";

const char* const kFragmentShader = R"(
varying vec4 vColour;
void main() {
  gl_FragColor = vColour;
}
)";

}  // namespace

TWaterfallRenderer::TWaterfallRenderer(TDrawingPath path)
    : FPath(path),
      FShown(std::make_unique<TRows>()),
      FStaging(std::make_unique<std::array<TGpuVertex, kMaxVertices>>()) {}

TWaterfallRenderer::~TWaterfallRenderer() = default;

namespace {

// Mesa's software rasterisers by the names their GL_RENDERER strings carry.
bool IsSoftwareRenderer(const char* renderer) {
  const QByteArray name = renderer != nullptr ? QByteArray(renderer) : QByteArray();
  return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast") ||
         name.contains("Software Rasterizer");
}

}  // namespace

QString TWaterfallRenderer::InitGL() {
  FGl.initializeOpenGLFunctions();
  if (FPath == TDrawingPath::Automatic) {
    const auto* renderer = reinterpret_cast<const char*>(FGl.glGetString(GL_RENDERER));
    FPath = IsSoftwareRenderer(renderer) ? TDrawingPath::Image : TDrawingPath::Triangles;
  }
  if (FPath == TDrawingPath::Image) {
    if (!FRaster) FRaster = std::make_unique<TWaterfallRaster>();
    FGl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (QString failure = FPresenter.InitGL(); !failure.isEmpty()) {
      return QStringLiteral("The waterfall's shaders do not build: ") + failure;
    }
    FImageShown = false;
    FReady = true;
    return {};
  }
  FGl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  FGl.glClearDepthf(1.0f);
  FGl.glEnable(GL_DEPTH_TEST);
  FGl.glEnable(GL_BLEND);
  // Every fragment's colour is multiplied by its alpha and replaces what lies below: faded rows
  // come out darker, not translucent.
  FGl.glBlendFunc(GL_SRC_ALPHA, GL_ZERO);

  QString log;
  FProgram = shader_program::Build(
      kVertexShader, kFragmentShader,
      {{"aPosition", kPositionAttribute}, {"aColour", kColourAttribute}}, log);
  if (!FProgram) return QStringLiteral("The waterfall's shaders do not build: ") + log;
  FMvpLocation = FProgram->uniformLocation("uMvp");
  FVertices.create();
  FVertices.bind();
  FVertices.setUsagePattern(QOpenGLBuffer::DynamicDraw);
  FVertices.allocate(kMaxVertices * static_cast<int>(sizeof(TGpuVertex)));
  FIndices.create();
  FIndices.bind();
  FIndices.setUsagePattern(QOpenGLBuffer::StaticDraw);
  const std::vector<GLushort> indices = BuildIndices();
  FIndices.allocate(indices.data(), static_cast<int>(indices.size() * sizeof(GLushort)));
  FInSync = false;
  FReady = true;
  return {};
}

void TWaterfallRenderer::ReleaseGL() {
  FReady = false;
  FPresenter.ReleaseGL();
  FProgram.reset();
  FVertices.destroy();
  FIndices.destroy();
}

void TWaterfallRenderer::SetupProjection(int width, int height, double ratio) {
  const int h = std::max(height, 1);
  FGl.glViewport(0, 0, static_cast<GLsizei>(std::lround(width * ratio)),
                 static_cast<GLsizei>(std::lround(h * ratio)));
  FViewWidth = width;
  FViewHeight = height;
  FMvp = waterfall_scene::ViewProjection(width, height, FCamera);
  if (FPath == TDrawingPath::Image && FRaster) {
    FRaster->SetupProjection(width, height, ratio);
    FImageShown = false;
    FTextureRect = {};  // the resized texture is undefined; only what is lit is drawn from it
    // A view larger than the driver's largest texture is drawn in triangles.
    if (!FPresenter.Resize(FRaster->Width(), FRaster->Height())) FPath = TDrawingPath::Triangles;
  }
}

// The state the frame relies on, set again every frame: what is painted over a frame through Qt's
// GL paint engine (the scale, the readout) leaves the blending, the depth test and the scissor as
// it wants them.
void TWaterfallRenderer::ApplyFixedState() {
  FGl.glDisable(GL_SCISSOR_TEST);
  FGl.glDisable(GL_STENCIL_TEST);
  FGl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  if (FPath == TDrawingPath::Image) {
    FGl.glDisable(GL_DEPTH_TEST);
    FGl.glDisable(GL_BLEND);
    return;
  }
  FGl.glDepthMask(GL_TRUE);
  FGl.glDepthFunc(GL_LESS);
  FGl.glEnable(GL_DEPTH_TEST);
  FGl.glEnable(GL_BLEND);
  FGl.glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
}

void TWaterfallRenderer::Render(const TSpectrumHistory& history, const TWaterfallLook& look,
                                bool enabled) {
  ApplyFixedState();
  if (FPath == TDrawingPath::Image) {
    FGl.glClear(GL_COLOR_BUFFER_BIT);
    if (enabled && FReady) RenderImage(history, look);
    return;
  }
  FGl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!enabled || !FReady) return;
  Sync(history, look);
  // The clear left every pixel opaque; the blending would leave each faded fragment's alpha
  // (down to 0 for the oldest row) in the framebuffer, and a compositing desktop would show the
  // window through those pixels. So the strips and the wall write colour only.
  FGl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  DrawScene(look);
  FGl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

TWaterfallRaster::TRect TWaterfallRenderer::DrawImage(const TSpectrumHistory& history,
                                                      const TWaterfallLook& look, bool enabled) {
  if (!enabled || !FReady || FPath != TDrawingPath::Image) return {};
  if (TakeChanges(history, look, FImageShown)) {
    FImageRect = FRaster->Draw(history, look);
    FTextureStale = true;
  }
  return FImageRect;
}

// The CPU's drawing of the history, drawn again only when the history or the look changed since
// the last frame, and uploaded (the columns it spans) only when the texture does not hold it.
void TWaterfallRenderer::RenderImage(const TSpectrumHistory& history, const TWaterfallLook& look) {
  DrawImage(history, look, /*enabled=*/true);
  if (FTextureStale) {
    // The columns the texture's last drawing lit and this one's, so that nothing stale stays.
    const TWaterfallRaster::TRect last = FTextureRect;
    const int first = last.Empty() ? FImageRect.Left : std::min(last.Left, FImageRect.Left);
    const int end = last.Empty()
                        ? FImageRect.Left + FImageRect.Width
                        : std::max(last.Left + last.Width, FImageRect.Left + FImageRect.Width);
    FPresenter.Upload(FRaster->Columns(), first, end - first);
    FTextureRect = FImageRect;
    FTextureStale = false;
  }
  FPresenter.Draw(FImageRect.Left, FImageRect.Bottom, FImageRect.Width, FImageRect.Height);
}

// Whether the history or the look differ from what was last taken (nothing was while `taken` is
// false); if so, takes them into FShown and FShownLook and sets `taken`.
bool TWaterfallRenderer::TakeChanges(const TSpectrumHistory& history, const TWaterfallLook& look,
                                     bool& taken) {
  bool same = taken && look == FShownLook;
  for (int row = 0; row < kHistoryRows && same; ++row) {
    same = std::memcmp(history.Row(row).data(), (*FShown)[row].data(), sizeof(TSpectrumRow)) == 0;
  }
  if (same) return false;
  for (int row = 0; row < kHistoryRows; ++row) (*FShown)[row] = history.Row(row);
  FShownLook = look;
  taken = true;
  return true;
}

// Uploads what the frame shows when it differs from what the buffers hold.
void TWaterfallRenderer::Sync(const TSpectrumHistory& history, const TWaterfallLook& look) {
  if (!TakeChanges(history, look, FInSync)) return;
  const int vertices = BuildVertices(look);
  FVertices.bind();
  FVertices.write(0, FStaging->data(), vertices * static_cast<int>(sizeof(TGpuVertex)));
}

// The vertices in the order BuildIndices names them: for strips 30..1 the older edge (its own
// row's heights and colours) and then the newer edge (the next newer row's heights and colours,
// which the next strip's older edge repeats, so that no crack opens between them); then the wall
// under row 0, four vertices a quad in the one colour of its left bin. Returns how many vertices
// it wrote.
int TWaterfallRenderer::BuildVertices(const TWaterfallLook& look) {
  TGpuVertex* out = FStaging->data();
  const auto edge = [this, &out](int row, float z, float alpha) {
    for (const TSpectrumVertex& v : (*FShown)[row]) *out++ = {v.X, v.Y, z, v.R, v.G, v.B, alpha};
  };
  for (int row = kHistoryRows - 1; row >= 1; --row) {
    const float z = RowDepth(row);
    const float alpha = RowAlpha(look, row);
    edge(row, z, alpha);
    edge(row - 1, NewerDepth(z), alpha);
  }
  const TSpectrumRow& front = (*FShown)[0];
  for (int bin = 0; bin + 1 < kHistoryBins; ++bin) {
    const TSpectrumVertex &l = front[bin], &r = front[bin + 1];
    *out++ = {l.X, l.Y, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {r.X, r.Y, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {r.X, 0.0f, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {l.X, 0.0f, 0.0f, l.R, l.G, l.B, 1.0f};
  }
  return static_cast<int>(out - FStaging->data());
}

// The triangles of BuildVertices' vertices, the same for every frame: each strip's quads from
// its older edge (bins j, j + 1) to its newer one (bins j + 1, j), split as GL splits GL_QUADS,
// (v1, v2, v3) and (v1, v3, v4); then the wall's quads the same way.
std::vector<GLushort> TWaterfallRenderer::BuildIndices() {
  std::vector<GLushort> indices;
  indices.reserve(kMaxIndices);
  const auto quad = [&indices](int v1, int v2, int v3, int v4) {
    for (int v : {v1, v2, v3, v1, v3, v4}) indices.push_back(static_cast<GLushort>(v));
  };
  int base = 0;
  for (int row = kHistoryRows - 1; row >= 1; --row) {
    const int newer = base + kHistoryBins;
    for (int bin = 0; bin + 1 < kHistoryBins; ++bin) {
      quad(base + bin, base + bin + 1, newer + bin + 1, newer + bin);
    }
    base = newer + kHistoryBins;
  }
  FStripIndices = static_cast<int>(indices.size());
  for (int bin = 0; bin + 1 < kHistoryBins; ++bin) {
    const int v = base + kVerticesPerWallQuad * bin;
    quad(v, v + 1, v + 2, v + 3);
  }
  FWallIndices = static_cast<int>(indices.size()) - FStripIndices;
  return indices;
}

void TWaterfallRenderer::BindAttributes() {
  FVertices.bind();
  FProgram->enableAttributeArray(kPositionAttribute);
  FProgram->enableAttributeArray(kColourAttribute);
  FProgram->setAttributeBuffer(kPositionAttribute, GL_FLOAT, offsetof(TGpuVertex, X), 3,
                               sizeof(TGpuVertex));
  FProgram->setAttributeBuffer(kColourAttribute, GL_FLOAT, offsetof(TGpuVertex, R), 4,
                               sizeof(TGpuVertex));
  FIndices.bind();
}

// The projection follows the look's camera (the image path's raster follows it itself).
void TWaterfallRenderer::FollowCamera(const TCamera& camera) {
  if (camera == FCamera) return;
  FCamera = camera;
  FMvp = waterfall_scene::ViewProjection(FViewWidth, FViewHeight, FCamera);
}

void TWaterfallRenderer::DrawScene(const TWaterfallLook& look) {
  FollowCamera(look.FCamera);
  FProgram->bind();
  FGl.glUniformMatrix4fv(FMvpLocation, 1, GL_FALSE, FMvp.data());
  BindAttributes();
  // Oldest row first, then the wall, as the reference drawing (tests/view/
  // waterfall_picture_test.cpp) draws them: where two surfaces meet at the same depth the one drawn
  // first stays.
  FGl.glDrawElements(GL_TRIANGLES, FStripIndices, GL_UNSIGNED_SHORT, nullptr);
  if (look.FFrontWall) {
    FGl.glDrawElements(GL_TRIANGLES, FWallIndices, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(static_cast<std::uintptr_t>(FStripIndices) *
                                                     sizeof(GLushort)));
  }
}
