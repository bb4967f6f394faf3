#pragma once

// The listener's volume as last set (keys Up and Down, or the desktop's media controls), kept in
// the configuration file that also remembers Open Music's folder (see settings_file.h): 0..1, full
// until it was first changed, and when the file holds anything else.
//
// Threads: UI thread only.
namespace playback_settings {

double SavedVolume();
void SaveVolume(double volume);

// Gapless playback (the window menu's "Gapless"): off until first chosen, and when the file holds
// anything but a boolean.
bool SavedGapless();
void SaveGapless(bool gapless);

}  // namespace playback_settings
