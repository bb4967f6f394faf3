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

// Mesa's llvmpipe hands each frame's drawing to threads of its own (one a core) and wakes each of
// them for every flush, two to three times a frame. On a software GL the waterfall is drawn on the
// CPU and llvmpipe only puts one textured rectangle on the screen, too little to be worth the
// hand-over: with no threads of its own it draws on the thread that flushes, and the program took
// 2 to 3 points less of a core, windowed and full screen, at the same 60 frames a second
// (bench/program_view_cost's module, the two ways side by side), and about 270 fewer wake-ups a
// second while playing (bench/wakeups_bench). A value the user set is kept. Other drivers ignore
// it. Call it in main() before the driver starts (before the first GL context is made).
void DrawSoftwareGlOnTheCallingThread();
