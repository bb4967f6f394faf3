/*
 * Copies one set of choices into the history and the look, passing the slope on only when it
 * differs.
 */
#include "view/picture_choices.h"

void ApplyPictureChoices(const TPictureChoices& choices, TSpectrumHistory& history,
                         TWaterfallLook& look) {
  history.FFrequencyAxis = choices.Axis;
  history.SetColourMap(choices.Colours);
  if (history.MusicalSlope() != choices.SlopeDbPerOctave) {
    history.SetMusicalSlope(choices.SlopeDbPerOctave);
  }
  look.FCamera = choices.Camera;
}
