#pragma once

#include <filesystem>
#include <memory>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_sfont_t;

// A General MIDI SoundFont, loaded by the engine and shared by every MIDI source. It is held by a
// silent FluidSynth synth of its own; MIDI sources add the loaded font to their synths and remove
// it before they go, and hold it by shared_ptr so that it outlives them. Threads: UI only.
class SoundFont {
 public:
  // FluidSynth's own default setting first, then the usual system locations.
  static std::vector<std::filesystem::path> DefaultCandidates();
  // The first candidate that loads, or none.
  static std::unique_ptr<SoundFont> LoadFirst(const std::vector<std::filesystem::path>& candidates,
                                              int mixRateHz);
  ~SoundFont();
  SoundFont(const SoundFont&) = delete;
  SoundFont& operator=(const SoundFont&) = delete;

  // FluidSynth settings for a synth at mixRateHz driven by rendering alone (no audio driver, MIDI
  // timed by the samples written), at the engine's MIDI gain. The caller deletes them with
  // delete_fluid_settings.
  static _fluid_hashtable_t* NewSettings(int mixRateHz);

  _fluid_sfont_t* font() const { return font_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  SoundFont() = default;
  bool Load(const std::filesystem::path& file, int mixRateHz);

  _fluid_hashtable_t* settings_ = nullptr;  // owned
  _fluid_synth_t* holder_ = nullptr;        // owned; owns font_
  _fluid_sfont_t* font_ = nullptr;
  std::filesystem::path file_;
};
