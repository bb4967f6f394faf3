#pragma once

#include <QSettings>

// The program's configuration file, $XDG_CONFIG_HOME/mirelune/mirelune.conf
// (~/.config/mirelune/mirelune.conf by default): what the program remembers across runs.
//
// Threads: UI thread only.
QSettings SettingsFile();
