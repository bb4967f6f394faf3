/*
 * Keeps one font or one failure between calls: Get searches once, and a changed list or Forget
 * allows another search.
 */
#include "engine/sources/sound_font_cache.h"

#include <utility>

void SoundFontCache::SetCandidates(std::vector<std::filesystem::path> candidates) {
  if (candidates == candidates_) return;
  candidates_ = std::move(candidates);
  Forget();
}

Result<std::shared_ptr<SoundFont>> SoundFontCache::Get() {
  if (!font_ && !tried_) {
    tried_ = true;
    auto loaded = SoundFont::LoadFirst(candidates_);
    if (loaded) {
      font_ = std::move(*loaded);
    } else {
      failure_ = loaded.failure();
    }
  }
  if (!font_) return failure_;
  return font_;
}

void SoundFontCache::Forget() {
  // failure_ may stay: with tried_ false, Get searches again before returning it.
  font_.reset();
  tried_ = false;
}
