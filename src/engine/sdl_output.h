#pragma once

#include <memory>

#include "engine/audio_output.h"

// The real sound card through SDL2 audio: stereo float, a buffer of about 23 ms. Which driver SDL
// uses follows SDL_AUDIODRIVER (headless runs choose `dummy`); when no device opens, Open fails.
std::unique_ptr<AudioOutput> MakeSdlOutput();
