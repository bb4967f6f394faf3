#pragma once

#include "engine/piece_tags.h"
#include "engine/sound_settings.h"

// The linear gain (>= 0; 1 is unchanged) that ReplayGain gives a piece with `loudness` under
// `settings`: off, or a piece without the gain asked for, gives 1 (no preamp either). Track mode
// takes the track's gain and peak; album mode the album's, else the track's. The gain is the
// tagged one plus the preamp (clamped to -15..+15 dB), held within -60..+30 dB; with clipping
// prevented it is lowered so that the tagged peak times the gain stays at or under 1.
float ReplayGainFactor(const LoudnessTags& loudness, const ReplayGainSettings& settings);
