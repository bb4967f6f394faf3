#include "view/waterfall_renderer.h"

#include <QOpenGLContext>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

using waterfall_scene::NewerDepth;
using waterfall_scene::RowAlpha;
using waterfall_scene::RowDepth;

constexpr int kLastBin = kHistoryBins - 1;
constexpr int kMinColumns = 2;
// Columns a row gets for each pixel it spans on the floor. One column a pixel is what can be seen;
// more would only add triangles narrower than a pixel.
constexpr double kColumnsPerPixel = 1.0;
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

// The bins of column k of n (2 <= n <= 512): columns 0 and n - 1 are bins 0 and 511 alone (the
// row keeps its ends); the others share bins 1..510 evenly, each its nearest. With n = 512 each
// column is its own bin.
std::pair<int, int> ColumnBins(int k, int n) {
  if (k == 0) return {0, 0};
  if (k == n - 1) return {kLastBin, kLastBin};
  const double share = static_cast<double>(kLastBin - 1) / (n - 2);
  const auto edge = [share](int column) { return 1 + static_cast<int>((column - 1) * share); };
  const int last = k == n - 2 ? kLastBin - 1 : edge(k + 1) - 1;
  return {edge(k), std::max(edge(k), last)};
}

// The highest of bins first..last (the first of equals).
int HighestBin(const TSpectrumRow& row, std::pair<int, int> bins) {
  int best = bins.first;
  for (int bin = bins.first + 1; bin <= bins.second; ++bin) {
    if (row[bin].Level > row[best].Level) best = bin;
  }
  return best;
}

// Walks the two edges of a strip from left to right by their columns' bins, older (`a`, `na` of
// them) and newer (`b`, `nb`), both starting at bin 0 and ending at bin 511. For every step it
// calls step(a1, a2, b1, b2) with the columns it goes from and to on each edge: the edge whose
// next column comes first moves (a triangle), or both where their next columns share a bin (a
// quad).
template <typename TStep>
void Zip(const std::int16_t* a, int na, const std::int16_t* b, int nb, TStep step) {
  int i = 0, j = 0;
  while (i + 1 < na || j + 1 < nb) {
    const int nextA = i + 1 < na ? a[i + 1] : kHistoryBins;
    const int nextB = j + 1 < nb ? b[j + 1] : kHistoryBins;
    if (nextA < nextB) {
      step(i, i + 1, j, j);
      ++i;
    } else if (nextB < nextA) {
      step(i, i, j, j + 1);
      ++j;
    } else {
      step(i, i + 1, j, j + 1);
      ++i;
      ++j;
    }
  }
}

}  // namespace

TWaterfallRenderer::TWaterfallRenderer(TDrawingPath path)
    : FPath(path),
      FShown(std::make_unique<TRows>()),
      FBins(std::make_unique<std::array<TRowBins, kHistoryRows>>()),
      FStaging(std::make_unique<std::array<TGpuVertex, kMaxVertices>>()),
      FIndexStaging(std::make_unique<std::array<GLushort, kMaxIndices>>()) {
  FColumns.fill(kHistoryBins);
}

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

  const bool es = QOpenGLContext::currentContext()->isOpenGLES();
  const QByteArray vertexHeader = es ? "#version 100\n" : "#version 120\n";
  const QByteArray fragmentHeader =
      es ? "#version 100\nprecision mediump float;\n" : "#version 120\n";
  FProgram = std::make_unique<QOpenGLShaderProgram>();
  FProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexHeader + kVertexShader);
  FProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentHeader + kFragmentShader);
  FProgram->bindAttributeLocation("aPosition", kPositionAttribute);
  FProgram->bindAttributeLocation("aColour", kColourAttribute);
  if (!FProgram->link()) {
    const QString failure =
        QStringLiteral("The waterfall's shaders do not build: ") + FProgram->log();
    FProgram.reset();
    return failure;
  }
  FMvpLocation = FProgram->uniformLocation("uMvp");
  FVertices.create();
  FVertices.bind();
  FVertices.setUsagePattern(QOpenGLBuffer::DynamicDraw);
  FVertices.allocate(kMaxVertices * static_cast<int>(sizeof(TGpuVertex)));
  FIndices.create();
  FIndices.bind();
  FIndices.setUsagePattern(QOpenGLBuffer::StaticDraw);
  FIndices.allocate(kMaxIndices * static_cast<int>(sizeof(GLushort)));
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
  const auto deviceWidth = static_cast<GLsizei>(std::lround(width * ratio));
  FGl.glViewport(0, 0, deviceWidth, static_cast<GLsizei>(std::lround(h * ratio)));
  FMvp = waterfall_scene::ViewProjection(width, height);
  ChooseColumns(deviceWidth);
  if (FPath == TDrawingPath::Image) {
    FRaster.SetupProjection(width, height, ratio);
    FImageShown = false;
    // A view larger than the driver's largest texture is drawn in triangles.
    if (!FPresenter.Resize(FRaster.Width(), FRaster.Height())) FPath = TDrawingPath::Triangles;
  }
}

// Each row's columns from its width, in device pixels, on the floor from bin 0 to bin 511.
void TWaterfallRenderer::ChooseColumns(int deviceWidth) {
  const auto screenX = [this, deviceWidth](double x, double z) {
    const double clipX = FMvp[0] * x + FMvp[8] * z + FMvp[12];
    const double clipW = FMvp[3] * x + FMvp[11] * z + FMvp[15];
    return clipX / clipW * deviceWidth / 2.0;
  };
  const double right = kLastBin * kBinSpacing;
  for (int row = 0; row < kHistoryRows; ++row) {
    const double z = RowDepth(row);
    const double pixels = std::abs(screenX(right, z) - screenX(0.0, z));
    const double columns = std::isfinite(pixels) ? std::ceil(pixels * kColumnsPerPixel) + 1 : 0;
    FColumns[row] = static_cast<int>(std::clamp<double>(columns, kMinColumns, kHistoryBins));
  }
}

void TWaterfallRenderer::Render(const TSpectrumHistory& history, const TWaterfallLook& look,
                                bool enabled) {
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

// The CPU's drawing of the history, drawn again and uploaded (the columns it spans) only when the
// history or the look changed since the last frame.
void TWaterfallRenderer::RenderImage(const TSpectrumHistory& history, const TWaterfallLook& look) {
  bool same = FImageShown && look == FShownLook;
  for (int row = 0; row < kHistoryRows && same; ++row) {
    same = std::memcmp(history.Row(row).data(), (*FShown)[row].data(), sizeof(TSpectrumRow)) == 0;
  }
  if (!same) {
    for (int row = 0; row < kHistoryRows; ++row) (*FShown)[row] = history.Row(row);
    FShownLook = look;
    const TWaterfallRaster::TRect last = FImageRect;
    FImageRect = FRaster.Draw(history, look);
    // The columns the last drawing lit and this one's, so that nothing stale stays.
    const int first = last.Empty() ? FImageRect.Left : std::min(last.Left, FImageRect.Left);
    const int end = last.Empty()
                        ? FImageRect.Left + FImageRect.Width
                        : std::max(last.Left + last.Width, FImageRect.Left + FImageRect.Width);
    FPresenter.Upload(FRaster.Columns(), first, end - first);
    FImageShown = true;
  }
  FPresenter.Draw(FImageRect.Left, FImageRect.Bottom, FImageRect.Width, FImageRect.Height);
}

// Uploads what the frame shows when it differs from what the buffers hold.
void TWaterfallRenderer::Sync(const TSpectrumHistory& history, const TWaterfallLook& look) {
  TColumnCounts columns = FColumns;
  if (look.FEveryBin) columns.fill(kHistoryBins);
  bool same = FInSync && look == FShownLook && columns == FShownColumns;
  for (int row = 0; row < kHistoryRows && same; ++row) {
    same = std::memcmp(history.Row(row).data(), (*FShown)[row].data(), sizeof(TSpectrumRow)) == 0;
  }
  if (same) return;
  for (int row = 0; row < kHistoryRows; ++row) {
    (*FShown)[row] = history.Row(row);
    ChooseBins(row, columns[row]);
  }
  FShownLook = look;
  FShownColumns = columns;
  FInSync = true;
  const int vertices = BuildVertices(look);
  FVertices.bind();
  FVertices.write(0, FStaging->data(), vertices * static_cast<int>(sizeof(TGpuVertex)));
  BuildIndices();
  FIndices.bind();
  FIndices.write(0, FIndexStaging->data(),
                 (FStripIndices + FWallIndices) * static_cast<int>(sizeof(GLushort)));
}

// Row `row`'s `n` columns, each at the highest of its bins: a peak keeps its place and height, a
// slope its samples; only dips narrower than a column go.
void TWaterfallRenderer::ChooseBins(int row, int n) {
  TRowBins& bins = (*FBins)[row];
  bins.Count = n;
  for (int k = 0; k < n; ++k) {
    bins.Bin[k] = static_cast<std::int16_t>(HighestBin((*FShown)[row], ColumnBins(k, n)));
  }
}

// The vertices in the order BuildIndices names them: for strips 30..1 the older edge (its own
// row's columns, heights and colours) and then the newer edge (the next newer row's columns,
// heights and colours, which the next strip's older edge repeats, so that no crack opens between
// them); then the wall under row 0, four vertices a quad in the one colour of its left column.
// Returns how many vertices it wrote.
int TWaterfallRenderer::BuildVertices(const TWaterfallLook& look) {
  TGpuVertex* out = FStaging->data();
  const auto edge = [this, &out](int row, float z, float alpha) {
    const TRowBins& bins = (*FBins)[row];
    for (int k = 0; k < bins.Count; ++k) {
      const TSpectrumVertex& v = (*FShown)[row][bins.Bin[k]];
      *out++ = {v.X, v.Y, z, v.R, v.G, v.B, alpha};
    }
  };
  for (int row = kHistoryRows - 1; row >= 1; --row) {
    const float z = RowDepth(row);
    const float alpha = RowAlpha(look, row);
    edge(row, z, alpha);
    edge(row - 1, NewerDepth(z), alpha);
  }
  const TRowBins& bins = (*FBins)[0];
  for (int k = 0; k + 1 < bins.Count; ++k) {
    const TSpectrumVertex& l = (*FShown)[0][bins.Bin[k]];
    const TSpectrumVertex& r = (*FShown)[0][bins.Bin[k + 1]];
    *out++ = {l.X, l.Y, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {r.X, r.Y, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {r.X, 0.0f, 0.0f, l.R, l.G, l.B, 1.0f};
    *out++ = {l.X, 0.0f, 0.0f, l.R, l.G, l.B, 1.0f};
  }
  return static_cast<int>(out - FStaging->data());
}

// The triangles of BuildVertices' vertices: each strip zipped from its older edge to its newer
// one, where both have a column at the same bin as GL splits GL_QUADS, (v1, v2, v3) and
// (v1, v3, v4), then the wall's quads the same way.
void TWaterfallRenderer::BuildIndices() {
  GLushort* out = FIndexStaging->data();
  const auto triangle = [&out](int v1, int v2, int v3) {
    for (int v : {v1, v2, v3}) *out++ = static_cast<GLushort>(v);
  };
  int base = 0;
  for (int row = kHistoryRows - 1; row >= 1; --row) {
    const TRowBins &older = (*FBins)[row], &newer = (*FBins)[row - 1];
    const int b = base + older.Count;  // the newer edge's first vertex
    Zip(older.Bin.data(), older.Count, newer.Bin.data(), newer.Count,
        [&](int a1, int a2, int b1, int b2) {
          if (a1 == a2) {
            triangle(base + a1, b + b2, b + b1);
          } else if (b1 == b2) {
            triangle(base + a1, base + a2, b + b1);
          } else {
            triangle(base + a1, base + a2, b + b2);
            triangle(base + a1, b + b2, b + b1);
          }
        });
    base = b + newer.Count;
  }
  FStripIndices = static_cast<int>(out - FIndexStaging->data());
  for (int k = 0; k + 1 < (*FBins)[0].Count; ++k) {
    const int v = base + kVerticesPerWallQuad * k;
    triangle(v, v + 1, v + 2);
    triangle(v, v + 2, v + 3);
  }
  FWallIndices = static_cast<int>(out - FIndexStaging->data()) - FStripIndices;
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

void TWaterfallRenderer::DrawScene(const TWaterfallLook& look) {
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
