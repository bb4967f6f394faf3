#include "view/spectrum_history.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLogMagnitudeScale = 20000.0;  // ln(m * 20000): 1/20000 is the level-0 threshold
constexpr double kMaxHeight = 1.15;             // scene height of a level of FMaxLevel
constexpr float kTopIndexLevel = 255.5f;        // from here on round(level) would pass the table

constexpr TColor kGreen = 0x008000;
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlack = 0x000000;

float Step(int from, int to, int span) {
  if (from == to) return 0.0f;
  return static_cast<float>(to - from) / static_cast<float>(span);
}

// round((k - first) * step) + start, with the current rounding mode (to nearest, halves to even).
int RampComponent(int offset, float step, int start) {
  const long rounded = std::lrint(static_cast<double>(offset) * static_cast<double>(step));
  return std::clamp(static_cast<int>(rounded) + start, 0, 255);
}

}  // namespace

void FillGradient(std::span<TColor> table, std::int32_t highest, std::int32_t first,
                  std::int32_t last, TColor start, TColor end) {
  if (first >= last || first < 0 || highest < last) return;
  if (static_cast<std::size_t>(last) >= table.size()) return;
  const int span = last - first;
  const float redStep = Step(RedOf(start), RedOf(end), span);
  const float greenStep = Step(GreenOf(start), GreenOf(end), span);
  const float blueStep = Step(BlueOf(start), BlueOf(end), span);
  for (std::int32_t k = first; k <= last; ++k) {
    const int offset = k - first;
    table[k] = MakeColor(RampComponent(offset, redStep, RedOf(start)),
                         RampComponent(offset, greenStep, GreenOf(start)),
                         RampComponent(offset, blueStep, BlueOf(start)));
  }
}

TSpectrumHistory::TSpectrumHistory(SoundEngine& engine) : FEngine(engine) {
  BuildPalette();
  ClearHistory();
}

void TSpectrumHistory::BuildPalette() {
  constexpr int kHighest = kPaletteSize - 1;
  constexpr int kMiddle = kHighest / 2;  // 127
  FillGradient(FPalette, kHighest, 0, kMiddle, kGreen, kYellow);
  FillGradient(FPalette, kHighest, kMiddle + 1, kHighest, kYellow, kRed);
}

void TSpectrumHistory::ClearHistory() {
  for (TSpectrumRow& row : FHistory) {
    for (int bin = 0; bin < kHistoryBins; ++bin) {
      // X as a capture writes it, so a cleared row lines up with captured ones when drawn.
      row[bin] = TSpectrumVertex{0.0f, 0.0f, 0.0f, static_cast<float>(bin * kBinSpacing),
                                 0.0f, 0.0f, 0.0f};
    }
  }
}

int TSpectrumHistory::PaletteIndex(float level) {
  if (!(level < kTopIndexLevel)) return kPaletteSize - 1;
  return static_cast<int>(std::lrint(level));
}

float TSpectrumHistory::LevelOf(float magnitude) const {
  // In double, rounded to single. log(0) = -inf and log(<0) = NaN: both fail the test below.
  double value = static_cast<double>(FLinFactor) * magnitude;
  if (FLogScale && FFrequencyAxis == faMusical) {
    value = FMaxLevel * (1.0 + 20.0 * std::log10(static_cast<double>(magnitude)) / FMusicalRangeDb);
  } else if (FLogScale) {
    value = std::log(magnitude * kLogMagnitudeScale) * static_cast<double>(FLogFactor);
  }
  const float level = static_cast<float>(value);
  return level > 0.0f ? level : 0.0f;
}

void TSpectrumHistory::SetVertex(TSpectrumVertex& vertex, int bin, float magnitude,
                                 float heightFactor) const {
  vertex.Raw = magnitude;
  vertex.Level = LevelOf(magnitude);
  vertex.Y = heightFactor * vertex.Level;
  vertex.X = static_cast<float>(bin * kBinSpacing);
  // On the musical axis the floor is silence: what lies at or under it (the palette's first
  // entry, within 0.12 dB of it) is black, as nothing is.
  const int index = PaletteIndex(vertex.Level);
  const bool atFloor = FLogScale && FFrequencyAxis == faMusical && index == 0;
  const TColor color = atFloor ? kBlack : FPalette[index];
  vertex.R = static_cast<float>(RedOf(color)) / 255.0f;
  vertex.G = static_cast<float>(GreenOf(color)) / 255.0f;
  vertex.B = static_cast<float>(BlueOf(color)) / 255.0f;
}

void TSpectrumHistory::CaptureSpectrum() {
  CaptureSpectrum(FFrequencyAxis == faMusical ? FEngine.GetMusicalSpectrum()
                                              : FEngine.GetSpectrum());
}

void TSpectrumHistory::CaptureSpectrum(const SpectrumArray& spectrum) {
  std::copy_backward(FHistory.begin(), FHistory.end() - 1, FHistory.end());
  const float heightFactor = static_cast<float>(kMaxHeight / FMaxLevel);
  TSpectrumRow& newest = FHistory[0];
  for (int bin = 0; bin < kHistoryBins; ++bin) {
    SetVertex(newest[bin], bin, spectrum[bin], heightFactor);
  }
}
