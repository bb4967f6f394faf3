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
// The camera (TWaterfallLook::FCamera) may be any the scene allows: its limits keep the eye in
// front of row 0 and the relief beyond the near plane, which the skipping of hidden rows and the
// lack of clipping here rely on (waterfall_scene.h, kMinTilt).
//
// Terms: each triangle is filled by the top-left rule (a pixel centre exactly on an edge belongs
// to the triangle on the edge's left or top side only), column by column as coverage spans (the
// rows of a pixel column whose centres lie inside it); the surfaces are drawn front to back and
// each column keeps the span of rows the surfaces in front cover without a gap, so what lies
// wholly behind it is skipped without a depth test.
//
// Threads: call it from one thread at a time. Draw splits an image of more than OneThreadPixels
// (kOneThreadPixels unless set) into two halves of columns and has a worker thread of its own
// draw the right one meanwhile (a full-screen frame is too much for one core at 60 a second); the
// halves share nothing but the projected vertices, which they only read. A smaller image is drawn
// on the calling thread alone: in the window, handing half of it over and waking the worker cost
// more of the CPU than the second core saves. A video render, which wants every frame done as
// soon as it can be, sets 0 and always splits. The image is the same either way. The worker is
// started by the first frame that needs it.
// Memory: the image, its depths and the vertices are allocated by SetupProjection; nothing is
// allocated per frame.
namespace waterfall_raster {
// Four single floats worked on at once (a GCC and Clang vector); each lane rounds as the same
// scalar operation would.
using TFour = float __attribute__((vector_size(16)));
}  // namespace waterfall_raster

class TWaterfallRaster {
 public:
  // The instructions the drawing's hot loops are built for: any x86-64 CPU, one with SSE4.1 and
  // one with AVX2 (elsewhere only kBaseline exists). All draw the same image.
  enum class TInstructions { kBaseline, kSse41, kAvx2 };
  // Whether this CPU (and this build) has `set`.
  static bool Supports(TInstructions set);
  // The set Draw uses: the newest the CPU has until one is chosen here (tests draw with each);
  // a set the CPU lacks is refused (false) and the choice stays.
  bool UseInstructions(TInstructions set);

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
  // Draws the history over black, seen by the look's camera. Returns the rectangle outside which
  // every pixel is black.
  TRect Draw(const TSpectrumHistory& history, const TWaterfallLook& look);
  // Clears the image to black.
  void Clear();
  // Images of more pixels than this are drawn in two halves on two threads (see Threads above);
  // 0 splits every image.
  void SetOneThreadPixels(std::int64_t pixels) { FOneThreadPixels = pixels; }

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
  // Images up to this many pixels (a window of about 1280 x 800) are drawn on one thread unless
  // SetOneThreadPixels says otherwise: the default window's takes about 3 ms of a core on it.
  static constexpr std::int64_t kOneThreadPixels = 1'000'000;
  std::int64_t FOneThreadPixels = kOneThreadPixels;
  // The wall's vertices come first (its row and its foot, a bin each), then each strip's older
  // and newer edges, strips 1 to 30.
  static constexpr int kEdges = 2 * kHistoryRows;

  using TFour = waterfall_raster::TFour;
  // Projects points of the scene to window coordinates. ProjectAll holds its own copy: nothing it
  // writes can change the matrix then, and the compiler keeps what only depends on a row's depth.
  struct TProjector {
    waterfall_scene::TMatrix Mvp;
    float Width, Height;  // the image's, in pixels
    // Four points (a lane each) at depth z, their colours times alpha, into out[0..3].
    void operator()(TFour x, TFour y, float z, TFour r, TFour g, TFour b, float alpha,
                    TVertex* out) const;
  };
  // A triangle being filled: its vertices counter-clockwise, their snapped positions, and the
  // box of pixel centres it may cover (already within the pass and the image).
  struct TSetup;
  // The hot loops, each built for every TInstructions (the *Body functions are inlined into a
  // function per set, which the dispatchers pick).
  void ProjectAll(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  void DrawColumns(TPass& pass, bool wall, int strips);  // the wall if asked, strips 1..strips
  void ProjectAllBaseline(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  void ProjectAllSse41(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  void ProjectAllAvx2(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  void DrawColumnsBaseline(TPass& pass, bool wall, int strips);
  void DrawColumnsSse41(TPass& pass, bool wall, int strips);
  void DrawColumnsAvx2(TPass& pass, bool wall, int strips);
  void ProjectAllBody(const TSpectrumHistory& history, const TWaterfallLook& look, int strips);
  void DrawColumnsBody(TPass& pass, bool wall, int strips);
  const TVertex* Edge(int index) const { return FVertices.data() + index * kHistoryBins; }
  void DrawQuads(TPass& pass, const TVertex* older, const TVertex* newer);
  void Triangle(TPass& pass, const TVertex& v0, const TVertex& v1, const TVertex& v2);
  bool SetUp(const TPass& pass, const TVertex& v0, const TVertex& v1, const TVertex& v2,
             TSetup& t) const;
  bool WhollyHidden(const TSetup& t) const;
  void FillSpans(TPass& pass, TSetup& t);
  void StartWorker();
  void ResetDrawn();
  bool Hidden(std::int64_t column, std::int64_t bottom, std::int64_t top) const;
  void Covered(std::int64_t column, std::int64_t bottom, std::int64_t top);
  static bool Join(TSpan& span, const TSpan& piece);
  void FinishSurface(const TPass& pass);
  void Work();

  waterfall_scene::TMatrix FMvp{};
  TCamera FCamera;     // the camera FMvp shows
  int FViewWidth = 0;  // logical pixels, as SetupProjection took them
  int FViewHeight = 0;
  TInstructions FInstructions;  // the set Draw uses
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
  std::thread FWorker;  // started by the first frame that splits (StartWorker)
};
