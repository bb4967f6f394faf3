#pragma once

// Settings for Qt's Wayland plugin, made before the QApplication exists (the plugin reads them
// once, as it starts). Harmless on X11, where nothing reads them.
//
// QT_WAYLAND_FRAME_CALLBACK_TIMEOUT (ms): the plugin marks a window unexposed when the compositor
// has not answered its last frame within that time (default 100 ms) and exposes it again when the
// answer comes. Some compositors (kwin) answer the first frame of a new window late; the
// waterfall's native window is then left unexposed and draws nothing. 0 turns the timeout off. A
// value the user set is kept.
void PrepareWaylandEnvironment();
