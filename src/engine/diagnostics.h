#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// One line on stderr when something fails, with the reason the library gave, for the person at the
// terminal: "mirelune: WHAT: REASON" ("mirelune: cannot open FILE: REASON", "mirelune: sound output
// lost: REASON"). The window says only that it failed. Never called while all is well. Any thread;
// one write a line, so lines from two threads do not mix.
namespace diagnostics {

inline void Say(std::string_view what, std::string_view reason) {
  if (reason.empty()) reason = "no reason given";
  std::fprintf(stderr, "mirelune: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(reason.size()), reason.data());
}

inline void Report(std::string_view what, const std::filesystem::path& file,
                   std::string_view reason) {
  Say(std::string("cannot ").append(what).append(" ").append(file.string()), reason);
}

inline void CannotOpen(const std::filesystem::path& file, std::string_view reason) {
  Report("open", file, reason);
}

inline void CannotPlay(const std::filesystem::path& file, std::string_view reason) {
  Report("play", file, reason);
}

}  // namespace diagnostics
