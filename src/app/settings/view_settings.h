#pragma once

#include "view/picture_choices.h"
#include "view/spectrum_history.h"

// The waterfall's picture as the user last chose it, kept in the configuration file that also
// remembers Open Music's folder (see settings_file.h): the frequency axis, the scale, the colour
// map, the musical axis' slope and the camera. Each is the original picture's (TPictureChoices'
// defaults) until a choice was made, and when the file holds anything else.
//
// Threads: UI thread only.
namespace view_settings {

TFrequencyAxis SavedFrequencyAxis();
void SaveFrequencyAxis(TFrequencyAxis axis);
// The scale along the waterfall's front edge: off until it was switched on.
bool SavedShowScale();
void SaveShowScale(bool show);

TColourMap SavedColourMap();
void SaveColourMap(TColourMap map);

// One of kMusicalSlopes.
double SavedMusicalSlope();
void SaveMusicalSlope(double dbPerOctave);

// Within the camera's limits (a value beyond them is brought within).
TCamera SavedCamera();
void SaveCamera(const TCamera& camera);

// All of the above.
TPictureChoices SavedPictureChoices();

// Whether the queue list is shown beside the waterfall: hidden until it was first shown, and when
// the file holds anything else.
bool SavedQueueListShown();
void SaveQueueListShown(bool shown);

}  // namespace view_settings
