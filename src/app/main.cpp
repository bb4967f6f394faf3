#include <QApplication>

#include "app/fpu_control.h"
#include "app/main_window.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"

int main(int argc, char** argv) {
  // Masked before anything else starts, so every thread inherits it; the word found at start is
  // put back only after everything below has ended.
  fpu::MaskedScope maskedFloatingPoint;
  SetDefaultWaterfallSurfaceFormat();  // before any window exists
  QApplication app(argc, argv);
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  form.show();
  return app.exec();
}
