#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <array>
#include <memory>
#include <vector>

#include "view/image_presenter.h"
#include "view/spectrum_history.h"
#include "view/waterfall_raster.h"
#include "view/waterfall_scene.h"

// The waterfall's OpenGL drawing (OpenGL 2.1 with GLSL 1.20 shaders, or OpenGL ES 2): the
// perspective projection and one frame of a spectrum history as smooth-shaded, faded strips with a
// vertical front wall under the newest row. Issues GL calls only; the caller makes the context
// current and presents the frame.
//
// Every bin of every row is a vertex. The vertices are rebuilt and uploaded whole, in drawing order
// (strips 30..1, then the wall), on a frame whose history or look differ from the last upload's;
// the triangles' indices never change and are uploaded once. One draw call takes the strips, a
// second the wall.
//
// Threads: the thread whose context is current (the UI thread). Nothing is allocated per frame:
// the buffers by InitGL, the staging memory by the constructor.
//
// On a software GL (Mesa's llvmpipe, softpipe, swrast) the picture is drawn on the CPU instead
// (TWaterfallRaster: every bin, the same picture) and put on the framebuffer as one image: there a
// triangle costs about a microsecond to set up whatever its size, and a frame's 31,682 cost about
// 30 ms, where the CPU drawing costs a few and the image one rectangle.
enum class TDrawingPath {
  Automatic,  // the image on a software GL, triangles otherwise
  Triangles,
  Image,
};

class TWaterfallRenderer {
 public:
  explicit TWaterfallRenderer(TDrawingPath path = TDrawingPath::Automatic);
  ~TWaterfallRenderer();
  TWaterfallRenderer(const TWaterfallRenderer&) = delete;
  TWaterfallRenderer& operator=(const TWaterfallRenderer&) = delete;

  // Fixed GL state, the shaders and the buffers, in the current context. Empty when it works; the
  // message to show (with the GL driver's log) when the shaders cannot be built, and every frame
  // is then only cleared.
  QString InitGL();
  // Gives back the GL objects; call it with the same context current before it goes.
  void ReleaseGL();
  // Viewport of width x height logical pixels times ratio device pixels; a height of 0 counts as 1
  // and a width of 0 gives an aspect of 0.
  void SetupProjection(int width, int height, double ratio);
  // Clears the frame and, when enabled, draws the history. The frame ends fully opaque.
  void Render(const TSpectrumHistory& history, const TWaterfallLook& look, bool enabled);

  // The image path's frame without a GL call: the history drawn into Raster() when it or the
  // look changed since it was last drawn, for a caller that puts the image on the screen itself.
  // Returns the rectangle of Raster() outside which the frame is black; empty (all black) when
  // disabled, when the shaders did not build (as Render draws then) or on the triangle path.
  TWaterfallRaster::TRect DrawImage(const TSpectrumHistory& history, const TWaterfallLook& look,
                                    bool enabled);
  // The CPU's drawing; only on the image path (InitGL makes it there).
  const TWaterfallRaster& Raster() const { return *FRaster; }

  // The matrix the frames are drawn with (set up by SetupProjection), for what is drawn over them.
  const waterfall_scene::TMatrix& ViewProjection() const { return FMvp; }

  // How frames are drawn, once InitGL chose it (never Automatic after).
  TDrawingPath Path() const { return FPath; }

 private:
  struct TGpuVertex {
    float X, Y, Z, R, G, B, A;
  };
  using TRows = std::array<TSpectrumRow, kHistoryRows>;
  // Every bin of every strip's two edges, and the wall's quads; two triangles a quad.
  static constexpr int kMaxVertices =
      (kHistoryRows - 1) * 2 * kHistoryBins + (kHistoryBins - 1) * 4;
  static constexpr int kMaxIndices = kHistoryRows * (kHistoryBins - 1) * 6;

  void ApplyFixedState();
  void RenderImage(const TSpectrumHistory& history, const TWaterfallLook& look);
  bool TakeChanges(const TSpectrumHistory& history, const TWaterfallLook& look, bool& taken);
  void Sync(const TSpectrumHistory& history, const TWaterfallLook& look);
  int BuildVertices(const TWaterfallLook& look);
  std::vector<GLushort> BuildIndices();
  void DrawScene(const TWaterfallLook& look);
  void FollowCamera(const TCamera& camera);
  void BindAttributes();

  TDrawingPath FPath;
  QOpenGLFunctions FGl;
  std::unique_ptr<QOpenGLShaderProgram> FProgram;
  QOpenGLBuffer FVertices{QOpenGLBuffer::VertexBuffer};  // strips 30..1, then the wall
  QOpenGLBuffer FIndices{QOpenGLBuffer::IndexBuffer};    // their triangles
  bool FReady = false;
  int FMvpLocation = -1;
  std::array<float, 16> FMvp{};  // column-major, as GL takes it
  int FViewWidth = 0;            // logical pixels, as SetupProjection took them
  int FViewHeight = 0;
  TCamera FCamera;  // the camera FMvp shows

  // What the buffers show: these rows with this look; the strips' indices, then the wall's.
  // FInSync is false until the first upload.
  std::unique_ptr<TRows> FShown;
  TWaterfallLook FShownLook;
  int FStripIndices = 0;
  int FWallIndices = 0;
  bool FInSync = false;
  // Staging for the vertices' uploads, allocated once.
  std::unique_ptr<std::array<TGpuVertex, kMaxVertices>> FStaging;

  // The image path: the CPU drawing and what puts it on the framebuffer. FImageShown: the raster
  // holds the drawing of FShown with FShownLook (else it is drawn again), lit in FImageRect.
  // FTextureStale: the texture does not hold that drawing yet; FTextureRect: what it lit there.
  std::unique_ptr<TWaterfallRaster> FRaster;  // the image path's only (and its worker thread)
  TImagePresenter FPresenter;
  TWaterfallRaster::TRect FImageRect;
  bool FImageShown = false;
  TWaterfallRaster::TRect FTextureRect;
  bool FTextureStale = false;
};
