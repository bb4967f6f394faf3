#include "view/waterfall_window.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QMouseEvent>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>

#include "view/gl_surface_format.h"
#include "view/x11_image_presenter.h"

namespace {
const char* const kFormatRefused = "ChoosePixelFormat returned 0";
const char* const kCreateFailed = "wglCreateContext FAILED";
const char* const kMakeCurrentFailed = "wglMakeCurrent FAILED";
constexpr int kBytesPerPixel = 4;
constexpr double kAnglePerNotch = 120.0;  // QWheelEvent's eighths of a degree in one notch
// A change of the overlay asks for a frame of its own only when none went out for this long
// (paused, ended): while music plays the next frame shows it.
constexpr qint64 kFramesStoppedMs = 50;
}  // namespace

TWaterfallWindow::TWaterfallWindow(const TSpectrumHistory& history, const TWaterfallLook& look,
                                   QWidget* host)
    : FHistory(history), FLook(look), FHost(host) {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(QSurfaceFormat::defaultFormat());
  // Keyboard focus stays with the main window's widgets (its keys and shortcuts) when the
  // waterfall is clicked.
  setFlag(Qt::WindowDoesNotAcceptFocus);
  create();
  MakeContext();
  FOverlayCheck.setSingleShot(true);
  FOverlayCheck.setInterval(static_cast<int>(kFramesStoppedMs));
  connect(&FOverlayCheck, &QTimer::timeout, this, [this] {
    if (FOverlayStale && FDrawing) requestUpdate();
  });
  if (FContextWorks && FRenderer.Path() == TDrawingPath::Image) {
    FImagePresenter = TX11ImagePresenter::Create(*this);
  }
}

TWaterfallWindow::~TWaterfallWindow() {
  ReleaseGL();
}

// The renderer's GL objects go with the context current, before the context itself.
void TWaterfallWindow::ReleaseGL() {
  if (!FContextWorks || !FContext.makeCurrent(this)) return;
  FRenderer.ReleaseGL();
  FContext.doneCurrent();
}

void TWaterfallWindow::MakeContext() {
  FContext.setFormat(requestedFormat());
  if (!FContext.create()) {
    FContextFailures << QString::fromLatin1(kCreateFailed)
                     << QString::fromLatin1(kMakeCurrentFailed);
    return;
  }
  if (!IsSuitableWaterfallFormat(FContext.format())) {
    FContextFailures << QString::fromLatin1(kFormatRefused);
  }
  if (!FContext.makeCurrent(this)) {
    FContextFailures << QString::fromLatin1(kMakeCurrentFailed);
    return;
  }
  FContextWorks = true;
  if (const QString failure = FRenderer.InitGL(); !failure.isEmpty()) FContextFailures << failure;
}

bool TWaterfallWindow::MakeCurrent() {
  return FContextWorks && FContext.makeCurrent(this);
}

QSize TWaterfallWindow::DeviceSize() const {
  const qreal ratio = devicePixelRatio();
  return {static_cast<int>(std::lround(width() * ratio)),
          static_cast<int>(std::lround(height() * ratio))};
}

// The projection follows the window's size in device pixels; it is set up again whenever that
// changed since the last frame (a resize, or a move to a screen of another density).
void TWaterfallWindow::FollowSize() {
  if (DeviceSize() == FProjectedSize) return;
  FRenderer.SetupProjection(width(), height(), devicePixelRatio());
  FProjectedSize = DeviceSize();
}

void TWaterfallWindow::DrawFrame() {
  FollowSize();
  FRenderer.Render(FHistory, FLook, FDrawing);
  if (PrepareOverlay()) PaintOverlayGL();
}

bool TWaterfallWindow::PrepareOverlay() {
  return FOverlay.Prepare(FHistory, FRenderer.ViewProjection(), DeviceSize(), devicePixelRatio(),
                          FDrawing && FContextWorks);
}

// Through Qt's GL paint engine, over the frame just drawn; the renderer sets its own state again
// for the next frame.
void TWaterfallWindow::PaintOverlayGL() {
  if (!FPaintDevice) FPaintDevice = std::make_unique<QOpenGLPaintDevice>();
  FPaintDevice->setSize(DeviceSize());
  FPaintDevice->setDevicePixelRatio(1.0);
  QPainter painter(FPaintDevice.get());
  FOverlay.Paint(painter);
}

void TWaterfallWindow::SetShowScale(bool show) {
  if (show == FOverlay.ShowScale()) return;
  FOverlay.SetShowScale(show);
  OverlayChanged();
}

// Frames show the overlay as they come; when none are coming, one is asked for. Right after a
// frame it cannot be told yet: a check once kFramesStoppedMs have passed asks then, if no frame
// came meanwhile. Nothing wakes while the pointer rests.
void TWaterfallWindow::OverlayChanged() {
  if (!FDrawing) return;
  FOverlayStale = true;
  if (!FLastPresent.isValid() || FLastPresent.elapsed() >= kFramesStoppedMs) {
    requestUpdate();
  } else if (!FOverlayCheck.isActive()) {
    FOverlayCheck.start();
  }
}

void TWaterfallWindow::FollowPointer(const QEvent* event) {
  const bool had = FOverlay.HasPointer();
  if (event->type() == QEvent::Leave) {
    FOverlay.SetPointer(std::nullopt);
  } else {
    const auto* move = static_cast<const QMouseEvent*>(event);
    FOverlay.SetPointer(move->position() * devicePixelRatio());
  }
  if (had || FOverlay.HasPointer()) OverlayChanged();
}

void TWaterfallWindow::Present() {
  if (!isExposed()) return;
  if (!PresentImage()) {
    if (!MakeCurrent()) return;
    DrawFrame();
    FContext.swapBuffers(this);
  }
  FLastPresent.start();
  FOverlayStale = false;
  emit FramePresented();
}

// The CPU's drawing put on the window by the X server itself, with no GL call but on a change of
// size. False when the frame is to go through GL: no presenter, the triangle path (a view larger
// than the driver's largest texture), or no shared memory for the image (GL presents from then on).
bool TWaterfallWindow::PresentImage() {
  if (!FImagePresenter) return false;
  if (DeviceSize() != FProjectedSize) {
    // Mesa's software GL looks at the window's size again only after a swap: one GL frame goes
    // out (the image covers it at once), so that frames drawn through GL later (Grab) have the
    // window's new size.
    if (!MakeCurrent()) return false;
    DrawFrame();
    FContext.swapBuffers(this);
  }
  if (FRenderer.Path() != TDrawingPath::Image) return false;
  const TWaterfallRaster::TRect lit = FRenderer.DrawImage(FHistory, FLook, FDrawing);
  const TWaterfallOverlay* overlay = PrepareOverlay() ? &FOverlay : nullptr;
  if (FImagePresenter->Present(FRenderer.Raster(), lit, overlay)) return true;
  FImagePresenter.reset();
  return false;
}

QImage TWaterfallWindow::Grab() {
  if (!MakeCurrent()) return {};
  DrawFrame();
  QOpenGLFunctions* gl = FContext.functions();
  gl->glFinish();
  const QSize size = DeviceSize();
  QImage frame(size, QImage::Format_RGBA8888);
  gl->glPixelStorei(GL_PACK_ALIGNMENT, kBytesPerPixel);
  gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
  frame = frame.mirrored();  // GL rows run bottom-up
  frame.setDevicePixelRatio(devicePixelRatio());
  return frame;
}

bool TWaterfallWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::UpdateRequest:
      Present();
      return true;
    // The window system delivers drags over the waterfall to this native window, past the widgets
    // around it; they belong to those widgets (the main window takes dropped files). Handed to the
    // host, a drag travels up its parents as any drag over a widget does, and the answer (accepted
    // or not, which the drop cursor shows) comes back in the same event: refused unless a widget
    // accepts it.
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      event->ignore();
      QCoreApplication::sendEvent(FHost, event);
      return true;
    case QEvent::Leave:
      FollowPointer(event);
      return QWindow::event(event);
    // A plain QWindow gets no context-menu event of its own: a right press (where X11 and Wayland
    // desktops open menus) asks for the menu, whether the waterfall is drawing or not.
    case QEvent::MouseButtonPress: {
      const auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() == Qt::LeftButton) {
        FDragging = true;
        FDragAt = press->position();
        return true;
      }
      if (press->button() != Qt::RightButton) return QWindow::event(event);
      emit MenuRequested(press->globalPosition().toPoint());
      return true;
    }
    // A move reads what lies under the pointer; with the left button down it also turns the camera.
    case QEvent::MouseMove: {
      FollowPointer(event);
      const auto* move = static_cast<QMouseEvent*>(event);
      if (!FDragging || !(move->buttons() & Qt::LeftButton)) return QWindow::event(event);
      const QPointF moved = move->position() - FDragAt;
      FDragAt = move->position();
      if (!moved.isNull()) emit Dragged(moved);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* release = static_cast<QMouseEvent*>(event);
      if (release->button() != Qt::LeftButton || !FDragging) return QWindow::event(event);
      FDragging = false;
      emit DragEnded();
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      const auto* click = static_cast<QMouseEvent*>(event);
      if (click->button() != Qt::LeftButton) return QWindow::event(event);
      emit DoubleClicked();
      return true;
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const double steps = wheel->angleDelta().y() / kAnglePerNotch;
      if (steps != 0.0) emit Wheeled(steps);
      return true;
    }
    default:
      return QWindow::event(event);
  }
}

void TWaterfallWindow::exposeEvent(QExposeEvent*) {
  Present();
}

void TWaterfallWindow::resizeEvent(QResizeEvent*) {
  Present();
}
