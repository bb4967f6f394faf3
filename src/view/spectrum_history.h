#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/sound_engine.h"
#include "view/colour_maps.h"

// The data behind the waterfall: the 31 newest spectra as rows of drawable vertices, the 256-entry
// level-to-colour palette and the scales that turn engine magnitudes into levels. No GL, no Qt.
//
// Threads: UI thread only (the engine's spectrum is read on the UI thread).
// Memory: everything is fixed-size and allocated with the object; nothing is allocated afterwards.

// A colour laid out as 0x00BBGGRR: red in the low byte, green next, blue in the third byte.
using TColor = std::uint32_t;

inline constexpr int kHistoryRows = 31;             // row 0 newest, row 30 oldest
inline constexpr int kHistoryBins = kSpectrumBins;  // vertices per row, vertex 0 lowest frequency
inline constexpr int kPaletteSize = 256;
inline constexpr double kBinSpacing = 0.00533203125;  // scene units between neighbouring bins

constexpr TColor MakeColor(int red, int green, int blue) {
  return static_cast<TColor>(red) | (static_cast<TColor>(green) << 8) |
         (static_cast<TColor>(blue) << 16);
}
constexpr int RedOf(TColor c) {
  return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(TColor c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(TColor c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

// One bin of one history row. Colour components are 0..1; X and Y are scene units.
struct TSpectrumVertex {
  float Raw;    // the engine's magnitude as delivered
  float Level;  // scaled level, never negative: 0..~253 (log scale, magnitudes up to 1; 0..255 on
                // the musical axis), 0..255 linear
  float Y;      // height: Level * 1.15 / FMaxLevel
  float X;      // position along the frequency axis: bin * kBinSpacing (0..~2.7247)
  float R;
  float G;
  float B;
};

using TSpectrumRow = std::array<TSpectrumVertex, kHistoryBins>;

// What the 512 columns of a row show: faLinear, the engine's FFT bins (column i at i * 43.07 Hz);
// faMusical, its musical spectrum (columns spaced logarithmically from 20 Hz to 20 kHz). Colours,
// heights and X positions follow the same rules on both; on the log scale the musical axis has a
// floor of its own (see TSpectrumHistory::FMusicalRangeDb).
enum TFrequencyAxis { faLinear, faMusical };
using TPalette = std::array<TColor, kPaletteSize>;

// Linear colour ramp over table[first..last]. Does nothing when first >= last, first < 0,
// highest < last, or last lies outside `table`. Components are rounded to nearest, halves to even,
// and clamped to 0..255.
void FillGradient(std::span<TColor> table, std::int32_t highest, std::int32_t first,
                  std::int32_t last, TColor start, TColor end);

class TSpectrumHistory {
 public:
  // `engine` must outlive the history; it is asked for its spectrum on every capture.
  explicit TSpectrumHistory(SoundEngine& engine);

  // The palette of `map`: kClassic (the default) green (0x008000) through yellow at 127/128 to
  // red at 255; any other map its table (colour_maps.h). Rows already captured keep their colours.
  void BuildPalette(TColourMap map = TColourMap::kClassic);
  // The palette of `map`, and every row already captured coloured again from its levels with it
  // (so that a paused picture shows the choice at once). Nothing changes when it is the map in use.
  void SetColourMap(TColourMap map);
  TColourMap ColourMap() const { return FColourMap; }
  // A slope on the musical axis: each column's magnitude gains dbPerOctave * log2(f / 1 kHz) dB
  // (f its centre frequency), so that a spectrum falling by that much an octave reads flat; from
  // the next capture on. The linear axis takes none. 0 (the default) for none.
  void SetMusicalSlope(double dbPerOctave);
  double MusicalSlope() const { return FMusicalSlope; }
  // Every vertex flat and black, X at its bin's position.
  void ClearHistory();
  // Shifts the history one row back (row 30 is lost) and fills row 0 from the engine's spectrum
  // on the current frequency axis (GetSpectrum or GetMusicalSpectrum). `seconds`: when it was
  // captured, on any clock that only goes forward (for RowAgeSeconds).
  void CaptureSpectrum(double seconds = 0.0);
  // The same with a spectrum given by the caller, on the current frequency axis (a render to a
  // file computes its own, centred on the moment of its video frame).
  void CaptureSpectrum(const SpectrumArray& spectrum, double seconds = 0.0);

  // Palette index for a level (>= 0): rounded to nearest, halves to even; 255 from 255.5 on.
  static int PaletteIndex(float level);

  const TSpectrumRow& Row(int row) const { return FHistory[row]; }
  // The axis a row was captured on (a cleared row: the current one). Rows captured before the
  // axis changed keep showing the old one.
  TFrequencyAxis RowAxis(int row) const {
    return FRowCaptured[row] ? FRowAxis[row] : FFrequencyAxis;
  }
  bool RowCaptured(int row) const { return FRowCaptured[row]; }
  // Seconds from the capture of `row` to that of row 0 (>= 0); 0 for a row not captured since the
  // last clear.
  double RowAgeSeconds(int row) const {
    return FRowCaptured[row] ? FCaptureSeconds[0] - FCaptureSeconds[row] : 0.0;
  }
  const TPalette& Palette() const { return FPalette; }

  bool FLogScale = true;  // logarithmic levels when true, linear otherwise
  // Taken by the next capture; rows captured before keep what they show.
  TFrequencyAxis FFrequencyAxis = faLinear;

 private:
  float LevelOf(float magnitude) const;
  void SetVertex(TSpectrumVertex& vertex, int bin, float magnitude, float gain,
                 float heightFactor) const;
  static void Colour(TSpectrumVertex& vertex, TColor color);

  SoundEngine& FEngine;
  std::array<TSpectrumRow, kHistoryRows> FHistory{};
  TPalette FPalette{};
  TColourMap FColourMap = TColourMap::kClassic;
  // Per row: its silent columns are black (captured on the musical axis' log scale, or cleared),
  // not the palette's first colour. Shifted with the rows.
  std::array<bool, kHistoryRows> FBlackFloor{};
  double FMusicalSlope = 0.0;                      // dB per octave about 1 kHz
  std::array<float, kHistoryBins> FMusicalGain{};  // the slope per column, as a factor on magnitude
  // Per row, shifted with the rows: whether it was captured since the last clear, on which axis
  // and when.
  std::array<bool, kHistoryRows> FRowCaptured{};
  std::array<TFrequencyAxis, kHistoryRows> FRowAxis{};
  std::array<double, kHistoryRows> FCaptureSeconds{};

  static constexpr float FMaxLevel = 255.0f;  // top of the level range
  static constexpr float FLogRange = 10.0f;   // range of ln(m * 20000) that maps onto FMaxLevel
  static constexpr float FLinRange =
      1.0f;  // magnitude that maps onto FMaxLevel on the linear scale
  static constexpr float FLogFactor = FMaxLevel / FLogRange;  // 25.5
  static constexpr float FLinFactor = FMaxLevel / FLinRange;  // 255
  // The musical axis on the log scale: level 0 at 60 dB below full scale, FMaxLevel at full scale
  // (4.25 levels a dB, where the linear axis has 2.94 from 86 dB down). Real music's columns there
  // lie mostly between -60 and -20 dB (a generated module: half of them above -41 dB, a tenth
  // above -27 dB, the loudest at -11 dB) with its notes 7 to 20 dB over their neighbours; on the
  // linear axis' scale that half sits above the palette's middle (a yellow wall), on this one
  // the valleys go low and green and the notes stand up yellow to red. At or under the floor a
  // column is black: silence shows as nothing.
  static constexpr float FMusicalRangeDb = 60.0f;
};
