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

// Whether the queue list is shown beside the waterfall: hidden until it was first shown, and when
// the file holds anything else.
bool SavedQueueListShown();
void SaveQueueListShown(bool shown);

}  // namespace view_settings
