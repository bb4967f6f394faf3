#include "app/startup/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

const char* const kApplicationName = "mirelune";
const char* const kDescription =
    "Plays a music file (tracker module, MIDI, MP3, WAV and more) and shows its spectrum as a\n"
    "live 3D waterfall.";
const char* const kFileSyntax = "[FILE]...";
const char* const kFileHelp = "Music files or folders to open and play, one after the other.";

// QApplication's own options (QGuiApplication, QApplication and the X11 platform plugin). They stay
// in argv for QApplication to take; here they only must not count as unknown.
const char* const kQtValueOptions[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "name",          "visual",
    "style",           "stylesheet",         "qmljsdebugger"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb"};

void AddQtOptions(QCommandLineParser& parser) {
  for (const char* name : kQtValueOptions) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlagOptions) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

// Qt's help text names the executable only when an application object exists; this one is made
// before there is any, so the first line is written here.
QString UsageOf(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const qsizetype firstLineEnd = text.indexOf(u'\n');
  const QString usage =
      QStringLiteral("Usage: %1 [options] %2")
          .arg(QString::fromLatin1(kApplicationName), QString::fromLatin1(kFileSyntax));
  return usage + text.mid(firstLineEnd);
}

// FILE as a path. A "file:" URI of this machine (no host or "localhost"), pasted from a browser or
// passed by a launcher that hands out URIs, names the local file it encodes; anything else, another
// host's file or "http:" included, is a file name as it stands.
QString PathOf(const QString& file) {
  if (!file.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return file;
  const QUrl url(file, QUrl::StrictMode);
  const QString host = url.host();
  if (!url.isValid() || !url.isLocalFile() || url.path().isEmpty()) return file;
  if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
    return file;
  return url.path(QUrl::FullyDecoded);
}

}  // namespace

QString TCommandLine::ApplicationName() {
  return QString::fromLatin1(kApplicationName);
}

QString TCommandLine::Version() {
  return QStringLiteral(MIRELUNE_VERSION);
}

TCommandLine::TCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);  // -platform xcb
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  AddQtOptions(parser);
  parser.addPositionalArgument(QStringLiteral("FILE"), QString::fromLatin1(kFileHelp),
                               QString::fromLatin1(kFileSyntax));

  const QString usage = UsageOf(parser);
  if (!parser.parse(arguments)) {
    Fail(parser.errorText(), usage);
    return;
  }
  if (parser.isSet(help)) {
    FShouldExit = true;
    FOutput = usage;
    return;
  }
  if (parser.isSet(version)) {
    FShouldExit = true;
    FOutput = ApplicationName() + u' ' + Version() + u'\n';
    return;
  }
  for (const QString& file : parser.positionalArguments()) FFilesToOpen << FileOf(file);
}

void TCommandLine::Fail(const QString& reason, const QString& usage) {
  FShouldExit = true;
  FExitCode = kUsageError;
  FErrors = ApplicationName() + QStringLiteral(": ") + reason + u'\n' + usage;
}

QStringList ArgumentList(int argc, const char* const* argv) {
  QStringList arguments;
  arguments.reserve(argc);
  for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  return arguments;
}

QString TCommandLine::FileOf(const QString& argument) {
  return QFileInfo(PathOf(argument)).absoluteFilePath();
}
