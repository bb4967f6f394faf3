#pragma once

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "view/pointer_readout.h"
#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// Drawing what a person reads on the waterfall with a QPainter, onto any device (the window's
// frame, a saved picture, a video frame): the scale along the newest row's front edge and the
// readout under the pointer. The painter paints in device pixels (no transform, no device pixel
// ratio of its own); `ratio` scales lengths and the font, so the scale looks the same on a HiDPI
// screen. `mvp` is the matrix the waterfall was drawn with, for a width x height view in device
// pixels.
//
// Threads: the thread that owns the painter (QFont is not to be shared between threads).
namespace scale_painter {

// The desktop's general font, sized in device pixels for `ratio`.
QFont ScaleFont(qreal ratio);

// Grey ticks and labels under row 0's front edge, where the picture is black. Returns the
// rectangle it painted in (device pixels), empty when nothing was painted.
QRect PaintScale(QPainter& painter, QSize deviceSize, qreal ratio,
                 const waterfall_scene::TMatrix& mvp, TFrequencyAxis axis);

// A thin marker at the readout's frequency under the front edge, and the readout's lines in a
// small dark box beside `pointer` (device pixels), kept inside the view. Returns the rectangle it
// painted in.
QRect PaintReadout(QPainter& painter, QSize deviceSize, qreal ratio, const TReadout& readout,
                   QPointF pointer);
// Its parts: the marker alone (returns where, empty when the frequency lies off the front edge);
// the box's lines, the box's place beside the pointer, and the box painted at that place.
QRect PaintMarker(QPainter& painter, qreal ratio, const TReadout& readout);
QRect MarkerRect(qreal ratio, const TReadout& readout);
QStringList ReadoutLines(const TReadout& readout);
QRect ReadoutBox(QSize deviceSize, qreal ratio, const QStringList& lines, QPointF pointer);
void PaintReadoutBox(QPainter& painter, QRect box, qreal ratio, const QStringList& lines);

}  // namespace scale_painter
