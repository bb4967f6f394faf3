/*
 * Lays out a title line over a clock, a slider and a length, and turns mouse actions on the slider
 * into SeekRequested. Two paths lead to a seek: a press on the groove is caught in eventFilter
 * before the slider sees it, while a drag runs through the slider's own signals and asks on
 * release. FShownLengthMs and FShownElapsed remember what is on display, so repeated ShowPosition
 * calls skip what has not changed.
 */
#include "app/window/position_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kMarginX = 8;  // as the buttons' left margin
constexpr int kMarginY = 4;
constexpr int kRowSpacing = 2;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kMsPerSecond = 1000;
constexpr double kPercent = 100.0;

}  // namespace

TPositionBar::TPositionBar(QWidget* parent) : QWidget(parent) {
  Title = new QLabel(this);
  Title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long title is cut
  Title->setTextFormat(Qt::PlainText);
  Settings = new QLabel(this);
  Elapsed = new QLabel(FormatTime(0), this);
  Length = new QLabel(FormatTime(0), this);
  Slider = new QSlider(Qt::Horizontal, this);
  Slider->setFocusPolicy(Qt::NoFocus);
  // An empty range until the first ShowPosition; FShownLengthMs starts at -1, so even a length of
  // 0 is taken as new then.
  Slider->setRange(0, 0);
  Slider->installEventFilter(this);

  auto* top = new QHBoxLayout;
  top->addWidget(Title, 1);
  top->addWidget(Settings);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Elapsed);
  bottom->addWidget(Slider, 1);
  bottom->addWidget(Length);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
  layout->setSpacing(kRowSpacing);
  layout->addLayout(top);
  layout->addLayout(bottom);
  // Whatever it shows, the bar keeps its height, so the waterfall above it never changes size
  // while a piece plays.
  setFixedHeight(sizeHint().height());

  // sliderMoved comes only from a drag, not from setValue, so showing a position neither changes
  // the clock by this route nor asks for a seek.
  connect(Slider, &QSlider::sliderMoved, this, &TPositionBar::SetElapsedText);
  connect(Slider, &QSlider::sliderReleased, this, [this] { emit SeekRequested(Slider->value()); });
}

QString TPositionBar::FormatTime(std::int32_t ms) {
  // Whole seconds, rounded down: 3725000 ms is 3725 s, so 1 hour, 2 minutes and 5 seconds, shown
  // as "1:02:05"; 83999 ms is "1:23".
  const int seconds = std::max(ms, 0) / kMsPerSecond;
  const int hours = seconds / kSecondsPerHour;
  const int minutes = (seconds % kSecondsPerHour) / kSecondsPerMinute;
  const QString secondsText =
      QStringLiteral("%1").arg(seconds % kSecondsPerMinute, 2, 10, QChar(u'0'));
  if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
  return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar(u'0')).arg(secondsText);
}

QString TPositionBar::RepeatName(TRepeatMode repeat) {
  switch (repeat) {
    case rmPiece:
      return QStringLiteral("this piece");
    case rmQueue:
      return QStringLiteral("queue");
    case rmOff:
      break;
  }
  return QStringLiteral("off");
}

void TPositionBar::ShowPiece(const QString& title, const QString& artist, int place, int count) {
  const QString piece = artist.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + artist;
  // The piece is filled in last: a title containing "%2" would otherwise have it replaced by the
  // count.
  const QString text =
      count > 1 ? QStringLiteral("%1/%2   %3").arg(place).arg(count).arg(piece) : piece;
  Title->setText(text);
  Title->setToolTip(text);
}

void TPositionBar::ShowSettings(TRepeatMode repeat, double volume) {
  Settings->setText(QStringLiteral("Repeat: %1    Volume: %2 %")
                        .arg(RepeatName(repeat))
                        .arg(std::lround(volume * kPercent)));
}

void TPositionBar::SetElapsedText(std::int32_t ms) {
  const QString text = FormatTime(ms);
  // Compared as text, so the many positions within one second set the label once.
  if (text == FShownElapsed) return;
  FShownElapsed = text;
  Elapsed->setText(text);
}

void TPositionBar::ShowPosition(std::int32_t positionMs, std::int32_t lengthMs) {
  if (lengthMs != FShownLengthMs) {
    FShownLengthMs = lengthMs;
    // The range has to be set before the value below, because the slider clamps a value to the
    // range it has at that moment.
    Slider->setRange(0, std::max(lengthMs, 0));
    Length->setText(FormatTime(lengthMs));
  }
  if (Slider->isSliderDown()) return;  // the drag shows where it points
  SetElapsedText(positionMs);
  // One pixel of the groove's worth of time: less movement than that would not show.
  const int msPerPixel = std::max(1, lengthMs / std::max(1, Slider->width()));
  // With 200000 ms over 400 pixels a pixel is worth 500 ms, so the handle stays until the position
  // is at least that far from it, in either direction. Position 0 is exempt: a return to the start
  // puts the handle exactly there, however near it already was.
  if (std::abs(Slider->value() - positionMs) >= msPerPixel || positionMs == 0) {
    Slider->setValue(positionMs);
  }
}

void TPositionBar::SetSeekable(bool seekable) {
  Slider->setEnabled(seekable);
}

// A press on the groove (not on the handle) seeks to the time under the pointer; a press on the
// handle starts the slider's own drag.
bool TPositionBar::ClickOnGroove(const QPoint& at) {
  // The option repeats the slider's present state by hand so that the style can say where it draws
  // the handle; handle and press are both in the slider's coordinates.
  QStyleOptionSlider option;
  option.initFrom(Slider);
  option.orientation = Slider->orientation();
  option.minimum = Slider->minimum();
  option.maximum = Slider->maximum();
  option.sliderPosition = Slider->sliderPosition();
  option.sliderValue = Slider->value();
  const QRect handle =
      Slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, Slider);
  if (handle.contains(at)) return false;
  // The handle's centre travels the width less one handle, starting half a handle in. With a width
  // of 410, a 10 pixel handle and a range of 0 to 200000, a press at x = 105 is 100 of 400 pixels
  // along, so 50000 ms. Presses nearer the edges than half a handle give the minimum or maximum.
  const int span = std::max(1, Slider->width() - handle.width());
  const int value = QStyle::sliderValueFromPosition(Slider->minimum(), Slider->maximum(),
                                                    at.x() - handle.width() / 2, span);
  Slider->setValue(value);
  SetElapsedText(value);
  emit SeekRequested(value);
  // True swallows the press, so the slider starts no drag or page step of its own and the click
  // asks for one seek.
  return true;
}

bool TPositionBar::eventFilter(QObject* watched, QEvent* event) {
  // Filters see events for a disabled widget too, so the enabled check is what keeps an unseekable
  // piece from being sought by a click.
  if (watched == Slider && event->type() == QEvent::MouseButtonPress && Slider->isEnabled()) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton) return ClickOnGroove(press->position().toPoint());
  }
  return QWidget::eventFilter(watched, event);
}
