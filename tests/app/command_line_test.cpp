// The command line on its own: what each form of mirelune [options] [FILE]... asks for.
#include "app/startup/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "app/startup/render_command.h"

namespace {

// Puts the program's name in front, as in a real argument list, so the tables hold just what a
// user types after it. The list is taken by value: the caller's copy stays as it was for the
// failure messages.
TCommandLine Parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("mirelune"));
  return TCommandLine(arguments);
}

// Gives gtest UTF-8 text it can print readably when a check fails.
std::string Std(const QString& text) {
  return text.toStdString();
}

TEST(CommandLine, HelpAndVersionPrintToStandardOutputAndExitZero) {
  for (const char* option : {"--help", "-h"}) {
    const TCommandLine line = Parse({QString::fromLatin1(option)});
    EXPECT_TRUE(line.ShouldExit()) << option;
    EXPECT_EQ(line.ExitCode(), 0) << option;
    EXPECT_TRUE(line.Output().startsWith("Usage: mirelune [options] [FILE]...\n"))
        << Std(line.Output());
    EXPECT_TRUE(line.Output().contains("--version")) << option;
    EXPECT_FALSE(line.Output().contains("-platform")) << "Qt's own options stay out of the help";
    EXPECT_TRUE(line.Errors().isEmpty()) << option;
  }
  for (const char* option : {"--version", "-v"}) {
    const TCommandLine line = Parse({QString::fromLatin1(option)});
    EXPECT_TRUE(line.ShouldExit());
    EXPECT_EQ(line.ExitCode(), 0);
    // The version macro has to be a string literal, as it is joined to its neighbours at compile
    // time. The whole output is compared, so any extra line would fail.
    EXPECT_EQ(Std(line.Output()), "mirelune " MIRELUNE_VERSION "\n");
    EXPECT_TRUE(line.Errors().isEmpty());
  }
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithTheUsageAndExitTwo) {
  const struct {
    QStringList arguments;
    // An unknown option is named without its dashes, while a missing value names the option as
    // typed.
    const char* reason;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"-x", "song.mod"}, "Unknown option 'x'."},
      {{"-platform"}, "Missing value after '-platform'."},
  };
  for (const auto& c : cases) {
    const TCommandLine line = Parse(c.arguments);
    const std::string shown = Std(c.arguments.join(' '));
    EXPECT_TRUE(line.ShouldExit()) << shown;
    EXPECT_EQ(line.ExitCode(), 2) << shown;
    EXPECT_TRUE(line.Output().isEmpty()) << shown;
    // The newline makes the reason a complete first line; the usage is looked for separately, as
    // it comes after it.
    EXPECT_TRUE(line.Errors().startsWith(QStringLiteral("mirelune: ") + c.reason + "\n"))
        << Std(line.Errors());
    EXPECT_TRUE(line.Errors().contains("Usage: mirelune [options] [FILE]")) << shown;
    // Holds for the `-x song.mod` row too: a usage error leaves no file to open even when a good
    // name follows the bad option.
    EXPECT_TRUE(line.FileToOpen().isEmpty()) << shown;
  }
}

TEST(CommandLine, TheFileBecomesAnAbsolutePathFromTheCurrentFolder) {
  // Expected paths are built from the folder the test happens to run in, so it passes from any of
  // them.
  const QString here = QDir::currentPath();
  const struct {
    QStringList arguments;
    QString file;
  } cases[] = {
      {{}, QString()},
      {{"/music/Song.MOD"}, "/music/Song.MOD"},
      {{"tunes/a song.xm"}, here + "/tunes/a song.xm"},
      {{QString::fromUtf8("Sông été ♪.mid")}, here + QString::fromUtf8("/Sông été ♪.mid")},
      {{"--", "-dash.wav"}, here + "/-dash.wav"},
      // A file: URI, as a browser or a URI-passing launcher gives it, names the local file.
      {{"file:///music/a%20song%20%231.mod"}, "/music/a song #1.mod"},
      {{"FILE:///music/S%C3%B4ng.xm"}, QString::fromUtf8("/music/Sông.xm")},
      {{"file://localhost/music/x.it"}, "/music/x.it"},
      // Not local files: taken as names, so opening them reports a file that cannot be found.
      {{"http://example.org/x.mod"}, here + "/http:/example.org/x.mod"},
      {{"file://server/share/x.mod"}, here + "/file:/server/share/x.mod"},
      // Qt's own options are left for QApplication and do not hide the file.
      {{"-platform", "xcb", "-style=fusion", "-reverse", "x.mp3"}, here + "/x.mp3"},
  };
  for (const auto& c : cases) {
    const TCommandLine line = Parse(c.arguments);
    EXPECT_FALSE(line.ShouldExit()) << Std(line.Errors());
    // Comparing the converted text treats a null and an empty QString alike, which suits the row
    // without arguments.
    EXPECT_EQ(Std(line.FileToOpen()), Std(c.file));
  }
}

// Several files (or folders) make a queue, in the order given.
TEST(CommandLine, SeveralFilesAreKeptInTheirOrder) {
  const QString here = QDir::currentPath();
  const TCommandLine line = Parse({"b.mod", "/music/a.wav", "--", "-c.xm"});
  EXPECT_FALSE(line.ShouldExit()) << Std(line.Errors());
  EXPECT_EQ(line.FilesToOpen(), (QStringList{here + "/b.mod", "/music/a.wav", here + "/-c.xm"}));
  // With a queue, the single-file accessor gives its first entry.
  EXPECT_EQ(line.FileToOpen(), here + "/b.mod");
}

TEST(CommandLine, ArgumentsAreDecodedAsFileNames) {
  const char* argv[] = {"mirelune", "Sông été.mod"};  // UTF-8 bytes, as the shell passes them
  const QStringList arguments = ArgumentList(2, argv);
  // Must hold before arguments[1] is read below; the program's name counts as one of the two.
  ASSERT_EQ(arguments.size(), 2);
  // Encoding the name again must give back the very bytes passed in, or the file on disk would not
  // be found.
  EXPECT_EQ(QFile::encodeName(arguments[1]), QByteArray("Sông été.mod"));
}

}  // namespace

namespace {

// --render with its options: the request it makes, the picture's choices not given taken from
// the window's last ones.
TEST(CommandLine, RenderTakesItsOptionsAndTheWindowsChoicesForTheRest) {
  // Stands for what the window last used; these values have to reappear in a request whose command
  // line names no picture option.
  TPictureChoices remembered;
  remembered.Axis = faMusical;
  remembered.Colours = TColourMap::kMagma;
  remembered.Camera.Zoom = 1.5;
  const TCommandLine plain = Parse({"--render", "out.mp4", "song.xm"});
  ASSERT_FALSE(plain.ShouldExit()) << Std(plain.Errors());
  ASSERT_TRUE(plain.ShouldRender());
  const TVideoRequest defaults = RenderRequestOf(plain, remembered);
  // The output name stays as typed, while the music file is made absolute like any other FILE.
  EXPECT_EQ(defaults.Output, "out.mp4");
  EXPECT_EQ(defaults.Music, QDir::current().absoluteFilePath("song.xm").toStdString());
  EXPECT_EQ(defaults.Width, 1280);
  EXPECT_EQ(defaults.Height, 720);
  EXPECT_EQ(defaults.Fps, 60);
  // -1 means that no subsong was asked for; a given one is counted from 0 in the request.
  EXPECT_EQ(defaults.Subsong, -1);
  EXPECT_EQ(defaults.Picture, remembered);

  // Overrides each remembered value set above (axis, colours, zoom) along with the other options.
  // The -10 after `--tilt` has to be read as its value and not as an unknown option.
  const TCommandLine given =
      Parse({"--render", "v.mkv",  "--size", "1920x1080", "--fps",  "30",      "--subsong",
             "2",        "--axis", "linear", "--colours", "grey",   "--slope", "4.5",
             "--scale",  "on",     "--tilt", "-10",       "--turn", "20",      "--zoom",
             "0.75",     "--fill", "on",     "song.it"});
  ASSERT_TRUE(given.ShouldRender()) << Std(given.Errors());
  const TVideoRequest request = RenderRequestOf(given, remembered);
  EXPECT_EQ(request.Width, 1920);
  EXPECT_EQ(request.Height, 1080);
  EXPECT_EQ(request.Fps, 30);
  // The option counts from 1 and the request from 0, so 2 becomes 1.
  EXPECT_EQ(request.Subsong, 1);
  EXPECT_EQ(request.Picture.Axis, faLinear);
  EXPECT_EQ(request.Picture.Colours, TColourMap::kGrey);
  // This and the other decimal values here are exact in binary, so plain equality is enough.
  EXPECT_EQ(request.Picture.SlopeDbPerOctave, 4.5);
  EXPECT_TRUE(request.Picture.ShowScale);
  EXPECT_EQ(request.Picture.Camera.TiltDegrees, -10.0);
  EXPECT_EQ(request.Picture.Camera.TurnDegrees, 20.0);
  EXPECT_EQ(request.Picture.Camera.Zoom, 0.75);
  EXPECT_TRUE(request.Picture.Camera.Fill);

  EXPECT_FALSE(Parse({"song.it"}).ShouldRender()) << "without --render the window opens";
}

// A malformed render option is a one-line reason on stderr and exit status 2, without the usage.
TEST(CommandLine, MalformedRenderOptionsSayWhyOnOneLine) {
  // The reasons are just the start of each message, so a longer list of accepted values may
  // follow. Most rows have one bad value, such as subsong 0 below the first or zoom 9 above the
  // limit of 3; the last two break the rules between options: a render needs a file, and `--fps`
  // needs a render.
  const struct {
    QStringList arguments;
    const char* reason;
  } cases[] = {
      {{"--render", "o.mp4", "--size", "1920", "a.xm"}, "--size 1920: expected WIDTHxHEIGHT"},
      {{"--render", "o.mp4", "--fps", "fast", "a.xm"}, "--fps fast: expected a whole number"},
      {{"--render", "o.mp4", "--subsong", "0", "a.xm"}, "--subsong 0: expected 1 or more"},
      {{"--render", "o.mp4", "--colours", "pink", "a.xm"}, "--colours pink: expected classic"},
      {{"--render", "o.mp4", "--slope", "6", "a.xm"}, "--slope 6: expected 0, 3 or 4.5"},
      {{"--render", "o.mp4", "--zoom", "9", "a.xm"}, "--zoom 9: expected 0.5 to 3"},
      {{"--render", "o.mp4"}, "--render takes exactly one FILE"},
      {{"--fps", "30", "a.xm"}, "--fps needs --render"},
  };
  for (const auto& c : cases) {
    const TCommandLine line = Parse(c.arguments);
    const std::string shown = Std(c.arguments.join(' '));
    EXPECT_TRUE(line.ShouldExit()) << shown;
    EXPECT_EQ(line.ExitCode(), 2) << shown;
    // False although most rows do give `--render`, so a caller that asks this first does not start
    // on a bad request.
    EXPECT_FALSE(line.ShouldRender()) << shown;
    EXPECT_TRUE(line.Errors().startsWith(QStringLiteral("mirelune: ") + c.reason))
        << Std(line.Errors());
    // A single newline shows that the usage text, which runs over several lines, was left out.
    EXPECT_EQ(line.Errors().count(u'\n'), 1) << Std(line.Errors());
  }
}

}  // namespace
