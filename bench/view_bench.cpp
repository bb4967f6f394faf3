// Waterfall costs: one spectrum capture, and one frame of a full history at 551 x 565 on this
// machine's GL (llvmpipe under Xvfb) beside a frame that only clears.
// Run under an X server: xvfb-run -a -s "-screen 0 1280x1024x24" build/.../bench/view_bench
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <array>
#include <cmath>
#include <ctime>
#include <memory>

#include "scripted_engine.h"
#include "view/gl_surface_format.h"
#include "view/spectrum_history.h"
#include "view/waterfall_renderer.h"
#include "view/waterfall_view.h"

namespace {

constexpr int kWidth = 551;
constexpr int kHeight = 565;

// A music-like spectrum: a falling floor with a few peaks, every bin a different level.
void FillSpectrum(SpectrumArray& spectrum, int frame) {
  for (int bin = 0; bin < kSpectrumBins; ++bin) {
    double m = 0.02 / (1.0 + bin * 0.05) * (1.1 + std::sin(bin * 0.37 + frame));
    m += 0.8 * std::exp(-std::pow((bin - 23) / 2.0, 2));
    m += 0.1 * std::exp(-std::pow((bin - 140 - frame % 50) / 5.0, 2));
    spectrum[bin] = static_cast<float>(m);
  }
}

void BM_CaptureSpectrum(benchmark::State& state) {
  ScriptedEngine engine;
  FillSpectrum(engine.spectrum, 0);
  auto history = std::make_unique<TSpectrumHistory>(engine);
  history->FLogScale = state.range(0) != 0;
  for (auto _ : state) {
    history->CaptureSpectrum();
    benchmark::DoNotOptimize(history->Row(0)[100].Y);
  }
  state.SetLabel(history->FLogScale ? "log scale" : "linear scale");
}
BENCHMARK(BM_CaptureSpectrum)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The drawing alone, in the view's own context: TWaterfallRenderer::Render into the back buffer,
// finished, not presented. And the same frame sent as GL 1.1 client-side vertex arrays instead of
// glBegin/glEnd, the alternative to weigh against immediate mode (arrays refilled every frame, as
// they would be).
class TBenchSurface {
 public:
  explicit TBenchSurface(const TSpectrumHistory& history) : FHistory(history) {
    FWindow.setSurfaceType(QSurface::OpenGLSurface);
    FWindow.setFormat(QSurfaceFormat::defaultFormat());
    FWindow.resize(kWidth, kHeight);
    FWindow.create();
    FContext.setFormat(QSurfaceFormat::defaultFormat());
    if (!FContext.create() || !FContext.makeCurrent(&FWindow)) qFatal("no GL context");
    TWaterfallRenderer::InitGL();
    TWaterfallRenderer::SetupProjection(kWidth, kHeight, 1.0);
  }

  void DrawFinished(bool enabled) {
    FContext.makeCurrent(&FWindow);
    TWaterfallRenderer::Render(FHistory, TWaterfallLook{}, enabled);
    glFinish();
  }

  void DrawWithArraysFinished() {
    FContext.makeCurrent(&FWindow);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glPushMatrix();
    glTranslatef(-1.15f, -1.0f, -2.091f);
    glRotatef(45.0f, 1.0f, 0.0f, 0.0f);
    const int count = FillArrays();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, FPositions.data());
    glColorPointer(4, GL_FLOAT, 0, FColours.data());
    glDrawArrays(GL_QUADS, 0, count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glFinish();
  }

 private:
  static constexpr int kQuads = (kHistoryRows - 1) * (kHistoryBins - 1) + (kHistoryBins - 1);
  std::array<float, kQuads * 4 * 3> FPositions{};
  std::array<float, kQuads * 4 * 4> FColours{};

  int FillArrays() {
    int n = 0;
    auto put = [&](const TSpectrumVertex& c, float alpha, float x, float y, float z) {
      FPositions[n * 3] = x;
      FPositions[n * 3 + 1] = y;
      FPositions[n * 3 + 2] = z;
      FColours[n * 4] = c.R;
      FColours[n * 4 + 1] = c.G;
      FColours[n * 4 + 2] = c.B;
      FColours[n * 4 + 3] = alpha;
      ++n;
    };
    for (int i = kHistoryRows - 1; i >= 1; --i) {
      const float z = static_cast<float>(0.0 - i * 0.091);
      const float zNewer = static_cast<float>(z + 0.091);
      const float alpha = static_cast<float>(1.0 - i * (1.0 / 30.0));
      const TSpectrumRow& older = FHistory.Row(i);
      const TSpectrumRow& newer = FHistory.Row(i - 1);
      for (int j = 0; j < kHistoryBins - 1; ++j) {
        put(older[j], alpha, older[j].X, older[j].Y, z);
        put(older[j + 1], alpha, older[j + 1].X, older[j + 1].Y, z);
        put(newer[j + 1], alpha, older[j + 1].X, newer[j + 1].Y, zNewer);
        put(newer[j], alpha, older[j].X, newer[j].Y, zNewer);
      }
    }
    const TSpectrumRow& front = FHistory.Row(0);
    for (int j = 0; j < kHistoryBins - 1; ++j) {
      put(front[j], 1.0f, front[j].X, front[j].Y, 0.0f);
      put(front[j], 1.0f, front[j + 1].X, front[j + 1].Y, 0.0f);
      put(front[j], 1.0f, front[j + 1].X, 0.0f, 0.0f);
      put(front[j], 1.0f, front[j].X, 0.0f, 0.0f);
    }
    return n;
  }

  const TSpectrumHistory& FHistory;
  QWindow FWindow;
  QOpenGLContext FContext;
};

// A full history of a music-like spectrum, captured through the engine interface.
struct TFullHistory {
  ScriptedEngine engine;
  TSpectrumHistory history{engine};
  TFullHistory() {
    for (int frame = 0; frame < kHistoryRows; ++frame) {
      FillSpectrum(engine.spectrum, frame);
      history.CaptureSpectrum();
    }
  }
};

struct TShownView {
  ScriptedEngine engine;
  QWidget host;
  TWaterfallView* view;

  TShownView() {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TWaterfallView(engine, &host);
    layout->addWidget(view);
    host.resize(kWidth, kHeight);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) qFatal("the benchmark window was never shown");
    for (int frame = 0; frame < kHistoryRows; ++frame) {
      FillSpectrum(engine.spectrum, frame);
      view->Update();
    }
  }
};

// range(0): 1 = enabled with a full history (15 841 quads), 0 = disabled (clear only).
void BM_Render(benchmark::State& state) {
  TFullHistory full;
  TBenchSurface surface(full.history);
  for (auto _ : state) surface.DrawFinished(state.range(0) != 0);
  state.SetLabel(state.range(0) ? "full history" : "clear only");
}
BENCHMARK(BM_Render)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

// The full-history frame as vertex arrays, for comparison with BM_Render/1.
void BM_RenderVertexArrays(benchmark::State& state) {
  TFullHistory full;
  TBenchSurface surface(full.history);
  for (auto _ : state) surface.DrawWithArraysFinished();
}
BENCHMARK(BM_RenderVertexArrays)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

// One frame while playing: capture, draw and present in the view's own GL window.
void BM_UpdateTick(benchmark::State& state) {
  TShownView shown;
  int frame = 0;
  for (auto _ : state) {
    FillSpectrum(shown.engine.spectrum, ++frame);
    shown.view->Update();
  }
}
BENCHMARK(BM_UpdateTick)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

// The 1 ms timer driving Update for two seconds, as the window does while music plays: frames per
// second (one capture and one presented frame per tick) and the process's CPU share (all threads,
// llvmpipe's included; 100% = one core).
void BM_TimerDrivenFrames(benchmark::State& state) {
  constexpr int kSeconds = 2;
  TShownView shown;
  for (auto _ : state) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      FillSpectrum(shown.engine.spectrum, ++ticks);
      shown.view->Update();
    });
    const std::clock_t cpuStart = std::clock();
    timer.start();
    QTest::qWait(kSeconds * 1000);
    timer.stop();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["fps"] = static_cast<double>(ticks) / kSeconds;
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / kSeconds;
  }
}
BENCHMARK(BM_TimerDrivenFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
