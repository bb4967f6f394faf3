#include <malloc.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/desktop/mpris_service.h"
#include "app/settings/view_settings.h"
#include "app/startup/command_line.h"
#include "app/startup/fpu_control.h"
#include "app/startup/render_command.h"
#include "app/startup/wayland_environment.h"
#include "app/startup/x11_repaints.h"
#include "app/window/main_window.h"
#include "app/window/window_for_desktop.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "view/gl_surface_format.h"

namespace {

// glibc's malloc serves a block above its mmap threshold (128 KiB at start, then raised by the
// frees it sees, up to 32 MiB) with a fresh mmap, and trims the heap's free top above its trim
// threshold. Mesa's llvmpipe takes its per-frame buffers from malloc: when they land above the
// threshold (which depends on what the process freed before), every frame maps, touches and unmaps
// them, 40,000 minor page faults a second and half the frame rate at the default size. Fixing
// both thresholds high keeps those buffers in the heap, whatever happened before. Chosen over
// linking mimalloc or jemalloc (bench/program_view_cost, the same build preloaded with each): with
// these two calls the program made no faults at all, windowed and full screen; mimalloc still made
// about 3,000 a second and jemalloc 200 to 1,000; and the package needs no new library.
constexpr int kMmapThresholdBytes = 32 * 1024 * 1024;  // glibc's largest on 64-bit
constexpr int kTrimThresholdBytes = 2 * kMmapThresholdBytes;

void KeepFrameBuffersInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

int PrintAndExit(const TCommandLine& commandLine) {
  std::fputs(commandLine.Output().toLocal8Bit().constData(), stdout);
  std::fputs(commandLine.Errors().toLocal8Bit().constData(), stderr);
  return commandLine.ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  KeepFrameBuffersInTheHeap();         // before Qt and the GL driver allocate anything of their own
  DrawSoftwareGlOnTheCallingThread();  // before the driver starts
  // Before anything else: --help and --version need no display, and a wrong option starts nothing.
  const TCommandLine commandLine(ArgumentList(argc, argv));
  if (commandLine.ShouldExit()) return PrintAndExit(commandLine);

  // Masked before anything else starts, so every thread inherits it; the word found at start is
  // put back only after everything below has ended.
  fpu::MaskedScope maskedFloatingPoint;
  if (commandLine.ShouldRender()) {
    // No QApplication, display, GL or sound device: the render runs on a server. The picture's
    // choices not given are the window's last.
    return RunRenderCommand(RenderRequestOf(commandLine, view_settings::SavedPictureChoices()));
  }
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
  TWindowForDesktop desktopWindow(form);
  const TMprisService mpris(form.Transport.get(), desktopWindow);
  if (!commandLine.FilesToOpen().isEmpty()) {
    // Once the window is up, as if the user had chosen the files with Open Music and pressed Play.
    QTimer::singleShot(0, &form,
                       [&form, &commandLine] { form.OpenAndPlay(commandLine.FilesToOpen()); });
  }
  return app.exec();
}
