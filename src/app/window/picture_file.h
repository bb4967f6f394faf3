#pragma once

#include <QImage>
#include <QString>

// Save picture: a PNG of the waterfall as it is on screen, named after the piece and the moment.
//
// Threads: UI thread only.
namespace picture_file {

// "TITLE 1m23s.png" for a piece titled TITLE at positionMs (whole seconds, rounded down); the
// program's name for an empty title. Characters a file name cannot hold ('/', control characters)
// become '_', and a long title is cut to 100 characters.
QString FileName(const QString& title, qint64 positionMs);
// The pictures folder (XDG_PICTURES_DIR), or the home folder where there is none.
QString Folder();
// Writes `picture` to `path` as PNG. False, with the writer's reason in `error`, when it could not
// (no picture, a folder that cannot be written, a full disk).
bool Save(const QImage& picture, const QString& path, QString& error);

}  // namespace picture_file
