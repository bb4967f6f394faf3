#pragma once

#include <QString>
#include <vector>

#include "engine/piece_tags.h"

// The loaded piece's embedded cover as a file the desktop's media controls can show
// (mpris:artUrl): written into the user's runtime folder ($XDG_RUNTIME_DIR) under a name of the
// program's own, new for every piece (so a desktop's cache never shows the one before), and
// removed when the piece changes, when there is none, and when this object goes.
//
// Threads: UI thread only.
class TCoverFile {
 public:
  TCoverFile() = default;
  ~TCoverFile();
  TCoverFile(const TCoverFile&) = delete;
  TCoverFile& operator=(const TCoverFile&) = delete;

  // Replaces the file with the cover of `tags` for the piece numbered `piece` (a load's number);
  // no file when the tags hold no cover, or it cannot be written.
  void Show(const PieceTags& tags, int piece);
  void Remove();
  // file:// URL of the file; empty when there is none.
  QString Url() const;
  const QString& Path() const { return FPath; }

 private:
  QString FPath;  // empty when no file is written
};
