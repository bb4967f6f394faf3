#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <utility>

// The program's configuration file, $XDG_CONFIG_HOME/mirelune/mirelune.conf
// (~/.config/mirelune/mirelune.conf by default): what the program remembers across runs.
//
// Threads: UI thread only.
QSettings SettingsFile();

// Writes `value` under `key` to the configuration file at once. A write that does not reach the
// file (its folder cannot be made or written, the disk is full, the file is not in the settings
// format) keeps the choice for this run only and is said once a run on stderr, not at every write.
void SaveSetting(const QString& key, const QVariant& value);
// The same for several values, written in one go.
void SaveSettings(std::initializer_list<std::pair<QString, QVariant>> values);
