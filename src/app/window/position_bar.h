#pragma once

#include <QLabel>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "player/transport.h"

// The strip under the waterfall while a piece is loaded: its place in the queue and its title,
// the repeat mode and the volume on the first line; the time played, a slider over the piece and
// its length on the second. A click on the slider's groove seeks there at once; dragging its handle
// shows the time it points at and seeks when let go. The slider never takes the keyboard focus, so
// the arrow keys stay the window's.
//
// It only shows what it is told and asks for seeks (SeekRequested); the window feeds it. Showing a
// position touches a widget only when what it shows changes (a second of the clock, a pixel of the
// slider), so a playing piece costs a few small repaints a second.
//
// Threads: UI thread only.
class TPositionBar : public QWidget {
  Q_OBJECT

 public:
  explicit TPositionBar(QWidget* parent);

  QLabel* Title = nullptr;     // "2/5  Title (2/5) — Artist"
  QLabel* Settings = nullptr;  // "Repeat: queue   Volume: 80 %"
  QLabel* Elapsed = nullptr;   // "1:23"
  QSlider* Slider = nullptr;   // 0..length in ms
  QLabel* Length = nullptr;    // "4:56"

  // place: 1-based place in a queue of `count` entries; the place is left out for a queue of one,
  // the artist when empty.
  void ShowPiece(const QString& title, const QString& artist, int place, int count);
  void ShowSettings(TRepeatMode repeat, double volume);
  void ShowPosition(std::int32_t positionMs, std::int32_t lengthMs);
  void SetSeekable(bool seekable);

  // m:ss, or h:mm:ss from an hour on; negative times read as 0.
  static QString FormatTime(std::int32_t ms);
  static QString RepeatName(TRepeatMode repeat);  // "off", "this piece", "queue"

 signals:
  void SeekRequested(std::int32_t positionMs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ClickOnGroove(const QPoint& at);
  void SetElapsedText(std::int32_t ms);

  std::int32_t FShownLengthMs = -1;
  QString FShownElapsed;
};
