#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QCommandLineParser;

// The program's command line: mirelune [options] [FILE]...
//
//   FILE           a music file (or a folder of them) to open and play once the window is up;
//                  several make a queue, played in the order given. A relative path is taken
//                  from the current folder; a "file:" URI names the local file it encodes. "--"
//                  ends the options, so a name may start with "-".
//   -h, --help     usage on standard output, exit status 0
//   -v, --version  "mirelune VERSION" on standard output, exit status 0
//
// Rendering to a video instead of opening the window (no display, GL or sound device needed):
//   --render OUT   render the one FILE to the video OUT (.mp4: H.264 and AAC; .mkv: H.264 and
//                  FLAC) and exit: 0 when it is complete, 1 when it failed, 130 when stopped
//   --size WxH     64x64 to 7680x4320, even numbers (default 1280x720)
//   --fps N        10 to 240 frames a second (default 60)
//   --subsong N    a module's subsong, 1 = the first (default)
//   --axis linear|musical, --colours classic|magma|cividis|grey, --slope 0|3|4.5,
//   --scale on|off, --tilt DEG (-30..30), --turn DEG (-45..45), --zoom X (0.5..2), --fill on|off:
//                  the picture's choices; each one not given is the window's last (see
//                  RenderRequest)
// These options without --render, --render without exactly one FILE, or a value out of range are
// usage errors.
//
// An unknown option prints the reason and the usage on standard error, exit status 2. Qt's own
// options (-platform NAME, -style NAME, -display HOST:N, ...) are accepted and left for
// QApplication, which takes them from argv itself.
//
// Parsed before the QApplication exists, so --help and --version work without a display.
class TCommandLine {
 public:
  static constexpr int kUsageError = 2;

  // arguments: argv as given, the program's own name first.
  explicit TCommandLine(const QStringList& arguments);

  // True after --help, --version or a usage error: print Output() and Errors(), exit ExitCode().
  bool ShouldExit() const { return FShouldExit; }
  int ExitCode() const { return FExitCode; }
  const QString& Output() const { return FOutput; }  // for standard output
  const QString& Errors() const { return FErrors; }  // for standard error

  // Absolute path of the first FILE, or empty when none was given.
  QString FileToOpen() const { return FFilesToOpen.value(0); }
  // Absolute paths of every FILE, in the order given.
  const QStringList& FilesToOpen() const { return FFilesToOpen; }

  // --render's values, as given (checked for their form, not yet for their ranges); the picture's
  // choices only where given. render_command turns them into a request.
  struct TRenderOptions {
    QString Output;
    int Width = 1280;
    int Height = 720;
    int Fps = 60;
    std::int32_t Subsong = -1;       // 0-based; -1 none given
    std::optional<QString> Axis;     // "linear" or "musical"
    std::optional<QString> Colours;  // "classic", "magma", "cividis" or "grey"
    std::optional<double> Slope;     // 0, 3 or 4.5
    std::optional<bool> Scale;
    std::optional<double> Tilt;
    std::optional<double> Turn;
    std::optional<double> Zoom;
    std::optional<bool> Fill;
  };

  // True when --render was given (and the line is valid): render, do not open the window.
  bool ShouldRender() const { return FRender.has_value(); }
  // Only when ShouldRender().
  const TRenderOptions& RenderOptions() const { return *FRender; }

  // The absolute path that a FILE argument (a path or a "file:" URI) names, as FileToOpen gives it.
  static QString FileOf(const QString& argument);

  static QString ApplicationName();  // "mirelune"
  static QString Version();          // the project's version, e.g. "0.1"

 private:
  void Fail(const QString& reason, const QString& usage);
  // The render options' values; false (after Fail) when one is malformed or out of range.
  bool TakeRenderOptions(const QCommandLineParser& parser);
  // A value that does not parse: the reason alone, one line, exit status 2.
  void FailValue(const QString& reason);

  std::optional<TRenderOptions> FRender;

  bool FShouldExit = false;
  int FExitCode = 0;
  QString FOutput;
  QString FErrors;
  QStringList FFilesToOpen;
};

// argv as a list, each argument decoded as a file name (UTF-8).
QStringList ArgumentList(int argc, const char* const* argv);
