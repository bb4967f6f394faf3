#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "view/spectrum_history.h"
#include "view/waterfall_overlay.h"
#include "view/waterfall_renderer.h"

class QOpenGLPaintDevice;
class TX11ImagePresenter;

// The waterfall's drawing surface: a native window (shown inside the view through a window
// container) with an OpenGL context of its own, made when the window is constructed. Frames are
// drawn into this window and presented by swapping its buffers; the rest of the program's window
// is never composed with them, so a repaint elsewhere (the status label) costs a small raster copy
// and no GL pass over the whole window. Where the picture is drawn on the CPU (a software GL) and
// the window is on an X server, the frames go to it from shared memory instead
// (TX11ImagePresenter), without the two round trips to the server that Mesa's software GL makes
// for every swap.
//
// Threads: UI thread only; the context is made current on it for every frame.
// Lifetime: history and look are read on every frame and must outlive the window.
class TWaterfallWindow : public QWindow {
  Q_OBJECT

 public:
  // host: the widget the window is shown in; drags over the window are handed to it.
  TWaterfallWindow(const TSpectrumHistory& history, const TWaterfallLook& look, QWidget* host);
  ~TWaterfallWindow() override;

  // The steps that failed while the context was made, in order, as the messages to show:
  // "ChoosePixelFormat returned 0" (granted format without 8-bit RGB or double buffering),
  // "wglCreateContext FAILED", "wglMakeCurrent FAILED", and the shaders' build log when the
  // context works but they do not build. Empty when everything works.
  const QStringList& ContextFailures() const { return FContextFailures; }

  // Drawing on (the waterfall) or off (a black frame). Takes effect with the next frame.
  void SetDrawing(bool enabled) { FDrawing = enabled; }
  // The scale along the newest row's front edge, on or off; shown from the next frame (at once
  // when frames are not coming: paused, ended).
  void SetShowScale(bool show);
  bool ShowScale() const { return FOverlay.ShowScale(); }
  // What the pointer reads now, as the last frame showed it; none while it is elsewhere.
  const std::optional<TReadout>& Readout() const { return FOverlay.Readout(); }
  // Draws and presents one frame now, if the window is on screen. With vertical sync the swap
  // returns once the display has taken the frame; from shared memory it returns at once.
  void Present();
  // Draws one frame and reads it back without presenting it: device pixels, with the window's
  // device pixel ratio set. A null image when there is no working context.
  QImage Grab();

 signals:
  void FramePresented();
  void MenuRequested(const QPoint& globalPos);  // a right press on the waterfall
  // The listener's hand on the camera: a left drag moved by `pixels` (logical) since the last
  // report; the drag ended; the wheel turned by `steps` notches (fractions from fine wheels;
  // positive away from the listener); a left double-click.
  void Dragged(const QPointF& pixels);
  void DragEnded();
  void Wheeled(double steps);
  void DoubleClicked();

 protected:
  // An update request presents a frame; drags go to the host widget; a right press asks for the
  // menu; left drags, the wheel and double-clicks are reported for the camera; the pointer's
  // moves over the window and its leaving show and hide the readout.
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void MakeContext();
  bool MakeCurrent();
  void FollowSize();
  void DrawFrame();
  bool PresentImage();
  void ReleaseGL();
  QSize DeviceSize() const;
  bool PrepareOverlay();
  void PaintOverlayGL();
  void OverlayChanged();
  void FollowPointer(const QEvent* event);

  const TSpectrumHistory& FHistory;
  const TWaterfallLook& FLook;
  QWidget* FHost;
  QOpenGLContext FContext;
  TWaterfallRenderer FRenderer;  // its GL objects live in FContext
  // On an X server, where the picture is drawn on the CPU: puts it on the window in place of GL.
  std::unique_ptr<TX11ImagePresenter> FImagePresenter;
  QStringList FContextFailures;
  bool FContextWorks = false;
  QSize FProjectedSize;  // device size the projection was last set up for
  bool FDrawing = true;
  bool FDragging = false;  // a left button went down on the window and is still down
  QPointF FDragAt;         // where the drag was last reported
  TWaterfallOverlay FOverlay;
  std::unique_ptr<QOpenGLPaintDevice> FPaintDevice;  // the overlay painted through GL; made once
  QElapsedTimer FLastPresent;  // since the last frame went out: are frames coming?
  // A change of the overlay that no frame has shown yet, and the one-off check that asks for a
  // frame when none came after it (the music paused just then).
  bool FOverlayStale = false;
  QTimer FOverlayCheck;
};
