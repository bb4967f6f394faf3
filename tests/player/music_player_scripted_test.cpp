// The player against a scripted engine: what the listener gets from each call (the piece sounding,
// stopped, released, polled), the few orders of engine calls that are contracts, and what it does
// with failures that a real engine cannot be made to produce on demand.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "player/music_player.h"
#include "scripted_engine.h"

namespace {

using Calls = std::vector<std::string>;

class PlayerTest : public testing::Test {
 protected:
  // An empty file; the scripted engine opens anything that exists.
  std::string MakeFile(const std::string& relative) {
    const std::string path =
        (QDir(dir_.path()).filePath(QString::fromStdString(relative))).toStdString();
    std::ofstream(path) << "x";
    return path;
  }
  std::string MakeFolder(const std::string& relative) {
    QDir(dir_.path()).mkpath(QString::fromStdString(relative));
    return QDir(dir_.path()).filePath(QString::fromStdString(relative)).toStdString();
  }
  QTimer* PollTimer() { return player_.findChild<QTimer*>(); }
  bool Polling() { return PollTimer() != nullptr && PollTimer()->isActive(); }

  // Loads and plays; the engine's record starts empty afterwards.
  void StartPlaying(const std::string& name) {
    ASSERT_TRUE(player_.Load(MakeFile(name)));
    ASSERT_TRUE(player_.Play());
    engine_.calls.clear();
  }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-player-XXXXXX"};
  ScriptedEngine engine_;
  TMusicPlayer player_{engine_};
};

struct ExtCase {
  const char* relative;  // created inside an undotted temporary folder
  const char* ext;       // what Load stores as the extension
  bool module;
};

void PrintTo(const ExtCase& c, std::ostream* os) {
  *os << '"' << c.relative << '"';
}

class ExtensionTest : public PlayerTest, public testing::WithParamInterface<ExtCase> {};

TEST_P(ExtensionTest, DecidesModuleOrStreamByTheLastDotOfTheName) {
  const ExtCase& c = GetParam();
  const std::string relative = c.relative;
  const auto slash = relative.rfind('/');
  if (slash != std::string::npos) MakeFolder(relative.substr(0, slash));

  ASSERT_TRUE(player_.Load(MakeFile(relative)));

  EXPECT_EQ(player_.FileExt(), c.ext);
  EXPECT_EQ(player_.Kind(), c.module ? mkModule : mkStream);
  EXPECT_EQ(engine_.calls, Calls{c.module ? "LoadModule" : "OpenStream"});
  EXPECT_EQ(TMusicPlayer::IsModuleExt(c.ext), c.module);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionTest,
    testing::Values(ExtCase{"song.XM", ".XM", true}, ExtCase{"song.xm", ".xm", true},
                    ExtCase{"SONG.Xm", ".Xm", true}, ExtCase{"a.mod", ".mod", true},
                    ExtCase{"a.S3m", ".S3m", true}, ExtCase{"a.iT", ".iT", true},
                    ExtCase{"song.mid", ".mid", true}, ExtCase{".xm", ".xm", true},
                    ExtCase{"song.mp3", ".mp3", false}, ExtCase{"song.wav", ".wav", false},
                    ExtCase{"song.ogg", ".ogg", false}, ExtCase{"song", "", false},
                    ExtCase{"song.xm.mp3", ".mp3", false}, ExtCase{"song.mp3.xm", ".xm", true},
                    ExtCase{"song.", ".", false}, ExtCase{"folder.xm/song", "", false},
                    ExtCase{"folder.mp3/song.it", ".it", true},
                    ExtCase{"song.midi", ".midi", false}, ExtCase{"song.xm ", ".xm ", false},
                    // Only ASCII letters fold: dotless i and full-width letters stay themselves.
                    ExtCase{"song.\xC4\xB1t", ".\xC4\xB1t", false},
                    ExtCase{"song.\xEF\xBC\xB8M", ".\xEF\xBC\xB8M", false},
                    ExtCase{"Sông \"live\".MOD", ".MOD", true}));

TEST(IsModuleExt, WantsTheWholeExtensionWithItsDot) {
  for (const char* ext : {"", ".", "MOD", "XM", ".MO", ".MODX", "..XM", ".X M"}) {
    EXPECT_FALSE(TMusicPlayer::IsModuleExt(ext)) << ext;
  }
}

TEST_F(PlayerTest, LoadOfAMissingNameOrAFolderFailsWithoutAskingTheEngine) {
  const std::string folder = MakeFolder("music.xm");
  for (const std::string& name : {folder, folder + "/missing.wav", std::string()}) {
    EXPECT_FALSE(player_.Load(name)) << name;
    EXPECT_EQ(player_.State(), psEmpty);
  }
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(PlayerTest, LoadTheEngineRefusesLeavesThePlayerEmpty) {
  engine_.loadSucceeds = false;
  EXPECT_FALSE(player_.Load(MakeFile("broken.it")));
  EXPECT_FALSE(player_.Load(MakeFile("broken.wav")));
  EXPECT_EQ(player_.State(), psEmpty);
  EXPECT_EQ(player_.Kind(), mkNone);
  EXPECT_TRUE(player_.FileName().empty());
  EXPECT_TRUE(player_.FileExt().empty());
}

// Release before load is a contract: the old piece gives its memory, decoder threads and voice back
// before the new one takes its own, and never sounds on under a piece that failed to open.
TEST_F(PlayerTest, LoadWhilePlayingReleasesTheOldPieceFirstEvenWhenTheNewOneFails) {
  StartPlaying("old.xm");
  EXPECT_FALSE(player_.Load(MakeFile("missing.wav") + ".gone"));
  EXPECT_EQ(engine_.calls, (Calls{"FreeModule"}));
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_EQ(player_.State(), psEmpty);
  EXPECT_FALSE(Polling());

  StartPlaying("old.wav");
  engine_.loadSucceeds = false;
  EXPECT_FALSE(player_.Load(MakeFile("new.mod")));
  EXPECT_EQ(engine_.calls, (Calls{"CloseStream", "LoadModule"}));
  EXPECT_FALSE(engine_.AnyLive());
}

TEST_F(PlayerTest, PlayStopsThenStartsWithoutLooping) {
  const std::string name = MakeFile("tune.s3m");
  ASSERT_TRUE(player_.Load(name));
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_EQ(player_.FileName(), name);
  EXPECT_FALSE(Polling());

  EXPECT_TRUE(player_.Play());
  EXPECT_FALSE(engine_.OnlyModule().looping);
  EXPECT_TRUE(engine_.OnlyModule().sounding);
  EXPECT_EQ(player_.State(), psPlaying);
  ASSERT_NE(PollTimer(), nullptr);
  EXPECT_TRUE(PollTimer()->isActive());
  EXPECT_EQ(PollTimer()->interval(), TMusicPlayer::kPollIntervalMs);

  engine_.OnlyModule().timeMs = 500;
  EXPECT_TRUE(player_.Play());  // again while playing: restarts
  EXPECT_EQ(engine_.OnlyModule().timeMs, 0);
  EXPECT_TRUE(engine_.OnlyModule().sounding);
  EXPECT_EQ(player_.State(), psPlaying);
}

// The scripted engine starts a stream only on SE_FREE, any free channel.
TEST_F(PlayerTest, PlayAndStopOfAStreamUseAnyFreeChannel) {
  ASSERT_TRUE(player_.Load(MakeFile("tune.mp3")));
  EXPECT_TRUE(player_.Play());
  EXPECT_TRUE(engine_.OnlyStream().sounding);

  EXPECT_TRUE(player_.Stop());
  EXPECT_FALSE(engine_.OnlyStream().sounding);
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Polling());

  EXPECT_TRUE(player_.Stop());  // stopping a stopped piece is fine and changes nothing
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Polling());
}

TEST_F(PlayerTest, PlayAndStopOnAnEmptyPlayerFailAndCallNothing) {
  EXPECT_FALSE(player_.Play());
  EXPECT_FALSE(player_.Stop());
  EXPECT_EQ(player_.State(), psEmpty);
  EXPECT_FALSE(Polling());
  EXPECT_TRUE(engine_.calls.empty());
}

// A start that fails after the engine's stop ran leaves a silent piece: the player must not go on
// claiming to play it, nor keep polling it.
TEST_F(PlayerTest, PlayThatFailsAfterStoppingLeavesThePieceLoadedAndThePollOff) {
  for (const char* name : {"a.it", "a.wav"}) {
    StartPlaying(name);
    engine_.startSucceeds = false;
    EXPECT_FALSE(player_.Play()) << name;
    EXPECT_FALSE(engine_.AnySounding());
    EXPECT_EQ(player_.State(), psLoaded) << name;
    EXPECT_FALSE(Polling()) << name;

    EXPECT_FALSE(player_.Play()) << name;  // from loaded as well
    EXPECT_EQ(player_.State(), psLoaded) << name;
    engine_.startSucceeds = true;
  }
}

TEST_F(PlayerTest, StopThatFailsChangesNothing) {
  StartPlaying("a.xm");
  engine_.stopSucceeds = false;
  EXPECT_FALSE(player_.Stop());
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_TRUE(Polling());
}

TEST_F(PlayerTest, PollStopsAStreamOnceItsTimeReachesItsLength) {
  StartPlaying("a.wav");
  ScriptedEngine::Stream& stream = engine_.OnlyStream();
  stream.timeMs = stream.lengthMs - 1;
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_TRUE(stream.sounding);

  stream.timeMs = stream.lengthMs;
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Polling());
  EXPECT_FALSE(stream.sounding);
  EXPECT_EQ(player_.FileName().empty(), false);  // the piece stays loaded for another Play
}

TEST_F(PlayerTest, PollEndsAStreamOfLengthZeroAtOnce) {
  engine_.nextStreamLengthMs = 0;
  StartPlaying("empty.wav");
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psLoaded);
}

TEST_F(PlayerTest, PollWhoseStopFailsKeepsPlayingAndTriesAgain) {
  StartPlaying("a.mod");
  engine_.OnlyModule().finished = true;
  engine_.stopSucceeds = false;
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_TRUE(Polling());

  engine_.stopSucceeds = true;
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Polling());
  EXPECT_EQ(engine_.CountCalls("StopModule"), 2);
}

// While the engine tells that the end cannot come for a while, the poll sleeps that long; it never
// polls more often than every kPollIntervalMs, and the end is noticed whatever the estimate said.
TEST_F(PlayerTest, PollSleepsAsLongAsTheEngineSaysTheEndCannotCome) {
  for (const char* name : {"a.mod", "a.wav"}) {
    SCOPED_TRACE(name);
    StartPlaying(name);
    engine_.endsInMs = 400;
    player_.TimerTimer();
    EXPECT_TRUE(Polling());
    EXPECT_EQ(PollTimer()->interval(), 400);

    engine_.endsInMs = 3;
    player_.TimerTimer();
    EXPECT_EQ(PollTimer()->interval(), TMusicPlayer::kPollIntervalMs);

    engine_.endsInMs = 400;
    player_.TimerTimer();
    ASSERT_TRUE(player_.Play());  // a new start is polled at the usual rate until the engine tells
    EXPECT_EQ(PollTimer()->interval(), TMusicPlayer::kPollIntervalMs);

    player_.TimerTimer();
    if (player_.Kind() == mkModule) {
      engine_.OnlyModule().finished = true;
    } else {
      engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
    }
    player_.TimerTimer();
    EXPECT_EQ(player_.State(), psLoaded);
    EXPECT_FALSE(Polling());
    player_.Unload();
    engine_.endsInMs = 0;
  }
}

TEST_F(PlayerTest, PollDoesNothingUnlessPlaying) {
  engine_.nextStreamLengthMs = 0;
  ASSERT_TRUE(player_.Load(MakeFile("a.wav")));
  engine_.calls.clear();
  player_.TimerTimer();
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(PlayerTest, PollTimerNoticesTheEndByItself) {
  StartPlaying("a.it");
  engine_.OnlyModule().finished = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return player_.State() == psLoaded; }, 2000));
}

TEST_F(PlayerTest, UnloadReleasesThePiece) {
  StartPlaying("a.wav");
  player_.Unload();
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_EQ(player_.State(), psEmpty);
  EXPECT_EQ(player_.Kind(), mkNone);
  EXPECT_TRUE(player_.FileName().empty());
  EXPECT_TRUE(player_.FileExt().empty());
  EXPECT_FALSE(Polling());

  engine_.calls.clear();
  player_.Unload();
  EXPECT_TRUE(engine_.calls.empty());
}

TEST(PlayerLifetime, DestructionReleasesThePieceAndThePollTimer) {
  QTemporaryDir dir;
  const std::string name = QDir(dir.path()).filePath("a.xm").toStdString();
  std::ofstream(name) << "x";
  ScriptedEngine engine;
  QPointer<QTimer> pollTimer;
  {
    TMusicPlayer player(engine);
    EXPECT_EQ(player.findChildren<QTimer*>().size(), 1);
    pollTimer = player.findChild<QTimer*>();
    ASSERT_TRUE(player.Load(name));
    ASSERT_TRUE(player.Play());
  }
  EXPECT_FALSE(engine.AnyLive());
  EXPECT_TRUE(pollTimer.isNull());
}

}  // namespace
