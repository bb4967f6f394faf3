#pragma once

#include <QString>

class QMimeData;

// The music file in what is being dragged onto the window: the first dropped URL that names a local
// file (a file:// URL, not a folder), as an absolute path; empty when there is none, and the drop
// is then refused.
QString DroppedMusicFile(const QMimeData* data);
