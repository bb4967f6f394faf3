#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

// One line on stderr when a file cannot be opened or played, with the reason the decoding library
// gave, for the person at the terminal: "mirelune: cannot open FILE: REASON" or "mirelune: cannot
// play FILE: REASON". The window says only that it failed. Never called while all is well. Any
// thread; one write a line, so lines from two threads do not mix.
namespace diagnostics {

inline void Report(std::string_view what, const std::filesystem::path& file,
                   std::string_view reason) {
  std::fprintf(stderr, "mirelune: cannot %.*s %s: %.*s\n", static_cast<int>(what.size()),
               what.data(), file.c_str(), static_cast<int>(reason.size()), reason.data());
}

inline void CannotOpen(const std::filesystem::path& file, std::string_view reason) {
  Report("open", file, reason);
}

inline void CannotPlay(const std::filesystem::path& file, std::string_view reason) {
  Report("play", file, reason);
}

}  // namespace diagnostics
