/*
 * Keeps two painted images, the scale and the readout's box, and puts them over a frame. Prepare
 * has to come first: it decides what is shown and repaints an image only when its inputs changed.
 * Bounds and Paint then only read that state, so both describe the last Prepare.
 */
#include "view/waterfall_overlay.h"

#include <cmath>

#include "view/scale_painter.h"

namespace {
// Within this many logical pixels of a ridge's peak the readout reads the peak.
constexpr double kRidgePixels = 4.0;
}  // namespace

bool TWaterfallOverlay::Prepare(const TSpectrumHistory& history,
                                const waterfall_scene::TMatrix& mvp, QSize deviceSize, qreal ratio,
                                bool drawing) {
  FScaleShown = drawing && FShowScale && !deviceSize.isEmpty();
  FReadoutShown = false;
  // Dropped first, so that Readout() gives no old reading once the pointer has left or drawing
  // stops.
  FReadout.reset();
  // The newest row's axis: the one its columns, and so the scale, show.
  if (FScaleShown) PrepareScale(mvp, deviceSize, ratio, history.RowAxis(0));
  if (drawing && FPointer && !deviceSize.isEmpty()) PrepareReadout(history, mvp, deviceSize, ratio);
  return FScaleShown || FReadoutShown;
}

void TWaterfallOverlay::PrepareScale(const waterfall_scene::TMatrix& mvp, QSize deviceSize,
                                     qreal ratio, TFrequencyAxis axis) {
  if (FScaleMade && deviceSize == FScaleSize && ratio == FScaleRatio && mvp == FScaleMvp &&
      axis == FScaleAxis) {
    return;
  }
  // Painted over the whole view once, then cut down to what it covers.
  QImage whole(deviceSize, QImage::Format_ARGB32_Premultiplied);
  whole.fill(Qt::transparent);
  QRect painted;
  {
    QPainter painter(&whole);
    painted = scale_painter::PaintScale(painter, deviceSize, ratio, mvp, axis);
  }
  // QImage::copy takes a null rectangle as the whole image, so an empty result becomes a null
  // image, which Bounds and Paint skip.
  FScale = painted.isEmpty() ? QImage() : whole.copy(painted);
  FScaleAt = painted.topLeft();
  FScaleSize = deviceSize;
  FScaleRatio = ratio;
  FScaleMvp = mvp;
  FScaleAxis = axis;
  FScaleMade = true;
}

void TWaterfallOverlay::PrepareReadout(const TSpectrumHistory& history,
                                       const waterfall_scene::TMatrix& mvp, QSize deviceSize,
                                       qreal ratio) {
  // The reach is scaled to device pixels: 4 logical pixels at ratio 2 are 8.
  FReadout = pointer_readout::Read(history, mvp, deviceSize.width(), deviceSize.height(),
                                   FPointer->x(), FPointer->y(), kRidgePixels * ratio);
  if (!FReadout) return;
  FReadoutShown = true;
  const QStringList lines = scale_painter::ReadoutLines(*FReadout);
  const QRect box = scale_painter::ReadoutBox(deviceSize, ratio, lines, *FPointer);
  // Set before the early return below, as the marker can move while text and box stay the same.
  FMarker = scale_painter::MarkerRect(ratio, *FReadout);
  FMarkerRatio = ratio;
  if (lines == FLines && box == FBox && ratio == FBoxRatio && !FBoxImage.isNull()) return;
  FLines = lines;
  FBox = box;
  FBoxRatio = ratio;
  FBoxImage = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
  FBoxImage.fill(Qt::transparent);
  QPainter painter(&FBoxImage);
  // Painted at the origin, since the image is only as large as the box; Paint moves it into place.
  scale_painter::PaintReadoutBox(painter, QRect(QPoint(0, 0), box.size()), ratio, lines);
}

QRect TWaterfallOverlay::Bounds() const {
  QRect bounds;
  if (FScaleShown && !FScale.isNull()) bounds |= QRect(FScaleAt, FScale.size());
  if (FReadoutShown) bounds |= FBox | FMarker;
  return bounds;
}

void TWaterfallOverlay::Paint(QPainter& painter) const {
  if (FScaleShown && !FScale.isNull()) painter.drawImage(FScaleAt, FScale);
  if (!FReadoutShown) return;
  // The marker goes first, so the box covers it where they overlap.
  scale_painter::PaintMarker(painter, FMarkerRatio, *FReadout);
  painter.drawImage(FBox.topLeft(), FBoxImage);
}
