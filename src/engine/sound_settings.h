#pragma once

#include <string>

// What the listener may change about the sound, each at the engine's original behaviour until
// chosen: a default-constructed SoundSettings sounds exactly as the engine did before any of these
// existed. The window remembers them (app/settings/sound_settings) and hands them to the engine
// (SoundEngine::SetModuleSettings and its siblings), which applies what it can at once and the rest
// from the next piece.

// Tracker modules (libopenmpt's render parameters and controls; the defaults are libopenmpt
// 0.6's own).
enum class ModuleInterpolation { kNone = 1, kLinear = 2, kCubic = 4, kSinc8 = 8 };  // filter taps
// libopenmpt's emulation of the Amiga's Paula chip for Amiga modules (.mod and the like; other
// formats ignore it): off, the model the module suggests, the A500's or the A1200's filter.
enum class AmigaResampler { kOff, kAuto, kA500, kA1200 };
struct ModuleSettings {
  static constexpr int kMinSeparationPercent = 0;    // mono
  static constexpr int kMaxSeparationPercent = 200;  // wider than the module's own panning
  static constexpr int kLibraryRamping = -1;         // libopenmpt's own choice
  static constexpr int kMaxRampingStrength = 10;
  int stereoSeparationPercent = 100;  // 0 (mono) .. 200; 100 the module's own panning
  ModuleInterpolation interpolation = ModuleInterpolation::kSinc8;
  AmigaResampler amiga = AmigaResampler::kOff;
  int volumeRampingStrength = kLibraryRamping;  // -1 libopenmpt's default, 0 off, 1..10
  bool operator==(const ModuleSettings&) const = default;
};

// MIDI (FluidSynth). The defaults are FluidSynth 2.3's reverb and chorus, and the engine's gain.
struct MidiSettings {
  static constexpr double kMaxReverbLevel = 1.0;
  static constexpr double kMaxChorusLevel = 10.0;
  static constexpr double kMaxGain = 10.0;
  std::string soundFont;  // a .sf2/.sf3 file; empty: the desktop's default SoundFont
  bool reverb = true;
  double reverbLevel = 0.9;  // FluidSynth's synth.reverb.level, 0..1
  bool chorus = true;
  double chorusLevel = 2.0;  // FluidSynth's synth.chorus.level, 0..10
  double gain = 0.3;         // FluidSynth's synth.gain, 0..10 (see sound_font.cpp for 0.3)
  bool operator==(const MidiSettings&) const = default;
};

// Loudness from the pieces' ReplayGain (or R128) tags, applied before the listener's volume.
enum class ReplayGainMode { kOff, kTrack, kAlbum };  // album falls back to track
struct ReplayGainSettings {
  ReplayGainMode mode = ReplayGainMode::kOff;
  double preampDb = 0.0;        // -15 .. +15
  bool preventClipping = true;  // limit the gain so that the tagged peak stays at or under 1
  bool operator==(const ReplayGainSettings&) const = default;
};

// The sound device.
struct OutputSettings {
  static constexpr int kMinBufferFrames = 256;        // about 6 ms at 44.1 kHz
  static constexpr int kMaxBufferFrames = 8192;       // about 186 ms
  static constexpr int kStandardBufferFrames = 2048;  // about 46 ms: the engine's own (0)
  std::string device;    // one of SDL's playback device names; empty: the system's default
  int bufferFrames = 0;  // frames per callback, 256..8192; 0: kStandardBufferFrames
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
