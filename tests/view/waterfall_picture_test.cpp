// The waterfall drawn by the view against the same history drawn quad by quad in immediate mode,
// the way the picture is defined: rows 30 down to 1 as quads from each row forward to the next
// newer one (X of the older row, heights and colours of the newer at the front edge, the older
// row's alpha at all four corners), then the front wall in the colour of each quad's left vertex,
// blended as colour times alpha over nothing. Busy spectra (every bin of every row different) so
// that a strip or wall built from the wrong row, bin or column shows.
//
// Drawn in GL triangles the view must match the reference within a rasteriser's rounding; drawn as
// the CPU's image (on a software GL) it must match the GL drawing but for the rounding of a
// rasteriser of its own: structural similarity of the luminance at least 0.999, every ridge top
// (the highest lit pixel of each column of the frame) within a pixel, in the default window and
// full screen.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QMatrix4x4>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frame_colours.h"
#include "scripted_engine.h"
#include "view/spectrum_history.h"
#include "view/waterfall_raster.h"
#include "view/waterfall_renderer.h"
#include "view/waterfall_scene.h"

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

// A spectrum of noise: every bin independent of its neighbours, as the treble of real music is.
// The hardest case for merging bins, which keeps only the highest of each pixel's few.
void FillNoisySpectrum(SpectrumArray& spectrum, int capture) {
  std::mt19937 random(static_cast<unsigned>(capture));
  std::lognormal_distribution<double> level(std::log(0.01), 1.5);
  for (int bin = 0; bin < kSpectrumBins; ++bin) {
    spectrum[bin] = static_cast<float>(std::min(1.0, level(random) / (1.0 + bin * 0.005)));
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

// A camera as the listener describes it, built with GL's own matrix calls: the original camera
// (moved left, down and away, tilted 45 degrees), tilted further, turned about the vertical axis
// through the middle of the relief's floor with the eye moved back 1.5 |sin(turn)| along its line
// of sight, and framed in the panel: Fill scales and centres the relief's bounding box to span
// 98 % of the panel's width or height, the zoom magnifies about the panel's middle.
struct TReferenceCamera {
  static constexpr double kWidth = 511 * 0.00533203125, kDepth = 30 * 0.091;
  static constexpr double kMiddleX = kWidth / 2, kMiddleZ = -kDepth / 2;

  static double Back(const TCamera& c) {
    return 1.5 * std::abs(std::sin(c.TurnDegrees * std::numbers::pi / 180));
  }
  // The camera without the framing, as Qt composes it.
  static QMatrix4x4 Unframed(const TCamera& c, QSize size) {
    QMatrix4x4 m;
    m.perspective(90.0f, float(size.width()) / float(size.height()), 1.0f, 100.0f);
    m.translate(0, 0, static_cast<float>(-Back(c)));
    m.translate(-1.15f, -1.0f, -2.091f);
    m.rotate(static_cast<float>(45.0 + c.TiltDegrees), 1, 0, 0);
    m.translate(static_cast<float>(kMiddleX), 0, static_cast<float>(kMiddleZ));
    m.rotate(static_cast<float>(-c.TurnDegrees), 0, 1, 0);
    m.translate(static_cast<float>(-kMiddleX), 0, static_cast<float>(-kMiddleZ));
    return m;
  }
  // Scale and shift of the picture in normalised device coordinates.
  static void Framing(const TCamera& c, QSize size, double& scale, double& x, double& y) {
    scale = 1, x = 0, y = 0;
    if (c.Fill) {
      const QMatrix4x4 m = Unframed(c, size);
      double left = 9, right = -9, bottom = 9, top = -9;
      for (double cx : {0.0, kWidth}) {
        for (double cy : {0.0, 1.15}) {
          for (double cz : {0.0, -kDepth}) {
            const QPointF p = m.map(QVector3D(float(cx), float(cy), float(cz))).toPointF();
            left = std::min(left, p.x()), right = std::max(right, p.x());
            bottom = std::min(bottom, p.y()), top = std::max(top, p.y());
          }
        }
      }
      scale = 2 * 0.98 / std::max(right - left, top - bottom);
      x = -scale * (left + right) / 2;
      y = -scale * (bottom + top) / 2;
    }
    scale *= c.Zoom, x *= c.Zoom, y *= c.Zoom;
  }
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
    const TCamera& c = look.FCamera;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (c != TCamera{}) {
      double scale, x, y;
      TReferenceCamera::Framing(c, size, scale, x, y);
      glTranslated(x, y, 0);
      glScaled(scale, scale, 1);
    }
    Perspective(90.0, double(size.width()) / double(size.height()), 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (c != TCamera{}) glTranslated(0, 0, -TReferenceCamera::Back(c));
    glTranslatef(-1.15f, -1.0f, -2.091f);
    glRotatef(static_cast<float>(45.0 + c.TiltDegrees), 1.0f, 0.0f, 0.0f);
    if (c.TurnDegrees != 0) {
      glTranslated(TReferenceCamera::kMiddleX, 0, TReferenceCamera::kMiddleZ);
      glRotated(-c.TurnDegrees, 0, 1, 0);
      glTranslated(-TReferenceCamera::kMiddleX, 0, -TReferenceCamera::kMiddleZ);
    }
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

// Pixels of the frame that differ from the other's by more than `tolerance` in a channel.
int PixelsApart(const QImage& a, const QImage& b, int tolerance) {
  int apart = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      apart += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                         std::abs(qBlue(p) - qBlue(q))}) > tolerance;
    }
  }
  return apart;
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

TWaterfallLook Seen(TCamera camera) {
  TWaterfallLook look;
  look.FCamera = camera;
  return look;
}

void PrintTo(const TPictureCase& c, std::ostream* out) {
  *out << c.name;
}

double Ssim(const QImage& a, const QImage& b);
int LargestRidgeLoss(const QImage& drawn, const QImage& expected);

// Each case drawn in triangles (every bin) and as the image drawn on the CPU.
class WaterfallPictureTest
    : public ::testing::TestWithParam<std::tuple<TPictureCase, TDrawingPath>> {};

TEST_P(WaterfallPictureTest, MatchesTheQuadByQuadDrawing) {
  auto [c, path] = GetParam();
  ScriptedEngine engine;
  TSpectrumHistory history(engine);
  history.FLogScale = c.logScale;
  TTwoTargets targets({551, 565});
  ASSERT_TRUE(targets.Works());
  targets.Bind(1);
  TWaterfallRenderer renderer(path);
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
  if (c.look.FCamera != TCamera{}) {
    // Another camera's matrix is composed by GL's own calls in the reference and the GL driver
    // rounds its vertices another way than the shader's (some of a thin spike's edge pixels
    // change): the same picture as WaterfallImageTest judges it, the relief's structure alike
    // and no ridge top lost; a camera composed otherwise (another turn's axis, framing, order)
    // moves the whole relief.
    EXPECT_GE(Ssim(drawn, expected), 0.995);
    EXPECT_LE(LargestRidgeLoss(drawn, expected), 1);
    return;
  }
  if (path == TDrawingPath::Image) {
    // A rasteriser of its own: the same but for a few pixels where surfaces meet (see
    // WaterfallImageTest); a stale or misplaced part of the image would differ by thousands.
    EXPECT_LE(PixelsApart(drawn, expected, kChannelTolerance), 551 * 565 / 5000);
    return;
  }
  const TDifference d = Compare(drawn, expected);
  EXPECT_LE(d.largest, kChannelTolerance)
      << d.pixels << " pixels differ; the largest difference is at (" << d.where.x() << ", "
      << d.where.y() << ")";
}

// Luminance of every pixel (ITU-R BT.601 weights), row by row.
std::vector<double> Luminance(const QImage& image) {
  std::vector<double> y;
  y.reserve(static_cast<std::size_t>(image.width()) * image.height());
  for (int row = 0; row < image.height(); ++row) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, row);
      y.push_back(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
    }
  }
  return y;
}

// Mean structural similarity (Wang, Bovik et al. 2004) of two pictures' luminance over 8 x 8
// windows placed every 4 pixels, with the usual constants for 8-bit values: 1 for the same
// picture.
double Ssim(const QImage& a, const QImage& b) {
  constexpr int kWindow = 8;
  constexpr int kStride = 4;
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  const std::vector<double> ya = Luminance(a), yb = Luminance(b);
  const int w = a.width();
  double sum = 0;
  int windows = 0;
  for (int top = 0; top + kWindow <= a.height(); top += kStride) {
    for (int left = 0; left + kWindow <= w; left += kStride) {
      double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
      for (int y = top; y < top + kWindow; ++y) {
        for (int x = left; x < left + kWindow; ++x) {
          const double p = ya[y * w + x], q = yb[y * w + x];
          ma += p;
          mb += q;
          va += p * p;
          vb += q * q;
          cov += p * q;
        }
      }
      constexpr double n = kWindow * kWindow;
      ma /= n;
      mb /= n;
      va = va / n - ma * ma;
      vb = vb / n - mb * mb;
      cov = cov / n - ma * mb;
      sum += (2 * ma * mb + kC1) * (2 * cov + kC2) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  return sum / windows;
}

// The highest lit (not black) pixel of each column of a frame: its row from the top, or -1 for a
// column with nothing lit.
std::vector<int> RidgeTops(const QImage& image) {
  std::vector<int> tops(image.width(), -1);
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height() && tops[x] < 0; ++y) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) tops[x] = y;
    }
  }
  return tops;
}

struct TRidgeLoss {
  int largest = 0;  // pixels between a column's top and the reference's; 1,000,000 for a lost one
  int column = -1;  // a column where it is
};

// Ridge tops the frame lost: for each column of the reference, how far below the reference's top
// the frame's highest top lies in the same column or a neighbouring one (a peak may move by a
// fraction of a pixel, and on a steep slope seen from the side that alone moves the top of a
// pixel column by many pixels). Tops the frame has above the reference's are the structural
// similarity's to judge.
TRidgeLoss LostRidgeTops(const QImage& drawn, const QImage& expected) {
  constexpr int kLost = 1000000;
  const std::vector<int> reference = RidgeTops(expected), frame = RidgeTops(drawn);
  TRidgeLoss loss;
  const int width = static_cast<int>(reference.size());
  for (int x = 0; x < width; ++x) {
    if (reference[x] < 0) continue;
    int below = kLost;
    for (int n = std::max(0, x - 1); n <= std::min(width - 1, x + 1); ++n) {
      if (frame[n] >= 0) below = std::min(below, std::max(0, frame[n] - reference[x]));
    }
    if (below > loss.largest) loss = {below, x};
  }
  return loss;
}

int LargestRidgeLoss(const QImage& drawn, const QImage& expected) {
  return LostRidgeTops(drawn, expected).largest;
}

enum class TSpectrumKind { Busy, Noisy };

struct TImageCase {
  const char* name;
  QSize size;
  TSpectrumKind kind;
  bool logScale;
  int fadeStart;
  bool wall;
  TCamera camera = {};
};

void PrintTo(const TImageCase& c, std::ostream* out) {
  *out << c.name;
}

// The image drawn on the CPU against the GL drawing, which the quad-by-quad test above holds to the
// reference: the same picture but for a rasteriser's
// rounding (edges snapped and sampled alike, colours interpolated alike, a few pixels where two
// surfaces meet at nearly the same depth), at every size and on every kind of history. (On
// noise in the default window the reference drawing itself parts from both where Mesa's
// immediate mode splits a few twisted quads of the right edge the other way.)
class WaterfallImageTest : public ::testing::TestWithParam<TImageCase> {};

// The raster's image (column by column, each from the bottom) as a picture read from GL (rows
// from the top): its columns are the rows of a picture turned on its side.
QImage ImageOf(const TWaterfallRaster& raster) {
  const QImage sideways(raster.Columns(), raster.Height(), raster.Width(), raster.Height() * 4,
                        QImage::Format_RGBA8888);
  return sideways.transformed(QTransform(0, 1, 1, 0, 0, 0))
      .mirrored()
      .convertToFormat(QImage::Format_RGB32);
}

TEST_P(WaterfallImageTest, IsTheGlDrawingButForRounding) {
  const TImageCase& c = GetParam();
  ScriptedEngine engine;
  TSpectrumHistory history(engine);
  history.FLogScale = c.logScale;
  TWaterfallLook look;
  look.FFadeStart = c.fadeStart;
  look.FFrontWall = c.wall;
  look.FCamera = c.camera;
  TWaterfallRaster raster;
  raster.SetupProjection(c.size.width(), c.size.height(), 1.0);
  TWaterfallRaster::TRect drawn;
  for (int n = 1; n <= 40; ++n) {  // each frame over the last one's
    if (c.kind == TSpectrumKind::Busy) FillBusySpectrum(engine.spectrum, n);
    if (c.kind == TSpectrumKind::Noisy) FillNoisySpectrum(engine.spectrum, n);
    history.CaptureSpectrum();
    drawn = raster.Draw(history, look);
  }
  const QImage image = ImageOf(raster);
  TTwoTargets targets(c.size);
  ASSERT_TRUE(targets.Works());
  targets.Bind(1);
  TWaterfallRenderer renderer(TDrawingPath::Triangles);
  ASSERT_TRUE(renderer.InitGL().isEmpty());
  renderer.SetupProjection(c.size.width(), c.size.height(), 1.0);
  renderer.Render(history, look, true);
  const QImage expected = targets.Read(1);
  renderer.ReleaseGL();

  ASSERT_GT(Brightest(expected), 0) << "GL drew nothing";
  EXPECT_GE(Ssim(image, expected), 0.999);
  const TRidgeLoss loss = LostRidgeTops(image, expected);
  EXPECT_LE(loss.largest, 1) << "in column " << loss.column;
  const int pixels = image.width() * image.height();
  // A few pixels where two surfaces meet at nearly the same depth (seen: up to 18 at full screen).
  EXPECT_LE(PixelsApart(image, expected, 1), pixels / 5000) << "more than rounding";
  // Nothing lit outside the rectangle the drawing reported.
  const QRect reported(drawn.Left, c.size.height() - drawn.Bottom - drawn.Height, drawn.Width,
                       drawn.Height);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!reported.contains(x, y)) {
        ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, 0u) << x << ", " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BusySpectra, WaterfallImageTest,
    ::testing::Values(
        TImageCase{"DefaultWindow", {551, 565}, TSpectrumKind::Busy, true, 0, true},
        TImageCase{"DefaultWindowNoise", {551, 565}, TSpectrumKind::Noisy, true, 0, true},
        TImageCase{"DefaultWindowLinearScale", {551, 565}, TSpectrumKind::Busy, false, 0, true},
        TImageCase{"FullScreen", {1920, 1080}, TSpectrumKind::Busy, true, 0, true},
        TImageCase{"FullScreenNoiseNoWall", {1920, 1080}, TSpectrumKind::Noisy, true, 10, false},
        TImageCase{"SmallWindowNoise", {300, 200}, TSpectrumKind::Noisy, true, 0, true}),
    [](const ::testing::TestParamInfo<TImageCase>& info) { return info.param.name; });

// The same over the cameras the listener can reach: the limits' corners (where the eye comes
// nearest the wall's plane and the relief nearest the near plane), fill and zoom.
using waterfall_scene::kMaxTilt;
using waterfall_scene::kMaxTurn;
using waterfall_scene::kMaxZoom;
using waterfall_scene::kMinTilt;
using waterfall_scene::kMinZoom;
INSTANTIATE_TEST_SUITE_P(
    Cameras, WaterfallImageTest,
    ::testing::Values(
        TImageCase{"TopTiltTurnedRight",
                   {551, 565},
                   TSpectrumKind::Noisy,
                   true,
                   0,
                   true,
                   {kMaxTilt, kMaxTurn, 1.0, false}},
        TImageCase{"TopTiltTurnedLeft",
                   {551, 565},
                   TSpectrumKind::Busy,
                   true,
                   0,
                   true,
                   {kMaxTilt, -kMaxTurn, 1.0, false}},
        TImageCase{"LowTiltTurnedRight",
                   {551, 565},
                   TSpectrumKind::Busy,
                   true,
                   0,
                   true,
                   {kMinTilt, kMaxTurn, 1.0, false}},
        TImageCase{"LowTiltTurnedLeftNoise",
                   {551, 565},
                   TSpectrumKind::Noisy,
                   true,
                   0,
                   true,
                   {kMinTilt, -kMaxTurn, 1.0, false}},
        TImageCase{"Fill", {551, 565}, TSpectrumKind::Busy, true, 0, true, {0, 0, 1.0, true}},
        TImageCase{"FillTurnedNoWall",
                   {551, 565},
                   TSpectrumKind::Noisy,
                   true,
                   10,
                   false,
                   {kMaxTilt, 25, 1.0, true}},
        TImageCase{
            "ZoomedOut", {551, 565}, TSpectrumKind::Busy, true, 0, true, {0, 0, kMinZoom, false}},
        TImageCase{"ZoomedInPastThePanel",
                   {551, 565},
                   TSpectrumKind::Noisy,
                   true,
                   0,
                   true,
                   {0, 10, kMaxZoom, false}},
        TImageCase{"FullScreenFillTurned",
                   {1920, 1080},
                   TSpectrumKind::Noisy,
                   true,
                   0,
                   true,
                   {kMinTilt, -30, 1.0, true}}),
    [](const ::testing::TestParamInfo<TImageCase>& info) { return info.param.name; });

TWaterfallLook Look(bool fade, int fadeStart, bool wall) {
  TWaterfallLook look;
  look.FFadeRows = fade;
  look.FFadeStart = fadeStart;
  look.FFrontWall = wall;
  return look;
}

INSTANTIATE_TEST_SUITE_P(
    BusySpectra, WaterfallPictureTest,
    ::testing::Combine(
        ::testing::Values(
            TPictureCase{"FullHistory", 31, 0, true, Look(true, 0, true), 0, 0},
            TPictureCase{"RingWrappedTwiceLinearScale", 75, 0, false, Look(true, 0, true), 0, 0},
            TPictureCase{"TwelveCapturesUndrawn", 45, 0, true, Look(true, 0, true), 20, 32},
            TPictureCase{"FortyCapturesUndrawn", 60, 0, true, Look(true, 0, true), 10, 50},
            TPictureCase{"ClearedRowsBehind", 20, 10, true, Look(true, 0, true), 0, 0},
            TPictureCase{"FadeFromRowTenNoWall", 40, 0, true, Look(true, 10, false), 0, 0},
            TPictureCase{"NoFade", 33, 0, true, Look(false, 0, true), 0, 0},
            // Cameras whose relief stays inside the panel: where it reaches past the panel's
            // edge (zoomed in), the immediate-mode reference parts from both drawings over much
            // of the picture (structural similarity 0.95 at a zoom of 1.5, with the same matrix
            // to 7 digits); the two drawings still agree there (WaterfallImageTest's cameras).
            TPictureCase{"TopTiltTurnedRight", 33, 0, true,
                         Seen({waterfall_scene::kMaxTilt, waterfall_scene::kMaxTurn, 1, false}), 0,
                         0},
            TPictureCase{"LowTiltTurnedLeft", 33, 0, true,
                         Seen({waterfall_scene::kMinTilt, -waterfall_scene::kMaxTurn, 1, false}), 0,
                         0},
            TPictureCase{"Fill", 33, 0, true, Seen({0, 0, 1, true}), 0, 0},
            TPictureCase{"ZoomedOutTurned", 33, 0, true, Seen({-10, 20, 0.7, false}), 0, 0}),
        ::testing::Values(TDrawingPath::Triangles, TDrawingPath::Image)),
    [](const ::testing::TestParamInfo<std::tuple<TPictureCase, TDrawingPath>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == TDrawingPath::Image ? "Image" : "Triangles");
    });

}  // namespace
