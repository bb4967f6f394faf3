#pragma once

#include <QListWidget>
#include <QStringList>
#include <vector>

#include "player/transport.h"

// The queue in view, beside the waterfall: one line per entry, its title and length ("Title 3:25"),
// the loaded one marked ("▶") and in bold. An entry the transport has no title for yet (its file
// not described yet, or not describable) shows its file's name and no length.
//
// It only shows what it is told (Show) and asks: a double-click or Return plays an entry, Delete
// removes the selected one, dragging an entry moves it, and files dropped on it go in where they
// fall. The window hands each request to the transport and shows the queue again.
//
// Threads: UI thread only.
class TQueueList : public QListWidget {
  Q_OBJECT

 public:
  explicit TQueueList(QWidget* parent);

  // The queue with entry `loaded` marked (-1: none).
  void Show(const std::vector<TQueueEntry>& queue, int loaded);
  // "Title  m:ss" for an entry (its file name while it has no title).
  static QString EntryText(const TQueueEntry& entry);

 signals:
  void PlayRequested(int index);
  void RemoveRequested(int index);
  void MoveRequested(int from, int to);
  // Names as DroppedMusicFiles gives them, to go in before entry `at` (the count: at the end).
  void FilesDropped(int at, const QStringList& names);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The place a drop at `pos` goes to: before the entry under it, after it in its lower half.
  int DropPlace(const QPoint& pos) const;
  bool IsOwnDrag(const QDropEvent* event) const;
};
