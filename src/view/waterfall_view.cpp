#include "view/waterfall_view.h"

#include <QGuiApplication>
#include <QVBoxLayout>
#include <cmath>

#include "view/waterfall_window.h"

namespace {

constexpr int kInitialSide = 100;  // until the owner's layout sizes the view

bool OnWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

TWaterfallView::TWaterfallView(SoundEngine& engine, QWidget* owner)
    : QWidget(owner), FEngine(engine), FHistory(std::make_unique<TSpectrumHistory>(engine)) {
  resize(kInitialSide, kInitialSide);
  ApplyPictureChoices(FChoices, *FHistory, Look);
  FClock.start();
  FWindow = new TWaterfallWindow(*FHistory, Look, this);
  FContainer = QWidget::createWindowContainer(FWindow, this);
  FContainer->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FContainer);
  connect(FWindow, &TWaterfallWindow::FramePresented, this, &TWaterfallView::FramePresented);
  connect(FWindow, &TWaterfallWindow::MenuRequested, this, &TWaterfallView::MenuRequested);
  connect(FWindow, &TWaterfallWindow::Dragged, this, &TWaterfallView::Drag);
  connect(FWindow, &TWaterfallWindow::DragEnded, this,
          [this] { emit CameraChanged(FChoices.Camera); });
  connect(FWindow, &TWaterfallWindow::Wheeled, this, &TWaterfallView::Zoom);
  connect(FWindow, &TWaterfallWindow::DoubleClicked, this, [this] {
    ResetCamera();
    emit CameraChanged(FChoices.Camera);
  });
  SetEnabled(true);
}

TWaterfallView::~TWaterfallView() {
  SetEnabled(false);
  delete FContainer;  // and the window with it, before the history it draws goes
}

const QStringList& TWaterfallView::ContextFailures() const {
  return FWindow->ContextFailures();
}

void TWaterfallView::SetEnabled(bool value) {
  const bool changed = isEnabled() != value;
  setEnabled(value);
  FWindow->SetDrawing(value);
  if (changed) FWindow->requestUpdate();
  if (!value) return;
  const AnalyzerUnit unit = FEngine.GetAnalyzerUnit();
  if (unit != AnalyzerUnit::None) FEngine.SetUnitActive(unit, true);
}

void TWaterfallView::SetShowScale(bool show) {
  FWindow->SetShowScale(show);
}

bool TWaterfallView::ShowScale() const {
  return FWindow->ShowScale();
}

const std::optional<TReadout>& TWaterfallView::Readout() const {
  return FWindow->Readout();
}

void TWaterfallView::Update() {
  constexpr double kSecondsPerNanosecond = 1e-9;
  FHistory->CaptureSpectrum(static_cast<double>(FClock.nsecsElapsed()) * kSecondsPerNanosecond);
  FWindow->Present();
}

void TWaterfallView::Reset() {
  const bool wasEnabled = isEnabled();
  SetEnabled(false);
  FHistory->ClearHistory();
  FWindow->Present();
  SetEnabled(wasEnabled);
}

void TWaterfallView::SetPictureChoices(const TPictureChoices& choices) {
  TPictureChoices applied = choices;
  applied.Camera = waterfall_scene::ClampCamera(choices.Camera);
  if (applied == FChoices) return;
  const bool recoloured = applied.Colours != FChoices.Colours;
  const bool moved = applied.Camera != FChoices.Camera;
  FChoices = applied;
  ApplyPictureChoices(FChoices, *FHistory, Look);
  // A paused or stopped picture shows the change now; while playing the next frame does anyway.
  if (recoloured || moved) FWindow->requestUpdate();
}

void TWaterfallView::SetCamera(const TCamera& camera) {
  TPictureChoices choices = FChoices;
  choices.Camera = camera;
  SetPictureChoices(choices);
}

// Dragging down shows the relief more from above, dragging right brings its left side nearer: it
// follows the hand.
void TWaterfallView::Drag(const QPointF& pixels) {
  TCamera camera = FChoices.Camera;
  camera.TiltDegrees += pixels.y() * kDegreesPerPixel;
  camera.TurnDegrees -= pixels.x() * kDegreesPerPixel;
  SetCamera(camera);
}

void TWaterfallView::Zoom(double steps) {
  TCamera camera = FChoices.Camera;
  camera.Zoom *= std::pow(kZoomPerNotch, steps);
  SetCamera(camera);
  emit CameraChanged(FChoices.Camera);
}

QImage TWaterfallView::GrabFrame() {
  return FWindow->Grab();
}

void TWaterfallView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  WatchTopLevelWindow();
}

// Qt's Wayland plugin (6.4) tells a native child window that it is exposed only through the child's
// own expose events, which come when its geometry is set while the window around it is already
// exposed. The top-level window's configure, and its return from a late frame callback, are not
// passed down: when the child was shown before the top-level was exposed (weston, always; kwin,
// when its first frame callback is late), the waterfall's window stays unexposed, draws nothing
// and the area stays grey. So the view watches the top-level window: whenever that one is exposed
// while the waterfall's window is not, the container is hidden and shown once, which shows the
// child again inside an exposed parent. X11 exposes every native window itself; it is left alone.
void TWaterfallView::WatchTopLevelWindow() {
  if (!OnWayland()) return;
  QWindow* topLevel = window()->windowHandle();
  if (topLevel == FTopLevel) return;
  if (FTopLevel) FTopLevel->removeEventFilter(this);
  FTopLevel = topLevel;
  if (FTopLevel) FTopLevel->installEventFilter(this);
}

bool TWaterfallView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FTopLevel && event->type() == QEvent::Expose) {
    // After the expose events already queued with this one (the child's own, where the platform
    // sends it) have been delivered.
    QMetaObject::invokeMethod(this, &TWaterfallView::ExposeStuckWindow, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void TWaterfallView::ExposeStuckWindow() {
  if (!FTopLevel || !FTopLevel->isExposed() || !FContainer->isVisible() || FWindow->isExposed()) {
    return;
  }
  FContainer->hide();
  FContainer->show();
}
