#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/result.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_sfont_t;

// A General MIDI SoundFont shared by every MIDI source, loaded lazily: loading reads its presets
// and instruments (a tenth of a second of CPU for a 142 MB font), and a sample is read from the
// file only when a synth selects a preset that plays it, then freed when none does any more
// (FluidSynth's dynamic sample loading). So the program holds the samples of the instruments
// playing now, not the whole font. Two pieces playing at once share the samples they both use.
//
// The font is held by a silent FluidSynth synth of its own; MIDI sources add it to their synths
// and remove it before they go, and hold it by shared_ptr so that it outlives them.
//
// Threads: FluidSynth counts a preset's users and loads and frees its samples inside the calls of
// whichever synth selects it, without a lock of its own, and those synths run on the MIDI sources'
// decode workers and the UI thread. So every FluidSynth call on a synth that holds this font
// (adding and removing it, rendering, resets, deleting the synth) is made with Lock() held; the
// samples loaded while it is held are the only long waits, and the audio callback never takes it.
// Loading (LoadFirst) and destruction happen on the UI thread.
class SoundFont {
 public:
  // FluidSynth's own default setting first, then the usual system locations.
  static std::vector<std::filesystem::path> DefaultCandidates();
  // The first candidate that loads (never null). A failure when none does: "FILE: REASON" for the
  // last candidate that was a regular file, with FluidSynth's reason, or that no General MIDI
  // SoundFont was found when none was a file.
  static Result<std::unique_ptr<SoundFont>> LoadFirst(
      const std::vector<std::filesystem::path>& candidates);
  ~SoundFont();
  SoundFont(const SoundFont&) = delete;
  SoundFont& operator=(const SoundFont&) = delete;

  // FluidSynth settings for a synth at mixRateHz driven by rendering alone (no audio driver, MIDI
  // timed by the samples written), at the engine's MIDI gain. The caller deletes them with
  // delete_fluid_settings.
  static _fluid_hashtable_t* NewSettings(int mixRateHz);
  // The message of FluidSynth's latest error on this thread since the last call ("" when it
  // reported none), which clears it. FluidSynth's messages never reach stderr by themselves: it
  // reports every odd MIDI file there.
  static std::string TakeLibraryError();

  [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  _fluid_sfont_t* font() const { return font_; }

 private:
  SoundFont() = default;
  static std::string LibraryReason(const char* otherwise);
  Result<void> Load(const std::filesystem::path& file);

  std::mutex mutex_;
  _fluid_hashtable_t* settings_ = nullptr;  // owned
  _fluid_synth_t* holder_ = nullptr;        // owned; owns font_
  _fluid_sfont_t* font_ = nullptr;
  int fd_ = -1;  // the font file, open for as long as samples may be read from it
};
