#pragma once

#include "engine/sound_settings.h"

// The listener's sound settings as last chosen in the settings dialog, kept in the configuration
// file that also remembers Open Music's folder (see settings_file.h), under [Sound]. Each value the
// file does not hold, or holds out of its range or in another form, is its default (the engine's
// own sound), so a file from an older or newer version, or edited by hand, never stops the program.
//
// Threads: UI thread only.
namespace sound_settings {

SoundSettings Saved();
// Writes every value at once.
void Save(const SoundSettings& settings);

}  // namespace sound_settings
