#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/command_line.h"
#include "app/fpu_control.h"
#include "app/main_window.h"
#include "app/mpris_service.h"
#include "app/wayland_environment.h"
#include "app/x11_repaints.h"
#include "engine/audio_engine.h"
#include "engine/sdl_output.h"
#include "view/gl_surface_format.h"

namespace {

int PrintAndExit(const TCommandLine& commandLine) {
  std::fputs(commandLine.Output().toLocal8Bit().constData(), stdout);
  std::fputs(commandLine.Errors().toLocal8Bit().constData(), stderr);
  return commandLine.ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: --help and --version need no display, and a wrong option starts nothing.
  const TCommandLine commandLine(ArgumentList(argc, argv));
  if (commandLine.ShouldExit()) return PrintAndExit(commandLine);

  // Masked before anything else starts, so every thread inherits it; the word found at start is
  // put back only after everything below has ended.
  fpu::MaskedScope maskedFloatingPoint;
  SetDefaultWaterfallSurfaceFormat();  // before any window exists
  PrepareWaylandEnvironment();         // before the platform plugin starts
  PreferX11RepaintsWithoutSharedMemory();
  QApplication app(argc, argv);
  QApplication::setApplicationName(TCommandLine::ApplicationName());
  QApplication::setApplicationVersion(TCommandLine::Version());
  // Ties the window to the installed desktop entry (its name and icon), under Wayland as under X11.
  QGuiApplication::setDesktopFileName(QStringLiteral(MIRELUNE_APP_ID));
  AudioEngine engine(MakeSdlOutput());
  TForm1 form(engine);
  form.show();
  // On the session bus for the desktop's media controls and playerctl; nothing without a bus.
  const TMprisService mpris(form);
  if (!commandLine.FilesToOpen().isEmpty()) {
    // Once the window is up, as if the user had chosen the files with Open Music and pressed Play.
    QTimer::singleShot(0, &form,
                       [&form, &commandLine] { form.OpenAndPlay(commandLine.FilesToOpen()); });
  }
  return app.exec();
}
