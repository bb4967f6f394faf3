#pragma once

#include "view/spectrum_history.h"

// What the listener may change about the waterfall's picture, each choice off or at the picture's
// original look until chosen: the frequency axis, the colour map, a slope on the musical axis, the
// scale along the front edge and the camera. The window keeps them (view_settings), the view draws
// them, and an offline renderer of the picture takes the same set. No GL, no Qt.

// The level-to-colour palette: kClassic is green through yellow to red; the others are 256-entry
// maps of their own (a perceptually uniform one, one readable with the common colour blindnesses,
// and grey), each dark at the floor and brightest at the top.
enum class TColourMap { kClassic, kMagma, kCividis, kGrey };

// The camera, as a change from the picture's original one (tilted 45 degrees, looking along the
// rows): TiltDegrees adds to the tilt, TurnDegrees turns the relief about its vertical axis (positive:
// its right side comes nearer), Zoom scales the distance (above 1 nearer). Fill frames the relief
// so that it fills the panel instead. The limits that keep it a waterfall seen from the front live
// beside the camera's matrix (waterfall_scene).
struct TCamera {
  double TiltDegrees = 0.0;
  double TurnDegrees = 0.0;
  double Zoom = 1.0;
  bool Fill = false;
  bool operator==(const TCamera&) const = default;
};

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
