#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "fixtures.h"

// The test fixtures (a 16-bit stereo WAV, a CBR MP3, a ProTracker module and a MIDI file, each
// `seconds` long) kept as bytes, and a temporary folder to write altered copies into.
class FixtureShop {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit FixtureShop(double seconds);

  const Bytes& wav() const { return wav_; }
  const Bytes& mp3() const { return mp3_; }
  const Bytes& mod() const { return mod_; }
  const Bytes& mid() const { return mid_; }
  // True when every fixture could be made.
  bool complete() const { return !wav_.empty() && !mp3_.empty() && !mod_.empty() && !mid_.empty(); }

  // Writes bytes to a fresh name in the folder and returns its path.
  std::filesystem::path Write(std::string_view name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path Path(std::string_view name) const { return dir_ / name; }
  // The untouched WAV, for checking that the engine still plays after a bad file.
  const std::filesystem::path& goodWav() const { return goodWav_; }

 private:
  fixtures::TempDir dir_;
  Bytes wav_, mp3_, mod_, mid_;
  std::filesystem::path goodWav_;
};

// Byte surgery on fixtures.
namespace bytes {
FixtureShop::Bytes Cut(const FixtureShop::Bytes& in, std::size_t keep);
FixtureShop::Bytes WithLe16(FixtureShop::Bytes in, std::size_t at, std::uint16_t value);
FixtureShop::Bytes WithLe32(FixtureShop::Bytes in, std::size_t at, std::uint32_t value);
FixtureShop::Bytes WithBe16(FixtureShop::Bytes in, std::size_t at, std::uint16_t value);
FixtureShop::Bytes WithBe32(FixtureShop::Bytes in, std::size_t at, std::uint32_t value);
// Offset of the first `tag` (a RIFF or MIDI chunk name), or the size when there is none.
std::size_t Find(const FixtureShop::Bytes& in, std::string_view tag);
FixtureShop::Bytes Random(std::size_t count, unsigned seed);
}  // namespace bytes
