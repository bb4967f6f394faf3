/*
 * Shows the queue as rows and turns keys, activation and drops into signals that carry row
 * numbers. A row number is also the entry's index in the vector given to Show, which rebuilds all
 * rows each time. No handler here reorders or removes rows: a request changes the view only when
 * Show is called again with the new queue.
 */
#include "app/window/queue_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "app/window/dropped_file.h"
#include "app/window/position_bar.h"

namespace {
constexpr int kPreferredWidth = 240;  // device-independent pixels
const char* const kLoadedMark = "\u25B6 ";
const char* const kNotLoadedMark = "   ";
}  // namespace

TQueueList::TQueueList(QWidget* parent) : QListWidget(parent) {
  setObjectName(QStringLiteral("QueueList"));
  setFixedWidth(kPreferredWidth);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);  // entries inside, files from outside
  setDefaultDropAction(Qt::MoveAction);
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideMiddle);
  connect(this, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { emit PlayRequested(row(item)); });
}

QString TQueueList::EntryText(const TQueueEntry& entry) {
  if (entry.title.empty()) {
    return QFileInfo(QFile::decodeName(entry.fileName.c_str())).fileName();
  }
  QString text = QString::fromUtf8(entry.title).trimmed();
  // A negative length means it is not known, and the title then stands alone.
  if (entry.lengthMs >= 0) text += QStringLiteral("  ") + TPositionBar::FormatTime(entry.lengthMs);
  return text;
}

void TQueueList::Show(const std::vector<TQueueEntry>& queue, int loaded) {
  // Kept as a row number because clear() deletes the items. After a removal the selection so falls
  // on the entry that moved up into the row; if the row is now past the end, it is not restored.
  const int selected = currentRow();
  clear();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const bool marked = static_cast<int>(i) == loaded;
    auto* item = new QListWidgetItem(
        QString::fromUtf8(marked ? kLoadedMark : kNotLoadedMark) + EntryText(queue[i]), this);
    item->setToolTip(QFile::decodeName(queue[i].fileName.c_str()));
    if (marked) {
      QFont bold = font();
      bold.setBold(true);
      item->setFont(bold);
    }
  }
  if (selected >= 0 && selected < count()) setCurrentRow(selected);
}

void TQueueList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && currentRow() >= 0) {
    emit RemoveRequested(currentRow());
    return;
  }
  QListWidget::keyPressEvent(event);
}

bool TQueueList::IsOwnDrag(const QDropEvent* event) const {
  // The source is null for a drag from another program, so only a drag begun in this list matches.
  return event->source() == this;
}

void TQueueList::dragEnterEvent(QDragEnterEvent* event) {
  if (IsOwnDrag(event) || !DroppedMusicFiles(event->mimeData()).isEmpty()) {
    QListWidget::dragEnterEvent(event);
    // The base class accepts or ignores by the list's own item format, which dropped files do not
    // have, so the acceptance must come after its call.
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TQueueList::dragMoveEvent(QDragMoveEvent* event) {
  if (IsOwnDrag(event) || !DroppedMusicFiles(event->mimeData()).isEmpty()) {
    QListWidget::dragMoveEvent(event);  // the indicator
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

int TQueueList::DropPlace(const QPoint& pos) const {
  const QModelIndex under = indexAt(pos);
  // Below the last row, or in an empty list, the drop goes to the end.
  if (!under.isValid()) return count();
  const QRect rect = visualRect(under);
  return pos.y() > rect.center().y() ? under.row() + 1 : under.row();
}

// Nothing is moved here: the transport changes the queue and the window shows it again.
void TQueueList::dropEvent(QDropEvent* event) {
  const int place = DropPlace(event->position().toPoint());
  if (IsOwnDrag(event)) {
    // Pressing an entry to drag it makes it the current one, and only one can be selected.
    const int from = currentRow();
    // A drag that ends as a move makes the view delete the dragged row itself; reporting no action
    // prevents that, and the row stays until the next Show.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // Before `place` in the list as it is; once the entry is out, one less when it came before.
    // Asked once the drag is over: the queue shown again replaces the items the drag started from.
    const int to = std::min(place > from ? place - 1 : place, count() - 1);
    // In a list of 5, row 1 dropped at place 4 goes to 3, and row 3 dropped at place 1 goes to 1.
    // Row 1 dropped at place 1 or 2 gives 1 both times, so nothing is asked.
    if (from >= 0 && to != from) {
      QTimer::singleShot(0, this, [this, from, to] { emit MoveRequested(from, to); });
    }
    return;
  }
  const QStringList names = DroppedMusicFiles(event->mimeData());
  if (names.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // No correction of the place is needed here, since no entry leaves the list.
  emit FilesDropped(place, names);
}
