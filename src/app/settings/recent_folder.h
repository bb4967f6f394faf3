#pragma once

#include <QString>

// Where Open Music starts: the folder of the last file opened (through the dialog, the command line
// or a drop), kept across runs in the user's configuration, $XDG_CONFIG_HOME/mirelune/mirelune.conf
// (~/.config/mirelune/mirelune.conf by default). Before any file was ever opened it is the root
// folder.
//
// Threads: UI thread only.
namespace recent_folder {

// The remembered folder; if it is gone, its nearest enclosing folder that still exists; the root
// folder when nothing was remembered yet.
QString StartFolder();

// Remembers the folder that holds fileName (an absolute path), if that folder exists.
void RememberFileOpened(const QString& fileName);

}  // namespace recent_folder
