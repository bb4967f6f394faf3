/*
 * Turns the program's arguments into one of three outcomes: exit with some text, render one file
 * to a video, or open files in the window. The constructor does the whole job. It registers the
 * options, parses, handles a parse error, help and version in that order, and then collects the
 * files and checks the render options. Failures are not thrown: Fail and FailValue set the exit
 * state and the error text, which the caller reads through the accessors. The parser works on the
 * list it is given and needs no application object.
 */
#include "app/startup/command_line.h"

#include "view/waterfall_scene.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <array>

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
    // The value name makes the parser take the next argument as this option's value. Without it,
    // the xcb of "-platform xcb" would count as a FILE to open.
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // These take no value, so an argument that follows one is still a FILE.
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
  // The rest of the text starts at the line break itself, which therefore ends the new first line.
  return usage + text.mid(firstLineEnd);
}

// FILE as a path. A "file:" URI of this machine (no host or "localhost"), pasted from a browser or
// passed by a launcher that hands out URIs, names the local file it encodes; anything else, another
// host's file or "http:" included, is a file name as it stands.
QString PathOf(const QString& file) {
  if (!file.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return file;
  // Strict parsing makes a malformed URI invalid, and the argument is then kept as a plain file
  // name.
  const QUrl url(file, QUrl::StrictMode);
  const QString host = url.host();
  if (!url.isValid() || !url.isLocalFile() || url.path().isEmpty()) return file;
  if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
    return file;
  return url.path(QUrl::FullyDecoded);
}

// The render options: name, value name and help, in the order --help lists them.
struct TOptionText {
  const char* name;
  const char* value;  // null for none
  const char* help;
};
// The constructor registers the options from this table, and TakeRenderOptions walks it to refuse
// a render option given without --render. An option added here also needs its own value check
// there, or its value is accepted and ignored.
const TOptionText kRenderOptions[] = {
    {"render", "OUT",
     "Render FILE to the video OUT without opening the window, and exit. OUT's extension decides: "
     ".mp4 (H.264 and AAC) or .mkv (H.264 and FLAC, the sound as mixed). An existing OUT is "
     "replaced once the video is complete; Ctrl+C stops and leaves no file."},
    {"size", "WxH", "The video's size in pixels, 64x64 to 7680x4320, even (default 1280x720)."},
    {"fps", "N", "Frames a second, 10 to 240 (default 60); the waterfall takes a row a frame."},
    {"subsong", "N", "The module's subsong to render, 1 the first (default)."},
    {"axis", "linear|musical", "Frequency axis (default: the window's last)."},
    {"colours", "classic|magma|cividis|grey", "Colour map (default: the window's last)."},
    {"slope", "0|3|4.5", "dB per octave added on the musical axis (default: the window's last)."},
    {"scale", "on|off", "Frequencies along the front edge (default: the window's last)."},
    {"tilt", "DEG", "Camera tilt added, -30 to 10 degrees (default: the window's last)."},
    {"turn", "DEG", "Camera turn, -45 to 45 degrees (default: the window's last)."},
    {"zoom", "X", "Camera zoom, 0.5 to 3 (default: the window's last)."},
    {"fill", "on|off", "Frame the relief to fill the picture (default: the window's last)."},
};

QCommandLineOption OptionOf(const TOptionText& text) {
  return text.value == nullptr
             ? QCommandLineOption(QString::fromLatin1(text.name), QString::fromUtf8(text.help))
             : QCommandLineOption(QString::fromLatin1(text.name), QString::fromUtf8(text.help),
                                  QString::fromLatin1(text.value));
}

// An empty result means the text was neither word; "off" is a result that holds false. Callers
// must test for presence, not for the value.
std::optional<bool> OnOff(const QString& value) {
  if (value == QStringLiteral("on")) return true;
  if (value == QStringLiteral("off")) return false;
  return std::nullopt;
}

std::optional<double> NumberIn(const QString& value, double least, double most) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. Both limits are allowed values.
  if (!ok || !(number >= least && number <= most)) return std::nullopt;
  return number;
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
  // In the parser's default mode, -platform would be read as a run of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);  // -platform xcb
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  for (const TOptionText& text : kRenderOptions) parser.addOption(OptionOf(text));
  AddQtOptions(parser);
  parser.addPositionalArgument(QStringLiteral("FILE"), QString::fromLatin1(kFileHelp),
                               QString::fromLatin1(kFileSyntax));

  // Built after every option is registered, so the help text is complete, and before parsing,
  // because a parse error prints it as well.
  const QString usage = UsageOf(parser);
  // parse reports a failure and returns, whereas QCommandLineParser's process would end the
  // program itself. An unknown option is reported even when --help is also given.
  if (!parser.parse(arguments)) {
    Fail(parser.errorText(), usage);
    return;
  }
  // Tested before the version, so help wins when both are given. Neither looks at the files or the
  // render options.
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
  // The files must be collected before TakeRenderOptions runs, since it counts them.
  for (const QString& file : parser.positionalArguments()) FFilesToOpen << FileOf(file);
  // The result can be ignored here: a failure has already set the exit state.
  TakeRenderOptions(parser);
}

bool TCommandLine::TakeRenderOptions(const QCommandLineParser& parser) {
  const auto given = [&parser](const char* name) {
    return parser.isSet(QString::fromLatin1(name));
  };
  const auto value = [&parser](const char* name) {
    return parser.value(QString::fromLatin1(name));
  };
  if (!given("render")) {
    // The table includes "render" itself, but that one is known to be absent here. The first other
    // option found is the one named in the message.
    for (const TOptionText& text : kRenderOptions) {
      if (given(text.name)) {
        FailValue(QStringLiteral("--%1 needs --render").arg(QString::fromLatin1(text.name)));
        return false;
      }
    }
    return true;
  }
  if (FFilesToOpen.size() != 1) {
    FailValue(QStringLiteral("--render takes exactly one FILE"));
    return false;
  }
  TRenderOptions options;
  options.Output = value("render");
  // Returns false so that a check can report and leave in one statement.
  const auto bad = [this](const char* name, const QString& text, const char* expected) {
    FailValue(QStringLiteral("--%1 %2: expected %3")
                  .arg(QString::fromLatin1(name), text, QString::fromLatin1(expected)));
    return false;
  };
  if (given("size")) {
    // Five digits at most keep both conversions well within an int, so toInt needs no check.
    // "1280x720" gives 1280 and 720; "1280X720" or "1280 x 720" does not match. Limits and
    // evenness are not tested here.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(value("size"));
    if (!match.hasMatch()) return bad("size", value("size"), "WIDTHxHEIGHT, e.g. 1920x1080");
    options.Width = match.captured(1).toInt();
    options.Height = match.captured(2).toInt();
  }
  if (given("fps")) {
    bool ok = false;
    options.Fps = value("fps").toInt(&ok);
    if (!ok) return bad("fps", value("fps"), "a whole number of frames a second, e.g. 30");
  }
  if (given("subsong")) {
    bool ok = false;
    const int subsong = value("subsong").toInt(&ok);
    if (!ok || subsong < 1) return bad("subsong", value("subsong"), "1 or more");
    // The user counts from 1 and the field from 0: "--subsong 3" stores 2. The field's -1 still
    // means that none was given, which is why 0 is refused above.
    options.Subsong = subsong - 1;
  }
  if (given("axis")) {
    const QString axis = value("axis");
    if (axis != QStringLiteral("linear") && axis != QStringLiteral("musical"))
      return bad("axis", axis, "linear or musical");
    options.Axis = axis;
  }
  if (given("colours")) {
    // A name that matches nothing leaves the optional empty, and the test after the loop reports
    // it.
    for (const char* name : {"classic", "magma", "cividis", "grey"}) {
      if (value("colours") == QString::fromLatin1(name)) options.Colours = value("colours");
    }
    if (!options.Colours)
      return bad("colours", value("colours"), "classic, magma, cividis or grey");
  }
  if (given("slope")) {
    const QString slope = value("slope");
    // Compared as text, so "3.0" or "4.50" is refused although the number would be the same.
    if (slope == QStringLiteral("0"))
      options.Slope = 0.0;
    else if (slope == QStringLiteral("3"))
      options.Slope = 3.0;
    else if (slope == QStringLiteral("4.5"))
      options.Slope = 4.5;
    else
      return bad("slope", slope, "0, 3 or 4.5");
  }
  // The assignment is intended, and the negation asks whether the optional holds anything. "off"
  // stores false and passes; an unknown word leaves it empty and fails.
  if (given("scale") && !(options.Scale = OnOff(value("scale"))))
    return bad("scale", value("scale"), "on or off");
  if (given("fill") && !(options.Fill = OnOff(value("fill"))))
    return bad("fill", value("fill"), "on or off");
  // The window's camera limits (waterfall_scene).
  using namespace waterfall_scene;
  // The same pattern with numbers: "--tilt 0" stores 0.0 and passes, because presence is tested
  // and not the value.
  if (given("tilt") && !(options.Tilt = NumberIn(value("tilt"), kMinTilt, kMaxTilt)))
    return bad("tilt", value("tilt"), "-30 to 10 degrees");
  if (given("turn") && !(options.Turn = NumberIn(value("turn"), -kMaxTurn, kMaxTurn)))
    return bad("turn", value("turn"), "-45 to 45 degrees");
  if (given("zoom") && !(options.Zoom = NumberIn(value("zoom"), kMinZoom, kMaxZoom)))
    return bad("zoom", value("zoom"), "0.5 to 3");
  // Set as the last step, so ShouldRender stays false when any check above has failed.
  FRender = options;
  return true;
}

// Leaves out the usage text that Fail appends, so a bad value gives a single line.
void TCommandLine::FailValue(const QString& reason) {
  FShouldExit = true;
  FExitCode = kUsageError;
  FErrors = ApplicationName() + QStringLiteral(": ") + reason + u'\n';
}

void TCommandLine::Fail(const QString& reason, const QString& usage) {
  FShouldExit = true;
  FExitCode = kUsageError;
  FErrors = ApplicationName() + QStringLiteral(": ") + reason + u'\n' + usage;
}

QStringList ArgumentList(int argc, const char* const* argv) {
  QStringList arguments;
  arguments.reserve(argc);
  // decodeName is Qt's conversion for file names, the counterpart of the encodeName used when a
  // file is opened.
  for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  return arguments;
}

QString TCommandLine::FileOf(const QString& argument) {
  // A relative path is resolved against the current folder at the time of the call: "a.mid" in
  // /music becomes /music/a.mid. The file need not exist.
  return QFileInfo(PathOf(argument)).absoluteFilePath();
}
