#pragma once

#include <cstdint>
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
// Threads: any one thread at a time. Memory: the image and its depths are allocated by
// SetupProjection for the frame's size; nothing is allocated per frame.
class TWaterfallRaster {
 public:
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
  // A vertex in window coordinates: X and Y in pixels from the lower-left corner, Z the depth
  // (0 near .. 1 far), Q = 1/w, and the colour (already times the alpha) divided by w, so that
  // all of them are linear across the screen.
  struct TVertex {
    float X, Y, Z, Q, R, G, B;
    std::int64_t SnappedX, SnappedY;  // X and Y in 1/256 pixels
    bool Valid;                       // in front of the eye and near the image
  };
  // Rows [Bottom, Top] of a pixel column known to be drawn (empty when Bottom > Top).
  struct TSpan {
    int Bottom = 1;
    int Top = 0;
  };

  TVertex Project(float x, float y, float z, float r, float g, float b, float alpha) const;
  void ProjectStrip(const TSpectrumHistory& history, const TWaterfallLook& look, int row);
  void DrawWall(const TSpectrumRow& front);
  void DrawStrip();
  void Triangle(const TVertex& v0, const TVertex& v1, const TVertex& v2);
  void ResetDrawn();
  bool Hidden(std::int64_t column, std::int64_t bottom, std::int64_t top) const;
  void Covered(std::int64_t column, std::int64_t bottom, std::int64_t top);
  void FinishSurface();

  waterfall_scene::TMatrix FMvp{};
  int FWidth = 0;
  int FHeight = 0;
  std::vector<std::uint32_t> FImage;  // FWidth columns of FHeight pixels
  std::vector<float> FDepth;          // the same pixels' depths; 1 where nothing is drawn
  TRect FDrawn;                       // outside it the image is black and the depths 1
  // Bounds of what the frame being drawn has touched, inclusive.
  int FLeft = 0, FRight = -1, FBottom = 0, FTop = -1;
  // Occlusion: every ray from the eye into the view goes backwards (to lower z), so whatever a
  // surface in front (the wall, then strips 1, 2, ...) has drawn in a pixel no surface behind it
  // can cover. FCovered holds, for each pixel column, rows the surfaces drawn so far cover
  // without a gap; FCovering the same with the surface being drawn, which takes over when it is
  // done (a surface can hide parts of itself, so its own rows are still depth-tested).
  std::vector<TSpan> FCovered;
  std::vector<TSpan> FCovering;
  // The strip being drawn: its older edge and its newer edge, one vertex a bin.
  std::vector<TVertex> FOlder = std::vector<TVertex>(kHistoryBins);
  std::vector<TVertex> FNewer = std::vector<TVertex>(kHistoryBins);
};
