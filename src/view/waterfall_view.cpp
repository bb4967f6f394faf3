#include "view/waterfall_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kColorBits = 8;  // per red, green, blue (and alpha) channel
constexpr int kDepthBits = 24;

// Camera: the scene is moved left, down and away, then tilted 45 degrees about x.
constexpr GLfloat kSceneX = -1.15f;
constexpr GLfloat kSceneY = -1.0f;
constexpr GLfloat kSceneZ = -2.091f;
constexpr GLfloat kTiltDegrees = 45.0f;

constexpr double kFieldOfViewDegrees = 90.0;  // vertical
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 100.0;

constexpr double kRowDepth = 0.091;         // scene units between neighbouring rows
constexpr double kFadePerRow = 1.0 / 30.0;  // alpha lost per row behind FFadeStart

void ShowFailure(QWidget* parent, const char* text) {
  QMessageBox::critical(parent, QStringLiteral("Mirelune"), QString::fromLatin1(text));
}

bool IsSuitable(const QSurfaceFormat& granted) {
  return granted.redBufferSize() >= kColorBits && granted.greenBufferSize() >= kColorBits &&
         granted.blueBufferSize() >= kColorBits &&
         granted.swapBehavior() != QSurfaceFormat::SingleBuffer;
}

}  // namespace

void SetDefaultWaterfallSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setRedBufferSize(kColorBits);
  format.setGreenBufferSize(kColorBits);
  format.setBlueBufferSize(kColorBits);
  format.setAlphaBufferSize(kColorBits);
  format.setDepthBufferSize(kDepthBits);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(1);
  QSurfaceFormat::setDefaultFormat(format);
}

TWaterfallView::TWaterfallView(SoundEngine& engine, QWidget* owner)
    : QOpenGLWidget(owner), FEngine(engine), FHistory(std::make_unique<TSpectrumHistory>(engine)) {
  resize(100, 100);
  ReportContextFailures();
  SetEnabled(true);
}

TWaterfallView::~TWaterfallView() {
  SetEnabled(false);
}

// QOpenGLWidget makes its context lazily, when first shown, and only warns on the console when that
// fails; a probe context with the same default format lets the user hear of it up front.
void TWaterfallView::ReportContextFailures() {
  QOpenGLContext probe;
  probe.setFormat(QSurfaceFormat::defaultFormat());
  const bool created = probe.create();
  if (created && !IsSuitable(probe.format())) ShowFailure(this, "ChoosePixelFormat returned 0");
  if (!created) ShowFailure(this, "wglCreateContext FAILED");
  QOffscreenSurface surface;
  surface.setFormat(probe.format());
  surface.create();
  if (!created || !probe.makeCurrent(&surface)) {
    ShowFailure(this, "wglMakeCurrent FAILED");
    return;
  }
  probe.doneCurrent();
}

void TWaterfallView::SetEnabled(bool value) {
  const bool changed = isEnabled() != value;
  setEnabled(value);
  if (changed) update();
  if (!value) return;
  const AnalyzerUnit unit = FEngine.GetAnalyzerUnit();
  if (unit != AnalyzerUnit::None) FEngine.SetUnitActive(unit, true);
}

void TWaterfallView::Update() {
  FHistory->CaptureSpectrum();
  // Within one display refresh of the last composition Qt turns repaint() into a posted update
  // request; delivering it here keeps the frame synchronous, one capture per presented frame.
  repaint();
  QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void TWaterfallView::Reset() {
  const bool wasEnabled = isEnabled();
  SetEnabled(false);
  FHistory->ClearHistory();
  repaint();
  SetEnabled(wasEnabled);
}

void TWaterfallView::initializeGL() {
  InitGL();
}

void TWaterfallView::resizeGL(int, int) {
  FHistory->ComputeFactors();
  SetupProjection();
}

void TWaterfallView::paintGL() {
  Render();
}

void TWaterfallView::InitGL() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // Every fragment's colour is multiplied by its alpha and replaces what lies below: faded rows
  // come out darker, not translucent.
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  FGLReady = true;
}

void TWaterfallView::SetupProjection() {
  if (!FGLReady) return;
  // A height of 0 counts as 1; a width of 0 stays and gives an aspect of 0.
  const int w = width();
  const int h = std::max(height(), 1);
  const qreal ratio = devicePixelRatioF();
  glViewport(0, 0, static_cast<GLsizei>(std::lround(w * ratio)),
             static_cast<GLsizei>(std::lround(h * ratio)));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfViewDegrees, static_cast<double>(w) / static_cast<double>(h), kNearPlane,
                 kFarPlane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void TWaterfallView::Render() {
  if (!FGLReady) return;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  if (isEnabled()) DrawScene();
  MakeOpaque();
}

void TWaterfallView::DrawScene() const {
  glPushMatrix();
  glTranslatef(kSceneX, kSceneY, kSceneZ);
  glRotatef(kTiltDegrees, 1.0f, 0.0f, 0.0f);
  glBegin(GL_QUADS);
  DrawStrips();
  if (FFrontWall) DrawFrontWall();
  glEnd();
  glPopMatrix();
}

// Blending leaves each faded fragment's alpha (down to 0 for the oldest row) in the framebuffer.
// The colours are final, but a compositing desktop would show the window through those pixels; so
// the alpha channel alone is set to 1 once the frame is drawn.
void TWaterfallView::MakeOpaque() const {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

float TWaterfallView::RowAlpha(int row) const {
  if (!FFadeRows || row <= FFadeStart) return 1.0f;
  return static_cast<float>(1.0 - (row - FFadeStart) * kFadePerRow);
}

// Rows 30 down to 1, each a strip of quads reaching forward to the next newer row. Both edges take
// X from the older row; the newer edge takes its heights and colours from the newer row, and the
// whole strip has the older row's alpha.
void TWaterfallView::DrawStrips() const {
  for (int i = kHistoryRows - 1; i >= 1; --i) {
    const float z = static_cast<float>(0.0 - i * kRowDepth);
    const float zNewer = static_cast<float>(z + kRowDepth);
    const float alpha = RowAlpha(i);
    const TSpectrumRow& older = FHistory->Row(i);
    const TSpectrumRow& newer = FHistory->Row(i - 1);
    for (int j = 0; j < kHistoryBins - 1; ++j) {
      const TSpectrumVertex& a = older[j];
      const TSpectrumVertex& b = older[j + 1];
      const TSpectrumVertex& c = newer[j + 1];
      const TSpectrumVertex& d = newer[j];
      glColor4f(a.R, a.G, a.B, alpha);
      glVertex3f(a.X, a.Y, z);
      glColor4f(b.R, b.G, b.B, alpha);
      glVertex3f(b.X, b.Y, z);
      glColor4f(c.R, c.G, c.B, alpha);
      glVertex3f(b.X, c.Y, zNewer);
      glColor4f(d.R, d.G, d.B, alpha);
      glVertex3f(a.X, d.Y, zNewer);
    }
  }
}

// The wall under row 0 at depth 0: each quad in the one colour of its left vertex, unfaded.
void TWaterfallView::DrawFrontWall() const {
  const TSpectrumRow& front = FHistory->Row(0);
  for (int j = 0; j < kHistoryBins - 1; ++j) {
    const TSpectrumVertex& left = front[j];
    const TSpectrumVertex& right = front[j + 1];
    glColor4f(left.R, left.G, left.B, 1.0f);
    glVertex3f(left.X, left.Y, 0.0f);
    glVertex3f(right.X, right.Y, 0.0f);
    glVertex3f(right.X, 0.0f, 0.0f);
    glVertex3f(left.X, 0.0f, 0.0f);
  }
}
