/*
 * Draws the frequency scale and the pointer's readout in device pixels. PaintScale gets its ticks
 * from LayOutScale, handing it a function that measures labels in the very font it then draws
 * with. PaintReadout turns the reading into lines, sizes and places a box for them, then paints
 * marker and box. Measuring and painting both take their font from ScaleFont with the same ratio,
 * so the text matches the room reckoned for it.
 */
#include "view/scale_painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <cmath>

#include "view/frequency_scale.h"

namespace scale_painter {
namespace {

// Lengths in logical pixels, times the device pixel ratio.
constexpr double kMajorTick = 5.0;
constexpr double kMinorTick = 2.5;
constexpr double kLabelGap = 2.0;      // between a tick's end and its label
constexpr double kLabelSpacing = 6.0;  // at least between neighbouring labels
constexpr double kMinTickGap = 4.0;    // neighbouring ticks closer than this are left out
// Longer than a major tick, so the marker still shows where it covers one.
constexpr double kMarkerLength = 9.0;
constexpr double kReadoutOffset = 14.0;  // from the pointer to the readout's box
constexpr double kReadoutPadding = 4.0;
constexpr double kPointsPerInch = 72.0;
constexpr double kDefaultDpi = 96.0;

const QColor kScaleGrey(150, 150, 150);
const QColor kMarkerColour(235, 235, 235);
const QColor kReadoutText(220, 220, 220);
// Alpha 200 of 255 is about 78 percent black: the relief stays faintly visible behind the text.
const QColor kReadoutBack(0, 0, 0, 200);
const QColor kReadoutFrame(110, 110, 110);

double LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInch() : kDefaultDpi;
}

}  // namespace

QFont ScaleFont(qreal ratio) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Qt reports a point size of -1 for a font set in pixels, hence the second branch. A 10 pt font
  // at 96 dpi gives 10 * 96 / 72 = 13.3 pixels, and 27 after scaling by a ratio of 2 and rounding.
  const double pixels = font.pointSizeF() > 0.0 ? font.pointSizeF() * LogicalDpi() / kPointsPerInch
                                                : static_cast<double>(font.pixelSize());
  // Qt accepts only pixel sizes above zero.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * ratio))));
  return font;
}

QRect PaintScale(QPainter& painter, QSize deviceSize, qreal ratio,
                 const waterfall_scene::TMatrix& mvp, TFrequencyAxis axis) {
  const QFont font = ScaleFont(ratio);
  const QFontMetricsF metrics(font);
  const auto width = [&metrics](const std::string& label) {
    return metrics.horizontalAdvance(QString::fromStdString(label));
  };
  const std::vector<frequency_scale::TTick> ticks =
      frequency_scale::LayOutScale(mvp, deviceSize.width(), deviceSize.height(), axis, width,
                                   kLabelSpacing * ratio, kMinTickGap * ratio);
  if (ticks.empty()) return {};
  painter.save();
  painter.setFont(font);
  painter.setPen(kScaleGrey);
  // Whole device pixels, at least one: a ratio of 1.25 gives 1, 1.5 gives 2.
  const double line = std::max(1.0, std::round(ratio));
  QRectF painted;
  for (const frequency_scale::TTick& tick : ticks) {
    // At ratio 2 a major tick is 10 pixels long and 2 wide; with X = 100.5 its left edge is
    // floor(100.5 - 0.5) = 100, so it covers pixels 100 and 101.
    const double length = (tick.Major ? kMajorTick : kMinorTick) * ratio;
    // A tick one device pixel wide (ratio wide on HiDPI), over the pixel column its x lies in.
    const QRectF mark(std::floor(tick.X - (line - 1.0) / 2.0), std::ceil(tick.Y), line,
                      std::round(length));
    painter.fillRect(mark, kScaleGrey);
    painted |= mark;
    if (tick.Label.empty()) continue;
    const QString text = QString::fromStdString(tick.Label);
    const double w = metrics.horizontalAdvance(text);
    // Centred on the tick's exact X, not on the rounded mark, which is how LayOutScale spaced the
    // labels.
    const QRectF box(tick.X - w / 2.0, mark.bottom() + kLabelGap * ratio, w, metrics.height());
    painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    painted |= box;
  }
  painter.restore();
  // Label boxes have fractional edges, so the area is widened to whole pixels before being cut to
  // the view.
  return painted.toAlignedRect().intersected(QRect(QPoint(0, 0), deviceSize));
}

QStringList ReadoutLines(const TReadout& readout) {
  QStringList lines;
  for (const std::string& line : pointer_readout::Lines(readout)) {
    lines << QString::fromStdString(line);
  }
  return lines;
}

QRect ReadoutBox(QSize deviceSize, qreal ratio, const QStringList& lines, QPointF pointer) {
  const QFontMetricsF metrics(ScaleFont(ratio));
  double textWidth = 0.0;
  for (const QString& line : lines)
    textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  const double padding = kReadoutPadding * ratio;
  // Rounded up, so that the padding is not eaten by a fraction of a pixel.
  const QSize size(
      static_cast<int>(std::ceil(textWidth + 2.0 * padding)),
      static_cast<int>(std::ceil(metrics.lineSpacing() * lines.size() + 2.0 * padding)));
  // Above and right of the pointer, clear of the scale under the front edge; on the other side
  // where the view ends.
  const double offset = kReadoutOffset * ratio;
  double left = pointer.x() + offset;
  double top = pointer.y() - offset - size.height();
  // Each direction flips by itself. At ratio 1, a 90 x 70 box for a pointer at (1000, 20) in a
  // view 1024 wide would end at 1104 and start at -64, so it goes to left 896 and top 34.
  if (left + size.width() > deviceSize.width()) left = pointer.x() - offset - size.width();
  if (top < 0.0) top = pointer.y() + offset;
  // A flip to the left can pass the edge of a narrow view; the corner is held at 0 or more.
  return {QPoint(static_cast<int>(std::max(0.0, std::round(left))),
                 static_cast<int>(std::max(0.0, std::round(top)))),
          size};
}

void PaintReadoutBox(QPainter& painter, QRect box, qreal ratio, const QStringList& lines) {
  const double padding = kReadoutPadding * ratio;
  painter.save();
  painter.fillRect(box, kReadoutBack);
  painter.setPen(kReadoutFrame);
  // The pen straddles its path, so the path lies half a pixel inwards to keep the frame within the
  // box that PaintReadout reports.
  painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
  painter.setPen(kReadoutText);
  painter.setFont(ScaleFont(ratio));
  const QRectF text = QRectF(box).adjusted(padding, padding, -padding, -padding);
  // The line breaks make one text row for each entry, matching the lineSpacing times line count in
  // ReadoutBox.
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, lines.join(QLatin1Char('\n')));
  painter.restore();
}

QRect MarkerRect(qreal ratio, const TReadout& readout) {
  if (!readout.Marker.Valid) return {};
  const double line = std::max(1.0, std::round(ratio));
  // The same rounding as for the scale's ticks, so a marker at a tick's X covers the same pixel
  // columns.
  return QRectF(std::floor(readout.Marker.X - (line - 1.0) / 2.0), std::ceil(readout.Marker.Y),
                line, std::round(kMarkerLength * ratio))
      .toAlignedRect();
}

QRect PaintMarker(QPainter& painter, qreal ratio, const TReadout& readout) {
  const QRect marker = MarkerRect(ratio, readout);
  if (!marker.isEmpty()) painter.fillRect(marker, kMarkerColour);
  return marker;
}

QRect PaintReadout(QPainter& painter, QSize deviceSize, qreal ratio, const TReadout& readout,
                   QPointF pointer) {
  const QStringList lines = ReadoutLines(readout);
  const QRect box = ReadoutBox(deviceSize, ratio, lines, pointer);
  // Painted before the box, so the readout's text stays on top where the two overlap.
  const QRect marker = PaintMarker(painter, ratio, readout);
  PaintReadoutBox(painter, box, ratio, lines);
  // Uniting with a null marker rectangle leaves the box unchanged.
  return (box | marker).intersected(QRect(QPoint(0, 0), deviceSize));
}

}  // namespace scale_painter
