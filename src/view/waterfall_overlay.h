#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QStringList>
#include <optional>

#include "view/pointer_readout.h"
#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// What is painted over the waterfall's frame: the scale (when chosen) and the readout with its
// marker (while the pointer is over the view), both through scale_painter. The scale is painted
// into an image once for a size, matrix and axis; the readout's box again when its text or place
// changes; a frame only draws the images, on the CPU (the image put on an X window) or through GL.
// With no scale chosen and no pointer it paints nothing, and the frame stays the waterfall's own.
//
// Threads: UI thread only.
class TWaterfallOverlay {
 public:
  void SetShowScale(bool show) { FShowScale = show; }
  bool ShowScale() const { return FShowScale; }
  // The pointer's place in device pixels from the view's top-left corner, or none (it left).
  void SetPointer(std::optional<QPointF> devicePos) { FPointer = devicePos; }
  bool HasPointer() const { return FPointer.has_value(); }

  // Brings what is painted up to date for a frame of `history` drawn with `mvp` in a view of
  // deviceSize (ratio device pixels a logical one). Nothing is painted while not `drawing`.
  // False when there is nothing to paint.
  bool Prepare(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp,
               QSize deviceSize, qreal ratio, bool drawing);
  // What the last Prepare found: where the overlay paints (device pixels, top-down) and what the
  // pointer reads.
  QRect Bounds() const;
  const std::optional<TReadout>& Readout() const { return FReadout; }
  // Paints onto a device of the view's size in device pixels.
  void Paint(QPainter& painter) const;

 private:
  void PrepareScale(const waterfall_scene::TMatrix& mvp, QSize deviceSize, qreal ratio,
                    TFrequencyAxis axis);
  void PrepareReadout(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp,
                      QSize deviceSize, qreal ratio);

  bool FShowScale = false;
  std::optional<QPointF> FPointer;
  bool FScaleShown = false;
  bool FReadoutShown = false;

  // The scale's image and where it goes; made for this size, ratio, matrix and axis.
  QImage FScale;
  QPoint FScaleAt;
  QSize FScaleSize;
  qreal FScaleRatio = 0.0;
  waterfall_scene::TMatrix FScaleMvp{};
  TFrequencyAxis FScaleAxis = faLinear;
  bool FScaleMade = false;

  std::optional<TReadout> FReadout;
  QStringList FLines;
  QRect FBox;
  QImage FBoxImage;
  qreal FBoxRatio = 0.0;
  QRect FMarker;
  qreal FMarkerRatio = 1.0;
};
