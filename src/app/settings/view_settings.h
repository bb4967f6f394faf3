#pragma once

#include "view/spectrum_history.h"

// The waterfall's frequency axis as the user last chose it, kept in the configuration file that
// also remembers Open Music's folder (see settings_file.h). Linear until a choice was made, and
// when the file holds anything else.
//
// Threads: UI thread only.
namespace view_settings {

TFrequencyAxis SavedFrequencyAxis();
void SaveFrequencyAxis(TFrequencyAxis axis);

}  // namespace view_settings
