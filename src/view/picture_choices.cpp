#include "view/picture_choices.h"

void ApplyPictureChoices(const TPictureChoices& choices, TSpectrumHistory& history,
                         TWaterfallLook& look) {
  history.FFrequencyAxis = choices.Axis;
  look.FCamera = choices.Camera;
}
