// Waterfall costs: one spectrum capture, one frame drawn on the CPU, and one frame of a full
// history on this machine's GL
// (llvmpipe under Xvfb) at the default window size and at 1920 x 1080, beside a frame that only
// clears.
// Run under an X server: xvfb-run -a -s "-screen 0 1920x1080x24" build/.../bench/view_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <ctime>
#include <memory>

#include "scripted_engine.h"
#include "view/gl_surface_format.h"
#include "view/spectrum_history.h"
#include "view/waterfall_raster.h"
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

// A full history of a music-like spectrum, captured through the engine interface.
struct TFullHistory {
  ScriptedEngine engine;
  TSpectrumHistory history{engine};
  int frame = 0;
  TFullHistory() {
    while (frame < kHistoryRows) Capture();
  }
  void Capture() {
    FillSpectrum(engine.spectrum, frame++);
    history.CaptureSpectrum();
  }
};

// The drawing alone, in a context of its own on a window of the given size: the renderer into the
// back buffer, finished, not presented.
class TBenchSurface {
 public:
  TBenchSurface(const TSpectrumHistory& history, int width, int height) : FHistory(history) {
    FWindow.setSurfaceType(QSurface::OpenGLSurface);
    FWindow.setFormat(QSurfaceFormat::defaultFormat());
    FWindow.resize(width, height);
    FWindow.create();
    FContext.setFormat(QSurfaceFormat::defaultFormat());
    if (!FContext.create() || !FContext.makeCurrent(&FWindow)) qFatal("no GL context");
    if (const QString failure = FRenderer.InitGL(); !failure.isEmpty()) {
      qFatal("%s", qPrintable(failure));
    }
    FRenderer.SetupProjection(width, height, 1.0);
  }
  ~TBenchSurface() {
    FContext.makeCurrent(&FWindow);
    FRenderer.ReleaseGL();
  }

  void DrawFinished(bool enabled) {
    FContext.makeCurrent(&FWindow);
    FRenderer.Render(FHistory, TWaterfallLook{}, enabled);
    FContext.functions()->glFinish();
  }

 private:
  const TSpectrumHistory& FHistory;
  QWindow FWindow;
  QOpenGLContext FContext;
  TWaterfallRenderer FRenderer;
};

// range(0): 0 = disabled (clear only), 1 = the same full history every frame, 2 = a new capture
// before every frame (as while playing); range(1) x range(2): the size.
void BM_Render(benchmark::State& state) {
  TFullHistory full;
  TBenchSurface surface(full.history, static_cast<int>(state.range(1)),
                        static_cast<int>(state.range(2)));
  const auto mode = state.range(0);
  for (auto _ : state) {
    if (mode == 2) full.Capture();
    surface.DrawFinished(mode != 0);
  }
  state.SetLabel(mode == 0 ? "clear only" : mode == 1 ? "full history" : "capture + full history");
}
BENCHMARK(BM_Render)
    ->Args({0, kWidth, kHeight})
    ->Args({1, kWidth, kHeight})
    ->Args({2, kWidth, kHeight})
    ->Args({0, 1920, 1080})
    ->Args({2, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

// The image drawn on the CPU, as on a software GL: range(0) x range(1), a new capture before every
// frame; range(2) 0 the original camera, 1 a listener's (tilted 15 degrees lower, turned 30,
// framed to fill the panel: a larger relief, more pixels).
void BM_RasterFrame(benchmark::State& state) {
  TFullHistory full;
  TWaterfallRaster raster;
  raster.SetupProjection(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1.0);
  TWaterfallLook look;
  if (state.range(2) == 1) look.FCamera = {-15.0, 30.0, 1.0, true};
  for (auto _ : state) {
    full.Capture();
    benchmark::DoNotOptimize(raster.Draw(full.history, look));
  }
}
BENCHMARK(BM_RasterFrame)
    ->Args({kWidth, kHeight, 0})
    ->Args({kWidth, kHeight, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(0.5);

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
