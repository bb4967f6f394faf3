#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <array>
#include <memory>

#include "view/spectrum_history.h"

// How the waterfall is drawn, besides its data.
struct TWaterfallLook {
  bool FFadeRows = true;  // older rows darker
  int FFadeStart = 0;     // rows numbered above this fade
  bool FFrontWall = true;
};

// The waterfall's OpenGL drawing (OpenGL 2.1 with GLSL 1.20 shaders, or OpenGL ES 2): the
// perspective projection and one frame of a spectrum history as smooth-shaded, faded strips with a
// vertical front wall under the newest row. Issues GL calls only; the caller makes the context
// current and presents the frame.
//
// The history's rows live in a vertex buffer as a ring of 31 slots with a head index: a new
// capture writes one row, nothing shifts. Each slot holds the two edges of the strip whose older
// row it is: the older edge (that row's X, heights and colours) and the newer edge (that row's X
// with the next newer row's heights and colours). A static index buffer names the triangles of the
// strips twice round the ring, so that one draw call takes the 30 strips oldest first wherever the
// head is, and a second draws the front wall. Each frame the renderer compares the history
// with what its buffer holds and uploads only the rows that are new.
//
// Threads: the thread whose context is current (the UI thread). Nothing is allocated per frame;
// everything is allocated by InitGL.
class TWaterfallRenderer {
 public:
  TWaterfallRenderer();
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

 private:
  struct TGpuVertex {
    float X, Y, R, G, B;
  };
  using TRows = std::array<TSpectrumRow, kHistoryRows>;

  void BuildStaticBuffers();
  void Sync(const TSpectrumHistory& history);
  int MatchingShift(const TSpectrumHistory& history) const;
  void PushRow(const TSpectrumRow& row);
  void UploadAll(const TSpectrumHistory& history);
  void UploadSlots(int first, int count);
  void UploadWall(const TSpectrumRow& front);
  void DrawScene(const TWaterfallLook& look);
  void BindAttributes();
  int Slot(int row) const { return (FHead + row) % kHistoryRows; }
  static float RowAlpha(const TWaterfallLook& look, int row);

  QOpenGLFunctions FGl;
  std::unique_ptr<QOpenGLShaderProgram> FProgram;
  QOpenGLBuffer FVertices{QOpenGLBuffer::VertexBuffer};  // ring of edges, then the wall
  QOpenGLBuffer FPlaces{QOpenGLBuffer::VertexBuffer};    // static: slot and edge of each vertex
  QOpenGLBuffer FIndices{QOpenGLBuffer::IndexBuffer};    // static: strips twice round, the wall
  bool FReady = false;
  int FMvpLocation = -1;
  int FSlotsLocation = -1;
  std::array<float, 16> FMvp{};  // column-major, as GL takes it

  // What the vertex buffer shows: FShown[Slot(r)] is history row r as uploaded. FHead is the
  // slot of the newest row. FInSync is false until the first upload.
  std::unique_ptr<TRows> FShown;
  int FHead = 0;
  bool FInSync = false;
  // Staging for uploads, sized for the largest (all rows at once), allocated once.
  std::unique_ptr<std::array<TGpuVertex, kHistoryRows * 2 * kHistoryBins>> FStaging;
};
