// The installed program as a user starts it: its command line answers without a display, and a
// file named on it plays once the window is up (SDL's disk driver records what was played).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "output_peak.h"

namespace {

// Bounds each wait in this file for a start, an exit or audible output. A wait ends as soon as its
// condition holds, so a passing run doesn't spend the full ten seconds.
constexpr int kRunMs = 10000;
// Compared with the peak of float samples, where full scale is 1.0: silence, at 0, stays below it.
constexpr float kAudible = 0.05f;

struct Finished {
  int exitCode;
  QString out;
  QString err;
};

// Blocks until the program exits. A timeout is recorded as a failure but still returns whatever
// was read, because gtest's ASSERT macros can't be used in a function that returns a value.
Finished RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(MIRELUNE_PROGRAM), arguments);
  EXPECT_TRUE(program.waitForFinished(kRunMs)) << arguments.join(' ').toStdString();
  return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
          QString::fromUtf8(program.readAllStandardError())};
}

TEST(Program, AnswersItsCommandLineWithoutADisplay) {
  // Start from the full environment and take out only the display variables, so that PATH and the
  // like still reach the program.
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  noDisplay.remove(QStringLiteral("DISPLAY"));
  noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));

  const Finished help = RunProgram({QStringLiteral("--help")}, noDisplay);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: mirelune [options] [FILE]")) << help.out.toStdString();
  EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

  const Finished version = RunProgram({QStringLiteral("--version")}, noDisplay);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.toStdString(), "mirelune " MIRELUNE_VERSION "\n");

  const Finished wrong = RunProgram({QStringLiteral("--no-such-option")}, noDisplay);
  // A usage error has its own exit code and writes to stderr alone, leaving stdout empty for
  // whoever pipes it.
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(wrong.out.isEmpty());
  EXPECT_TRUE(wrong.err.contains("Unknown option 'no-such-option'")) << wrong.err.toStdString();
  EXPECT_TRUE(wrong.err.contains("Usage: mirelune [options] [FILE]"));
}

// Largest absolute sample in a raw float file that SDL's disk driver writes.
float PlayedPeak(const QString& rawFile) {
  QFile file(rawFile);
  // An unopenable file counts as silence, so a caller can poll before the program has created it.
  if (!file.open(QIODevice::ReadOnly)) return 0.0f;
  const QByteArray bytes = file.readAll();
  if (bytes.size() < static_cast<qsizetype>(sizeof(float))) return 0.0f;  // nothing played yet
  // The file may be read in mid-write: the division drops an incomplete last sample, so 4098 bytes
  // give 1024 floats and 4096 bytes are copied.
  std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
  std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
  return PeakOf(samples);
}

// Also without a session bus (its address names nothing): MPRIS is then left out without a word.
TEST(Program, PlaysAFileNamedRelativeToTheCurrentFolder) {
  fixtures::TempDir dir;
  const QString name = QString::fromUtf8("Sông été ♪.mod");  // spaces and non-ASCII letters
  ASSERT_TRUE(fixtures::WriteSineMod(dir / name.toStdString(), 3.0).has_value());
  const QString played = QString::fromStdString((dir / "played.raw").string());

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("disk"));
  environment.insert(QStringLiteral("SDL_DISKAUDIOFILE"), played);
  // Keeps the run away from the user's own settings.
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     QString::fromStdString(dir.path().string()));
  // The variable is set to a socket that doesn't exist rather than removed, since D-Bus libraries
  // may look for a session bus by themselves when it is unset.
  environment.insert(
      QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
      QStringLiteral("unix:path=") + QString::fromStdString((dir / "no-bus").string()));
  QProcess program;
  program.setProcessEnvironment(environment);
  // The bare file name passed below resolves only against this folder.
  program.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  program.start(QStringLiteral(MIRELUNE_PROGRAM), {name});
  ASSERT_TRUE(program.waitForStarted(kRunMs));

  EXPECT_TRUE(QTest::qWaitFor([&] { return PlayedPeak(played) > kAudible; }, kRunMs))
      << "nothing audible was played";
  EXPECT_EQ(program.state(), QProcess::Running);
  program.terminate();
  program.waitForFinished(kRunMs);
  // Read after the wait, so that messages written during shutdown are included.
  const QString errors = QString::fromUtf8(program.readAllStandardError());
  EXPECT_FALSE(errors.contains(QStringLiteral("bus"), Qt::CaseInsensitive)) << errors.toStdString();
}

}  // namespace
