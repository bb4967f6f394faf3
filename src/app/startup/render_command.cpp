/*
 * Turns a command line into a video request, runs the render and reports on it. RunRenderCommand
 * clears the stop flag, installs the signal handlers and passes RenderVideo a callback and that
 * flag; the callback hands progress to TProgressPrinter, which words it with ProgressLine. The
 * outcome then picks the closing message and the exit status. The flag is one global shared with
 * the signal handler, so renders must not overlap.
 */
#include "app/startup/render_command.h"

#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "engine/diagnostics.h"

namespace {

constexpr int kStoppedStatus = 130;  // 128 + SIGINT, as a shell reports an interrupted command
constexpr double kRedrawSeconds = 0.25;
constexpr int kPlainSteps = 10;  // plain lines: one a tenth

std::atomic<bool> gStop{false};

// A signal handler may do very little, but it may store to a lock-free atomic. Relaxed order is
// enough, since no other data travels with the flag.
extern "C" void AskToStop(int /*signal*/) {
  gStop.store(true, std::memory_order_relaxed);
}

// Ctrl+C and SIGTERM only set the flag that the render reads before every frame; the previous
// handlers come back when the render ends.
class TStopSignals {
 public:
  TStopSignals() {
    struct sigaction action {};
    // The braces leave sa_flags at 0, so without SA_RESTART a blocking system call may return
    // EINTR when the signal comes.
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~TStopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

std::string Clock(double seconds) {
  // Rounded before the split, so 59.6 gives 1:00 and not 0:60; a negative time counts as 0.
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// Writes the progress on stderr, in place on a terminal.
class TProgressPrinter {
 public:
  TProgressPrinter() : terminal_(::isatty(STDERR_FILENO) == 1) {}

  void Show(const TRenderProgress& progress) {
    const bool last = progress.Frame >= progress.Frames;
    if (terminal_) {
      // shownAt_ starts at -1, so a first report at 0 s is drawn at once (a gap of 1 s against
      // 0.25); the last frame is drawn whatever the wait.
      if (!last && progress.WallSeconds - shownAt_ < kRedrawSeconds) return;
      shownAt_ = progress.WallSeconds;
      std::fprintf(stderr, "\r\033[Kmirelune: rendering %s", ProgressLine(progress).c_str());
      shown_ = true;
      return;
    }
    // Counts whole tenths: frame 250 of 1000 gives 2, and a line is printed only when that passes
    // step_. Step 0 prints nothing, and the max avoids a division by zero when there are no
    // frames.
    const int step =
        static_cast<int>(progress.Frame * kPlainSteps / std::max<std::int64_t>(1, progress.Frames));
    if (step <= step_) return;
    step_ = step;
    std::fprintf(stderr, "mirelune: rendering %s\n", ProgressLine(progress).c_str());
  }
  // Ends the line in place before anything else is said.
  void End() {
    if (terminal_ && shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  const bool terminal_;
  double shownAt_ = -1.0;
  bool shown_ = false;
  int step_ = 0;
};

}  // namespace

std::string ProgressLine(const TRenderProgress& progress) {
  const double done =
      progress.Frames > 0 ? static_cast<double>(progress.Frame) / progress.Frames : 0.0;
  char text[128];
  // Floored, so 999 of 1000 frames reads 99% and 100% waits for the last frame.
  std::snprintf(text, sizeof text, "%3d%%  %s of %s", static_cast<int>(std::floor(done * 100.0)),
                Clock(progress.RenderedSeconds).c_str(), Clock(progress.TotalSeconds).c_str());
  std::string line = text;
  if (progress.WallSeconds >= 0.1 && progress.RenderedSeconds > 0.0) {
    // With 60 s of 180 s rendered in 12 s, the speed is 5.0 and the other 120 s need 24 s. The
    // checks above keep both divisors above zero.
    const double speed = progress.RenderedSeconds / progress.WallSeconds;
    const double left = (progress.TotalSeconds - progress.RenderedSeconds) / speed;
    std::snprintf(text, sizeof text, "  %.1fx real time  %s left", speed, Clock(left).c_str());
    line += text;
  }
  return line;
}

TVideoRequest RenderRequestOf(const TCommandLine& commandLine, const TPictureChoices& remembered) {
  const TCommandLine::TRenderOptions& given = commandLine.RenderOptions();
  TVideoRequest request;
  request.Music = QFile::encodeName(commandLine.FileToOpen()).toStdString();
  request.Output = QFile::encodeName(given.Output).toStdString();
  request.Width = given.Width;
  request.Height = given.Height;
  request.Fps = given.Fps;
  request.Subsong = given.Subsong;
  TPictureChoices& picture = request.Picture;
  // The remembered choices go in first; the options given then replace them one by one below.
  picture = remembered;
  if (given.Axis) picture.Axis = *given.Axis == QStringLiteral("musical") ? faMusical : faLinear;
  if (given.Colours) {
    const QString& name = *given.Colours;
    picture.Colours = name == QStringLiteral("magma")     ? TColourMap::kMagma
                      : name == QStringLiteral("cividis") ? TColourMap::kCividis
                      : name == QStringLiteral("grey")    ? TColourMap::kGrey
                                                          : TColourMap::kClassic;
  }
  picture.SlopeDbPerOctave = given.Slope.value_or(picture.SlopeDbPerOctave);
  picture.ShowScale = given.Scale.value_or(picture.ShowScale);
  picture.Camera.TiltDegrees = given.Tilt.value_or(picture.Camera.TiltDegrees);
  picture.Camera.TurnDegrees = given.Turn.value_or(picture.Camera.TurnDegrees);
  picture.Camera.Zoom = given.Zoom.value_or(picture.Camera.Zoom);
  picture.Camera.Fill = given.Fill.value_or(picture.Camera.Fill);
  return request;
}

int RunRenderCommand(const TVideoRequest& request) {
  // The scale's labels are set in the desktop's font, which needs a GUI application: one on Qt's
  // offscreen platform, since nothing is shown (a server has no display).
  std::unique_ptr<QGuiApplication> fonts;
  if (request.Picture.ShowScale && QCoreApplication::instance() == nullptr) {
    // Static because QGuiApplication keeps a reference to argc and needs the argv data for its
    // whole life.
    static int argc = 3;
    static char name[] = "mirelune";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    fonts = std::make_unique<QGuiApplication>(argc, argv);
  }
  // Cleared before the handlers go in, so that a stop asked for after that is not wiped out.
  gStop.store(false);
  const TStopSignals stopSignals;
  TProgressPrinter printer;
  const TRenderOutcome outcome = RenderVideo(
      request, [&printer](const TRenderProgress& p) { printer.Show(p); }, gStop);
  printer.End();
  switch (outcome.End) {
    case TRenderEnd::reDone:
      return 0;
    case TRenderEnd::reStopped:
      diagnostics::Say("render stopped", "no video written to " + request.Output.string());
      return kStoppedStatus;
    case TRenderEnd::reFailed:
      if (!outcome.ReasonSaid) std::fprintf(stderr, "mirelune: %s\n", outcome.Reason.c_str());
      return 1;
  }
  // Reached only by a value outside the enumerators, which counts as a failure.
  return 1;
}
