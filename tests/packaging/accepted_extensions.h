#pragma once

#include <QMimeDatabase>
#include <QStringList>

// The file name extensions the player accepts, as lower-case ".ext" strings, gathered from the
// program's own lists wherever it has one, so that the desktop entry is checked against the program
// rather than against a copy.
namespace accepted_extensions {

// The patterns of the Open dialog's "All (...)" filter, read from the first of `sourceFiles` that
// holds that filter. Empty when none does (the caller treats that as a failure: the filter moved).
QStringList FromDialogFilter(const QStringList& sourceFiles);

// Every "*.ext" glob known to the MIME database that the player loads as a module.
QStringList FromModuleRule(const QMimeDatabase& mimeDb);

// What the engine decodes whatever the file is called; the player opens these as streams (MIDI
// under its longer names included). Not listed by the program itself, so kept here.
QStringList Streams();

// All of the above, without repeats.
QStringList All(const QStringList& dialogSourceFiles, const QMimeDatabase& mimeDb);

}  // namespace accepted_extensions
