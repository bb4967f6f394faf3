#pragma once

#include "view/colour_maps.h"  // TColourMap
#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// What the listener may change about the waterfall's picture, each choice off or at the picture's
// original look until chosen: the frequency axis, the colour map, a slope on the musical axis, the
// scale along the front edge and the camera. The window keeps them (view_settings), the view draws
// them, and an offline renderer of the picture takes the same set. No GL, no Qt.

// The slopes the listener can choose, and the one the musical axis takes until one was chosen.
inline constexpr double kMusicalSlopes[] = {0.0, 3.0, 4.5};
inline constexpr double kDefaultMusicalSlope = 0.0;

struct TPictureChoices {
  TFrequencyAxis Axis = faLinear;
  // The level-to-colour palette (colour_maps.h): kClassic is green through yellow to red.
  TColourMap Colours = TColourMap::kClassic;
  // Added to each column's level on the musical axis, in dB per octave about 1 kHz: 0, 3 or 4.5
  // (kMusicalSlopes). The linear axis takes none, whatever this says.
  double SlopeDbPerOctave = kDefaultMusicalSlope;
  bool ShowScale = false;  // frequencies or notes along the front edge
  TCamera Camera;
  bool operator==(const TPictureChoices&) const = default;
};

// Puts the choices where the drawing reads them: the axis and the slope into the history (from
// its next capture on), the colours into the history (its palette, and the rows it holds
// coloured again), the camera into the look (the drawing keeps it within its limits).
void ApplyPictureChoices(const TPictureChoices& choices, TSpectrumHistory& history,
                         TWaterfallLook& look);
