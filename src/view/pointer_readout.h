#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/frequency_scale.h"
#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// What the waterfall shows at a point of the screen: the row of the relief under it (the nearest
// row whose top edge the point lies at or below, as seen from the camera), the frequency there, the
// level and how long before the newest row that row was heard. Near a ridge (a column louder than
// both neighbours within `ridgePixels` of the point) it reads the ridge's peak instead, placed
// between columns by a parabola through the logarithms of the three magnitudes around it: a steady
// tone reads its own frequency wherever on its ridge the point lies. No GL, no Qt.
struct TReadout {
  int Row = 0;
  double Column = 0.0;  // fractional, on the row's axis
  TFrequencyAxis Axis = faLinear;
  double Hz = 0.0;
  double ResolutionHz = 1.0;  // what the reading resolves: a column's width, 1 Hz on a ridge
  double LevelDb = 0.0;       // 20 log10 of the engine's magnitude: dB below full scale; -inf
  double AgeSeconds = 0.0;    // >= 0, before the newest row
  bool OnRidge = false;
  // The readout's frequency at the foot of the front edge (row 0), for the marker; not Valid when
  // it lies off the newest row's columns.
  frequency_scale::TScreenPoint Marker;
};

namespace pointer_readout {

// The reading at device pixel (x, y) of a width x height view drawn with `mvp`; none above the
// oldest row's top edge, beside the rows' ends, or over a row never captured.
std::optional<TReadout> Read(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp,
                             int width, int height, double x, double y, double ridgePixels);

// The readout's lines: "440 Hz", "A4 +0 ct", "-6.0 dBFS", "-0.27 s".
std::vector<std::string> Lines(const TReadout& readout);

}  // namespace pointer_readout
