#include "view/waterfall_view.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include "view/waterfall_window.h"

namespace {

constexpr int kInitialSide = 100;  // until the owner's layout sizes the view

const char* const kMessageTitle = "Mirelune";

}  // namespace

TWaterfallView::TWaterfallView(SoundEngine& engine, QWidget* owner)
    : QWidget(owner), FEngine(engine), FHistory(std::make_unique<TSpectrumHistory>(engine)) {
  resize(kInitialSide, kInitialSide);
  FWindow = new TWaterfallWindow(*FHistory, Look, this);
  FContainer = QWidget::createWindowContainer(FWindow, this);
  FContainer->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FContainer);
  connect(FWindow, &TWaterfallWindow::FramePresented, this, &TWaterfallView::FramePresented);
  connect(FWindow, &TWaterfallWindow::MenuRequested, this, &TWaterfallView::MenuRequested);
  ReportContextFailures();
  SetEnabled(true);
}

TWaterfallView::~TWaterfallView() {
  SetEnabled(false);
  delete FContainer;  // and the window with it, before the history it draws goes
}

void TWaterfallView::ReportContextFailures() {
  for (const QString& text : FWindow->ContextFailures()) {
    QMessageBox::critical(this, QString::fromLatin1(kMessageTitle), text);
  }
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

void TWaterfallView::Update() {
  FHistory->CaptureSpectrum();
  FWindow->Present();
}

void TWaterfallView::Reset() {
  const bool wasEnabled = isEnabled();
  SetEnabled(false);
  FHistory->ClearHistory();
  FWindow->Present();
  SetEnabled(wasEnabled);
}

QImage TWaterfallView::GrabFrame() {
  return FWindow->Grab();
}
