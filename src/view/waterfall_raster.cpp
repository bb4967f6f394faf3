#include "view/waterfall_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using waterfall_scene::NewerDepth;
using waterfall_scene::RowAlpha;
using waterfall_scene::RowDepth;

constexpr int kSubpixelBits = 8;  // vertices snap to 1/256 of a pixel, as llvmpipe's do
constexpr std::int64_t kSubpixel = std::int64_t{1} << kSubpixelBits;
constexpr std::int64_t kHalfPixel = kSubpixel / 2;  // pixel centres lie half a pixel in
// Triangles reaching further than this from the image (in pixels) are left out: the edge
// functions of their snapped positions would not be exact in double precision. The scene lies
// well inside.
constexpr float kFarthestPixel = 1 << 16;
constexpr float kSmallestW = 1e-6f;  // in front of the eye
constexpr float kFarDepth = 1.0f;

// The drawing's hot loops are built for any x86-64 CPU, for one with SSE4.1 (most since 2008),
// whose rounding instruction takes an edge's ceiling or floor in one step and whose integer
// minimum and blend shorten the projection, and for one with AVX2 (most since 2013), whose
// three-operand forms save copies: 7 % and 13 % fewer instructions a frame. The raster picks the
// newest the CPU has (TInstructions). Not FMA: a fused multiply-add rounds once where the others
// round twice, and the images would differ between CPUs; they are the same.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELUNE_X86_SETS 1
#endif
#define ALWAYS_INLINE __attribute__((always_inline))

constexpr std::uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
constexpr std::uint32_t kBlack = kOpaque;

// The colour divided by w and 1/w, which are interpolated alike, are four lanes of one vector.
using waterfall_raster::TFour;

// The colour in lanes 0..2 (red, green, blue; lane 3 is ignored), each 0..1 rounded to nearest
// 8 bits, as red, green, blue and opaque alpha in that order in memory.
std::uint32_t Pack(TFour colour) {
#if defined(__SSE2__)
  // Truncated after adding a half, then saturated to 0..255 (a NaN truncates to the least
  // integer and saturates to 0), which is what clamping to 0..1 first gives.
  const __m128i bits = _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(256.0f), colour * 255.0f + 0.5f));
  const __m128i words = _mm_packs_epi32(bits, bits);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) | kOpaque;
#else
  using TFourInts = std::int32_t __attribute__((vector_size(16)));
  const TFour zero{}, one = zero + 1.0f;
  colour = colour < zero ? zero : colour;
  colour = colour > one ? one : colour;
  const TFourInts bits = __builtin_convertvector(colour * 255.0f + 0.5f, TFourInts);
  const auto channel = [&bits](int lane) { return static_cast<std::uint32_t>(bits[lane]); };
  if constexpr (std::endian::native == std::endian::little) {
    return channel(0) | channel(1) << 8 | channel(2) << 16 | kOpaque;
  } else {
    return channel(0) << 24 | channel(1) << 16 | channel(2) << 8 | kOpaque;
  }
#endif
}

// n / d rounded towards minus infinity (d != 0).
std::int64_t FloorPixelDiv(std::int64_t n, std::int64_t d) {
  const std::int64_t q = n / d;
  return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

// One edge of a counter-clockwise triangle, as a bound on the rows of each pixel column.
//
// The edge from (x0, y0) to (x1, y1) (subpixels) is the function E = A x + B y + C, positive
// inside. A point exactly on the edge counts as inside for one of the two triangles sharing it
// (Bias 0 for it, -1 for the other), so that a shared edge leaves neither a gap nor a pixel drawn
// twice. In a column whose centre is at x, a row's centre y = row * kSubpixel + kHalfPixel lies
// inside where B y + A x + C + Bias >= 0: rows from Bound = -(A x + C + Bias + B kHalfPixel) /
// (B kSubpixel) up when B > 0, down to it when B < 0. An edge with B = 0 bounds the columns.
//
// The bound's numerator is an exact integer (below 2^50 in magnitude, stepped exactly from
// column to column); where the bound lies within the image it is at least 1 / |B kSubpixel|
// (2^-33 of a row) from any other integer than its own, far more than the rounding of the
// product by the reciprocal (2^-52 of it): its ceiling and floor are exact.
struct TRowBound {
  // Integers, exact in double precision (below 2^53), as every sum of them the sweep makes.
  double Numerator;  // at the current column
  double Step;       // from one column to the next
  double Inverse;    // 1 / (B kSubpixel)

  TRowBound(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t firstColumn)
      : Numerator(static_cast<double>(
            -(a * (firstColumn * kSubpixel + kHalfPixel) + c + b * kHalfPixel))),
        Step(static_cast<double>(-a * kSubpixel)),
        Inverse(1.0 / static_cast<double>(b * kSubpixel)) {}
  TRowBound() = default;

  double Bound() const { return Numerator * Inverse; }
  // An instruction each where SSE4.1 is built for, a call into the C library elsewhere.
  std::int64_t Ceiling() const { return static_cast<std::int64_t>(std::ceil(Bound())); }
  std::int64_t Floor() const { return static_cast<std::int64_t>(std::floor(Bound())); }
};

// An attribute's plane over the triangle: its value at pixel (x, y) is At + Dx (x - X0) +
// Dy (y - Y0) with (X0, Y0) the first vertex.
struct TPlane {
  float At, Dx, Dy;
};
// The same for 1/w and the colour divided by w, a lane each.
struct TFourPlanes {
  TFour At, Dx, Dy;
};

}  // namespace

TWaterfallRaster::TWaterfallRaster()
    : FInstructions(Supports(TInstructions::kAvx2)    ? TInstructions::kAvx2
                    : Supports(TInstructions::kSse41) ? TInstructions::kSse41
                                                      : TInstructions::kBaseline),
      FVertices(static_cast<std::size_t>(kEdges) * kHistoryBins) {}

TWaterfallRaster::~TWaterfallRaster() {
  if (!FWorker.joinable()) return;
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
  }
  FWake.notify_one();
  FWorker.join();
}

void TWaterfallRaster::StartWorker() {
  if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
}

// The worker: draws the pass it is handed, one frame at a time, until the raster goes.
void TWaterfallRaster::Work() {
  std::uint64_t drawn = 0;
  for (;;) {
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [&] { return FQuit || FFrame != drawn; });
      if (FQuit) return;
    }
    DrawColumns(FWorkerPass, FWorkerWall, FWorkerStrips);
    {
      std::lock_guard lock(FMutex);
      drawn = ++FFinished;
    }
    FFinishedOne.notify_one();
  }
}

void TWaterfallRaster::SetupProjection(int width, int height, double ratio) {
  FViewWidth = width;
  FViewHeight = height;
  FMvp = waterfall_scene::ViewProjection(width, height, FCamera);
  FWidth = std::max(0, static_cast<int>(std::lround(width * ratio)));
  FHeight = std::max(1, static_cast<int>(std::lround(std::max(height, 1) * ratio)));
  const auto pixels = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
  FImage.assign(pixels, kBlack);
  FCovered.assign(static_cast<std::size_t>(FWidth), TSpan{});
  FCovering.assign(static_cast<std::size_t>(FWidth), TSpan{});
  FAside.assign(static_cast<std::size_t>(FWidth), TAside{});
  FDepth.assign(pixels, kFarDepth);
  FDrawn = {};
}

void TWaterfallRaster::Clear() {
  ResetDrawn();
  FDrawn = {};
}

// Puts back black and the far depth inside the last frame's rectangle: outside it they still are.
void TWaterfallRaster::ResetDrawn() {
  for (int column = FDrawn.Left; column < FDrawn.Left + FDrawn.Width; ++column) {
    const std::size_t first = static_cast<std::size_t>(column) * FHeight + FDrawn.Bottom;
    std::fill_n(FImage.begin() + static_cast<std::ptrdiff_t>(first), FDrawn.Height, kBlack);
    std::fill_n(FDepth.begin() + static_cast<std::ptrdiff_t>(first), FDrawn.Height, kFarDepth);
  }
}

TWaterfallRaster::TRect TWaterfallRaster::Draw(const TSpectrumHistory& history,
                                               const TWaterfallLook& look) {
  ResetDrawn();
  if (look.FCamera != FCamera) {
    FCamera = look.FCamera;
    FMvp = waterfall_scene::ViewProjection(FViewWidth, FViewHeight, FCamera);
  }
  // The oldest strips, faded to nothing, would draw black over black with nothing behind them.
  int strips = kHistoryRows - 1;
  while (strips > 0 && RowAlpha(look, strips) <= 0.0f) --strips;
  ProjectAll(history, look, strips);
  const auto drawn = [](const TPass& a, const TPass& b) {
    const int left = std::min(a.Left, b.Left), right = std::max(a.Right, b.Right);
    const int bottom = std::min(a.Bottom, b.Bottom), top = std::max(a.Top, b.Top);
    return right < left || top < bottom ? TRect{}
                                        : TRect{left, bottom, right - left + 1, top - bottom + 1};
  };
  if (static_cast<std::int64_t>(FWidth) * FHeight <= FOneThreadPixels) {
    TPass all{0, FWidth - 1, FWidth, -1, FHeight, -1};
    DrawColumns(all, look.FFrontWall, strips);
    FDrawn = drawn(all, all);
    return FDrawn;
  }
  // The halves split the columns the last frame lit (the scene's middle, where it stands), or
  // the image's.
  const int split = FDrawn.Empty() ? FWidth / 2 : FDrawn.Left + FDrawn.Width / 2;
  StartWorker();
  TPass mine{0, split - 1, FWidth, -1, FHeight, -1};
  {
    std::lock_guard lock(FMutex);
    FWorkerPass = {split, FWidth - 1, FWidth, -1, FHeight, -1};
    FWorkerWall = look.FFrontWall;
    FWorkerStrips = strips;
    ++FFrame;
  }
  FWake.notify_one();
  DrawColumns(mine, look.FFrontWall, strips);
  std::unique_lock lock(FMutex);
  FFinishedOne.wait(lock, [&] { return FFinished == FFrame; });
  FDrawn = drawn(mine, FWorkerPass);
  return FDrawn;
}

// Front to back: what is drawn first stays where a later surface is not nearer. Where two meet at
// the same depth the later (older) one is drawn, as when GL draws the oldest first and keeps the
// first of equals.
ALWAYS_INLINE inline void TWaterfallRaster::DrawColumnsBody(TPass& pass, bool wall, int strips) {
  for (int column = pass.First; column <= pass.Last; ++column) {
    FCovered[static_cast<std::size_t>(column)] = FCovering[static_cast<std::size_t>(column)] = {};
  }
  if (wall) {
    DrawQuads(pass, Edge(0), Edge(1));
    FinishSurface(pass);
  }
  for (int row = 1; row <= strips; ++row) {
    DrawQuads(pass, Edge(2 * row), Edge(2 * row + 1));
    FinishSurface(pass);
  }
}

// Whether rows [bottom, top] of a column lie where the surfaces in front already drew.
inline bool TWaterfallRaster::Hidden(std::int64_t column, std::int64_t bottom,
                                     std::int64_t top) const {
  const TSpan& covered = FCovered[static_cast<std::size_t>(column)];
  return covered.Bottom <= bottom && top <= covered.Top;
}

// Joins `piece` to `span` when they overlap or touch.
inline bool TWaterfallRaster::Join(TSpan& span, const TSpan& piece) {
  if (piece.Bottom > span.Top + 1 || piece.Top < span.Bottom - 1) return false;
  span = {std::min(span.Bottom, piece.Bottom), std::max(span.Top, piece.Top)};
  return true;
}

// Rows [bottom, top] of a column drawn by the surface being drawn: joined to what the column
// has covered when they touch it; otherwise kept aside (a few a column) until the surface is done,
// when those that touch it by then join too. The rows claimed covered stay gapless.
inline void TWaterfallRaster::Covered(std::int64_t column, std::int64_t bottom, std::int64_t top) {
  TSpan& span = FCovering[static_cast<std::size_t>(column)];
  const TSpan piece{static_cast<int>(bottom), static_cast<int>(top)};
  if (span.Bottom > span.Top) {
    span = piece;
  } else if (!Join(span, piece)) {
    TAside& aside = FAside[static_cast<std::size_t>(column)];
    if (aside.Count < kAside) aside.Span[aside.Count++] = piece;
  }
}

void TWaterfallRaster::FinishSurface(const TPass& pass) {
  for (int column = pass.First; column <= pass.Last; ++column) {
    TAside& aside = FAside[static_cast<std::size_t>(column)];
    TSpan& span = FCovering[static_cast<std::size_t>(column)];
    for (bool joined = true; joined;) {  // a piece joined can bring others within reach
      joined = false;
      for (int i = 0; i < aside.Count;) {
        if (Join(span, aside.Span[i])) {
          aside.Span[i] = aside.Span[--aside.Count];
          joined = true;
        } else {
          ++i;
        }
      }
    }
    aside.Count = 0;
  }
  std::copy(FCovering.begin() + pass.First, FCovering.begin() + pass.Last + 1,
            FCovered.begin() + pass.First);
}

ALWAYS_INLINE inline void TWaterfallRaster::TProjector::operator()(TFour x, TFour y, float z,
                                                                   TFour r, TFour g, TFour b,
                                                                   float alpha,
                                                                   TVertex* out) const {
  using TInts = std::int32_t __attribute__((vector_size(16)));
  const TFour clipX = Mvp[0] * x + Mvp[4] * y + Mvp[8] * z + Mvp[12];
  const TFour clipY = Mvp[1] * x + Mvp[5] * y + Mvp[9] * z + Mvp[13];
  const TFour clipZ = Mvp[2] * x + Mvp[6] * y + Mvp[10] * z + Mvp[14];
  const TFour clipW = Mvp[3] * x + Mvp[7] * y + Mvp[11] * z + Mvp[15];
  const TFour q = clipW > kSmallestW ? 1.0f / clipW : TFour{} + std::nanf("");
  const TFour windowX = (clipX * q * 0.5f + 0.5f) * Width;
  const TFour windowY = (clipY * q * 0.5f + 0.5f) * Height;
  const TFour depth = clipZ * q * 0.5f + 0.5f;
  const TFour red = r * alpha * q, green = g * alpha * q, blue = b * alpha * q;
  // Also false for a NaN (a vertex behind the eye). Those take 0 for their positions.
  const auto magnitude = [](TFour v) { return v < 0.0f ? -v : v; };
  const TInts valid = magnitude(windowX) < kFarthestPixel && magnitude(windowY) < kFarthestPixel;
  // In subpixels, rounded to nearest (halves away from zero); below 2^25 in magnitude.
  const auto snap = [&valid](TFour pixels) {
    const TFour subpixels = pixels * static_cast<float>(kSubpixel);
    const TFour rounded = subpixels + (subpixels < 0.0f ? TFour{} - 0.5f : TFour{} + 0.5f);
    return __builtin_convertvector(valid ? rounded : TFour{}, TInts);
  };
  const TInts snappedX = snap(windowX), snappedY = snap(windowY);
  // The first and last pixel centres at or right of (above) it and at or left of (below) it.
  const TInts fromX = snappedX - static_cast<std::int32_t>(kHalfPixel);
  const TInts fromY = snappedY - static_cast<std::int32_t>(kHalfPixel);
  const TInts firstColumn = -(-fromX >> kSubpixelBits), lastColumn = fromX >> kSubpixelBits;
  const TInts firstRow = -(-fromY >> kSubpixelBits), lastRow = fromY >> kSubpixelBits;
  for (int i = 0; i < 4; ++i) {
    const bool inside = valid[i] != 0;
    out[i] = {depth[i],
              red[i],
              green[i],
              blue[i],
              q[i],
              snappedX[i],
              snappedY[i],
              inside ? firstColumn[i] : 0,
              inside ? lastColumn[i] : 0,
              inside ? firstRow[i] : 0,
              inside ? lastRow[i] : 0,
              inside};
  }
}

// Every vertex the frame draws, four bins at a time. The wall: under row 0, each quad from the row
// down to the floor at the front, in its left vertex's colour (the right vertices take it too).
// Each strip: from history row `row` forward to the next newer one, the older edge at the row's
// depth with its heights and colours, the newer edge 0.091 in front with the newer row's, both at
// the older row's X, in the strip's alpha.
ALWAYS_INLINE inline void TWaterfallRaster::ProjectAllBody(const TSpectrumHistory& history,
                                                           const TWaterfallLook& look, int strips) {
  static_assert(kHistoryBins % 4 == 0);
  const TProjector project{FMvp, static_cast<float>(FWidth), static_cast<float>(FHeight)};
  const auto lanes = [](const TSpectrumVertex* v, float TSpectrumVertex::*field) {
    return TFour{v[0].*field, v[1].*field, v[2].*field, v[3].*field};
  };
  using V = TSpectrumVertex;
  TVertex* out = FVertices.data();
  const TSpectrumVertex* front = history.Row(0).data();
  for (int bin = 0; bin < kHistoryBins; bin += 4) {
    const TSpectrumVertex* v = front + bin;
    const TFour x = lanes(v, &V::X), r = lanes(v, &V::R), g = lanes(v, &V::G), b = lanes(v, &V::B);
    project(x, lanes(v, &V::Y), 0.0f, r, g, b, 1.0f, out + bin);
    project(x, TFour{}, 0.0f, r, g, b, 1.0f, out + kHistoryBins + bin);
  }
  for (int row = 1; row <= strips; ++row) {
    out = FVertices.data() + 2 * row * kHistoryBins;
    const float z = RowDepth(row);
    const float zNewer = NewerDepth(z);
    const float alpha = RowAlpha(look, row);
    const TSpectrumVertex* older = history.Row(row).data();
    const TSpectrumVertex* newer = history.Row(row - 1).data();
    for (int bin = 0; bin < kHistoryBins; bin += 4) {
      const TSpectrumVertex *o = older + bin, *n = newer + bin;
      const TFour x = lanes(o, &V::X);
      project(x, lanes(o, &V::Y), z, lanes(o, &V::R), lanes(o, &V::G), lanes(o, &V::B), alpha,
              out + bin);
      project(x, lanes(n, &V::Y), zNewer, lanes(n, &V::R), lanes(n, &V::G), lanes(n, &V::B), alpha,
              out + kHistoryBins + bin);
    }
  }
}

// Each quad a, b (`older` edge, bins j and j + 1), c, d (`newer` edge, bins j + 1 and j) as the
// triangles (a, b, c) and (a, c, d); the last of them first, so that of two at the same depth the
// one GL draws first stays. For the wall the "older" edge is its top and the "newer" its foot, and
// the quad takes its left vertices' colour: c's is d's.
ALWAYS_INLINE inline void TWaterfallRaster::DrawQuads(TPass& pass, const TVertex* older,
                                                      const TVertex* newer) {
  const bool wall = older == Edge(0);
  for (int bin = kHistoryBins - 2; bin >= 0; --bin) {
    const TVertex &a = older[bin], &d = newer[bin];
    // Quads wholly left or right of the pass's pixel centres are the other pass's.
    const int first = std::min(std::min(a.FirstColumn, d.FirstColumn),
                               std::min(older[bin + 1].FirstColumn, newer[bin + 1].FirstColumn));
    const int last = std::max(std::max(a.LastColumn, d.LastColumn),
                              std::max(older[bin + 1].LastColumn, newer[bin + 1].LastColumn));
    if (last < pass.First || first > pass.Last) continue;
    if (!wall) {
      Triangle(pass, a, newer[bin + 1], d);
      Triangle(pass, a, older[bin + 1], newer[bin + 1]);
      continue;
    }
    TVertex b = older[bin + 1], c = newer[bin + 1];
    for (TVertex* v : {&b, &c}) {  // the colours are divided by w: a's colour at b's and c's w
      const float scale = v->Q / a.Q;
      v->R = a.R * scale;
      v->G = a.G * scale;
      v->B = a.B * scale;
    }
    Triangle(pass, a, c, d);
    Triangle(pass, a, b, c);
  }
}

// A triangle being filled.
struct TWaterfallRaster::TSetup {
  const TVertex* V[3];       // counter-clockwise
  std::int64_t X[3], Y[3];   // their snapped positions, in subpixels
  std::int64_t Left, Right;  // the pixel columns whose centres its box holds, within the pass
  std::int64_t Bottom, Top;  // the same for rows, within the image
};

// One triangle in three steps: its set-up (box, winding), the test against what the surfaces in
// front cover, and the filling of its coverage spans.
ALWAYS_INLINE inline void TWaterfallRaster::Triangle(TPass& pass, const TVertex& v0,
                                                     const TVertex& v1, const TVertex& v2) {
  TSetup t;
  if (!SetUp(pass, v0, v1, v2, t)) return;
  if (WhollyHidden(t)) return;
  FillSpans(pass, t);
}

// The box of pixel centres the triangle may cover within the pass and the image, and its vertices
// counter-clockwise. False when it covers none: a vertex behind the eye or far off the image, a
// box without a pixel centre, or no area.
ALWAYS_INLINE inline bool TWaterfallRaster::SetUp(const TPass& pass, const TVertex& v0,
                                                  const TVertex& v1, const TVertex& v2,
                                                  TSetup& t) const {
  if (!(v0.Valid & v1.Valid & v2.Valid)) return false;
  t.Left = std::max(pass.First, std::min(std::min(v0.FirstColumn, v1.FirstColumn), v2.FirstColumn));
  t.Right = std::min(pass.Last, std::max(std::max(v0.LastColumn, v1.LastColumn), v2.LastColumn));
  if (t.Left > t.Right) return false;
  t.Bottom = std::max(0, std::min(std::min(v0.FirstRow, v1.FirstRow), v2.FirstRow));
  t.Top = std::min(FHeight - 1, std::max(std::max(v0.LastRow, v1.LastRow), v2.LastRow));
  if (t.Bottom > t.Top) return false;
  t.V[0] = &v0;
  t.V[1] = &v1;
  t.V[2] = &v2;
  for (int i = 0; i < 3; ++i) {
    t.X[i] = t.V[i]->SnappedX;
    t.Y[i] = t.V[i]->SnappedY;
  }
  const std::int64_t area =
      (t.X[1] - t.X[0]) * (t.Y[2] - t.Y[0]) - (t.X[2] - t.X[0]) * (t.Y[1] - t.Y[0]);
  if (area == 0) return false;
  if (area < 0) {
    std::swap(t.V[1], t.V[2]);
    std::swap(t.X[1], t.X[2]);
    std::swap(t.Y[1], t.Y[2]);
  }
  return true;
}

// Whether every column of the triangle's box is covered over the box's rows by the surfaces in
// front (most of the older strips' slivers are).
ALWAYS_INLINE inline bool TWaterfallRaster::WhollyHidden(const TSetup& t) const {
  for (std::int64_t column = t.Left; column <= t.Right; ++column) {
    if (!Hidden(column, t.Bottom, t.Top)) return false;
  }
  return true;
}

namespace {

// A triangle's edges as bounds on each column's rows: from below (B > 0) and from above (B < 0),
// by the top-left rule (TRowBound); a vertical edge narrows the columns instead.
struct TEdges {
  TRowBound Lower[3], Upper[3];
  int Lowers = 0, Uppers = 0;
};

ALWAYS_INLINE inline TEdges EdgesOf(const std::int64_t (&x)[3], const std::int64_t (&y)[3],
                                    std::int64_t& left, std::int64_t& right) {
  TEdges edges;
  const std::int64_t firstColumn = left;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t a = y[i] - y[j], b = x[j] - x[i], c = x[i] * y[j] - x[j] * y[i];
    // The top-left rule: a centre on a top or left edge is inside, on the others outside.
    const std::int64_t bias = a > 0 || (a == 0 && b < 0) ? 0 : -1;
    if (b > 0) {
      edges.Lower[edges.Lowers++] = TRowBound(a, b, c + bias, firstColumn);
    } else if (b < 0) {
      edges.Upper[edges.Uppers++] = TRowBound(a, b, c + bias, firstColumn);
    } else {  // vertical: inside where a (column * kSubpixel + kHalfPixel) + c + bias >= 0
      const std::int64_t n = -(a * kHalfPixel + c + bias), d = a * kSubpixel;
      if (a > 0) left = std::max(left, -FloorPixelDiv(-n, d));
      if (a < 0) right = std::min(right, FloorPixelDiv(n, d));
    }
  }
  return edges;
}

// The coverage span of each column from `left` to `right` (rows within [bottom, top]), handed to
// span(column, lo, hi) where it holds a row. Lowers and Uppers are the triangle's bounds from
// below and above (one and two, two and one, or one and one beside a vertical edge), known to the
// compiler so that they stay in registers.
template <int Lowers, int Uppers, typename Span>
ALWAYS_INLINE inline void SweepColumns(const TEdges& edges, std::int64_t left, std::int64_t right,
                                       std::int64_t bottom, std::int64_t top, Span&& span) {
  TRowBound below[Lowers], above[Uppers];
  std::copy_n(edges.Lower, Lowers, below);
  std::copy_n(edges.Upper, Uppers, above);
  for (std::int64_t column = left; column <= right; ++column) {
    std::int64_t lo = bottom, hi = top;
    for (int i = 0; i < Lowers; ++i) lo = std::max(lo, below[i].Ceiling());
    for (int i = 0; i < Uppers; ++i) hi = std::min(hi, above[i].Floor());
    for (int i = 0; i < Lowers; ++i) below[i].Numerator += below[i].Step;
    for (int i = 0; i < Uppers; ++i) above[i].Numerator += above[i].Step;
    if (lo <= hi) span(column, lo, hi);
  }
}

}  // namespace

// Fills the triangle's coverage spans where no surface in front covers them, with a depth test
// against this surface's own pixels, and widens the pass's bounds by what it drew. Depth and the
// colour (divided by w, with 1/w) are interpolated as planes over the triangle, set up at the
// first span that is drawn (most of these slivers draw none or few).
ALWAYS_INLINE inline void TWaterfallRaster::FillSpans(TPass& pass, TSetup& t) {
  const TEdges edges = EdgesOf(t.X, t.Y, t.Left, t.Right);

  const auto pixels = [](std::int64_t c) { return static_cast<float>(c) / kSubpixel; };
  const float x0 = pixels(t.X[0]), y0 = pixels(t.Y[0]);
  TPlane z{};
  TFourPlanes colour{};  // red, green and blue divided by w, then 1/w
  bool planned = false;
  const auto plan = [&]() __attribute__((always_inline)) {
    const float dx1 = pixels(t.X[1] - t.X[0]), dy1 = pixels(t.Y[1] - t.Y[0]);
    const float dx2 = pixels(t.X[2] - t.X[0]), dy2 = pixels(t.Y[2] - t.Y[0]);
    const float inverseArea = 1.0f / (dx1 * dy2 - dx2 * dy1);
    const TVertex* const* v = t.V;
    const float a = v[0]->Z, d1 = v[1]->Z - a, d2 = v[2]->Z - a;
    z = {a, (d1 * dy2 - d2 * dy1) * inverseArea, (d2 * dx1 - d1 * dx2) * inverseArea};
    static_assert(offsetof(TVertex, Q) == offsetof(TVertex, R) + 3 * sizeof(float));
    const auto four = [&](int i) {
      TFour lanes;
      std::memcpy(&lanes, &v[i]->R, sizeof lanes);
      return lanes;
    };
    const TFour c0 = four(0), c1 = four(1) - c0, c2 = four(2) - c0;
    colour = {c0, (c1 * dy2 - c2 * dy1) * inverseArea, (c2 * dx1 - c1 * dx2) * inverseArea};
    planned = true;
  };

  // Rows [from, to] of a column, depth-tested.
  const auto fill = [&](std::int64_t column, std::int64_t from, std::int64_t to)
      __attribute__((always_inline)) {
    const float px = static_cast<float>(column) + 0.5f - x0;
    const float py = static_cast<float>(from) + 0.5f - y0;
    float zAt = z.At + z.Dx * px + z.Dy * py;
    TFour colourAt = colour.At + colour.Dx * px + colour.Dy * py;
    std::size_t at = static_cast<std::size_t>(column) * FHeight + static_cast<std::size_t>(from);
    for (std::int64_t row = from; row <= to; ++row, ++at) {
      if (zAt <= FDepth[at]) {
        FDepth[at] = zAt;
        FImage[at] = Pack(colourAt * (1.0f / colourAt[3]));
      }
      zAt += z.Dy;
      colourAt += colour.Dy;
    }
  };

  int drawnLeft = pass.Left, drawnRight = pass.Right, drawnBottom = pass.Bottom,
      drawnTop = pass.Top;
  // The rows the surfaces in front cover stay as they are: only what lies below and above them is
  // drawn. Rows wholly among them add nothing to what this surface covers either (it covers at
  // least as much).
  const auto span = [&](std::int64_t column, std::int64_t lo, std::int64_t hi)
      __attribute__((always_inline)) {
    const TSpan& covered = FCovered[static_cast<std::size_t>(column)];
    const bool behind = covered.Bottom <= hi && lo <= covered.Top;
    const std::int64_t belowTop = behind ? std::min<std::int64_t>(hi, covered.Bottom - 1) : hi;
    const std::int64_t aboveBottom = behind ? std::max<std::int64_t>(lo, covered.Top + 1) : hi + 1;
    if (lo > belowTop && aboveBottom > hi) return;
    Covered(column, lo, hi);
    if (!planned) plan();
    drawnLeft = std::min(drawnLeft, static_cast<int>(column));
    drawnRight = std::max(drawnRight, static_cast<int>(column));
    drawnBottom = std::min(drawnBottom, static_cast<int>(lo > belowTop ? aboveBottom : lo));
    drawnTop = std::max(drawnTop, static_cast<int>(aboveBottom > hi ? belowTop : hi));
    if (lo <= belowTop) fill(column, lo, belowTop);
    if (aboveBottom <= hi) fill(column, aboveBottom, hi);
  };
  if (edges.Lowers == 1 && edges.Uppers == 2) {
    SweepColumns<1, 2>(edges, t.Left, t.Right, t.Bottom, t.Top, span);
  } else if (edges.Lowers == 2 && edges.Uppers == 1) {
    SweepColumns<2, 1>(edges, t.Left, t.Right, t.Bottom, t.Top, span);
  } else if (edges.Lowers == 1 && edges.Uppers == 1) {
    SweepColumns<1, 1>(edges, t.Left, t.Right, t.Bottom, t.Top, span);
  }  // no other for a triangle with an area
  pass.Left = drawnLeft;
  pass.Right = drawnRight;
  pass.Bottom = drawnBottom;
  pass.Top = drawnTop;
}

// The hot loops once for each instruction set: the bodies are inlined into each, so that every
// step of the drawing is built for the set.
void TWaterfallRaster::ProjectAllBaseline(const TSpectrumHistory& history,
                                          const TWaterfallLook& look, int strips) {
  ProjectAllBody(history, look, strips);
}
void TWaterfallRaster::DrawColumnsBaseline(TPass& pass, bool wall, int strips) {
  DrawColumnsBody(pass, wall, strips);
}
#if defined(MIRELUNE_X86_SETS)
__attribute__((target("sse4.1"))) void TWaterfallRaster::ProjectAllSse41(
    const TSpectrumHistory& history, const TWaterfallLook& look, int strips) {
  ProjectAllBody(history, look, strips);
}
__attribute__((target("sse4.1"))) void TWaterfallRaster::DrawColumnsSse41(TPass& pass, bool wall,
                                                                          int strips) {
  DrawColumnsBody(pass, wall, strips);
}
__attribute__((target("avx2"))) void TWaterfallRaster::ProjectAllAvx2(
    const TSpectrumHistory& history, const TWaterfallLook& look, int strips) {
  ProjectAllBody(history, look, strips);
}
__attribute__((target("avx2"))) void TWaterfallRaster::DrawColumnsAvx2(TPass& pass, bool wall,
                                                                       int strips) {
  DrawColumnsBody(pass, wall, strips);
}
#else
void TWaterfallRaster::ProjectAllSse41(const TSpectrumHistory& history, const TWaterfallLook& look,
                                       int strips) {
  ProjectAllBody(history, look, strips);
}
void TWaterfallRaster::DrawColumnsSse41(TPass& pass, bool wall, int strips) {
  DrawColumnsBody(pass, wall, strips);
}
void TWaterfallRaster::ProjectAllAvx2(const TSpectrumHistory& history, const TWaterfallLook& look,
                                      int strips) {
  ProjectAllBody(history, look, strips);
}
void TWaterfallRaster::DrawColumnsAvx2(TPass& pass, bool wall, int strips) {
  DrawColumnsBody(pass, wall, strips);
}
#endif

void TWaterfallRaster::ProjectAll(const TSpectrumHistory& history, const TWaterfallLook& look,
                                  int strips) {
  switch (FInstructions) {
    case TInstructions::kAvx2:
      return ProjectAllAvx2(history, look, strips);
    case TInstructions::kSse41:
      return ProjectAllSse41(history, look, strips);
    case TInstructions::kBaseline:
      break;
  }
  ProjectAllBaseline(history, look, strips);
}

void TWaterfallRaster::DrawColumns(TPass& pass, bool wall, int strips) {
  switch (FInstructions) {
    case TInstructions::kAvx2:
      return DrawColumnsAvx2(pass, wall, strips);
    case TInstructions::kSse41:
      return DrawColumnsSse41(pass, wall, strips);
    case TInstructions::kBaseline:
      break;
  }
  DrawColumnsBaseline(pass, wall, strips);
}

bool TWaterfallRaster::Supports(TInstructions set) {
  switch (set) {
    case TInstructions::kBaseline:
      return true;
#if defined(MIRELUNE_X86_SETS)
    case TInstructions::kSse41:
      return __builtin_cpu_supports("sse4.1");
    case TInstructions::kAvx2:
      return __builtin_cpu_supports("avx2");
#else
    case TInstructions::kSse41:
    case TInstructions::kAvx2:
      return false;
#endif
  }
  return false;
}

bool TWaterfallRaster::UseInstructions(TInstructions set) {
  if (!Supports(set)) return false;
  FInstructions = set;
  return true;
}
