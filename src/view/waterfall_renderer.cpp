#include "view/waterfall_renderer.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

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

}  // namespace

void TWaterfallRenderer::InitGL() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // Every fragment's colour is multiplied by its alpha and replaces what lies below: faded rows
  // come out darker, not translucent.
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void TWaterfallRenderer::SetupProjection(int width, int height, double ratio) {
  const int h = std::max(height, 1);
  glViewport(0, 0, static_cast<GLsizei>(std::lround(width * ratio)),
             static_cast<GLsizei>(std::lround(h * ratio)));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfViewDegrees, static_cast<double>(width) / static_cast<double>(h),
                 kNearPlane, kFarPlane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void TWaterfallRenderer::Render(const TSpectrumHistory& history, const TWaterfallLook& look,
                                bool enabled) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  if (enabled) DrawScene(history, look);
  MakeOpaque();
}

void TWaterfallRenderer::DrawScene(const TSpectrumHistory& history, const TWaterfallLook& look) {
  glPushMatrix();
  glTranslatef(kSceneX, kSceneY, kSceneZ);
  glRotatef(kTiltDegrees, 1.0f, 0.0f, 0.0f);
  glBegin(GL_QUADS);
  DrawStrips(history, look);
  if (look.FFrontWall) DrawFrontWall(history);
  glEnd();
  glPopMatrix();
}

// Blending leaves each faded fragment's alpha (down to 0 for the oldest row) in the framebuffer.
// The colours are final, but a compositing desktop would show the window through those pixels; so
// the alpha channel alone is set to 1 once the frame is drawn.
void TWaterfallRenderer::MakeOpaque() {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

float TWaterfallRenderer::RowAlpha(const TWaterfallLook& look, int row) {
  if (!look.FFadeRows || row <= look.FFadeStart) return 1.0f;
  return static_cast<float>(1.0 - (row - look.FFadeStart) * kFadePerRow);
}

// Rows 30 down to 1, each a strip of quads reaching forward to the next newer row. Both edges take
// X from the older row; the newer edge takes its heights and colours from the newer row, and the
// whole strip has the older row's alpha.
void TWaterfallRenderer::DrawStrips(const TSpectrumHistory& history, const TWaterfallLook& look) {
  for (int i = kHistoryRows - 1; i >= 1; --i) {
    const float z = static_cast<float>(0.0 - i * kRowDepth);
    const float zNewer = static_cast<float>(z + kRowDepth);
    const float alpha = RowAlpha(look, i);
    const TSpectrumRow& older = history.Row(i);
    const TSpectrumRow& newer = history.Row(i - 1);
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
void TWaterfallRenderer::DrawFrontWall(const TSpectrumHistory& history) {
  const TSpectrumRow& front = history.Row(0);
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
