#pragma once

#include "view/spectrum_history.h"

// How the waterfall is drawn, besides its data.
struct TWaterfallLook {
  bool FFadeRows = true;  // older rows darker
  int FFadeStart = 0;     // rows numbered above this fade
  bool FFrontWall = true;
};

// The waterfall's OpenGL 1.1 drawing: fixed state, the perspective projection and one frame of a
// spectrum history as smooth-shaded, alpha-faded quad strips with a vertical front wall under the
// newest row. Issues GL calls only; the caller makes the context current and presents the frame.
//
// Threads: the thread whose context is current (the UI thread). Nothing is allocated per frame.
class TWaterfallRenderer {
 public:
  // Fixed GL state: black clear colour, smooth shading, depth test, colour-times-alpha blending.
  static void InitGL();
  // Viewport of width x height logical pixels times ratio device pixels; a height of 0 counts as 1
  // and a width of 0 gives an aspect of 0.
  static void SetupProjection(int width, int height, double ratio);
  // Clears the frame and, when enabled, draws the history. The frame ends fully opaque.
  static void Render(const TSpectrumHistory& history, const TWaterfallLook& look, bool enabled);

 private:
  static void DrawScene(const TSpectrumHistory& history, const TWaterfallLook& look);
  static void DrawStrips(const TSpectrumHistory& history, const TWaterfallLook& look);
  static void DrawFrontWall(const TSpectrumHistory& history);
  static void MakeOpaque();
  static float RowAlpha(const TWaterfallLook& look, int row);
};
