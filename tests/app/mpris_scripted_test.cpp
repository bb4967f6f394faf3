// MPRIS over the transport on a scripted engine, with a stand-in for the window: what each method
// decides (play or resume, pause or stop, seek or next), the queue, repeat and volume, what only
// the window can do, and the service once the transport is gone. No window, no real engine, no
// sleeps: the test waits for the bus's replies and signals only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/desktop_window.h"
#include "app/desktop/mpris_service.h"
#include "mpris_client.h"
#include "player/music_player.h"
#include "player/transport.h"
#include "scripted_engine.h"

namespace {

using namespace mpris_client;

// The window as MPRIS sees it: records what it was asked.
class FakeWindow : public TDesktopWindow {
 public:
  QStringList asked;
  bool fullScreen = false;

  void Raise() override { asked << QStringLiteral("Raise"); }
  void Quit() override { asked << QStringLiteral("Quit"); }
  bool IsFullScreen() const override { return fullScreen; }
  void SetFullScreen(bool on) override {
    asked << QStringLiteral("SetFullScreen %1").arg(on);
    if (on != fullScreen) SwitchFullScreen();
  }
  void OpenAndPlay(const QString& fileName) override { asked << "OpenAndPlay " + fileName; }
  // F11, or the window manager.
  void SwitchFullScreen() {
    fullScreen = !fullScreen;
    emit FullScreenChanged();
  }
};

// A transport, its player and the service on a scripted engine; the player's own end-of-piece poll
// runs in the event loop, as in the program.
struct ScriptedRig {
  explicit ScriptedRig(const QString& busName)
      : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName)),
        service(std::make_unique<TMprisService>(transport.get(), window, bus)) {}
  ~ScriptedRig() {
    service.reset();
    transport.reset();
    QDBusConnection::disconnectFromBus(bus.name());
  }

  ScriptedEngine engine;
  TMusicPlayer player{engine};
  std::unique_ptr<TTransport> transport = std::make_unique<TTransport>(player);
  FakeWindow window;
  QDBusConnection bus;
  std::unique_ptr<TMprisService> service;
};

class MprisScriptedTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Service().BusName().isEmpty());
    ASSERT_TRUE(client_.Listen(Service().BusName(), log_));
  }

  TMprisService& Service() { return *rig_.service; }
  TTransport& Transport() { return *rig_.transport; }
  ScriptedEngine& Engine() { return rig_.engine; }
  ScriptedEngine::Stream& Stream() { return rig_.engine.OnlyStream(); }

  QDBusMessage Call(const QString& method, const QVariantList& arguments = {},
                    const QString& interface = kPlayer) {
    const QDBusMessage reply = client_.Call(Service().BusName(), interface, method, arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
  }
  QVariant Get(const QString& property, const QString& interface = kPlayer) {
    return client_.Get(Service().BusName(), interface, property);
  }
  void Set(const QString& property, const QVariant& value, const QString& interface = kPlayer) {
    const QDBusMessage reply = client_.Set(Service().BusName(), interface, property, value);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  QString Status() { return Get(QStringLiteral("PlaybackStatus")).toString(); }
  QString Title() { return AsMap(Get(QStringLiteral("Metadata"))).value("xesam:title").toString(); }
  QString TrackId() {
    return AsMap(Get(QStringLiteral("Metadata")))
        .value("mpris:trackid")
        .value<QDBusObjectPath>()
        .path();
  }
  // Waits until a PropertiesChanged has said that `property` is `value`.
  bool Announced(const QString& property, const QVariant& value) {
    return QTest::qWaitFor([&] { return log_.Latest(property) == value; }, kWaitMs);
  }

  std::string MakeFile(const char* name) {
    const QString path = QDir(dir_.path()).filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return path.toStdString();
  }
  void OpenAndPlay(const std::vector<std::string>& files) {
    ASSERT_TRUE(Transport().Open(files));
    ASSERT_TRUE(Transport().Play());
  }

  QTemporaryDir dir_{QDir::tempPath() + "/mirelune-mpris-XXXXXX"};
  ScriptedRig rig_{QStringLiteral("scripted-own")};
  Client client_{QStringLiteral("scripted-client")};
  SignalLog log_;
};

enum class Was { Stopped, Playing, Paused };

const char* StatusOf(Was state) {
  switch (state) {
    case Was::Playing:
      return "Playing";
    case Was::Paused:
      return "Paused";
    case Was::Stopped:
      break;
  }
  return "Stopped";
}

TPlayerState StateOf(Was state) {
  switch (state) {
    case Was::Playing:
      return psPlaying;
    case Was::Paused:
      return psPaused;
    case Was::Stopped:
      break;
  }
  return psLoaded;
}

struct MethodCase {
  const char* method;
  Was before;
  Was after;
  bool fromTheStart;  // the position reads 0 afterwards; else it stays where it was
  bool seeked;        // a Seeked(0) is announced: started again while playing or paused
};

// Each method is one command of the transport, which decides: Play resumes a paused piece and
// otherwise starts from the beginning, Pause acts only while playing, PlayPause is Space. A queue
// of one: Next has nowhere to go, Previous starts the piece again.
TEST_F(MprisScriptedTest, EachMethodDoesWhatTheTransportDecides) {
  const MethodCase cases[] = {
      {"Play", Was::Stopped, Was::Playing, true, false},
      {"Play", Was::Playing, Was::Playing, true, true},
      {"Play", Was::Paused, Was::Playing, false, false},
      {"Stop", Was::Playing, Was::Stopped, true, false},
      {"Stop", Was::Stopped, Was::Stopped, true, false},
      {"Stop", Was::Paused, Was::Stopped, true, false},
      {"PlayPause", Was::Stopped, Was::Playing, true, false},
      {"PlayPause", Was::Playing, Was::Paused, false, false},
      {"PlayPause", Was::Paused, Was::Playing, false, false},
      {"Pause", Was::Stopped, Was::Stopped, true, false},
      {"Pause", Was::Playing, Was::Paused, false, false},
      {"Pause", Was::Paused, Was::Paused, false, false},
      {"Next", Was::Playing, Was::Playing, false, false},
      {"Previous", Was::Playing, Was::Playing, true, true},
  };
  constexpr std::int32_t kPlayedMs = 300;
  ASSERT_TRUE(Transport().Open({MakeFile("a.wav")}));
  for (const MethodCase& c : cases) {
    const std::string name = std::string(c.method) + " while " + StatusOf(c.before);
    Transport().Stop();  // from stopped, Play announces no seek
    if (c.before != Was::Stopped) {
      ASSERT_TRUE(Transport().Play()) << name;
      Stream().timeMs = kPlayedMs;
    }
    if (c.before == Was::Paused) {
      ASSERT_TRUE(Transport().Pause()) << name;
    }
    const std::size_t seeks = log_.seeks.size();

    Call(c.method);
    EXPECT_EQ(rig_.player.State(), StateOf(c.after)) << name;
    EXPECT_EQ(Status(), StatusOf(c.after)) << name;
    EXPECT_EQ(Stream().sounding, c.after != Was::Stopped) << name;
    EXPECT_EQ(Stream().paused, c.after == Was::Paused) << name;
    EXPECT_EQ(Get("Position").toLongLong(), c.fromTheStart ? 0 : kPlayedMs * 1000) << name;
    if (c.seeked) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == seeks + 1; }, kWaitMs)) << name;
      EXPECT_EQ(log_.seeks.back(), 0) << name;
    } else {
      EXPECT_EQ(log_.seeks.size(), seeks) << name << ": no seek announced";  // sent before Get
    }
  }
  EXPECT_TRUE(Get("CanPause").toBool());
  EXPECT_TRUE(Announced("PlaybackStatus", "Playing"));
}

// Where the engine cannot pause, Pause and PlayPause stop the piece, as Space does.
TEST_F(MprisScriptedTest, PauseStopsWhereTheEngineCannotPause) {
  Engine().canPause = false;
  OpenAndPlay({MakeFile("a.wav")});
  for (const char* method : {"Pause", "PlayPause"}) {
    ASSERT_TRUE(Transport().Play());
    Call(method);
    EXPECT_EQ(Status(), "Stopped") << method;
    EXPECT_FALSE(Stream().sounding) << method;
  }
  Call("PlayPause");
  EXPECT_EQ(Status(), "Playing");
}

TEST_F(MprisScriptedTest, MethodsDoNothingBeforeAFileIsOpened) {
  Engine().calls.clear();
  for (const char* method : {"Play", "PlayPause", "Stop", "Pause", "Next", "Previous"}) {
    Call(method);
    EXPECT_EQ(rig_.player.State(), psEmpty) << method;
  }
  Call("Seek", {qlonglong{1000000}});
  EXPECT_TRUE(Engine().calls.empty());
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_FALSE(Get("CanPlay").toBool());
  EXPECT_EQ(TrackId(), TMprisService::kNoTrackPath);
}

TEST_F(MprisScriptedTest, SeekSetPositionAndPositionMoveThePieceAndSaySo) {
  Engine().nextStreamLengthMs = 60000;
  OpenAndPlay({MakeFile("a.wav")});
  EXPECT_TRUE(Get("CanSeek").toBool());
  Stream().timeMs = 10000;
  EXPECT_EQ(Get("Position").toLongLong(), 10000000);

  Call("Seek", {qlonglong{30000000}});  // +30 s
  EXPECT_EQ(Stream().timeMs, 40000);
  Call("Seek", {qlonglong{-50000000}});  // before the start: the start
  EXPECT_EQ(Stream().timeMs, 0);
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(TrackId())), qlonglong{25000000}});
  EXPECT_EQ(Stream().timeMs, 25000);
  Call("SetPosition",
       {QVariant::fromValue(QDBusObjectPath("/not/this/track")), qlonglong{5000000}});
  EXPECT_EQ(Stream().timeMs, 25000) << "another track's position is ignored";
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(TrackId())), qlonglong{90000000}});
  EXPECT_EQ(Stream().timeMs, 25000) << "past the end is ignored";
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == 3; }, kWaitMs));
  EXPECT_EQ(log_.seeks, (std::vector<qlonglong>{40000000, 0, 25000000}));

  Transport().PlayPause();  // paused, the position stands
  EXPECT_EQ(Get("Position").toLongLong(), 25000000);

  Engine().canSeek = false;
  Call("Seek", {qlonglong{1000000}});
  EXPECT_FALSE(Get("CanSeek").toBool());
  EXPECT_TRUE(Announced("CanSeek", false));
}

// Seek past the end is Next: the next entry plays from its start; after the last one nothing
// moves.
TEST_F(MprisScriptedTest, SeekPastTheEndIsNext) {
  const std::vector<std::string> files = {MakeFile("1.wav"), MakeFile("2.wav")};
  OpenAndPlay(files);
  Stream().timeMs = 400;  // of 1000
  Call("Seek", {qlonglong{700000}});
  EXPECT_EQ(rig_.player.FileName(), files[1]);
  EXPECT_EQ(Status(), "Playing");
  EXPECT_EQ(Get("Position").toLongLong(), 0);

  Stream().timeMs = 400;
  Call("Seek", {qlonglong{700000}});
  EXPECT_EQ(rig_.player.FileName(), files[1]) << "the last entry: nowhere to go";
  EXPECT_EQ(Stream().timeMs, 400);
  Call("Seek", {qlonglong{600000}});  // exactly to the end is still a seek
  EXPECT_EQ(Stream().timeMs, 1000);
}

TEST_F(MprisScriptedTest, NextPreviousAndTheirCansFollowTheQueue) {
  Engine().nextSubsongCount = 2;
  Engine().nextTags.title = "Tune";
  OpenAndPlay({MakeFile("tune.xm"), MakeFile("b.wav")});
  EXPECT_EQ(Title(), "Tune (1/2)");
  EXPECT_TRUE(Get("CanGoNext").toBool());
  EXPECT_FALSE(Get("CanGoPrevious").toBool());
  Call("Next");
  EXPECT_EQ(Title(), "Tune (2/2)");
  Engine().nextSubsongCount = 1;
  Engine().nextTags.title.clear();
  Call("Next");
  EXPECT_EQ(Title(), "b.wav");
  EXPECT_FALSE(Get("CanGoNext").toBool());
  EXPECT_TRUE(Announced("CanGoNext", false));
  EXPECT_EQ(Status(), "Playing");
  Engine().nextTags.title = "Tune";
  Engine().nextSubsongCount = 2;
  Call("Previous");
  EXPECT_EQ(Title(), "Tune (2/2)");
}

TEST_F(MprisScriptedTest, LoopStatusIsTheRepeatModeAndVolumeTheListenersVolume) {
  OpenAndPlay({MakeFile("a.wav")});
  EXPECT_EQ(Get("LoopStatus").toString(), "None");
  for (const auto& [status, mode] :
       {std::pair{"Track", rmPiece}, std::pair{"Playlist", rmQueue}, std::pair{"None", rmOff}}) {
    Set("LoopStatus", QString::fromLatin1(status));
    EXPECT_EQ(Transport().Repeat(), mode) << status;
    EXPECT_TRUE(Announced("LoopStatus", status)) << status;
  }
  Set("LoopStatus", QStringLiteral("Sometimes"));
  EXPECT_EQ(Transport().Repeat(), rmOff) << "an unknown name changes nothing";
  Transport().CycleRepeat();  // key R
  EXPECT_EQ(Get("LoopStatus").toString(), "Track");
  EXPECT_TRUE(Stream().looping);

  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 1.0);
  Set("Volume", 0.25);
  EXPECT_FLOAT_EQ(Engine().masterGain, 0.25f);
  EXPECT_TRUE(Announced("Volume", 0.25));
  Set("Volume", 1.5);
  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 1.0) << "clamped";
  Set("Volume", 0.42);
  Transport().StepVolume(-1);  // key Down: whole steps of 5 %, whatever was set in between
  EXPECT_NEAR(Get("Volume").toDouble(), 0.35, 1e-9);
}

TEST_F(MprisScriptedTest, TheRootInterfaceNamesTheProgram) {
  EXPECT_EQ(Get("Identity", kRoot).toString(), "Mirelune");
  EXPECT_EQ(Get("DesktopEntry", kRoot).toString(), MIRELUNE_APP_ID);
  EXPECT_EQ(Get("SupportedUriSchemes", kRoot).toStringList(), QStringList{"file"});
  EXPECT_FALSE(Get("HasTrackList", kRoot).toBool());
  EXPECT_TRUE(Get("CanQuit", kRoot).toBool());
  EXPECT_TRUE(Get("CanRaise", kRoot).toBool());
  EXPECT_TRUE(Get("CanControl").toBool()) << "else clients refuse OpenUri";

  // The types the desktop entry lists, read from the entry itself.
  QFile entry(QStringLiteral(MIRELUNE_SOURCE_DIR "/packaging/" MIRELUNE_APP_ID ".desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList listed;
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
    if (line.startsWith("MimeType=")) listed = line.mid(9).split(';', Qt::SkipEmptyParts);
  }
  ASSERT_FALSE(listed.isEmpty());
  EXPECT_EQ(Get("SupportedMimeTypes", kRoot).toStringList(), listed);
}

// Raise, Quit, full screen and OpenUri go to the window; Quit and OpenUri once the reply has gone,
// so that the window closing or a message box never holds the caller.
TEST_F(MprisScriptedTest, WhatOnlyTheWindowCanDoGoesToTheWindow) {
  FakeWindow& window = rig_.window;
  Call("Raise", {}, kRoot);
  EXPECT_EQ(window.asked, QStringList{"Raise"});

  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());
  Set("Fullscreen", true, kRoot);
  EXPECT_TRUE(window.fullScreen);
  EXPECT_TRUE(Announced("Fullscreen", true));
  window.SwitchFullScreen();  // F11
  EXPECT_TRUE(Announced("Fullscreen", false));
  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());

  window.asked.clear();
  Call("OpenUri", {QStringLiteral("file:///music/plain%20tone.wav")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.asked.isEmpty(); }, kWaitMs));
  EXPECT_EQ(window.asked, QStringList{"OpenAndPlay /music/plain tone.wav"});
  Call("Quit", {}, kRoot);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.asked.size() == 2; }, kWaitMs));
  EXPECT_EQ(window.asked.value(1), "Quit");
}

// The window releases the transport when it closes, before the service goes: from then on the
// service reports an empty player and its methods do nothing.
TEST_F(MprisScriptedTest, OnceTheTransportIsGoneThePlayerReadsEmpty) {
  OpenAndPlay({MakeFile("a.wav")});
  ASSERT_TRUE(Announced("PlaybackStatus", "Playing"));
  rig_.player.Unload();
  rig_.transport.reset();
  EXPECT_EQ(Service().Transport(), nullptr);
  EXPECT_EQ(Service().Player(), nullptr);
  EXPECT_TRUE(Announced("PlaybackStatus", "Stopped"));
  for (const char* method : {"Play", "PlayPause", "Stop", "Pause", "Next", "Previous"}) {
    Call(method);
  }
  Call("Seek", {qlonglong{1000000}});
  Set("Volume", 0.5);
  Set("LoopStatus", QStringLiteral("Track"));
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_FALSE(Get("CanPlay").toBool());
  EXPECT_FALSE(Get("CanGoNext").toBool());
  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 1.0);
  EXPECT_EQ(Get("LoopStatus").toString(), "None");
  EXPECT_EQ(TrackId(), TMprisService::kNoTrackPath);
}

// What the tags name besides the title: album, track number, year, and the embedded cover as a
// file of the program's own in the runtime folder, written for the piece and gone with it.
TEST_F(MprisScriptedTest, MetadataNamesTheAlbumAndShowsTheCoverAsAFileWhileThePieceIsLoaded) {
  const std::vector<std::uint8_t> cover{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  Engine().nextTags = {.title = "Eule",
                       .artist = "Kauz",
                       .album = "Nachtmusik",
                       .trackNumber = 3,
                       .year = 1994,
                       .cover = cover,
                       .coverMimeType = "image/png"};
  OpenAndPlay({MakeFile("a.wav"), MakeFile("b.wav")});
  ASSERT_TRUE(Announced("PlaybackStatus", "Playing"));
  const QVariantMap metadata = AsMap(Get(QStringLiteral("Metadata")));
  EXPECT_EQ(metadata.value("xesam:album").toString(), "Nachtmusik");
  EXPECT_EQ(metadata.value("xesam:trackNumber").toInt(), 3);
  EXPECT_EQ(metadata.value("xesam:contentCreated").toString(), "1994");
  const QUrl art(metadata.value("mpris:artUrl").toString());
  ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
  const QString path = art.toLocalFile();
  EXPECT_TRUE(
      path.startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/"));
  EXPECT_TRUE(path.endsWith(".png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), cover);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return AsMap(*log_.Latest("Metadata")).value("mpris:artUrl") == art.toString(); },
      kWaitMs))
      << "announced";

  Engine().nextTags = {.title = "Ohne Bild"};
  ASSERT_TRUE(Transport().Next());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == "Ohne Bild"; }, kWaitMs));
  EXPECT_FALSE(QFile::exists(path)) << "the piece before's cover is removed";
  const QVariantMap plain = AsMap(Get(QStringLiteral("Metadata")));
  for (const char* key : {"mpris:artUrl", "xesam:album", "xesam:trackNumber", "xesam:artist"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
  }

  Engine().nextTags.cover = cover;
  Engine().nextTags.coverMimeType = "image/jpeg";
  ASSERT_TRUE(Transport().Previous());
  const QString again =
      QUrl(AsMap(Get(QStringLiteral("Metadata"))).value("mpris:artUrl").toString()).toLocalFile();
  EXPECT_TRUE(again.endsWith(".jpg"));
  EXPECT_NE(again, path) << "a new name for each piece: a desktop's cache never shows the old one";
  EXPECT_TRUE(QFile::exists(again));
  rig_.service.reset();
  EXPECT_FALSE(QFile::exists(again)) << "removed when the program ends";
}

// A second instance takes the per-process name and answers there; the well-known name is free
// again once the first has gone.
TEST_F(MprisScriptedTest, ASecondInstanceTakesTheInstanceName) {
  const QString expected = QStringLiteral("org.mpris.MediaPlayer2.mirelune.instance%1")
                               .arg(QCoreApplication::applicationPid());
  {
    ScriptedRig second(QStringLiteral("second"));
    EXPECT_EQ(second.service->BusName(), expected);
    EXPECT_EQ(client_.Get(expected, kRoot, "Identity").toString(), "Mirelune");

    OpenAndPlay({MakeFile("first.wav")});
    EXPECT_TRUE(Get("CanPlay").toBool());
    EXPECT_FALSE(client_.Get(expected, kPlayer, "CanPlay").toBool()) << "each answers for its own";
  }
  rig_.service.reset();
  ScriptedRig again(QStringLiteral("again"));
  EXPECT_EQ(again.service->BusName(), TMprisService::kBusName);
}

TEST(MprisWithoutABus, DoesNothing) {
  ScriptedEngine engine;
  TMusicPlayer player(engine);
  TTransport transport(player);
  FakeWindow window;
  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
  ASSERT_FALSE(none.isConnected());
  {
    const TMprisService service(&transport, window, none);
    EXPECT_TRUE(service.BusName().isEmpty());
    window.SwitchFullScreen();  // and the program works as ever
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace
