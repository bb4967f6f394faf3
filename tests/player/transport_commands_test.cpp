// The transport against a scripted engine: pause, seek, the queue and its natural ends, skipped
// entries, subsongs, repeat and the listener's volume.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "player/transport.h"
#include "scripted_engine.h"

namespace {

// Runs a TTransport and a TMusicPlayer on a ScriptedEngine whose abilities, tags and clock the
// tests set by hand, so nothing here waits for sound or real time. A test opens tiny files, plays,
// writes the piece's time or finished flag, and polls the player itself; then it compares the
// transport's queue and signals, the player's state and what the engine was told. Each test gets a
// fresh set of these objects. The parameterised suite further down derives from this fixture and
// edits a queue of four entries.
class TransportTest : public testing::Test {
 protected:
  // The content is a single "x", as the scripted engine supplies length and tags. The name's
  // extension matters, though: the tests find a .wav as the engine's stream and an .xm, .mod or
  // .it as its module. The unnamed ofstream closes at the end of its statement, so the file is
  // complete before the path is returned.
  std::string MakeFile(const std::string& name) {
    const std::string path = QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << "x";
    return path;
  }
  // Only builds the path and creates nothing, so the name must not also have been given to
  // MakeFile in the same test.
  std::string Missing(const std::string& name) {
    return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
  }
  // The loaded piece plays to its end, and the player's poll notices it.
  void EndThePiece() {
    // A module ends by the engine's finished flag, a stream by its time reaching its length. The
    // kind has to be asked each time because a queue may mix the two.
    if (player_.Kind() == mkModule) {
      engine_.OnlyModule().finished = true;
    } else {
      engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
    }
    // Polling by hand makes the end take effect before this returns. By then the transport may
    // have loaded the next entry, so whatever was read from the engine before the call may belong
    // to a released piece.
    player_.TimerTimer();
  }
  std::string Playing() const { return player_.FileName(); }
  // Asks the engine afresh on each call. Don't keep the reference across Next, Previous, Open or
  // an end: a different stream may be loaded afterwards.
  ScriptedEngine::Stream& Stream() { return engine_.OnlyStream(); }

  // The order of these four members matters: the player is built from the engine and the transport
  // from the player, and destruction runs in reverse, so the transport goes first and the engine
  // outlives both of its users.
  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-transport-XXXXXX"};
  ScriptedEngine engine_;
  TMusicPlayer player_{engine_};
  TTransport transport_{player_};
};

TEST_F(TransportTest, PauseHoldsThePieceWhereItIsAndResumeGoesOnFromThere) {
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  ASSERT_TRUE(transport_.Play());
  Stream().timeMs = 400;

  EXPECT_TRUE(transport_.Pause());
  EXPECT_EQ(player_.State(), psPaused);
  EXPECT_TRUE(Stream().paused);
  EXPECT_TRUE(Stream().sounding) << "paused, not stopped";
  EXPECT_EQ(player_.PositionMs(), 400);
  // Finds the poll timer as a QObject child of the player, so the player must stay its parent;
  // findChild returns null when there is no such child.
  EXPECT_FALSE(player_.findChild<QTimer*>()->isActive()) << "nothing polls a paused piece";
  EXPECT_FALSE(transport_.Pause()) << "already paused";

  EXPECT_TRUE(transport_.Resume());
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_FALSE(Stream().paused);
  EXPECT_EQ(player_.PositionMs(), 400);
  EXPECT_EQ(engine_.CountCalls("PlayStream"), 1) << "resumed, not started again";
  EXPECT_TRUE(player_.findChild<QTimer*>()->isActive());
  EXPECT_FALSE(transport_.Resume()) << "not paused";
}

// Space: pause while playing, resume while paused, else Play; Stop and Play work from a pause.
TEST_F(TransportTest, PlayPauseStepsThroughTheStates) {
  // One run, not separate cases: each row starts from the state the row before left, so a row
  // moved or inserted changes what the later ones mean.
  const struct {
    const char* action;
    TPlayerState after;
  } steps[] = {
      {"PlayPause", psPlaying}, {"PlayPause", psPaused}, {"PlayPause", psPlaying},
      {"PlayPause", psPaused},  {"Stop", psLoaded},      {"PlayPause", psPlaying},
      {"PlayPause", psPaused},  {"Play", psPlaying},
  };
  ASSERT_TRUE(transport_.Open({MakeFile("a.xm")}));
  for (const auto& step : steps) {
    const std::string action = step.action;
    if (action == "PlayPause") transport_.PlayPause();
    if (action == "Stop") transport_.Stop();
    if (action == "Play") transport_.Play();
    EXPECT_EQ(player_.State(), step.after) << action;
    // Checked after Stop too: the pause of the fourth row must not survive in the module once the
    // player is back at psLoaded.
    EXPECT_EQ(engine_.OnlyModule().paused, step.after == psPaused) << action;
  }
  // The three starts are the first row, the PlayPause after Stop, and the final Play, which
  // restarts a paused piece. The third row only resumes and must not count.
  EXPECT_EQ(engine_.CountCalls("PlayModule"), 3) << "Play and PlayPause from stopped start";
}

// The desktop's Play and Pause: Play resumes a paused piece and otherwise starts it from the
// beginning; Pause acts only while playing, and stops where the engine cannot pause.
TEST_F(TransportTest, PlayOrResumeAndPauseOrStop) {
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  EXPECT_FALSE(transport_.PauseOrStop()) << "stopped: nothing to pause";
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_TRUE(transport_.PlayOrResume());
  EXPECT_EQ(player_.State(), psPlaying);
  Stream().timeMs = 400;
  EXPECT_TRUE(transport_.PauseOrStop());
  EXPECT_EQ(player_.State(), psPaused);
  EXPECT_FALSE(transport_.PauseOrStop()) << "already paused";
  EXPECT_EQ(player_.State(), psPaused);
  EXPECT_TRUE(transport_.PlayOrResume());
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_EQ(Stream().timeMs, 400) << "resumed, not started again";
  EXPECT_TRUE(transport_.PlayOrResume());
  EXPECT_EQ(Stream().timeMs, 0) << "playing: from the beginning, as the Play button";

  // Switched off while the piece is playing. PauseOrStop still answers true, since it did act, but
  // the state falls to psLoaded instead of psPaused.
  engine_.canPause = false;
  EXPECT_TRUE(transport_.PauseOrStop());
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Stream().sounding);
}

// The window shows the music on Play and stops showing it on Stop, also when the engine failed to
// start or stop the piece; with nothing loaded nothing was asked.
TEST_F(TransportTest, PlayAndStopSayTheyWereAskedEvenWhenTheEngineFails) {
  QSignalSpy played(&transport_, &TTransport::PlayAsked);
  QSignalSpy stopped(&transport_, &TTransport::StopAsked);
  EXPECT_FALSE(transport_.Play());
  EXPECT_FALSE(transport_.Stop());
  // Counts can't be negative, so a sum of 0 means neither signal was sent.
  EXPECT_EQ(played.count() + stopped.count(), 0);

  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  engine_.startSucceeds = false;
  EXPECT_FALSE(transport_.Play());
  EXPECT_EQ(played.count(), 1);
  engine_.startSucceeds = true;
  // A real start is needed here, because the failing Stop below has to meet a playing piece to
  // show that the state stays psPlaying.
  ASSERT_TRUE(transport_.Play());
  engine_.stopSucceeds = false;
  EXPECT_FALSE(transport_.Stop());
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_EQ(player_.State(), psPlaying);
}

TEST_F(TransportTest, PlayPauseStopsWhereTheEngineCannotPause) {
  engine_.canPause = false;
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  ASSERT_TRUE(transport_.PlayPause());
  // The first PlayPause started the piece; this one would pause it, and stops it instead. True
  // means the command did something, not that it paused.
  EXPECT_TRUE(transport_.PlayPause());
  EXPECT_EQ(player_.State(), psLoaded);
  EXPECT_FALSE(Stream().sounding);
}

// An engine that keeps a piece paused across a stop and a new start would leave Play silent: the
// player unpauses after starting a piece it had paused.
TEST_F(TransportTest, PlayFromAPauseStartsAtTheBeginningUnpaused) {
  engine_.stopKeepsPause = true;
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  transport_.Play();
  Stream().timeMs = 700;
  transport_.Pause();
  QSignalSpy seeked(&transport_, &TTransport::Seeked);
  EXPECT_TRUE(transport_.Play());
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_TRUE(Stream().sounding);
  EXPECT_EQ(Stream().timeMs, 0);
  EXPECT_FALSE(Stream().paused) << "heard, not silently paused";
  // Restarting moves the position from 700 to 0, which listeners can't foresee, so it is told like
  // a seek, with the new position in milliseconds.
  ASSERT_EQ(seeked.count(), 1);
  EXPECT_EQ(seeked.at(0).at(0).toInt(), 0);
}

TEST_F(TransportTest, SeekMovesAPlayingPausedOrStoppedPiece) {
  // The last two rows show the clamping: the scripted stream is 1000 ms long, so 5000 lands on
  // 1000 and -40 on 0. Landing on the very end leaves the state at psPlaying, as no poll has run
  // yet.
  const struct {
    const char* state;
    std::int32_t target;
    std::int32_t lands;
    TPlayerState after;
  } cases[] = {
      {"playing", 600, 600, psPlaying},   {"paused", 250, 250, psPaused},
      {"stopped", 300, 300, psPlaying},  // a seek on the bar starts the piece there
      {"playing", 5000, 1000, psPlaying}, {"playing", -40, 0, psPlaying},
  };
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  for (const auto& c : cases) {
    const std::string state = c.state;
    // Brings every round back to a stopped piece, so that no row depends on where the one before
    // it landed.
    transport_.Stop();
    if (state != "stopped") transport_.Play();
    if (state == "paused") transport_.Pause();
    // Made anew in each round and only after the setup, so the count of 1 below covers this seek
    // alone. The signal carries where the seek landed, not what was asked.
    QSignalSpy seeked(&transport_, &TTransport::Seeked);
    EXPECT_TRUE(transport_.SeekTo(c.target)) << state << " " << c.target;
    EXPECT_EQ(Stream().timeMs, c.lands) << state << " " << c.target;
    EXPECT_EQ(player_.State(), c.after) << state;
    ASSERT_EQ(seeked.count(), 1);
    EXPECT_EQ(seeked.at(0).at(0).toInt(), c.lands);
  }
  transport_.Play();
  Stream().timeMs = 500;
  // Expects 0 from 500, so this checks the lower clamp and relies on a seek step of at least 500
  // ms.
  EXPECT_TRUE(transport_.SeekBy(-TTransport::kSeekStepMs));
  EXPECT_EQ(Stream().timeMs, 0);
}

TEST_F(TransportTest, ASeekTheEngineRefusesMakesThePieceUnseekable) {
  engine_.canSeek = false;
  ASSERT_TRUE(transport_.Open({MakeFile("a.mod")}));
  EXPECT_TRUE(player_.CanSeek()) << "until the engine says otherwise";
  transport_.Play();
  EXPECT_FALSE(transport_.SeekTo(500));
  EXPECT_FALSE(player_.CanSeek());
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_FALSE(transport_.SeekBy(1000));
  // The engine still refuses to seek, yet CanSeek is true again: a refusal is learned by trying
  // and is forgotten with the piece.
  ASSERT_TRUE(transport_.Open({MakeFile("b.mod")}));
  EXPECT_TRUE(player_.CanSeek()) << "a new piece is asked again";
}

TEST_F(TransportTest, AtANaturalEndTheNextEntryPlaysAndAfterTheLastNothingMore) {
  // The module in the middle takes the queue from a stream to a module and back, so both branches
  // of EndThePiece are used.
  const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.mod"), MakeFile("3.wav")};
  ASSERT_TRUE(transport_.Open(files));
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(player_.State(), psLoaded) << "Open does not play";
  EXPECT_EQ(engine_.streams.size() + engine_.modules.size(), 1u) << "one piece loaded at a time";
  transport_.Play();
  for (int index = 1; index < 3; ++index) {
    EndThePiece();
    EXPECT_EQ(transport_.Index(), index);
    EXPECT_EQ(Playing(), files[index]);
    EXPECT_EQ(player_.State(), psPlaying);
  }
  EndThePiece();  // the last: it stays loaded, as a single piece does
  EXPECT_EQ(transport_.Index(), 2);
  EXPECT_EQ(Playing(), files[2]);
  EXPECT_EQ(player_.State(), psLoaded);
}

TEST_F(TransportTest, AnEntryThatCannotBeOpenedIsSkippedAndTheQueueGoesOn) {
  // The two missing files stand next to each other, so a single natural end has to pass over both
  // before it finds one that opens.
  const std::vector<std::string> files = {MakeFile("1.wav"), Missing("gone.wav"),
                                          Missing("gone.xm"), MakeFile("4.wav")};
  QSignalSpy skipped(&transport_, &TTransport::Skipped);
  ASSERT_TRUE(transport_.Open(files));
  transport_.Play();
  EndThePiece();
  EXPECT_EQ(Playing(), files[3]);
  EXPECT_EQ(player_.State(), psPlaying);
  ASSERT_EQ(skipped.count(), 2);
  EXPECT_EQ(skipped.at(0).at(0).value<std::string>(), files[1]);
  EXPECT_EQ(transport_.Queue().size(), 2u) << "the skipped entries left the queue";
  // With both skipped entries gone, the last file has moved from index 3 to index 1.
  EXPECT_EQ(transport_.Index(), 1);

  // A queue whose first entries fail starts at the first that opens; each skip says so on stderr.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(transport_.Open({Missing("x.wav"), files[3]}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mirelune: skipped " + Missing("x.wav") + ": it cannot be opened; the queue goes on\n");
  EXPECT_EQ(Playing(), files[3]);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(transport_.Open({Missing("x.wav")}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "one file: the window's message only";
  EXPECT_FALSE(transport_.Open({Missing("x.wav"), Missing("y.mod")}));
  EXPECT_EQ(player_.State(), psEmpty);
  // -1 goes with an empty queue; the piece that was loaded before the failed Open is released as
  // well.
  EXPECT_EQ(transport_.Index(), -1);
  EXPECT_TRUE(transport_.Queue().empty());
}

TEST_F(TransportTest, NextAndPreviousMoveThroughTheQueue) {
  const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.wav"), MakeFile("3.wav")};
  ASSERT_TRUE(transport_.Open(files));
  EXPECT_FALSE(transport_.CanGoPrevious());
  EXPECT_TRUE(transport_.CanGoNext());
  EXPECT_TRUE(transport_.Next());  // stopped: the next piece waits loaded
  EXPECT_EQ(Playing(), files[1]);
  EXPECT_EQ(player_.State(), psLoaded);

  transport_.Play();
  EXPECT_TRUE(transport_.Next());  // playing: the next piece plays
  EXPECT_EQ(Playing(), files[2]);
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_FALSE(transport_.CanGoNext());
  EXPECT_FALSE(transport_.Next());
  EXPECT_EQ(Playing(), files[2]);

  // One millisecond on either side of the limit tells the two meanings of Previous apart: below it
  // the entry before, above it this piece from 0.
  Stream().timeMs = TTransport::kPreviousRestartsAfterMs - 1;  // early: the piece before
  EXPECT_TRUE(transport_.Previous());
  EXPECT_EQ(Playing(), files[1]);
  EXPECT_EQ(player_.State(), psPlaying);

  Stream().timeMs = TTransport::kPreviousRestartsAfterMs + 1;  // later: this piece again
  QSignalSpy seeked(&transport_, &TTransport::Seeked);
  EXPECT_TRUE(transport_.Previous());
  EXPECT_EQ(Playing(), files[1]);
  EXPECT_EQ(Stream().timeMs, 0);
  EXPECT_EQ(seeked.count(), 1);

  transport_.Previous();  // to the first; there Previous starts it again
  EXPECT_EQ(transport_.Index(), 0);
  Stream().timeMs = 100;
  EXPECT_TRUE(transport_.Previous());
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(Stream().timeMs, 0);
}

TEST_F(TransportTest, RepeatingTheQueueGoesRoundBothWays) {
  const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.wav")};
  ASSERT_TRUE(transport_.Open(files));
  transport_.SetRepeat(rmQueue);
  // Index 0 has a predecessor now, the last entry. The rest of the test goes 0, 1, 0 through two
  // ends and then back to 1. Previous moves rather than restarts because the piece has only just
  // begun.
  EXPECT_TRUE(transport_.CanGoPrevious());
  transport_.Play();
  EndThePiece();
  EndThePiece();
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_TRUE(transport_.Previous());
  EXPECT_EQ(transport_.Index(), 1);
}

// Repeat this piece: the engine loops it without a gap (a module as its composer looped it); a
// stream the engine cannot loop starts again at its end.
TEST_F(TransportTest, RepeatingThePieceLoopsItInTheEngineOrStartsItAgain) {
  ASSERT_TRUE(transport_.Open({MakeFile("a.xm"), MakeFile("b.wav")}));
  transport_.SetRepeat(rmPiece);
  transport_.Play();
  EXPECT_TRUE(engine_.OnlyModule().looping);
  transport_.SetRepeat(rmOff);
  EXPECT_FALSE(engine_.OnlyModule().looping);
  transport_.SetRepeat(rmPiece);

  transport_.Next();
  EXPECT_TRUE(Stream().looping) << "told at its load";
  // Time past the length must not count as an end while the engine loops. The position is what
  // remains after whole rounds: length + 300 shows as 300.
  Stream().timeMs = Stream().lengthMs + 300;  // a looping stream's time runs on
  player_.TimerTimer();
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_EQ(player_.PositionMs(), 300);

  engine_.canLoopStreams = false;
  // The mode is rmPiece already; setting it once more lets the engine's refusal show. From here
  // the transport itself restarts the piece at its end, staying on index 1.
  transport_.SetRepeat(rmPiece);
  EXPECT_FALSE(player_.Looping());
  EndThePiece();
  EXPECT_EQ(transport_.Index(), 1);
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_EQ(Stream().timeMs, 0) << "started again";
}

TEST_F(TransportTest, RCyclesOffThisPieceTheQueue) {
  EXPECT_EQ(transport_.Repeat(), rmOff);
  for (TRepeatMode expected : {rmPiece, rmQueue, rmOff}) {
    transport_.CycleRepeat();
    EXPECT_EQ(transport_.Repeat(), expected);
  }
}

TEST_F(TransportTest, AModuleWithSubsongsBecomesOneEntryForEach) {
  // Must be set before Open, since the module is split into entries when it is loaded: three
  // subsongs and the .wav make the four entries below.
  engine_.nextSubsongCount = 3;
  engine_.nextTags.title = "Tune";
  const std::string tune = MakeFile("tune.it");
  ASSERT_TRUE(transport_.Open({tune, MakeFile("after.wav")}));
  ASSERT_EQ(transport_.Queue().size(), 4u);
  for (int subsong = 0; subsong < 3; ++subsong) {
    EXPECT_EQ(transport_.Queue()[subsong].fileName, tune);
    EXPECT_EQ(transport_.Queue()[subsong].subsong, subsong);
  }
  // Subsongs count from 0 in the queue and the engine but from 1 in the title, so subsong 0 shows
  // as 1/3.
  EXPECT_EQ(transport_.Title(), "Tune (1/3)");
  EXPECT_EQ(engine_.OnlyModule().subsong, 0);

  transport_.Play();
  EndThePiece();
  EXPECT_EQ(transport_.Index(), 1);
  EXPECT_EQ(transport_.Title(), "Tune (2/3)");
  EXPECT_EQ(engine_.OnlyModule().subsong, 1);
  EXPECT_EQ(player_.State(), psPlaying);
  EXPECT_EQ(transport_.Queue().size(), 4u) << "expanded once";

  engine_.nextSubsongCount = 1;
  engine_.nextTags.title.clear();
  // Two steps, as index 1 is the second subsong: first to the third at index 2, then to after.wav
  // at index 3.
  transport_.Next();
  transport_.Next();
  EXPECT_EQ(transport_.Title(), "after.wav") << "a piece without a title: its file name";
}

// Up and Down: whole steps of 5 % from wherever the volume was set, within 0..1; every change is
// told (the window remembers it).
TEST_F(TransportTest, VolumeStepsLandOnWholeSteps) {
  QSignalSpy told(&transport_, &TTransport::VolumeChanged);
  // A value between steps counts as the step below here before moving: 0.42 is 8.4 steps of 0.05,
  // taken as 8, so one down is 7, or 0.35 and not 0.40, and one up is 9, or 0.45. At 0.02 it is
  // step 0, and one down stays at 0.
  const struct {
    double from;
    int steps;
    double lands;
  } cases[] = {{1.0, -1, 0.95}, {0.42, -1, 0.35}, {0.42, 1, 0.45}, {0.97, 1, 1.0},
               {1.0, 1, 1.0},   {0.02, -1, 0.0},  {0.5, -3, 0.35}};
  for (const auto& c : cases) {
    transport_.SetVolume(c.from);
    transport_.StepVolume(c.steps);
    EXPECT_NEAR(transport_.Volume(), c.lands, 1e-9) << c.from << " " << c.steps;
    EXPECT_FLOAT_EQ(engine_.masterGain, static_cast<float>(transport_.Volume()));
    // The spy spans all rows, so this guards last() against an empty list; it doesn't show that
    // this row sent a signal. Stepping up from 1.0 changes nothing, and the last value told is
    // still right.
    ASSERT_GT(told.count(), 0);
    EXPECT_DOUBLE_EQ(told.last().at(0).toDouble(), transport_.Volume());
  }
}

TEST_F(TransportTest, VolumeGoesToTheMixerClampedAndOnlyWhenItChanges) {
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  // Drops what was logged up to here, so the counts below cover the volume changes only.
  engine_.calls.clear();
  transport_.SetVolume(1.0);  // as it was: the engine is not told
  EXPECT_EQ(engine_.CountCalls("SetMasterGain"), 0);
  for (const auto& [asked, set] :
       {std::pair{0.4, 0.4f}, std::pair{1.7, 1.0f}, std::pair{-2.0, 0.0f}}) {
    transport_.SetVolume(asked);
    EXPECT_FLOAT_EQ(engine_.masterGain, set) << asked;
    // The tolerance is wider than in the test above because the expected value is a float: 0.4f
    // differs from the double 0.4 by about 6e-9.
    EXPECT_NEAR(transport_.Volume(), set, 1e-6) << asked;
  }
  EXPECT_EQ(engine_.CountCalls("SetChannelVolume") + engine_.CountCalls("SetModuleVolume"), 0)
      << "the channels and module voices stay at the full volume they start with";
}

}  // namespace

namespace {

// Editing the queue from the queue list: each case starts from a queue a.wav b.wav c.wav d.wav
// with `loaded` loaded and playing, edits it and checks the queue's order and what is loaded.
struct QueueEditCase {
  const char* name;
  int loaded;
  // Gets the transport and a file maker as arguments because the cases are built before any
  // fixture exists; files can only be made once a test has its directory.
  std::function<bool(TTransport&, const std::function<std::string(const char*)>&)> edit;
  // Serves twice: as the edit's return value and as whether Changed must have been sent.
  bool answer;
  std::vector<std::string> after;  // file names in order
  std::string loadedAfter;         // "" with nothing loaded
  TPlayerState stateAfter;
};

class QueueEditTest : public TransportTest, public testing::WithParamInterface<QueueEditCase> {
 protected:
  // Strips the directory, whose name is different in each run, so that the cases can list plain
  // names.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TQueueEntry& entry : transport_.Queue()) {
      names.push_back(QFileInfo(QString::fromStdString(entry.fileName)).fileName().toStdString());
    }
    return names;
  }
};

std::vector<QueueEditCase> QueueEditCases() {
  using T = TTransport;
  using Make = std::function<std::string(const char*)>;
  // Moves name the index the entry ends up at: MoveEntry(1, 3) on a b c d gives a c d b. With four
  // entries, 3 is the last index for a move, but an insertion also takes 4, which appends.
  // Removing the loaded entry loads the one that slides into its index, or the new last one when
  // there is none: removing index 3 leaves c at 2.
  return {
      {"move_loaded_down",
       1,
       [](T& t, const Make&) { return t.MoveEntry(1, 3); },
       true,
       {"a.wav", "c.wav", "d.wav", "b.wav"},
       "b.wav",
       psPlaying},
      {"move_other_across_loaded",
       2,
       [](T& t, const Make&) { return t.MoveEntry(3, 0); },
       true,
       {"d.wav", "a.wav", "b.wav", "c.wav"},
       "c.wav",
       psPlaying},
      {"move_out_of_range",
       0,
       [](T& t, const Make&) { return t.MoveEntry(0, 4); },
       false,
       {"a.wav", "b.wav", "c.wav", "d.wav"},
       "a.wav",
       psPlaying},
      {"remove_before_loaded",
       2,
       [](T& t, const Make&) { return t.RemoveEntry(0); },
       true,
       {"b.wav", "c.wav", "d.wav"},
       "c.wav",
       psPlaying},
      {"remove_loaded_plays_the_next",
       1,
       [](T& t, const Make&) { return t.RemoveEntry(1); },
       true,
       {"a.wav", "c.wav", "d.wav"},
       "c.wav",
       psPlaying},
      {"remove_loaded_last_goes_back",
       3,
       [](T& t, const Make&) { return t.RemoveEntry(3); },
       true,
       {"a.wav", "b.wav", "c.wav"},
       "c.wav",
       psPlaying},
      {"remove_out_of_range",
       0,
       [](T& t, const Make&) { return t.RemoveEntry(-1); },
       false,
       {"a.wav", "b.wav", "c.wav", "d.wav"},
       "a.wav",
       psPlaying},
      {"insert_before_loaded",
       1,
       [](T& t, const Make& make) {
         // Two files put in at 0, in the order given, push the loaded b.wav from index 1 to 3. It
         // has to stay loaded and playing while its index changes.
         return t.InsertFiles(0, {make("x.wav"), make("y.wav")});
       },
       true,
       {"x.wav", "y.wav", "a.wav", "b.wav", "c.wav", "d.wav"},
       "b.wav",
       psPlaying},
      {"insert_at_the_end",
       1,
       [](T& t, const Make& make) { return t.InsertFiles(4, {make("x.wav")}); },
       true,
       {"a.wav", "b.wav", "c.wav", "d.wav", "x.wav"},
       "b.wav",
       psPlaying},
      {"insert_nothing",
       1,
       [](T& t, const Make&) { return t.InsertFiles(1, {}); },
       false,
       {"a.wav", "b.wav", "c.wav", "d.wav"},
       "b.wav",
       psPlaying},
      {"play_entry",
       0,
       [](T& t, const Make&) { return t.PlayEntry(2); },
       true,
       {"a.wav", "b.wav", "c.wav", "d.wav"},
       "c.wav",
       psPlaying},
      {"play_entry_out_of_range",
       0,
       [](T& t, const Make&) { return t.PlayEntry(9); },
       false,
       {"a.wav", "b.wav", "c.wav", "d.wav"},
       "a.wav",
       psPlaying},
  };
}

TEST_P(QueueEditTest, KeepsTheLoadedEntryOrMovesOn) {
  const QueueEditCase& c = GetParam();
  std::vector<std::string> files;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) files.push_back(MakeFile(name));
  ASSERT_TRUE(transport_.Open(files));
  // Loads the entry and starts it in one go, so each case is edited while playing.
  ASSERT_TRUE(transport_.PlayEntry(c.loaded));
  // Created after the setup, so the signals sent by Open and PlayEntry are not mistaken for the
  // edit's.
  QSignalSpy changed(&transport_, &TTransport::Changed);
  EXPECT_EQ(c.edit(transport_, [this](const char* name) { return MakeFile(name); }), c.answer);
  EXPECT_EQ(Names(), c.after);
  EXPECT_EQ(QFileInfo(QString::fromStdString(Playing())).fileName().toStdString(), c.loadedAfter);
  // Stops the test here if nothing is loaded, as the next line uses the index as a subscript.
  ASSERT_GE(transport_.Index(), 0);
  EXPECT_EQ(transport_.Queue()[transport_.Index()].fileName, Playing()) << "Index() follows";
  EXPECT_EQ(player_.State(), c.stateAfter);
  EXPECT_EQ(changed.count() > 0, c.answer) << "the list is shown again after a change";
}

// Names each test after its case instead of a number. GoogleTest needs these names unique and made
// of letters, digits and underscores, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Edits, QueueEditTest, testing::ValuesIn(QueueEditCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, RemovingTheLastEntryEmptiesThePlayerAndInsertingLoadsWithoutPlaying) {
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav")}));
  ASSERT_TRUE(transport_.Play());
  EXPECT_TRUE(transport_.RemoveEntry(0));
  EXPECT_TRUE(transport_.Queue().empty());
  EXPECT_EQ(transport_.Index(), -1);
  EXPECT_EQ(player_.State(), psEmpty);

  // Inserting into an empty queue loads the first file that opens. That a.wav was playing before
  // the queue emptied has no effect on it.
  EXPECT_TRUE(transport_.InsertFiles(0, {Missing("gone.wav"), MakeFile("b.wav")}));
  ASSERT_EQ(transport_.Queue().size(), 1u) << "the one that cannot be opened is skipped";
  EXPECT_EQ(transport_.Index(), 0);
  EXPECT_EQ(player_.State(), psLoaded) << "added, not played";
}

TEST_F(TransportTest, AnEntryKeepsTheTitleAndLengthItWasLoadedWith) {
  engine_.nextTags.title = "Erster";
  engine_.nextStreamLengthMs = 61000;
  ASSERT_TRUE(transport_.Open({MakeFile("a.wav"), MakeFile("b.wav")}));
  EXPECT_EQ(transport_.Queue()[0].title, "Erster");
  EXPECT_EQ(transport_.Queue()[0].lengthMs, 61000);
  EXPECT_EQ(transport_.Queue()[1].title, "") << "not loaded yet";
  // -1 stands for a length not known yet. No description is scripted for b.wav, so its entry stays
  // blank until it is loaded.
  EXPECT_EQ(transport_.Queue()[1].lengthMs, -1);
  // Changed only after the first load, so the new values can reach b.wav alone; the first entry
  // must still show its old title at the end.
  engine_.nextTags.title = "";
  engine_.nextStreamLengthMs = 2000;
  ASSERT_TRUE(transport_.Next());
  EXPECT_EQ(transport_.Queue()[1].title, "b.wav") << "no title of its own: its file's name";
  EXPECT_EQ(transport_.Queue()[1].lengthMs, 2000);
  EXPECT_EQ(transport_.Queue()[0].title, "Erster") << "kept after it was released";
}

}  // namespace
