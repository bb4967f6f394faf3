#pragma once

#include <QStringList>

class QMimeData;

// What is being dragged onto the window, as the names of a queue: every dropped URL that names a
// local file (a file:// URL), and every local folder with playable files in it (see queue_files.h),
// as absolute paths in the order dropped. Empty when there is none, and the drop is then refused.
QStringList DroppedMusicFiles(const QMimeData* data);
