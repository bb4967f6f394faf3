#pragma once

#include <QString>
#include <QStringList>

// The program's command line: mirelune [options] [FILE]...
//
//   FILE           a music file (or a folder of them) to open and play once the window is up;
//                  several make a queue, played in the order given. A relative path is taken
//                  from the current folder; a "file:" URI names the local file it encodes. "--"
//                  ends the options, so a name may start with "-".
//   -h, --help     usage on standard output, exit status 0
//   -v, --version  "mirelune VERSION" on standard output, exit status 0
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

  // The absolute path that a FILE argument (a path or a "file:" URI) names, as FileToOpen gives it.
  static QString FileOf(const QString& argument);

  static QString ApplicationName();  // "mirelune"
  static QString Version();          // the project's version, e.g. "0.1"

 private:
  void Fail(const QString& reason, const QString& usage);

  bool FShouldExit = false;
  int FExitCode = 0;
  QString FOutput;
  QString FErrors;
  QStringList FFilesToOpen;
};

// argv as a list, each argument decoded as a file name (UTF-8).
QStringList ArgumentList(int argc, const char* const* argv);
