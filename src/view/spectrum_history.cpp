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

// The musical axis' columns, as the engine's interface places them: column c centred on
// 20 * 1000^(c / 511) Hz. The slope pivots at 1 kHz.
constexpr double kLowestColumnHz = 20.0;
constexpr double kColumnSpanRatio = 1000.0;
constexpr double kSlopePivotHz = 1000.0;

double MusicalColumnHz(int column) {
  return kLowestColumnHz *
         std::pow(kColumnSpanRatio, static_cast<double>(column) / (kHistoryBins - 1));
}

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
  FMusicalGain.fill(1.0f);
  BuildPalette();
  ClearHistory();
}

void TSpectrumHistory::BuildPalette(TColourMap map) {
  FColourMap = map;
  if (map != TColourMap::kClassic) {
    const TColourTable& table = ColourTable(map);
    for (int k = 0; k < kPaletteSize; ++k) {
      FPalette[k] = MakeColor(table[k][0], table[k][1], table[k][2]);
    }
    return;
  }
  constexpr int kHighest = kPaletteSize - 1;
  constexpr int kMiddle = kHighest / 2;  // 127
  FillGradient(FPalette, kHighest, 0, kMiddle, kGreen, kYellow);
  FillGradient(FPalette, kHighest, kMiddle + 1, kHighest, kYellow, kRed);
}

void TSpectrumHistory::SetColourMap(TColourMap map) {
  if (map == FColourMap) return;
  BuildPalette(map);
  for (int row = 0; row < kHistoryRows; ++row) {
    for (TSpectrumVertex& vertex : FHistory[row]) {
      const int index = PaletteIndex(vertex.Level);
      Colour(vertex, FBlackFloor[row] && index == 0 ? kBlack : FPalette[index]);
    }
  }
}

void TSpectrumHistory::SetMusicalSlope(double dbPerOctave) {
  FMusicalSlope = dbPerOctave;
  for (int column = 0; column < kHistoryBins; ++column) {
    const double db = dbPerOctave * std::log2(MusicalColumnHz(column) / kSlopePivotHz);
    FMusicalGain[column] =
        dbPerOctave == 0.0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
  }
}

void TSpectrumHistory::ClearHistory() {
  FRowCaptured.fill(false);
  FCaptureSeconds.fill(0.0);
  for (TSpectrumRow& row : FHistory) {
    for (int bin = 0; bin < kHistoryBins; ++bin) {
      // X as a capture writes it, so a cleared row lines up with captured ones when drawn.
      row[bin] = TSpectrumVertex{0.0f, 0.0f, 0.0f, static_cast<float>(bin * kBinSpacing),
                                 0.0f, 0.0f, 0.0f};
    }
  }
  FBlackFloor.fill(true);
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

void TSpectrumHistory::Colour(TSpectrumVertex& vertex, TColor color) {
  vertex.R = static_cast<float>(RedOf(color)) / 255.0f;
  vertex.G = static_cast<float>(GreenOf(color)) / 255.0f;
  vertex.B = static_cast<float>(BlueOf(color)) / 255.0f;
}

// `gain`: the slope's factor on the magnitude (1 without one).
void TSpectrumHistory::SetVertex(TSpectrumVertex& vertex, int bin, float magnitude, float gain,
                                 float heightFactor) const {
  vertex.Raw = magnitude;
  vertex.Level = LevelOf(magnitude * gain);
  vertex.Y = heightFactor * vertex.Level;
  vertex.X = static_cast<float>(bin * kBinSpacing);
  // On the musical axis the floor is silence: what lies at or under it (the palette's first
  // entry, within 0.12 dB of it) is black, as nothing is.
  const int index = PaletteIndex(vertex.Level);
  const bool atFloor = FLogScale && FFrequencyAxis == faMusical && index == 0;
  Colour(vertex, atFloor ? kBlack : FPalette[index]);
}

void TSpectrumHistory::CaptureSpectrum(double seconds) {
  CaptureSpectrum(
      FFrequencyAxis == faMusical ? FEngine.GetMusicalSpectrum() : FEngine.GetSpectrum(), seconds);
}

void TSpectrumHistory::CaptureSpectrum(const SpectrumArray& spectrum, double seconds) {
  std::copy_backward(FHistory.begin(), FHistory.end() - 1, FHistory.end());
  std::copy_backward(FBlackFloor.begin(), FBlackFloor.end() - 1, FBlackFloor.end());
  std::copy_backward(FRowCaptured.begin(), FRowCaptured.end() - 1, FRowCaptured.end());
  std::copy_backward(FRowAxis.begin(), FRowAxis.end() - 1, FRowAxis.end());
  std::copy_backward(FCaptureSeconds.begin(), FCaptureSeconds.end() - 1, FCaptureSeconds.end());
  FRowCaptured[0] = true;
  FRowAxis[0] = FFrequencyAxis;
  FCaptureSeconds[0] = seconds;
  const float heightFactor = static_cast<float>(kMaxHeight / FMaxLevel);
  const bool musical = FFrequencyAxis == faMusical;
  TSpectrumRow& newest = FHistory[0];
  for (int bin = 0; bin < kHistoryBins; ++bin) {
    SetVertex(newest[bin], bin, spectrum[bin], musical ? FMusicalGain[bin] : 1.0f, heightFactor);
  }
  FBlackFloor[0] = FLogScale && musical;
}
