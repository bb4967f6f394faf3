// Writes demo.mod, the four-channel ProTracker module that docs/make_screenshot.sh plays for the
// README's screenshot: bass, arpeggio, lead and drums over Am-F-C-G, about 46 s long. Every sample
// is computed here, so the picture can be remade anywhere.
//   demo_module OUTPUT.mod
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSampleSlots = 31;
constexpr int kRows = 64;
constexpr int kChannels = 4;
constexpr int kOrderSlots = 128;
constexpr double kPi = 3.14159265358979323846;

// One sample of 8-bit signed PCM; a loop over the whole sample when `looped`.
struct Sample {
  std::string name;
  std::vector<std::int8_t> data;  // even length: lengths are stored in 16-bit words
  bool looped = true;
  int volume = 64;  // 0..64
};

std::int8_t Pcm(double value) {
  return static_cast<std::int8_t>(std::lround(std::clamp(value, -1.0, 1.0) * 127.0));
}

// A single cycle of `length` samples: the sum of `harmonics` sine partials at 1/n amplitude (a
// band-limited sawtooth), or of the odd ones only (a square wave).
Sample Cycle(const std::string& name, int length, int harmonics, bool oddOnly, double gain) {
  Sample sample{name, {}, true, 64};
  for (int i = 0; i < length; ++i) {
    double value = 0.0;
    for (int n = 1; n <= harmonics; n += oddOnly ? 2 : 1) {
      value += std::sin(2.0 * kPi * n * i / length) / n;
    }
    sample.data.push_back(Pcm(gain * value));
  }
  return sample;
}

// A hi-hat: white noise fading out over `length` samples.
Sample Hat(int length) {
  Sample sample{"hat", {}, false, 40};
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int i = 0; i < length; ++i) {
    sample.data.push_back(Pcm(uniform(noise) * std::exp(-6.0 * i / length)));
  }
  return sample;
}

// A kick: a sine sweeping down from about 8 to 1 cycles per 100 samples, fading out.
Sample Kick(int length) {
  Sample sample{"kick", {}, false, 64};
  double phase = 0.0;
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / length;
    phase += 2.0 * kPi * (0.01 + 0.07 * std::exp(-12.0 * t));
    sample.data.push_back(Pcm(0.95 * std::sin(phase) * std::exp(-4.0 * t)));
  }
  return sample;
}

// Amiga periods of octaves 1 to 3, C first (finetune 0).
constexpr std::array<int, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct Cell {
  int sample = 0;  // 1-based; 0 = none
  int note = -1;   // index into kPeriods; -1 = none
  int effect = 0;
  int param = 0;
};
using Pattern = std::array<std::array<Cell, kChannels>, kRows>;

enum Instrument { kBass = 1, kArp = 2, kLead = 3, kHat = 4, kKick = 5 };
// Semitones from C-1 of each chord's root and its three tones (Am, F, C, G), one chord per 16 rows.
constexpr std::array<int, 4> kRoots = {9, 5, 0, 7};
constexpr std::array<std::array<int, 3>, 4> kChordTones = {
    {{9, 12, 16}, {5, 9, 12}, {0, 4, 7}, {7, 11, 14}}};
// The lead's tune, one note per 4 rows, as semitones from C-1 (octave 3 range).
constexpr std::array<int, 16> kTuneA = {28, 31, 33, 31, 29, 28, 26, 24,
                                        28, 24, 31, 28, 26, 23, 26, 31};
constexpr std::array<int, 16> kTuneB = {33, 35, 33, 28, 29, 33, 29, 24,
                                        31, 28, 24, 28, 31, 35, 33, 31};

Pattern Compose(const std::array<int, 16>& tune) {
  Pattern pattern{};
  for (int row = 0; row < kRows; ++row) {
    const int chord = row / 16;
    auto& cells = pattern[row];
    if (row % 4 == 0) cells[0] = {kBass, kRoots[chord] + (row % 8 == 4 ? 12 : 0), 0, 0};
    if (row % 2 == 0) cells[1] = {kArp, kChordTones[chord][(row / 2) % 3] + 12, 0, 0};
    cells[2] = row % 4 == 0 ? Cell{kLead, std::min(tune[row / 4], 35), 0, 0}
                            : Cell{0, -1, 4, 0x46};  // vibrato while the note holds
    if (row % 8 == 0 || row % 8 == 6) {
      cells[3] = {kKick, 12, 0, 0};
    } else if (row % 2 == 0) {
      cells[3] = {kHat, 24 + (row % 4), 0, 0};
    }
  }
  return pattern;
}

void Put16(std::ofstream& out, int value) {
  out.put(static_cast<char>((value >> 8) & 0xFF));
  out.put(static_cast<char>(value & 0xFF));
}

void PutText(std::ofstream& out, const std::string& text, std::size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, '\0');
  out.write(padded.data(), static_cast<std::streamsize>(width));
}

void PutSampleHeader(std::ofstream& out, const Sample* sample) {
  if (sample == nullptr) {
    PutText(out, "", 22);
    Put16(out, 0);
    out.put(0);
    out.put(0);
    Put16(out, 0);
    Put16(out, 1);
    return;
  }
  const int words = static_cast<int>(sample->data.size() / 2);
  PutText(out, sample->name, 22);
  Put16(out, words);
  out.put(0);  // finetune
  out.put(static_cast<char>(sample->volume));
  Put16(out, 0);                           // loop start
  Put16(out, sample->looped ? words : 1);  // loop length; 1 word = no loop
}

void PutPattern(std::ofstream& out, const Pattern& pattern) {
  for (const auto& row : pattern) {
    for (const Cell& cell : row) {
      const int period = cell.note >= 0 ? kPeriods[cell.note] : 0;
      out.put(static_cast<char>((cell.sample & 0xF0) | (period >> 8)));
      out.put(static_cast<char>(period & 0xFF));
      out.put(static_cast<char>(((cell.sample & 0x0F) << 4) | cell.effect));
      out.put(static_cast<char>(cell.param));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_module OUTPUT.mod\n");
    return 2;
  }
  std::vector<Sample> samples = {Cycle("bass", 64, 24, false, 0.55),
                                 Cycle("arp", 32, 15, true, 0.45),
                                 Cycle("lead", 32, 12, false, 0.5), Hat(3000), Kick(3000)};
  for (Sample& sample : samples) {
    if (sample.data.size() % 2 != 0) sample.data.push_back(0);
  }
  const std::vector<Pattern> patterns = {Compose(kTuneA), Compose(kTuneB)};
  const std::vector<int> order = {0, 1, 0, 1, 0, 1};

  std::ofstream out(argv[1], std::ios::binary);
  PutText(out, "Mirelune demo", 20);
  for (int slot = 0; slot < kSampleSlots; ++slot) {
    PutSampleHeader(out, slot < static_cast<int>(samples.size()) ? &samples[slot] : nullptr);
  }
  out.put(static_cast<char>(order.size()));
  out.put(127);
  for (int slot = 0; slot < kOrderSlots; ++slot) {
    out.put(static_cast<char>(slot < static_cast<int>(order.size()) ? order[slot] : 0));
  }
  out.write("M.K.", 4);
  for (const Pattern& pattern : patterns) PutPattern(out, pattern);
  for (const Sample& sample : samples) {
    out.write(reinterpret_cast<const char*>(sample.data.data()),
              static_cast<std::streamsize>(sample.data.size()));
  }
  return out.good() ? 0 : 1;
}
