#pragma once

// Lets Qt send the widgets' repaints to an X server over the connection instead of through a
// shared-memory image (MIT-SHM), unless QT_XCB_NO_MITSHM is set already. Call before QApplication.
//
// Why: with shared memory every repaint waits for the server's completion event before the next
// may draw, which wakes the UI thread and Qt's X event thread four to five times per repaint;
// after a piece has ended, the status label repaints once per display frame, and those waits made
// up most of the program's wake-ups. Without it a repaint is one request and no reply. What the
// widgets repaint is small (a label, three buttons); the waterfall draws through OpenGL, which this
// does not touch. Other platforms (Wayland) ignore it.
void PreferX11RepaintsWithoutSharedMemory();
