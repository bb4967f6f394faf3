#pragma once

#include <memory>

#include "engine/output/audio_output.h"

// The real sound card through SDL2 audio: stereo float, a buffer of 2048 frames (about 46 ms at
// 44.1 kHz). Which driver SDL uses follows SDL_AUDIODRIVER (headless runs choose `dummy`); when no
// device opens, Open fails and Reopen tries again. To the sound server the stream is the
// application "Mirelune" with the application id's icon, the role "music" and the name of what
// plays (SetStreamName), through SDL's hints for both its pulseaudio and pipewire drivers.
std::unique_ptr<AudioOutput> MakeSdlOutput();
