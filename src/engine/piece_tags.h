#pragma once

#include <string>

// What a piece says about itself: the title and artist its file carries (an ID3 or Vorbis-style
// tag, a module's title, a MIDI track name), UTF-8. Empty when the file names none.
struct PieceTags {
  std::string title;
  std::string artist;

  bool operator==(const PieceTags&) const = default;
};
