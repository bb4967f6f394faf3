#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// The waterfall drawn on the CPU into an image: the triangles of the GL drawing with every bin of
// every row, rasterised as a GL rasteriser does (vertices snapped to 1/256 pixel, pixel centres
// sampled, shared edges covered once, colours interpolated in perspective, a depth test), front
// to back. For machines whose OpenGL is itself a software rasteriser (Mesa's llvmpipe), which set
// up each of the picture's 30,000 triangles, most narrower than a pixel, at about a microsecond:
// drawn here, where the shape of the scene is known, a frame costs a fraction of that, and the
// software GL only puts the image on the screen.
//
// The picture equals the GL drawing's but for a rasteriser's rounding: the same triangles (each
// strip's quads from its older row forward to the next newer one, split as GL splits quads; the
// front wall in the colour of each quad's left vertex), the same depth order (where two surfaces
// meet at the same depth the older one stays, as when GL draws the oldest first).
//
// Threads: call it from one thread at a time. Draw splits an image of more than kOneThreadPixels
// into two halves of columns and has a worker thread of its own draw the right one meanwhile (a
// full-screen frame is too much for one core at 60 a second); the halves share nothing but the
// projected vertices, which they only read. A smaller image is drawn on the calling thread alone:
// handing half of it over and waking the worker cost more of the CPU than the second core saves.
// Memory: the image, its depths and the vertices are allocated by SetupProjection; nothing is
// allocated per frame.
class TWaterfallRaster {
 public:
  TWaterfallRaster();
  ~TWaterfallRaster();
  TWaterfallRaster(const TWaterfallRaster&) = delete;
  TWaterfallRaster& operator=(const TWaterfallRaster&) = delete;

  // A rectangle of the image in pixels, from its lower-left corner (rows counted from the
  // bottom, as GL counts them).
  struct TRect {
    int Left = 0;
    int Bottom = 0;
    int Width = 0;
    int Height = 0;
    bool Empty() const { return Width <= 0 || Height <= 0; }
  };

  // An image of width x height logical pixels times ratio device pixels, projected as the GL
  // drawing projects it (a height of 0 counts as 1). Black.
  void SetupProjection(int width, int height, double ratio);
  // Draws the history over black. Returns the rectangle outside which every pixel is black.
  TRect Draw(const TSpectrumHistory& history, const TWaterfallLook& look);
  // Clears the image to black.
  void Clear();

  // The image column by column (from the left, each from the bottom, Height() pixels a column:
  // the columns of a triangle lie in a few cache lines each, its rows would lie in as many lines
  // as it has pixels): 8-bit red, green, blue and alpha (always 255) in that order in memory.
  const std::uint8_t* Columns() const {
    return reinterpret_cast<const std::uint8_t*>(FImage.data());
  }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

 private:
  // A vertex in window coordinates: its position in 1/256 pixels from the lower-left corner, Z
  // the depth (0 near .. 1 far), the colour (already times the alpha) divided by w and Q = 1/w,
  // so that all of them are linear across the screen (R, G, B and Q side by side: they are
  // interpolated as one vector).
  struct TVertex {
    float Z, R, G, B, Q;
    std::int32_t SnappedX = 0, SnappedY = 0;  // below 2^25 in magnitude
    // The pixel columns whose centres lie at or right of it (FirstColumn on) and at or left of
    // it (up to LastColumn), the same for rows: a triangle's box of pixel centres is the least
    // and the greatest of its vertices'.
    std::int32_t FirstColumn = 0, LastColumn = 0, FirstRow = 0, LastRow = 0;
    bool Valid = false;  // in front of the eye and near the image
  };
  // Rows [Bottom, Top] of a pixel column known to be drawn (empty when Bottom > Top).
  struct TSpan {
    int Bottom = 1;
    int Top = 0;
  };

  // What one thread draws: columns [First, Last], and the bounds of what it drew (inclusive).
  struct TPass {
    int First = 0, Last = -1;
    int Left = 0, Right = -1, Bottom = 0, Top = -1;
  };
  // Images up to this many pixels (a window of about 1280 x 800) are drawn on one thread: the
  // default window's takes about 3 ms of a core on it.
  static constexpr std::int64_t kOneThreadPixels = 1'000'000;
  // The wall's vertices come first (its row and its foot, a bin each), then each strip's older
  // and newer edges, strips 1 to 30.
  static constexpr int kEdges = 2 * kHistoryRows;

  // Four single floats worked on at once (a GCC and Clang vector).
  using TLanes = float __attribute__((vector_size(16)));
  // Projects points of the scene to window coordinates. ProjectAll holds its own copy: nothing it
  // writes can change the matrix then, and the compiler keeps what only depends on a row's depth.
  struct TProjector {
    waterfall_scene::TMatrix Mvp;
    float Width, Height;  // the image's, in pixels
    // Four points (a lane each) at depth z, their colours times alpha, into out[0..3].
    void operator()(TLanes x, TLanes y, float z, TLanes r, TLanes g, TLanes b, float alpha,
                    TVertex* out) const;
  };
  void ProjectAll(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  const TVertex* Edge(int index) const { return FVertices.data() + index * kHistoryBins; }
  void DrawColumns(TPass& pass, bool wall, int strips);  // the wall if asked, strips 1..strips
  void DrawQuads(TPass& pass, const TVertex* older, const TVertex* newer);
  void Triangle(TPass& pass, const TVertex& v0, const TVertex& v1, const TVertex& v2);
  void ResetDrawn();
  bool Hidden(std::int64_t column, std::int64_t bottom, std::int64_t top) const;
  void Covered(std::int64_t column, std::int64_t bottom, std::int64_t top);
  static bool Join(TSpan& span, const TSpan& piece);
  void FinishSurface(const TPass& pass);
  void Work();

  waterfall_scene::TMatrix FMvp{};
  int FWidth = 0;
  int FHeight = 0;
  std::vector<std::uint32_t> FImage;  // FWidth columns of FHeight pixels
  std::vector<float> FDepth;          // the same pixels' depths; 1 where nothing is drawn
  TRect FDrawn;                       // outside it the image is black and the depths 1
  // Occlusion: every ray from the eye into the view goes backwards (to lower z), so whatever a
  // surface in front (the wall, then strips 1, 2, ...) has drawn in a pixel no surface behind it
  // can cover. FCovered holds, for each pixel column, rows the surfaces drawn so far cover
  // without a gap; FCovering the same with the surface being drawn, which takes over when it is
  // done (a surface can hide parts of itself, so its own rows are still depth-tested).
  std::vector<TSpan> FCovered;
  std::vector<TSpan> FCovering;
  // Rows the surface being drawn covers in a column apart from FCovering's (dropped beyond
  // kAside: what is claimed covered only ever falls short).
  static constexpr int kAside = 8;
  struct TAside {
    TSpan Span[kAside];
    int Count = 0;
  };
  std::vector<TAside> FAside;
  std::vector<TVertex> FVertices;  // kEdges edges of kHistoryBins, projected by Draw

  // The worker and its pass. FFrame counts the frames handed to it, FFinished those it drew.
  std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FFinishedOne;
  TPass FWorkerPass;
  bool FWorkerWall = false;
  int FWorkerStrips = 0;
  std::uint64_t FFrame = 0;
  std::uint64_t FFinished = 0;
  bool FQuit = false;
  std::thread FWorker;  // last: started once everything it reads exists
};
