// Queue entries not loaded yet show what their files say (title and length), read off the UI
// thread and handed back: into the right entries whatever happened to the queue meanwhile, never
// over what a load gave.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "player/transport.h"
#include "pulled_engine.h"
#include "scripted_engine.h"

namespace {

constexpr int kWaitMs = 5000;

class DescribedQueueTest : public testing::Test {
 protected:
  std::string MakeFile(const std::string& name) {
    const std::string path = QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << "x";
    return path;
  }
  const TQueueEntry& Entry(int index) const { return transport_.Queue().at(index); }
  // The entry of that file, wherever it is now; fails the test when there is none.
  const TQueueEntry* Find(const std::string& file) const {
    for (const TQueueEntry& entry : transport_.Queue()) {
      if (entry.fileName == file) return &entry;
    }
    return nullptr;
  }
  bool WaitForTitle(const std::string& file) {
    return QTest::qWaitFor(
        [&] {
          const TQueueEntry* entry = Find(file);
          return entry != nullptr && !entry->title.empty();
        },
        kWaitMs);
  }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-described-XXXXXX"};
  ScriptedEngine engine_;
  TMusicPlayer player_{engine_};
  TTransport transport_{player_};
};

// Opened and inserted entries get their titles and lengths without being loaded; the list is told
// (Changed). One the engine cannot describe keeps showing its file's name.
TEST_F(DescribedQueueTest, EntriesInTheQueueAreDescribedWithoutBeingLoaded) {
  const std::string a = MakeFile("a.wav"), b = MakeFile("b.ogg"), c = MakeFile("c.flac"),
                    d = MakeFile("d.mp3"), e = MakeFile("e.wav");
  engine_.nextTags.title = "Loaded A";
  engine_.Describe(b, 0, {"Bee", 61000});
  engine_.Describe(d, 0, {"", 2500});  // no title of its own: the file name, as a load gives it
  engine_.Describe(e, 0, {"Inserted", 7000});
  ASSERT_TRUE(transport_.Open({a, b, c, d}));
  QSignalSpy changed(&transport_, &TTransport::Changed);
  ASSERT_TRUE(transport_.InsertFiles(1, {e}));

  ASSERT_TRUE(WaitForTitle(d)) << "the files are described in turn: d after b and c";
  ASSERT_TRUE(WaitForTitle(e));
  EXPECT_EQ(Entry(0).title, "Loaded A");
  EXPECT_EQ(Entry(0).lengthMs, engine_.nextStreamLengthMs);
  EXPECT_EQ(Entry(1).title, "Inserted");
  EXPECT_EQ(Entry(1).lengthMs, 7000);
  EXPECT_EQ(Entry(2).title, "Bee");
  EXPECT_EQ(Entry(2).lengthMs, 61000);
  EXPECT_EQ(Entry(3).title, "") << "c cannot be described";
  EXPECT_EQ(Entry(3).lengthMs, -1);
  EXPECT_EQ(Entry(4).title, "d.mp3");
  EXPECT_EQ(Entry(4).lengthMs, 2500);
  EXPECT_EQ(engine_.CountCalls("OpenStream"), 1) << "only the first entry was loaded";
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 1; }, kWaitMs))
      << "the insertion, then the answers";
  // Each file asked about once, though the queue changed after the first answers; the loaded one
  // not at all.
  const auto asked = engine_.DescriptionsAsked();
  for (const std::string& file : {a, b, c, d, e}) {
    EXPECT_EQ(std::count(asked.begin(), asked.end(), std::pair{file, 0}), file == a ? 0 : 1)
        << file;
  }
}

// The answers come while the queue is edited: a removed entry is not touched (nor any other in its
// place), a moved one gets its own, and one loaded meanwhile keeps what its load gave.
TEST_F(DescribedQueueTest, AnAnswerGoesIntoItsOwnEntryWhereverItIsNow) {
  const std::string a = MakeFile("a.wav"), b = MakeFile("b.wav"), c = MakeFile("c.wav"),
                    d = MakeFile("d.wav"), e = MakeFile("e.wav");
  for (const std::string& file : {b, c, d, e}) {
    engine_.Describe(file, 0, {"described " + file.substr(file.size() - 5), 3000});
  }
  engine_.HoldDescriptions();
  ASSERT_TRUE(transport_.Open({a, b, c, d, e}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine_.DescriptionsBegun() == 1; }, kWaitMs))
      << "b is being read";
  ASSERT_TRUE(transport_.RemoveEntry(1));   // b: a, c, d, e
  ASSERT_TRUE(transport_.MoveEntry(3, 1));  // e first after a: a, e, c, d
  engine_.nextTags.title = "Loaded C";
  engine_.nextStreamLengthMs = 9000;
  ASSERT_TRUE(transport_.PlayEntry(2));  // c, loaded before its answer
  engine_.LetDescriptionsGo();

  ASSERT_TRUE(WaitForTitle(e));
  ASSERT_TRUE(WaitForTitle(d));
  // Every answer is in once both are: they come in the order asked, b's first.
  ASSERT_EQ(transport_.Queue().size(), 4u);
  EXPECT_EQ(Find(b), nullptr);
  EXPECT_EQ(Entry(1).fileName, e);
  EXPECT_EQ(Entry(1).title, "described e.wav");
  EXPECT_EQ(Entry(2).fileName, c);
  EXPECT_EQ(Entry(2).title, "Loaded C");
  EXPECT_EQ(Entry(2).lengthMs, 9000);
  EXPECT_EQ(Entry(3).title, "described d.wav");
  EXPECT_EQ(Entry(0).title, "a.wav") << "what a's load gave (no tags)";
  EXPECT_EQ(engine_.DescriptionsBegun(), 4) << "b was answered, into nothing";
}

// A module of several subsongs becomes one entry each when first loaded; the others are described
// as their subsongs, titled as a load of each would title them.
TEST_F(DescribedQueueTest, AModulesOtherSubsongsAreDescribedAsTheirOwn) {
  const std::string song = MakeFile("song.xm");
  engine_.nextSubsongCount = 3;
  engine_.Describe(song, 1, {"Boss Fight", 30000});
  engine_.Describe(song, 2, {"", 40000});
  ASSERT_TRUE(transport_.Open({song}));
  ASSERT_EQ(transport_.Queue().size(), 3u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Entry(2).title.empty(); }, kWaitMs));
  EXPECT_EQ(Entry(0).title, "song.xm (1/3)");
  EXPECT_EQ(Entry(1).title, "Boss Fight (2/3)");
  EXPECT_EQ(Entry(1).lengthMs, 30000);
  EXPECT_EQ(Entry(2).title, "song.xm (3/3)");
  EXPECT_EQ(Entry(2).lengthMs, 40000);

  // Loaded, subsong 2 says the same.
  engine_.nextTags.title = "Boss Fight";
  ASSERT_TRUE(transport_.PlayEntry(1));
  EXPECT_EQ(transport_.Title(), "Boss Fight (2/3)");
}

// Closing while a file is being read: the transport waits for it and nothing is answered into a
// transport that is gone (a fault here is a crash, or a report of the sanitizer builds).
TEST(DescribedQueueLifetime, TheTransportGoesWhileAFileIsRead) {
  QTemporaryDir dir(QDir::tempPath() + "/mirelune-described-XXXXXX");
  const std::string file = QDir(dir.path()).filePath("a.wav").toStdString();
  std::ofstream(file) << "x";
  ScriptedEngine engine;
  engine.Describe(file, 0, {"A", 1000});
  TMusicPlayer player(engine);
  {
    TTransport transport(player);
    engine.HoldDescriptions();
    ASSERT_TRUE(transport.InsertFiles(0, {file, file}));  // the first is loaded, not the second
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.DescriptionsBegun() == 1; }, kWaitMs));
    engine.LetDescriptionsGo();  // the answer is posted as the transport goes
  }
  QTest::qWait(50);  // an answer posted to the gone transport would be delivered here
  EXPECT_EQ(engine.DescriptionsBegun(), 1) << "the second entry's file, once";
}

// With the real engine, files of each kind: their titles and lengths as loading gives them.
TEST(DescribedQueueOnTheEngine, EachKindShowsItsTitleAndLength) {
  fixtures::TempDir dir;
  PulledEngine rig({.analyzer = false, .player = true});
  ASSERT_TRUE(rig.ready());
  TTransport transport(rig.player());
  const std::string wav = (dir / "tone.wav").string(), mod = (dir / "tune.mod").string(),
                    mid = (dir / "flute.mid").string(), bad = (dir / "broken.mp3").string();
  ASSERT_TRUE(fixtures::WriteSineWav(wav, {.seconds = 2.0}));
  ASSERT_TRUE(fixtures::WriteSineMod(mod, 1.2).has_value());
  ASSERT_TRUE(fixtures::WriteMidi(mid, 69, 1.5).has_value());
  ASSERT_TRUE(fixtures::WriteFileBytes(bad, std::vector<std::uint8_t>(100, 0xFF)));
  ASSERT_TRUE(transport.Open({wav, bad, mod, mid}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !transport.Queue().back().title.empty(); }, kWaitMs));

  const std::vector<TQueueEntry>& queue = transport.Queue();
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[1].title, "") << "broken: its file name stays";
  EXPECT_EQ(queue[2].title, "mirelune sine");
  EXPECT_EQ(queue[3].title, "flute.mid");
  const std::vector<std::int32_t> described{queue[2].lengthMs, queue[3].lengthMs};
  EXPECT_NEAR(described[0], 1200 + 100, 5) << "its rows and the 100 ms end fade";
  EXPECT_NEAR(described[1], 1500, 5);
  // Loaded, each says the same.
  for (int i : {2, 3}) {
    const std::string title = queue[i].title;
    ASSERT_TRUE(transport.PlayEntry(i));
    EXPECT_EQ(transport.Title(), title);
    EXPECT_EQ(rig.player().LengthMs(), described[i - 2]);
  }
}

}  // namespace
