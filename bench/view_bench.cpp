// Waterfall costs: one spectrum capture, and one frame of a full history at 551 x 565 on this
// machine's GL (llvmpipe under Xvfb) beside a frame that only clears.
// Run under an X server: xvfb-run -a -s "-screen 0 1280x1024x24" build/.../bench/view_bench
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <memory>

#include "scripted_engine.h"
#include "view/spectrum_history.h"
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
  TScriptedEngine engine;
  FillSpectrum(engine.Spectrum, 0);
  auto history = std::make_unique<TSpectrumHistory>(engine);
  history->FLogScale = state.range(0) != 0;
  for (auto _ : state) {
    history->CaptureSpectrum();
    benchmark::DoNotOptimize(history->Row(0)[100].Y);
  }
  state.SetLabel(history->FLogScale ? "log scale" : "linear scale");
}
BENCHMARK(BM_CaptureSpectrum)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The view's drawing alone: paintGL into the widget's framebuffer, finished.
class TBenchView : public TWaterfallView {
 public:
  using TWaterfallView::TWaterfallView;
  void DrawFinished() {
    makeCurrent();
    paintGL();
    glFinish();
    doneCurrent();
  }
};

struct TShownView {
  TScriptedEngine engine;
  QWidget host;
  TBenchView* view;

  TShownView() {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TBenchView(engine, &host);
    layout->addWidget(view);
    host.resize(kWidth, kHeight);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) qFatal("the benchmark window was never shown");
    for (int frame = 0; frame < kHistoryRows; ++frame) {
      FillSpectrum(engine.Spectrum, frame);
      view->Update();
    }
  }
};

// range(0): 1 = enabled with a full history (15 841 quads), 0 = disabled (clear only).
void BM_Render(benchmark::State& state) {
  TShownView shown;
  shown.view->SetEnabled(state.range(0) != 0);
  for (auto _ : state) shown.view->DrawFinished();
  state.SetLabel(state.range(0) ? "full history" : "clear only");
}
BENCHMARK(BM_Render)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

// One timer tick while playing: capture, draw and present through Qt's composition.
void BM_UpdateTick(benchmark::State& state) {
  TShownView shown;
  int frame = 0;
  for (auto _ : state) {
    FillSpectrum(shown.engine.Spectrum, ++frame);
    shown.view->Update();
  }
}
BENCHMARK(BM_UpdateTick)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
