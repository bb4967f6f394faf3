// Failures the player and the transport meet, against a scripted engine that fails on demand: a
// start or an unpause the engine refuses, a piece whose decoding failed while it played, a subsong
// that cannot be chosen. None is taken for success; each leaves the player in a state that says
// what happened.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "player/music_player.h"
#include "player/transport.h"
#include "scripted_engine.h"

namespace {

class PlayerFixture : public testing::Test {
 protected:
  std::string MakeFile(const std::string& name) {
    const std::string path = QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << "x";
    return path;
  }
  bool Polling() { return player_.findChild<QTimer*>()->isActive(); }
  // The loaded piece ends, by failing or at its natural end, and the player's poll sees it.
  void EndThePiece(bool failed) {
    if (player_.Kind() == mkModule) {
      engine_.OnlyModule().finished = true;
      engine_.OnlyModule().failed = failed;
    } else {
      engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
      engine_.OnlyStream().failed = failed;
    }
    player_.TimerTimer();
  }
  bool Sounding() {
    return player_.Kind() == mkModule ? engine_.OnlyModule().sounding
                                      : engine_.OnlyStream().sounding;
  }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-failure-XXXXXX"};
  ScriptedEngine engine_;
  TMusicPlayer player_{engine_};
};

// A module and a stream: the player's paths differ by kind.
class PlayerFailure : public PlayerFixture, public testing::WithParamInterface<const char*> {};

class TransportFailure : public PlayerFixture {
 protected:
  TTransport transport_{player_};
};

// An engine that kept the pause across the new start would leave it silent: the start has failed.
TEST_P(PlayerFailure, PlayFromAPauseTheEngineCannotTakeOffFailsAndLeavesThePieceStopped) {
  ASSERT_TRUE(player_.Load(MakeFile(GetParam())));
  ASSERT_TRUE(player_.Play());
  ASSERT_TRUE(player_.Pause());
  engine_.canPause = false;
  QSignalSpy changed(&player_, &TMusicPlayer::StateChanged);

  EXPECT_FALSE(player_.Play());
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Polling());
  EXPECT_FALSE(Sounding()) << "stopped again, not left playing unwatched";
  EXPECT_EQ(changed.count(), 1);

  engine_.canPause = true;
  EXPECT_TRUE(player_.Play());
  EXPECT_EQ(player_.State(), psPlaying);
}

TEST_P(PlayerFailure, APieceWhoseDecodingFailedStopsWithFailedInsteadOfEnded) {
  ASSERT_TRUE(player_.Load(MakeFile(GetParam())));
  QSignalSpy ended(&player_, &TMusicPlayer::Ended);
  QSignalSpy failed(&player_, &TMusicPlayer::Failed);
  ASSERT_TRUE(player_.Play());
  EndThePiece(true);
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(ended.count(), 0);
  EXPECT_EQ(player_.State(), psLoaded) << "it stays loaded, as after its end";
  EXPECT_FALSE(Polling());

  ASSERT_TRUE(player_.Play());
  EndThePiece(false);
  EXPECT_EQ(ended.count(), 1) << "a natural end is no failure";
  EXPECT_EQ(failed.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlayerFailure, testing::Values("tune.xm", "song.wav"),
                         [](const auto& info) {
                           return std::string(info.param == std::string("tune.xm") ? "module"
                                                                                   : "stream");
                         });

// A piece that failed while it played would fail again at each repeat: its entry leaves the queue
// as one that cannot be opened does, and the next plays, whatever the repeat mode.
TEST_F(TransportFailure, AnEntryThatFailedWhilePlayingLeavesTheQueueAndTheNextPlays) {
  for (const TRepeatMode mode : {rmOff, rmPiece, rmQueue}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::vector<std::string> files = {MakeFile("a.xm"), MakeFile("b.wav")};
    ASSERT_TRUE(transport_.Open(files));
    transport_.SetRepeat(mode);
    ASSERT_TRUE(transport_.Play());
    QSignalSpy skipped(&transport_, &TTransport::Skipped);
    testing::internal::CaptureStderr();
    EndThePiece(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirelune: skipped " + files[0] + ": it failed while playing; the queue goes on\n");
    ASSERT_EQ(skipped.count(), 1);
    EXPECT_EQ(skipped.at(0).at(0).value<std::string>(), files[0]);
    ASSERT_EQ(transport_.Queue().size(), 1u);
    EXPECT_EQ(transport_.Index(), 0);
    EXPECT_EQ(player_.FileName(), files[1]);
    EXPECT_EQ(player_.State(), psPlaying);
  }

  // The last entry: nothing more plays, and the one before it waits loaded.
  const std::vector<std::string> files = {MakeFile("c.wav"), MakeFile("d.xm")};
  ASSERT_TRUE(transport_.Open(files));
  transport_.SetRepeat(rmOff);
  ASSERT_TRUE(transport_.Next());
  ASSERT_TRUE(transport_.Play());
  testing::internal::CaptureStderr();
  EndThePiece(true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(transport_.Queue().size(), 1u);
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(player_.FileName(), files[0]);
  EXPECT_EQ(player_.State(), psLoaded);

  // The only entry: nothing is left to play, and the window hears of the skip.
  ASSERT_TRUE(transport_.Open({MakeFile("only.xm")}));
  ASSERT_TRUE(transport_.Play());
  QSignalSpy skipped(&transport_, &TTransport::Skipped);
  EndThePiece(true);
  EXPECT_EQ(skipped.count(), 1);
  EXPECT_TRUE(transport_.Queue().empty());
  EXPECT_EQ(transport_.Index(), -1);
  EXPECT_EQ(player_.State(), psEmpty);
}

// A module whose file now holds fewer subsongs than its entries say: an entry whose subsong cannot
// be chosen would play another under its title, so it fails to load and is skipped.
TEST_F(TransportFailure, AnEntryWhoseSubsongCannotBeChosenIsSkipped) {
  engine_.nextSubsongCount = 3;
  engine_.nextTags.title = "Tune";
  const std::string after = MakeFile("after.wav");
  ASSERT_TRUE(transport_.Open({MakeFile("tune.it"), after}));
  ASSERT_EQ(transport_.Queue().size(), 4u);
  engine_.nextSubsongCount = 1;
  engine_.nextTags.title.clear();
  QSignalSpy skipped(&transport_, &TTransport::Skipped);

  EXPECT_TRUE(transport_.Next());
  EXPECT_EQ(skipped.count(), 2) << "subsongs 2 and 3";
  EXPECT_EQ(player_.FileName(), after);
  EXPECT_EQ(transport_.Title(), "after.wav");
  EXPECT_EQ(transport_.Queue().size(), 2u);
  EXPECT_EQ(transport_.Index(), 1);
}

TEST_F(TransportFailure, NextIsFalseWhenTheNewPieceShouldPlayAndDoesNotStart) {
  const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.wav")};
  ASSERT_TRUE(transport_.Open(files));
  ASSERT_TRUE(transport_.Play());
  engine_.startSucceeds = false;
  EXPECT_FALSE(transport_.Next());
  EXPECT_EQ(transport_.Index(), 1) << "it is loaded";
  EXPECT_EQ(player_.FileName(), files[1]);
  EXPECT_EQ(player_.State(), psLoaded);
}

// At a natural end nobody waits for the next start: one that fails is said on stderr, and the
// piece waits loaded and stopped.
TEST_F(TransportFailure, AtANaturalEndAStartThatFailsIsSaidAndThePieceWaitsStopped) {
  const struct {
    TRepeatMode mode;
    int indexAfter;  // this piece again, or the next
  } cases[] = {{rmPiece, 0}, {rmOff, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.wav")};
    ASSERT_TRUE(transport_.Open(files));
    engine_.canLoopStreams = false;  // repeat starts the piece again itself
    transport_.SetRepeat(c.mode);
    engine_.startSucceeds = true;
    ASSERT_TRUE(transport_.Play());
    engine_.startSucceeds = false;
    testing::internal::CaptureStderr();
    EndThePiece(false);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "mirelune: cannot play " + files[c.indexAfter] + ": the sound engine did not start it\n");
    EXPECT_EQ(transport_.Index(), c.indexAfter);
    EXPECT_EQ(player_.State(), psLoaded);
  }
}

}  // namespace
