// The waterfall drawn by the view against the same history drawn quad by quad in immediate mode,
// the way the picture is defined: rows 30 down to 1 as quads from each row forward to the next
// newer one (X of the older row, heights and colours of the newer at the front edge, the older
// row's alpha at all four corners), then the front wall in the colour of each quad's left vertex,
// blended as colour times alpha over nothing. Busy spectra (every bin of every row different) so
// that a strip or wall built from the wrong row, bin or slot of the ring shows.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>

#include "frame_colours.h"
#include "scripted_engine.h"
#include "view/spectrum_history.h"
#include "view/waterfall_renderer.h"

namespace {

// The largest difference allowed between the two pictures, per channel of any pixel. The view
// draws the same triangles at the same positions; only the order in which the rasteriser rounds
// a faded colour may differ.
constexpr int kChannelTolerance = 1;

// A spectrum in which every bin differs from its neighbours and from the same bin one capture
// earlier: a falling floor, a moving ridge and a fast ripple.
void FillBusySpectrum(SpectrumArray& spectrum, int capture) {
  for (int bin = 0; bin < kSpectrumBins; ++bin) {
    const double floor = 0.03 / (1.0 + bin * 0.02);
    const double ripple = 0.6 + 0.5 * std::sin(bin * 0.9 + capture * 1.7);
    const double ridge = 0.7 * std::exp(-std::pow((bin - 40 - 13 * capture % 400) / 6.0, 2));
    spectrum[bin] = static_cast<float>(floor * ripple + ridge);
  }
}

// Two GL contexts, each drawing into a framebuffer object of the same size and format: one for
// the reference drawing, one for the renderer under test (which leaves its program and buffers
// bound).
class TTwoTargets {
 public:
  explicit TTwoTargets(QSize size) : FSize(size) {
    FSurface.setFormat(QSurfaceFormat::defaultFormat());
    FSurface.create();
    for (TTarget& target : FTargets) {
      target.context.setFormat(QSurfaceFormat::defaultFormat());
      if (!target.context.create() || !target.context.makeCurrent(&FSurface)) return;
      target.fbo = std::make_unique<QOpenGLFramebufferObject>(
          size, QOpenGLFramebufferObject::CombinedDepthStencil);
    }
  }

  bool Works() const {
    return std::all_of(FTargets.begin(), FTargets.end(),
                       [](const TTarget& t) { return t.fbo && t.fbo->isValid(); });
  }
  QSize Size() const { return FSize; }
  // Makes target 0 (reference) or 1 (renderer) current and binds its framebuffer.
  void Bind(int target) {
    FTargets[target].context.makeCurrent(&FSurface);
    FTargets[target].fbo->bind();
  }
  QImage Read(int target) {
    Bind(target);
    return FTargets[target].fbo->toImage().convertToFormat(QImage::Format_RGB32);  // top row first
  }

 private:
  struct TTarget {
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
  };
  QSize FSize;
  QOffscreenSurface FSurface;
  std::array<TTarget, 2> FTargets;
};

// The reference: the history drawn with OpenGL 1.1 immediate mode into the bound framebuffer.
class TReferenceDrawing {
 public:
  static void Draw(const TSpectrumHistory& history, const TWaterfallLook& look, QSize size) {
    glViewport(0, 0, size.width(), size.height());
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
    glShadeModel(GL_SMOOTH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    Perspective(90.0, double(size.width()) / double(size.height()), 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTranslatef(-1.15f, -1.0f, -2.091f);
    glRotatef(45.0f, 1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    for (int i = kHistoryRows - 1; i >= 1; --i) Strip(history, look, i);
    if (look.FFrontWall) Wall(history.Row(0));
    glEnd();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);  // then every pixel opaque
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }

 private:
  // gluPerspective's matrix.
  static void Perspective(double fovy, double aspect, double zNear, double zFar) {
    const double radians = fovy / 2 * std::numbers::pi / 180;
    const double cotangent = std::cos(radians) / std::sin(radians);
    const double m[16] = {cotangent / aspect,
                          0,
                          0,
                          0,
                          0,
                          cotangent,
                          0,
                          0,
                          0,
                          0,
                          -(zFar + zNear) / (zFar - zNear),
                          -1,
                          0,
                          0,
                          -2 * zNear * zFar / (zFar - zNear),
                          0};
    glMultMatrixd(m);
  }

  static void Strip(const TSpectrumHistory& history, const TWaterfallLook& look, int i) {
    const float z = static_cast<float>(0.0 - i * 0.091);
    const float zNewer = static_cast<float>(z + 0.091);
    const float alpha = !look.FFadeRows || i <= look.FFadeStart
                            ? 1.0f
                            : static_cast<float>(1.0 - (i - look.FFadeStart) * (1.0 / 30.0));
    const TSpectrumRow& older = history.Row(i);
    const TSpectrumRow& newer = history.Row(i - 1);
    for (int j = 0; j < kHistoryBins - 1; ++j) {
      const TSpectrumVertex &a = older[j], &b = older[j + 1], &c = newer[j + 1], &d = newer[j];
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

  static void Wall(const TSpectrumRow& front) {
    for (int j = 0; j < kHistoryBins - 1; ++j) {
      const TSpectrumVertex &left = front[j], &right = front[j + 1];
      glColor4f(left.R, left.G, left.B, 1.0f);
      glVertex3f(left.X, left.Y, 0.0f);
      glVertex3f(right.X, right.Y, 0.0f);
      glVertex3f(right.X, 0.0f, 0.0f);
      glVertex3f(left.X, 0.0f, 0.0f);
    }
  }
};

struct TDifference {
  int largest = 0;  // per channel
  int pixels = 0;   // pixels differing at all
  QPoint where;     // one pixel with the largest difference
};

TDifference Compare(const QImage& a, const QImage& b) {
  TDifference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q))});
      if (diff > 0) ++d.pixels;
      if (diff > d.largest) {
        d.largest = diff;
        d.where = {x, y};
      }
    }
  }
  return d;
}

struct TPictureCase {
  const char* name;
  int captures;    // busy captures before the compared frame (31 fill the history; more wrap)
  int resetAfter;  // clear the history after this many captures (0: never): cleared rows behind
  bool logScale;
  TWaterfallLook look;
  int drawFrom, drawTo;  // no frames are drawn for the captures in [drawFrom, drawTo), as while
                         // the window is off screen: the next frame must catch up with them all
};

void PrintTo(const TPictureCase& c, std::ostream* out) {
  *out << c.name;
}

class WaterfallPictureTest : public ::testing::TestWithParam<TPictureCase> {};

TEST_P(WaterfallPictureTest, MatchesTheQuadByQuadDrawing) {
  const TPictureCase& c = GetParam();
  ScriptedEngine engine;
  TSpectrumHistory history(engine);
  history.FLogScale = c.logScale;
  TTwoTargets targets({551, 565});
  ASSERT_TRUE(targets.Works());
  targets.Bind(1);
  TWaterfallRenderer renderer;
  const QString failure = renderer.InitGL();
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  renderer.SetupProjection(551, 565, 1.0);
  renderer.Render(history, c.look, true);  // the cleared history first, as a new view draws it
  for (int n = 1; n <= c.captures; ++n) {
    FillBusySpectrum(engine.spectrum, n);
    history.CaptureSpectrum();
    if (n == c.resetAfter) history.ClearHistory();
    if (n < c.drawFrom || n >= c.drawTo) renderer.Render(history, c.look, true);
  }
  const QImage drawn = targets.Read(1);
  targets.Bind(0);
  TReferenceDrawing::Draw(history, c.look, targets.Size());
  const QImage expected = targets.Read(0);
  targets.Bind(1);
  renderer.ReleaseGL();

  ASSERT_GT(Brightest(expected), 0) << "the reference drew nothing";
  const TDifference d = Compare(drawn, expected);
  EXPECT_LE(d.largest, kChannelTolerance)
      << d.pixels << " pixels differ; the largest difference is at (" << d.where.x() << ", "
      << d.where.y() << ")";
}

TWaterfallLook Look(bool fade, int fadeStart, bool wall) {
  TWaterfallLook look;
  look.FFadeRows = fade;
  look.FFadeStart = fadeStart;
  look.FFrontWall = wall;
  return look;
}

INSTANTIATE_TEST_SUITE_P(
    BusySpectra, WaterfallPictureTest,
    ::testing::Values(
        TPictureCase{"FullHistory", 31, 0, true, Look(true, 0, true), 0, 0},
        TPictureCase{"RingWrappedTwiceLinearScale", 75, 0, false, Look(true, 0, true), 0, 0},
        TPictureCase{"TwelveCapturesUndrawn", 45, 0, true, Look(true, 0, true), 20, 32},
        TPictureCase{"FortyCapturesUndrawn", 60, 0, true, Look(true, 0, true), 10, 50},
        TPictureCase{"ClearedRowsBehind", 20, 10, true, Look(true, 0, true), 0, 0},
        TPictureCase{"FadeFromRowTenNoWall", 40, 0, true, Look(true, 10, false), 0, 0},
        TPictureCase{"NoFade", 33, 0, true, Look(false, 0, true), 0, 0}),
    [](const ::testing::TestParamInfo<TPictureCase>& info) { return info.param.name; });

}  // namespace
