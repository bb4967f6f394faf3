/*
 * Builds the four fixtures once as files, keeps their bytes in memory, and gives tests helpers to
 * damage copies of them. A test takes a fixture's bytes, alters them with the functions in bytes,
 * and passes the result to Write to get a path. The helpers return new vectors, so the stored
 * fixtures stay intact.
 */
#include "fixture_shop.h"

#include <algorithm>
#include <random>
#include <string>

FixtureShop::FixtureShop(double seconds) {
  const fixtures::SineSpec sine{.freqHz = 1000.0, .seconds = seconds};
  const auto wav = dir_ / "good.wav";
  const auto mp3 = dir_ / "good.mp3";
  const auto mod = dir_ / "good.mod";
  const auto mid = dir_ / "good.mid";
  // A writer that fails leaves its vector empty, which is what complete() checks.
  if (fixtures::WriteSineWav(wav, sine)) wav_ = fixtures::ReadFileBytes(wav);
  if (fixtures::WriteSineMp3(mp3, sine, false, false)) mp3_ = fixtures::ReadFileBytes(mp3);
  if (fixtures::WriteSineMod(mod, seconds)) mod_ = fixtures::ReadFileBytes(mod);
  if (fixtures::WriteMidi(mid, 69, seconds)) mid_ = fixtures::ReadFileBytes(mid);
  goodWav_ = wav;
}

std::filesystem::path FixtureShop::Write(std::string_view name,
                                         std::span<const std::uint8_t> data) const {
  const auto file = dir_ / name;
  fixtures::WriteFileBytes(file, data);
  return file;
}

namespace bytes {

FixtureShop::Bytes Cut(const FixtureShop::Bytes& in, std::size_t keep) {
  // Clamped to the size, so a larger `keep` returns the whole input.
  return {in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(keep, in.size()))};
}

namespace {
FixtureShop::Bytes Put(FixtureShop::Bytes in, std::size_t at, std::uint32_t value, int count,
                       bool bigEndian) {
  // Bytes that would fall past the end are dropped; the vector never grows.
  for (int i = 0; i < count && at + i < in.size(); ++i) {
    // For 0x1234 with count 2, big-endian shifts by 8 then 0 and stores 12 34; little-endian
    // shifts by 0 then 8 and stores 34 12.
    const int shift = 8 * (bigEndian ? count - 1 - i : i);
    in[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
  return in;
}
}  // namespace

FixtureShop::Bytes WithLe16(FixtureShop::Bytes in, std::size_t at, std::uint16_t value) {
  return Put(std::move(in), at, value, 2, false);
}
FixtureShop::Bytes WithLe32(FixtureShop::Bytes in, std::size_t at, std::uint32_t value) {
  return Put(std::move(in), at, value, 4, false);
}
FixtureShop::Bytes WithBe16(FixtureShop::Bytes in, std::size_t at, std::uint16_t value) {
  return Put(std::move(in), at, value, 2, true);
}
FixtureShop::Bytes WithBe32(FixtureShop::Bytes in, std::size_t at, std::uint32_t value) {
  return Put(std::move(in), at, value, 4, true);
}

std::size_t Find(const FixtureShop::Bytes& in, std::string_view tag) {
  const auto it = std::search(in.begin(), in.end(), tag.begin(), tag.end());
  // A missing tag gives in.size(); used as `at` in the With functions, that changes nothing.
  return static_cast<std::size_t>(it - in.begin());
}

FixtureShop::Bytes Random(std::size_t count, unsigned seed) {
  // The standard fixes mt19937's sequence, so a seed gives the same bytes on every run; each byte
  // is the low 8 bits of one draw.
  std::mt19937 random(seed);
  FixtureShop::Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

}  // namespace bytes
