#pragma once

#include <array>
#include <cstdint>

// The level-to-colour maps the listener can choose for the waterfall. No GL, no Qt.
//
// kClassic is the picture's original palette, green (quiet) through yellow to red (loud), built by
// TSpectrumHistory::BuildPalette. The others are 256-entry tables, dark at the floor (index 0) and
// brightest at the top (index 255), their lightness (CIE L*) rising from entry to entry:
//   kMagma    perceptually uniform, black through purple and orange to pale yellow;
//   kCividis  perceptually uniform and readable with the common colour blindnesses (red-green and
//             blue-yellow), dark blue through grey to yellow;
//   kGrey     black to white.
enum class TColourMap { kClassic, kMagma, kCividis, kGrey };

// One entry: red, green, blue, 0..255 each.
using TRgb = std::array<std::uint8_t, 3>;
using TColourTable = std::array<TRgb, 256>;

// The table of a map other than kClassic (which is a gradient, not a table); for kClassic the
// grey ramp's, as a defined answer.
const TColourTable& ColourTable(TColourMap map);
