#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>

#include "engine/sound_engine.h"
#include "view/gl_surface_format.h"  // SetDefaultWaterfallSurfaceFormat, for the view's users
#include "view/picture_choices.h"
#include "view/pointer_readout.h"
#include "view/spectrum_history.h"
#include "view/waterfall_renderer.h"

class TWaterfallWindow;

// The 3D spectrum waterfall control: the 31 newest spectra drawn in perspective as smooth-shaded,
// alpha-faded quad strips with a vertical front wall under the newest row; black while disabled.
// It fills itself with a native GL window (TWaterfallWindow) that draws and presents the frames.
//
// Threads: UI thread only. `engine` must outlive the view.
// Lifetime: the view takes its place in its owner like any child widget (put it in the owner's
// layout to fill it). Its OpenGL context is made while it is constructed; the steps that fail are
// kept for the owner to show (ContextFailures) and construction goes on. The view is enabled at
// the end of construction, which switches the engine's FFT unit on.
class TWaterfallView : public QWidget {
  Q_OBJECT

 public:
  TWaterfallView(SoundEngine& engine, QWidget* owner);
  ~TWaterfallView() override;

  // The steps that failed while the GL context was made, in order, as the messages to show the
  // user: "ChoosePixelFormat returned 0", "wglCreateContext FAILED", "wglMakeCurrent FAILED",
  // "The waterfall's shaders do not build: LOG". Empty when everything works; otherwise the view
  // draws nothing but stays usable.
  const QStringList& ContextFailures() const;

  // Enables or disables drawing (disabled: a black frame). Every enable, also a repeated one,
  // switches the engine's FFT unit on; disabling never switches it off.
  void SetEnabled(bool value);
  // One frame while playing: captures the engine's spectrum into the history, then draws and
  // presents a frame at once. With vertical sync it returns once the display took the frame.
  void Update();
  // Clears the history and presents a black frame; the enabled state is kept.
  void Reset();
  // Logarithmic levels when true (the default), linear otherwise.
  void SetLogScale(bool logScale) { FHistory->FLogScale = logScale; }
  // Linear (the default) or musical columns, from the next capture on.
  void SetFrequencyAxis(TFrequencyAxis axis) {
    FHistory->FFrequencyAxis = axis;
    FChoices.Axis = axis;
  }
  TFrequencyAxis FrequencyAxis() const { return FHistory->FFrequencyAxis; }

  // The listener's choices for the picture (axis, colours, slope, camera; the scale is drawn by
  // others), applied at once: a new colour map recolours the rows shown, the axis and the slope
  // take effect from the next capture. A frame is drawn when the picture changed.
  void SetPictureChoices(const TPictureChoices& choices);
  const TPictureChoices& PictureChoices() const { return FChoices; }
  // The camera alone (kept within its limits); a frame is drawn when it changed.
  void SetCamera(const TCamera& camera);
  // Back to the picture's original camera (no turn, no zoom, no fill).
  void ResetCamera() { SetCamera(TCamera{}); }

  // The mouse's steps on the camera: degrees of tilt and turn per pixel dragged, and the zoom's
  // factor per wheel notch.
  static constexpr double kDegreesPerPixel = 0.25;
  static constexpr double kZoomPerNotch = 1.1;
  // The scale along the newest row's front edge (off by default). The readout under the pointer
  // needs no choice: it shows while the pointer moves over the drawing view and goes when it
  // leaves.
  void SetShowScale(bool show);
  bool ShowScale() const;
  // What the pointer read on the last frame; none while it is elsewhere.
  const std::optional<TReadout>& Readout() const;

  const TSpectrumHistory& History() const { return *FHistory; }
  // A frame of the current history and state as it would be presented now (device pixels).
  QImage GrabFrame();

  TWaterfallLook Look;  // fading and front wall; read on every frame

 signals:
  void FramePresented();  // after every presented frame
  // A right-click on the waterfall asks for its menu, at globalPos; also while disabled.
  void MenuRequested(const QPoint& globalPos);
  // The listener moved the camera with the mouse (a drag that ended, a wheel notch, a
  // double-click): the camera to remember.
  void CameraChanged(const TCamera& camera);

 protected:
  void showEvent(QShowEvent* event) override;
  // Watches the top-level window's exposure (see WatchTopLevelWindow).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WatchTopLevelWindow();
  void ExposeStuckWindow();
  void Drag(const QPointF& pixels);
  void Zoom(double steps);

  SoundEngine& FEngine;
  std::unique_ptr<TSpectrumHistory> FHistory;  // on the heap: ~440 KiB
  TWaterfallWindow* FWindow = nullptr;         // owned by FContainer
  QWidget* FContainer = nullptr;               // child filling the view
  QPointer<QWindow> FTopLevel;                 // the window the view is shown in, once shown
  TPictureChoices FChoices;                    // as last applied (the camera as clamped)
  QElapsedTimer FClock;                        // capture times, for how long ago a row was heard
};
