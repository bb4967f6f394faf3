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

// The drawing's hot functions are built for any x86-64 CPU, for one with SSE4.1 (most since
// 2008), whose rounding instruction takes an edge's ceiling or floor in one step and whose integer
// minimum and blend shorten the projection, and for one with AVX2 (most since 2013), whose
// three-operand forms save copies: 7 % and 13 % fewer instructions a frame. The program picks one
// when it loads (GCC's and Clang's function clones). Not FMA: a fused multiply-add rounds once
// where the others round twice, and the images would differ between CPUs; they are the same.
// Not under ThreadSanitizer: it instruments the clones' resolver, which the loader runs before the
// sanitizer has started, and the program crashes on load.
#if defined(__SANITIZE_THREAD__)
#define MIRELUNE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRELUNE_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(MIRELUNE_THREAD_SANITIZER)
#define CLONED_FOR_NEWER_CPUS __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define CLONED_FOR_NEWER_CPUS
#endif

constexpr std::uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
constexpr std::uint32_t kBlack = kOpaque;

// Four single floats worked on at once (a GCC and Clang vector): the colour divided by w and 1/w,
// which are interpolated alike. Each lane rounds as the same scalar operation would.
using TFour = float __attribute__((vector_size(16)));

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
    : FVertices(static_cast<std::size_t>(kEdges) * kHistoryBins), FWorker([this] { Work(); }) {}

TWaterfallRaster::~TWaterfallRaster() {
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
  }
  FWake.notify_one();
  FWorker.join();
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
  FMvp = waterfall_scene::ViewProjection(width, height);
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
  if (static_cast<std::int64_t>(FWidth) * FHeight <= kOneThreadPixels) {
    TPass all{0, FWidth - 1, FWidth, -1, FHeight, -1};
    DrawColumns(all, look.FFrontWall, strips);
    FDrawn = drawn(all, all);
    return FDrawn;
  }
  // The halves split the columns the last frame lit (the scene's middle, where it stands), or
  // the image's.
  const int split = FDrawn.Empty() ? FWidth / 2 : FDrawn.Left + FDrawn.Width / 2;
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
void TWaterfallRaster::DrawColumns(TPass& pass, bool wall, int strips) {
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

inline void TWaterfallRaster::TProjector::operator()(TLanes x, TLanes y, float z, TLanes r,
                                                     TLanes g, TLanes b, float alpha,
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
CLONED_FOR_NEWER_CPUS void TWaterfallRaster::ProjectAll(const TSpectrumHistory& history,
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
void TWaterfallRaster::DrawQuads(TPass& pass, const TVertex* older, const TVertex* newer) {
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

CLONED_FOR_NEWER_CPUS void TWaterfallRaster::Triangle(TPass& pass, const TVertex& v0,
                                                      const TVertex& v1, const TVertex& v2) {
  if (!(v0.Valid & v1.Valid & v2.Valid)) return;
  // Pixels whose centres the triangle's box holds, within the image.
  std::int64_t left =
      std::max(pass.First, std::min(std::min(v0.FirstColumn, v1.FirstColumn), v2.FirstColumn));
  std::int64_t right =
      std::min(pass.Last, std::max(std::max(v0.LastColumn, v1.LastColumn), v2.LastColumn));
  if (left > right) return;
  const std::int64_t bottom =
      std::max(0, std::min(std::min(v0.FirstRow, v1.FirstRow), v2.FirstRow));
  const std::int64_t top =
      std::min(FHeight - 1, std::max(std::max(v0.LastRow, v1.LastRow), v2.LastRow));
  if (bottom > top) return;
  const TVertex* v[3] = {&v0, &v1, &v2};
  std::int64_t x[3] = {v0.SnappedX, v1.SnappedX, v2.SnappedX};
  std::int64_t y[3] = {v0.SnappedY, v1.SnappedY, v2.SnappedY};
  const std::int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (area == 0) return;
  if (area < 0) {  // counter-clockwise from here on
    std::swap(v[1], v[2]);
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
  }
  bool hidden = true;
  for (std::int64_t column = left; column <= right && hidden; ++column) {
    hidden = Hidden(column, bottom, top);
  }
  if (hidden) return;

  // The edges as bounds from below and from above on each column's rows.
  TRowBound lower[3], upper[3];
  int lowers = 0, uppers = 0;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t a = y[i] - y[j], b = x[j] - x[i], c = x[i] * y[j] - x[j] * y[i];
    const std::int64_t bias = a > 0 || (a == 0 && b < 0) ? 0 : -1;
    if (b > 0) {
      lower[lowers++] = TRowBound(a, b, c + bias, left);
    } else if (b < 0) {
      upper[uppers++] = TRowBound(a, b, c + bias, left);
    } else {  // vertical: inside where a (column * kSubpixel + kHalfPixel) + c + bias >= 0
      const std::int64_t n = -(a * kHalfPixel + c + bias), d = a * kSubpixel;
      if (a > 0) left = std::max(left, -FloorPixelDiv(-n, d));
      if (a < 0) right = std::min(right, FloorPixelDiv(n, d));
    }
  }

  // The attributes' planes, from the snapped positions, in pixels relative to the first vertex;
  // set up at the first pixel centre the triangle covers (most of these slivers cover few).
  const auto pixels = [](std::int64_t c) { return static_cast<float>(c) / kSubpixel; };
  const float x0 = pixels(x[0]), y0 = pixels(y[0]);
  TPlane z{};
  TFourPlanes colour{};  // red, green and blue divided by w, then 1/w
  bool planned = false;
  const auto plan = [&] {
    const float dx1 = pixels(x[1] - x[0]), dy1 = pixels(y[1] - y[0]);
    const float dx2 = pixels(x[2] - x[0]), dy2 = pixels(y[2] - y[0]);
    const float inverseArea = 1.0f / (dx1 * dy2 - dx2 * dy1);
    const auto plane = [&](float TVertex::*member) {
      const float a = v[0]->*member, d1 = v[1]->*member - a, d2 = v[2]->*member - a;
      return TPlane{a, (d1 * dy2 - d2 * dy1) * inverseArea, (d2 * dx1 - d1 * dx2) * inverseArea};
    };
    z = plane(&TVertex::Z);
    static_assert(offsetof(TVertex, Q) == offsetof(TVertex, R) + 3 * sizeof(float));
    const auto four = [&](int i) {
      TFour lanes;
      std::memcpy(&lanes, &v[i]->R, sizeof lanes);
      return lanes;
    };
    const TFour a = four(0), d1 = four(1) - a, d2 = four(2) - a;
    colour = {a, (d1 * dy2 - d2 * dy1) * inverseArea, (d2 * dx1 - d1 * dx2) * inverseArea};
    planned = true;
  };

  // Rows [from, to] of a column the triangle covers and no surface in front of it does.
  const auto fill = [&](std::int64_t column, std::int64_t from, std::int64_t to) {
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

  // Column by column, with as many bounds from below and above as the triangle has (one and two,
  // two and one, or one and one beside a vertical edge), known to the compiler: they stay in
  // registers. Inlined, so that it is built for the triangle's clone too.
  int drawnLeft = pass.Left, drawnRight = pass.Right, drawnBottom = pass.Bottom,
      drawnTop = pass.Top;
  const auto sweep = [&]<int Lowers, int Uppers>() __attribute__((always_inline)) {
    TRowBound below[Lowers], above[Uppers];
    std::copy_n(lower, Lowers, below);
    std::copy_n(upper, Uppers, above);
    for (std::int64_t column = left; column <= right; ++column) {
      std::int64_t lo = bottom, hi = top;
      for (int i = 0; i < Lowers; ++i) lo = std::max(lo, below[i].Ceiling());
      for (int i = 0; i < Uppers; ++i) hi = std::min(hi, above[i].Floor());
      for (int i = 0; i < Lowers; ++i) below[i].Numerator += below[i].Step;
      for (int i = 0; i < Uppers; ++i) above[i].Numerator += above[i].Step;
      if (lo > hi) continue;
      // The rows the surfaces in front cover stay as they are: only what lies below and above
      // them is drawn (and depth-tested, against this surface's own pixels). Rows wholly among
      // them add nothing to what this surface covers either (it covers at least as much).
      const TSpan& covered = FCovered[static_cast<std::size_t>(column)];
      const bool behind = covered.Bottom <= hi && lo <= covered.Top;
      const std::int64_t belowTop = behind ? std::min<std::int64_t>(hi, covered.Bottom - 1) : hi;
      const std::int64_t aboveBottom =
          behind ? std::max<std::int64_t>(lo, covered.Top + 1) : hi + 1;
      if (lo > belowTop && aboveBottom > hi) continue;
      Covered(column, lo, hi);
      if (!planned) plan();
      drawnLeft = std::min(drawnLeft, static_cast<int>(column));
      drawnRight = std::max(drawnRight, static_cast<int>(column));
      drawnBottom = std::min(drawnBottom, static_cast<int>(lo > belowTop ? aboveBottom : lo));
      drawnTop = std::max(drawnTop, static_cast<int>(aboveBottom > hi ? belowTop : hi));
      if (lo <= belowTop) fill(column, lo, belowTop);
      if (aboveBottom <= hi) fill(column, aboveBottom, hi);
    }
  };
  if (lowers == 1 && uppers == 2) {
    sweep.template operator()<1, 2>();
  } else if (lowers == 2 && uppers == 1) {
    sweep.template operator()<2, 1>();
  } else if (lowers == 1 && uppers == 1) {
    sweep.template operator()<1, 1>();
  }  // no other for a triangle with an area
  pass.Left = drawnLeft;
  pass.Right = drawnRight;
  pass.Bottom = drawnBottom;
  pass.Top = drawnTop;
}
