#pragma once

#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// What the listener may change about the waterfall's picture, each choice off or at the picture's
// original look until chosen: the frequency axis, the colour map, a slope on the musical axis, the
// scale along the front edge and the camera. The window keeps them (view_settings), the view draws
// them, and an offline renderer of the picture takes the same set. No GL, no Qt.

// The level-to-colour palette: kClassic is green through yellow to red; the others are 256-entry
// maps of their own (a perceptually uniform one, one readable with the common colour blindnesses,
// and grey), each dark at the floor and brightest at the top.
enum class TColourMap { kClassic, kMagma, kCividis, kGrey };

struct TPictureChoices {
  TFrequencyAxis Axis = faLinear;
  TColourMap Colours = TColourMap::kClassic;
  // Added to each column's level on the musical axis, in dB per octave about 1 kHz: 0, 3 or 4.5.
  // The linear axis takes none.
  double SlopeDbPerOctave = 0.0;
  bool ShowScale = false;  // frequencies or notes along the front edge
  TCamera Camera;
  bool operator==(const TPictureChoices&) const = default;
};

// Puts the choices where the drawing reads them: the axis, colours and slope into the history
// (from its next capture on), the camera into the look.
void ApplyPictureChoices(const TPictureChoices& choices, TSpectrumHistory& history,
                         TWaterfallLook& look);
