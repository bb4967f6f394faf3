#pragma once

#include <array>
#include <string_view>

// The file name extensions the player plays, lower case, dot included. The Open dialog's music
// filter lists all of them; the desktop entry offers the program for their types.
//
// Modules: the player loads a file with one of these names (in any letter case) as a module.
inline constexpr std::array<std::string_view, 5> kModuleExtensions = {".mod", ".s3m", ".xm", ".it",
                                                                      ".mid"};
// Streams: what the engine decodes, whatever the file is called; the player opens these as
// streams (MIDI under its longer names included).
inline constexpr std::array<std::string_view, 11> kStreamExtensions = {
    ".mp3",                     // mpg123
    ".wav",  ".flac",           // libsndfile
    ".ogg",  ".oga",  ".opus",  // libsndfile: Ogg Vorbis and Opus
    ".aif",  ".aiff", ".aifc",  // libsndfile
    ".midi", ".kar",            // FluidSynth, by content
};
