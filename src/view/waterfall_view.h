#pragma once

#include <QOpenGLWidget>
#include <memory>

#include "engine/sound_engine.h"
#include "view/spectrum_history.h"

// Sets the application's default surface format for the waterfall: RGBA 8 bits a channel, double
// buffered, 24-bit depth, swap interval 1 (one presented frame per display refresh). Call it in
// main() before the QApplication is constructed.
void SetDefaultWaterfallSurfaceFormat();

// The 3D spectrum waterfall: the 31 newest spectra drawn in perspective as smooth-shaded,
// alpha-faded quad strips with a vertical front wall under the newest row; black while disabled.
//
// Threads: UI thread only. `engine` must outlive the view.
// Lifetime: the view takes its place in its owner like any child widget (put it in the owner's
// layout to fill it). While constructing it checks that an OpenGL context with the wanted format
// can be made current and shows "ChoosePixelFormat returned 0", "wglCreateContext FAILED" or
// "wglMakeCurrent FAILED" in a modal message box for the step that failed; construction goes on.
// The view is enabled at the end of construction, which switches the engine's FFT unit on.
class TWaterfallView : public QOpenGLWidget {
  Q_OBJECT

 public:
  TWaterfallView(SoundEngine& engine, QWidget* owner);
  ~TWaterfallView() override;

  // Enables or disables drawing (disabled: a black frame). Every enable, also a repeated one,
  // switches the engine's FFT unit on; disabling never switches it off.
  void SetEnabled(bool value);
  // One timer tick while playing: captures the engine's spectrum into the history, then repaints at
  // once (running any pending repaint with it). Synchronous: with swap interval 1 on a display with
  // vsync it returns after the frame is presented, so the waterfall advances once per refresh.
  void Update();
  // Clears the history and presents a black frame; the enabled state is kept.
  void Reset();
  // Logarithmic levels when true (the default), linear otherwise.
  void SetLogScale(bool logScale) { FHistory->FLogScale = logScale; }

  const TSpectrumHistory& History() const { return *FHistory; }

  bool FFadeRows = true;  // older rows darker
  int FFadeStart = 0;     // rows numbered above this fade
  bool FFrontWall = true;

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  void ReportContextFailures();
  void InitGL();
  void SetupProjection();
  void Render();
  void DrawScene() const;
  void MakeOpaque() const;
  void DrawStrips() const;
  void DrawFrontWall() const;
  float RowAlpha(int row) const;

  SoundEngine& FEngine;
  std::unique_ptr<TSpectrumHistory> FHistory;  // on the heap: ~440 KiB
  bool FGLReady = false;                       // set once InitGL has run in the widget's context
};
