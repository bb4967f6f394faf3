#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/core/result.h"
#include "engine/sources/sound_font.h"

// The engine's SoundFont: searched for at the first MIDI load, then kept for every later one
// until the search list changes or the engine closes. UI thread.
class SoundFontCache {
 public:
  SoundFontCache() : candidates_(SoundFont::DefaultCandidates()) {}

  // Replaces the search list. It takes effect at the next Get, which searches the new list (MIDI
  // already loaded keeps the font it has). A list equal to the current one changes nothing.
  void SetCandidates(std::vector<std::filesystem::path> candidates);
  // The font (never null), loaded by the first call after construction, SetCandidates or Forget;
  // a failure when no candidate loads, with SoundFont::LoadFirst's reason. A failed search is
  // not repeated on every call: the same failure comes back until SetCandidates or Forget.
  Result<std::shared_ptr<SoundFont>> Get();
  // Lets go of the font; the sources that hold it keep it until they go.
  void Forget();

 private:
  std::vector<std::filesystem::path> candidates_;
  std::shared_ptr<SoundFont> font_;
  bool tried_ = false;  // a failed search is not repeated on every load
  Failure failure_;     // why the last search found nothing
};
