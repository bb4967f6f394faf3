#pragma once

#include <string>

// What the listener may change about the sound, each at the engine's original behaviour until
// chosen. The window keeps them (playback settings) and hands the whole set to the engine
// (AudioEngine::ApplySoundSettings), which applies what it can at once and the rest from the next
// piece.

// Tracker modules (libopenmpt's render parameters).
enum class ModuleInterpolation { kNone = 1, kLinear = 2, kCubic = 4, kSinc8 = 8 };  // filter taps
enum class AmigaResampler { kOff, kAuto, kA500, kA1200 };
struct ModuleSettings {
  int stereoSeparationPercent = 100;  // 0 (mono) .. 200
  ModuleInterpolation interpolation = ModuleInterpolation::kSinc8;
  AmigaResampler amiga = AmigaResampler::kAuto;
  int volumeRampingStrength = -1;  // libopenmpt's: -1 its default, 0 off, 1..10 ms
  bool operator==(const ModuleSettings&) const = default;
};

// MIDI (FluidSynth).
struct MidiSettings {
  std::string soundFont;  // a .sf2/.sf3 file; empty: the desktop's default SoundFont
  bool reverb = true;
  double reverbLevel = 0.9;  // FluidSynth's synth.reverb.level, 0..1
  bool chorus = true;
  double chorusLevel = 2.0;  // FluidSynth's synth.chorus.level, 0..10
  double gain = 0.2;         // FluidSynth's synth.gain, 0..10
  bool operator==(const MidiSettings&) const = default;
};

// Loudness from the pieces' ReplayGain (or R128) tags, applied before the listener's volume.
enum class ReplayGainMode { kOff, kTrack, kAlbum };  // album falls back to track
struct ReplayGainSettings {
  ReplayGainMode mode = ReplayGainMode::kOff;
  double preampDb = 0.0;  // -15 .. +15
  bool preventClipping = true;  // limit the gain so that the tagged peak stays at or under 1
  bool operator==(const ReplayGainSettings&) const = default;
};

// The sound device.
struct OutputSettings {
  std::string device;  // one of SDL's playback device names; empty: the system's default
  int bufferFrames = 0;  // frames per callback; 0: the engine's own choice
  bool operator==(const OutputSettings&) const = default;
};

struct SoundSettings {
  ModuleSettings modules;
  MidiSettings midi;
  ReplayGainSettings replayGain;
  OutputSettings output;
  bool gapless = false;  // true: the next piece of a queue follows the last frame of the one before
  bool operator==(const SoundSettings&) const = default;
};
