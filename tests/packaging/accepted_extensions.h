#pragma once

#include <QMimeDatabase>
#include <QStringList>

// The file name extensions the player accepts, as lower-case ".ext" strings, taken from the
// program's own list and rule, so that the desktop entry is checked against the program rather
// than against a copy.
namespace accepted_extensions {

// The program's list of what it plays (the Open dialog's music filter shows the same).
QStringList FromProgram();

// Every "*.ext" glob known to the MIME database that the player loads as a module.
QStringList FromModuleRule(const QMimeDatabase& mimeDb);

// Both of the above, without repeats.
QStringList All(const QMimeDatabase& mimeDb);

}  // namespace accepted_extensions
