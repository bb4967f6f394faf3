#pragma once

#include <QString>
#include <QStringList>

// The files a queue is made of, from what the user named (on the command line, in a drop, in the
// Open dialog): a file stands for itself, whether or not it exists (opening it says why it cannot
// be played); a folder stands for its playable files (the extensions in playable_extensions.h, in
// any letter case), in name order as a file manager sorts them (numbers by value, "2" before "10",
// letters without regard to case), without its subfolders (most players take a folder at its
// word, and a music folder's subfolders are often other albums).
//
// Threads: UI thread only (reads folders).
namespace queue_files {

QStringList Expand(const QStringList& named);
// A folder with at least one playable file in it.
bool IsMusicFolder(const QString& path);
// Sorts paths by their file names in that order (numbers by value, letters in any case).
void SortByName(QStringList& paths);

}  // namespace queue_files
