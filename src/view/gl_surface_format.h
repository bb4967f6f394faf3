#pragma once

#include <QSurfaceFormat>

// The OpenGL surface format of the waterfall: RGBA 8 bits a channel, double buffered, 24-bit depth,
// swap interval 1 (at most one presented frame per display refresh where the platform syncs to
// it).

// Makes it the application's default format. Call it in main() before the QApplication exists.
void SetDefaultWaterfallSurfaceFormat();

// True when a granted format can show the waterfall: at least 8 bits of red, green and blue, and
// double buffered.
bool IsSuitableWaterfallFormat(const QSurfaceFormat& granted);
