#pragma once

#include "view/spectrum_history.h"

// The waterfall's frequency axis and whether it shows its scale, as the user last chose them, kept
// in the configuration file that also remembers Open Music's folder (see settings_file.h). Linear
// until a choice was made, and when the file holds anything else.
//
// Threads: UI thread only.
namespace view_settings {

TFrequencyAxis SavedFrequencyAxis();
void SaveFrequencyAxis(TFrequencyAxis axis);
// The scale along the waterfall's front edge: off until it was switched on.
bool SavedShowScale();
void SaveShowScale(bool show);

}  // namespace view_settings
