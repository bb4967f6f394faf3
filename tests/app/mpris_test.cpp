// The window as the desktop's media controls and playerctl see it: MPRIS 2 on a session bus of the
// tests' own, asked through a connection of its own as another program would, over the real
// window on the real engine (SDL's dummy driver plays in real time).
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/main_window.h"
#include "app/mpris_service.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "scripted_engine.h"

namespace {

constexpr int kWaitMs = 5000;
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const fixtures::SineSpec kSine{440, 44100, 2, fixtures::SampleFormat::Pcm16, 0.6, 0.5};

// A QDBusArgument holding a{sv} (Metadata, as a client receives it) as a map.
QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>())
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

// A PropertiesChanged as it arrived.
struct Received {
  QString interface;
  QVariantMap changed;
};

// Signals from the player's object, as a desktop's media widget receives them.
class SignalLog : public QObject {
  Q_OBJECT

 public:
  std::vector<Received> changes;
  std::vector<qlonglong> seeks;

  // The value of `property` in the latest PropertiesChanged that carried it.
  std::optional<QVariant> Latest(const QString& property) const {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->changed.contains(property)) return it->changed.value(property);
    }
    return std::nullopt;
  }

 public slots:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated) {
    (void)invalidated;
    QVariantMap values;  // Metadata read out now: a QDBusArgument can be read only once
    for (auto it = changed.begin(); it != changed.end(); ++it) {
      values.insert(it.key(),
                    it.value().canConvert<QDBusArgument>() ? AsMap(it.value()) : it.value());
    }
    changes.push_back({interface, values});
  }
  void Seeked(qlonglong positionUs) { seeks.push_back(positionUs); }
};

// A file's URL as MPRIS clients take it: percent-encoded ("plain%20tone.wav").
std::string Url(const QString& file) {
  return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded).toStdString();
}

class MprisTest : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<AudioEngine>(MakeSdlOutput());
    form_ = std::make_unique<TForm1>(*engine_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_NE(form_->Player, nullptr);
    service_ = std::make_unique<TMprisService>(*form_);
    ASSERT_EQ(service_->BusName(), TMprisService::kBusName);
    ASSERT_TRUE(client_.isConnected());
    for (const auto& [member, slot] :
         {std::pair{"PropertiesChanged",
                    SLOT(PropertiesChanged(QString, QVariantMap, QStringList))},
          std::pair{"Seeked", SLOT(Seeked(qlonglong))}}) {
      const QString interface = QString(member) == "Seeked" ? kPlayer : kProperties;
      ASSERT_TRUE(client_.connect(service_->BusName(), kPath, interface, member, &log_, slot));
    }
  }
  void TearDown() override {
    service_.reset();
    form_.reset();
    engine_.reset();
    QDBusConnection::disconnectFromBus(client_.name());
    EXPECT_TRUE(watcher_.AllActionsRan());
    EXPECT_TRUE(watcher_.unexpected.isEmpty());
  }

  // A call as another program makes it: the reply arrives through the bus while the window's
  // event loop runs.
  QDBusMessage CallOn(const QString& service, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, interface, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(client_.asyncCall(call));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs))
        << method.toStdString();
    return watcher.reply();
  }
  void Call(const QString& method, const QVariantList& arguments = {}) {
    const QDBusMessage reply = CallOn(service_->BusName(), kPlayer, method, arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  QVariant GetFrom(const QString& service, const QString& interface, const QString& property) {
    const QDBusMessage reply =
        CallOn(service, kProperties, QStringLiteral("Get"), {interface, property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QVariant Get(const QString& property, const QString& interface = kPlayer) {
    return GetFrom(service_->BusName(), interface, property);
  }
  QString Status() { return Get(QStringLiteral("PlaybackStatus")).toString(); }
  QVariantMap Metadata() { return AsMap(Get(QStringLiteral("Metadata"))); }
  bool StatusBecomes(const QString& status) {
    return QTest::qWaitFor([&] { return Status() == status; }, kWaitMs);
  }
  // Waits until a PropertiesChanged has said that `property` is `value`.
  bool Announced(const QString& property, const QVariant& value) {
    return QTest::qWaitFor([&] { return log_.Latest(property) == value; }, kWaitMs);
  }

  QString File(const char* name) { return QString::fromStdString((dir_ / name).string()); }
  QString Wav(const char* name, double seconds = kSine.seconds) {
    fixtures::SineSpec spec = kSine;
    spec.seconds = seconds;
    EXPECT_TRUE(fixtures::WriteSineWav(dir_ / name, spec));
    return File(name);
  }
  void Open(const QString& path) {
    watcher_.Then(ModalWatcher::Choose(path));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }

  fixtures::TempDir dir_;
  ModalWatcher watcher_;
  std::unique_ptr<AudioEngine> engine_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<TMprisService> service_;
  QDBusConnection client_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mpris-client"));
  SignalLog log_;
};

// What a desktop sees through a piece's life, each step announced as it happens.
TEST_F(MprisTest, StatusFollowsOpenPlayStopAndTheNaturalEnd) {
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_FALSE(Get("CanPlay").toBool());
  EXPECT_TRUE(Get("CanControl").toBool()) << "else clients refuse OpenUri";
  EXPECT_EQ(AsMap(Get("Metadata")).value("mpris:trackid").value<QDBusObjectPath>().path(),
            TMprisService::kNoTrackPath);

  Open(Wav("long.wav", 30.0));
  EXPECT_TRUE(Announced("CanPlay", true));
  EXPECT_TRUE(Announced("CanPause", true));
  EXPECT_EQ(Status(), "Stopped");

  QTest::mouseClick(form_->Button2, Qt::LeftButton);  // Play
  EXPECT_TRUE(Announced("PlaybackStatus", "Playing"));
  EXPECT_EQ(Status(), "Playing");

  QTest::mouseClick(form_->Button3, Qt::LeftButton);  // Stop
  EXPECT_TRUE(Announced("PlaybackStatus", "Stopped"));
  EXPECT_EQ(Status(), "Stopped");

  Open(Wav("short.wav"));
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  EXPECT_TRUE(Announced("PlaybackStatus", "Playing"));
  // The piece ends by itself: the player is back to loaded while Timer1 goes on.
  EXPECT_TRUE(Announced("PlaybackStatus", "Stopped"));
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_EQ(form_->Player->State(), psLoaded);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(Get("CanPlay").toBool()) << "the piece stays loaded";

  // A failed open releases the piece: nothing to play any more.
  Open(File("missing.wav"));
  EXPECT_TRUE(Announced("CanPlay", false));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !watcher_.messages.isEmpty(); }, kWaitMs));
  EXPECT_EQ(watcher_.messages, QStringList{"Error: Unable to locate music file"});
  EXPECT_EQ(AsMap(*log_.Latest("Metadata")).value("mpris:trackid").value<QDBusObjectPath>().path(),
            TMprisService::kNoTrackPath);
}

TEST_F(MprisTest, PlayPressedWhilePlayingStartsAgainFromTheBeginning) {
  Open(Wav("long.wav", 5.0));
  Call("Play");
  ASSERT_TRUE(StatusBecomes("Playing"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Get("Position").toLongLong() > 200000; }, kWaitMs));
  EXPECT_LE(Get("Position").toLongLong(), 5000000);
  Call("Play");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !log_.seeks.empty(); }, kWaitMs));
  EXPECT_EQ(log_.seeks, std::vector<qlonglong>{0});
  EXPECT_EQ(Status(), "Playing");
  Call("Stop");
  EXPECT_EQ(Get("Position").toLongLong(), 0) << "Play starts from the beginning";
}

enum class Was { Stopped, Playing, Paused };

struct MethodCase {
  const char* method;
  Was before;
  Was after;
};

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

// Each method does what the window's control does: the same player state, Timer1 and view. A
// paused piece keeps its picture (the view stays enabled) with Timer1 stopped, and a resumed one
// goes on from where it paused, announcing no seek.
TEST_F(MprisTest, MethodsDoWhatPlayStopAndSpaceDo) {
  const MethodCase cases[] = {
      {"Play", Was::Stopped, Was::Playing},      {"Play", Was::Playing, Was::Playing},
      {"Stop", Was::Playing, Was::Stopped},      {"Stop", Was::Stopped, Was::Stopped},
      {"PlayPause", Was::Stopped, Was::Playing}, {"Pause", Was::Stopped, Was::Stopped},
      {"Pause", Was::Playing, Was::Paused},      {"PlayPause", Was::Playing, Was::Paused},
      {"PlayPause", Was::Paused, Was::Playing},  {"Play", Was::Paused, Was::Playing},
      {"Pause", Was::Paused, Was::Paused},       {"Stop", Was::Paused, Was::Stopped},
      {"Next", Was::Playing, Was::Playing},      {"Previous", Was::Playing, Was::Playing},
  };
  constexpr qlonglong kPlayedUs = 300000;  // played before a pause, so a restart would show
  constexpr int kDrainMs = 100;            // more than the dummy device holds
  Open(Wav("long.wav", 30.0));
  for (const MethodCase& c : cases) {
    const std::string name = std::string(c.method) + " while " + StatusOf(c.before);
    form_->Button3Click();
    if (c.before != Was::Stopped) {
      form_->Button2Click();
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return Get("Position").toLongLong() > kPlayedUs; }, kWaitMs))
          << name;
    }
    if (c.before == Was::Paused) {
      form_->PlayPause();
      ASSERT_EQ(form_->Player->State(), psPaused) << name;
    }
    const qlonglong before = Get("Position").toLongLong();
    const std::size_t seeks = log_.seeks.size();
    Call(c.method);
    const TPlayerState expected = c.after == Was::Playing  ? psPlaying
                                  : c.after == Was::Paused ? psPaused
                                                           : psLoaded;
    EXPECT_EQ(form_->Player->State(), expected) << name;
    EXPECT_EQ(form_->Timer1->isActive(), c.after == Was::Playing) << name;
    EXPECT_EQ(form_->Graph->isEnabled(), c.after != Was::Stopped) << name;
    EXPECT_TRUE(StatusBecomes(StatusOf(c.after))) << name;
    if (c.after == Was::Paused) {
      EXPECT_GE(Get("Position").toLongLong(), before) << name << ": no step back";
      QTest::qWait(kDrainMs);  // what the device held when the pause came is heard
      const qlonglong held = Get("Position").toLongLong();
      QTest::qWait(kDrainMs);  // the engine plays on in real time unless it is paused
      EXPECT_EQ(Get("Position").toLongLong(), held) << name << ": the position holds still";
    }
    if (c.before == Was::Paused && c.after == Was::Playing) {
      EXPECT_GE(Get("Position").toLongLong(), before) << name << ": resumed, not restarted";
      EXPECT_EQ(log_.seeks.size(), seeks) << name << ": a resume is no seek";
    }
  }
  EXPECT_TRUE(Get("CanPause").toBool());
  // A queue of one: nothing before or after it.
  EXPECT_FALSE(Get("CanGoNext").toBool());
  EXPECT_FALSE(Get("CanGoPrevious").toBool());
}

// Seek and SetPosition on the real engine, playing and paused: Position moves to the target, the
// Seeked signal says where, and a paused piece resumes from the target.
TEST_F(MprisTest, SeekAndSetPositionMoveTheRealPieceAndSaySo) {
  constexpr qlonglong kSecondUs = 1000000;
  Open(Wav("long.wav", 30.0));
  Call("Play");
  ASSERT_TRUE(StatusBecomes("Playing"));
  EXPECT_TRUE(Get("CanSeek").toBool());
  const QVariant track = QVariant::fromValue(
      QDBusObjectPath(Metadata().value("mpris:trackid").value<QDBusObjectPath>().path()));

  Call("SetPosition", {track, 20 * kSecondUs});
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == 1; }, kWaitMs));
  EXPECT_EQ(log_.seeks.back(), 20 * kSecondUs);
  EXPECT_GE(Get("Position").toLongLong(), 20 * kSecondUs);
  EXPECT_LT(Get("Position").toLongLong(), 25 * kSecondUs);

  Call("Seek", {-10 * kSecondUs});
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == 2; }, kWaitMs));
  EXPECT_GE(log_.seeks.back(), 10 * kSecondUs);
  EXPECT_LT(log_.seeks.back(), 12 * kSecondUs);
  EXPECT_GE(Get("Position").toLongLong(), log_.seeks.back());
  EXPECT_LT(Get("Position").toLongLong(), 15 * kSecondUs);

  Call("Pause");
  ASSERT_TRUE(StatusBecomes("Paused"));
  Call("SetPosition", {track, 5 * kSecondUs});
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == 3; }, kWaitMs));
  EXPECT_EQ(log_.seeks.back(), 5 * kSecondUs);
  EXPECT_EQ(Get("Position").toLongLong(), 5 * kSecondUs) << "paused: exactly the target";
  EXPECT_EQ(Status(), "Paused") << "a seek does not resume";
  Call("PlayPause");
  ASSERT_TRUE(StatusBecomes("Playing"));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Get("Position").toLongLong() > 5 * kSecondUs; }, kWaitMs));
  EXPECT_LT(Get("Position").toLongLong(), 10 * kSecondUs) << "resumed from the target";
}

TEST_F(MprisTest, MethodsDoNothingBeforeAFileIsOpened) {
  for (const char* method : {"Play", "PlayPause", "Stop", "Pause"}) {
    Call(method);
    EXPECT_EQ(form_->Player->State(), psEmpty) << method;
    EXPECT_FALSE(form_->Timer1->isActive()) << method;
    EXPECT_EQ(form_->Label1->text(), "(no problems)") << method;
  }
  EXPECT_EQ(Status(), "Stopped");
}

// As "mirelune URI" does: the file plays at once, and a failure says so in the window.
TEST_F(MprisTest, OpenUriOpensAndPlaysAsTheCommandLineDoes) {
  const QString wav = Wav("uri test.wav", 5.0);
  Call("OpenUri", {QUrl::fromLocalFile(wav).toString(QUrl::FullyEncoded)});
  EXPECT_TRUE(StatusBecomes("Playing"));
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_EQ(Metadata().value("xesam:url").toString().toStdString(), Url(wav));

  Call("OpenUri", {QStringLiteral("file:///no/such/file.wav")});  // answered before the message
  EXPECT_TRUE(QTest::qWaitFor([&] { return !watcher_.messages.isEmpty(); }, kWaitMs));
  EXPECT_EQ(watcher_.messages, QStringList{"Error: Unable to locate music file"});
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_FALSE(Get("CanPlay").toBool());
}

struct MetadataCase {
  const char* name;
  const char* file;
  std::function<bool(const std::filesystem::path&)> make;
  QString title;   // expected xesam:title
  QString artist;  // expected xesam:artist; empty: none listed
  int lengthMs;
};

TEST_F(MprisTest, MetadataNamesThePieceByItsOwnTitle) {
  const MetadataCase cases[] = {
      {"MP3 with an ID3 title and artist", "tagged.mp3",
       [](const auto& f) {
         return fixtures::WriteSineMp3(f, kSine, false, false) &&
                fixtures::WrapFile(f, fixtures::Id3v2Tag("Nachtflug \xC3\xBC", "Die K\xC3\xA4uze"),
                                   {});
       },
       QString::fromUtf8("Nachtflug \xC3\xBC"), QString::fromUtf8("Die K\xC3\xA4uze"), 600},
      {"module with a title", "tune.mod",
       [](const auto& f) { return fixtures::WriteSineMod(f, 0.6).has_value(); }, "mirelune sine",
       "", 700},  // five rows of 0.12 s and the 100 ms end fade
      {"WAV without tags", "plain tone.wav",
       [](const auto& f) { return fixtures::WriteSineWav(f, kSine); }, "plain tone.wav", "", 600},
  };
  QStringList trackIds;
  for (const MetadataCase& c : cases) {
    ASSERT_TRUE(c.make(dir_ / c.file)) << c.name;
    Open(File(c.file));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Get("CanPlay").toBool(); }, kWaitMs)) << c.name;
    const QVariantMap metadata = Metadata();
    EXPECT_EQ(metadata.value("xesam:title").toString(), c.title) << c.name;
    if (c.artist.isEmpty()) {
      EXPECT_FALSE(metadata.contains("xesam:artist")) << c.name;
    } else {
      EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{c.artist}) << c.name;
    }
    EXPECT_EQ(metadata.value("xesam:url").toString().toStdString(), Url(File(c.file))) << c.name;
    EXPECT_NEAR(metadata.value("mpris:length").toLongLong() / 1000.0, c.lengthMs, 30) << c.name;
    trackIds << metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
    EXPECT_EQ(AsMap(*log_.Latest("Metadata")), metadata) << c.name << ": announced as it is";
  }
  Open(File(cases[0].file));  // the same file again is a new track
  ASSERT_TRUE(QTest::qWaitFor([&] { return Get("CanPlay").toBool(); }, kWaitMs));
  trackIds << Metadata().value("mpris:trackid").value<QDBusObjectPath>().path();
  EXPECT_EQ(QSet<QString>(trackIds.begin(), trackIds.end()).size(), trackIds.size())
      << trackIds.join(" ").toStdString();
  for (const QString& id : trackIds) EXPECT_FALSE(id.startsWith("/org/mpris")) << id.toStdString();
}

TEST_F(MprisTest, TheRootInterfaceNamesTheProgramAndItsWindow) {
  EXPECT_EQ(Get("Identity", kRoot).toString(), "Mirelune");
  EXPECT_EQ(Get("DesktopEntry", kRoot).toString(), MIRELUNE_APP_ID);
  EXPECT_EQ(Get("SupportedUriSchemes", kRoot).toStringList(), QStringList{"file"});
  EXPECT_FALSE(Get("HasTrackList", kRoot).toBool());
  EXPECT_TRUE(Get("CanQuit", kRoot).toBool());
  EXPECT_TRUE(Get("CanRaise", kRoot).toBool());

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

TEST_F(MprisTest, FullscreenIsF11BothWays) {
  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());
  const QDBusMessage set = CallOn(service_->BusName(), kProperties, "Set",
                                  {kRoot, "Fullscreen", QVariant::fromValue(QDBusVariant(true))});
  EXPECT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isFullScreen(); }, kWaitMs));
  EXPECT_TRUE(Announced("Fullscreen", true));

  form_->ToggleFullScreen();  // F11
  EXPECT_TRUE(Announced("Fullscreen", false));
  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());
}

TEST_F(MprisTest, QuitClosesTheWindowAndRaiseShowsIt) {
  form_->showMinimized();
  const QDBusMessage raise = CallOn(service_->BusName(), kRoot, "Raise");
  EXPECT_EQ(raise.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isMinimized(); }, kWaitMs));

  Open(Wav("a.wav", 5.0));
  form_->Button2Click();
  const QDBusMessage quit = CallOn(service_->BusName(), kRoot, "Quit");
  EXPECT_EQ(quit.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kWaitMs));
  EXPECT_EQ(form_->Player, nullptr) << "closed as its title bar's button closes it";
  EXPECT_TRUE(Announced("PlaybackStatus", "Stopped"));
}

// A second instance takes the per-process name and answers there; the well-known name is free
// again once the first has gone.
TEST_F(MprisTest, ASecondInstanceTakesTheInstanceName) {
  QDBusConnection secondBus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
  {
    ScriptedEngine engine;
    TForm1 form(engine);
    const TMprisService second(form, secondBus);
    const QString expected = QStringLiteral("org.mpris.MediaPlayer2.mirelune.instance%1")
                                 .arg(QCoreApplication::applicationPid());
    EXPECT_EQ(second.BusName(), expected);
    EXPECT_EQ(GetFrom(expected, kRoot, "Identity").toString(), "Mirelune");

    Open(Wav("first.wav", 5.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Get("CanPlay").toBool(); }, kWaitMs));
    EXPECT_FALSE(GetFrom(expected, kPlayer, "CanPlay").toBool()) << "each answers for its own";
    form.close();
  }
  service_.reset();
  const TMprisService again(*form_, secondBus);
  EXPECT_EQ(again.BusName(), TMprisService::kBusName);
  QDBusConnection::disconnectFromBus(QStringLiteral("second"));
}

// The transport as the desktop drives it, over a scripted engine that pauses, seeks and loops on
// demand (the real engine's share of these has its own tests).
class MprisTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "mirelune", "mirelune").clear();
    form_ = std::make_unique<TForm1>(engine_);
    service_ = std::make_unique<TMprisService>(*form_, client_);
    ASSERT_FALSE(service_->BusName().isEmpty());
    ASSERT_TRUE(other_.connect(service_->BusName(), kPath, kPlayer, "Seeked", &log_,
                               SLOT(Seeked(qlonglong))));
    ASSERT_TRUE(other_.connect(service_->BusName(), kPath, kProperties, "PropertiesChanged", &log_,
                               SLOT(PropertiesChanged(QString, QVariantMap, QStringList))));
  }
  void TearDown() override {
    service_.reset();
    form_.reset();
    QDBusConnection::disconnectFromBus(other_.name());
    QDBusConnection::disconnectFromBus(client_.name());
  }
  QDBusMessage Call(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service_->BusName(), kPath, kPlayer, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(other_.asyncCall(call));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs));
    EXPECT_EQ(watcher.reply().type(), QDBusMessage::ReplyMessage) << method.toStdString();
    return watcher.reply();
  }
  QVariant Get(const QString& property) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_->BusName(), kPath, kProperties, "Get");
    call.setArguments({kPlayer, property});
    QDBusPendingCallWatcher watcher(other_.asyncCall(call));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs));
    return watcher.reply().arguments().value(0).value<QDBusVariant>().variant();
  }
  void Set(const QString& property, const QVariant& value) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_->BusName(), kPath, kProperties, "Set");
    call.setArguments({kPlayer, property, QVariant::fromValue(QDBusVariant(value))});
    QDBusPendingCallWatcher watcher(other_.asyncCall(call));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs));
    EXPECT_EQ(watcher.reply().type(), QDBusMessage::ReplyMessage)
        << watcher.reply().errorMessage().toStdString();
  }
  QString MakeFile(const char* name) {
    const QString path = QString::fromStdString((dir_ / name).string());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
  }
  QString TrackId() {
    return AsMap(Get("Metadata")).value("mpris:trackid").value<QDBusObjectPath>().path();
  }

  fixtures::TempDir dir_;
  ScriptedEngine engine_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<TMprisService> service_;
  QDBusConnection client_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("transport-own"));
  QDBusConnection other_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                         QStringLiteral("transport-client"));
  SignalLog log_;
};

TEST_F(MprisTransportTest, PauseAndPlayPauseAreSpacesPauseAndPlayResumes) {
  form_->OpenAndPlay(MakeFile("a.wav"));
  const struct {
    const char* method;
    const char* status;
  } steps[] = {
      {"Pause", "Paused"},      {"Pause", "Paused"}, {"Play", "Playing"},  {"PlayPause", "Paused"},
      {"PlayPause", "Playing"}, {"Stop", "Stopped"}, {"Pause", "Stopped"}, {"PlayPause", "Playing"},
  };
  for (const auto& step : steps) {
    Call(step.method);
    EXPECT_EQ(Get("PlaybackStatus").toString(), step.status) << step.method;
  }
  EXPECT_EQ(engine_.CountCalls("PlayStream"), 2) << "Play resumed; only the starts from stopped";
  Call("Pause");
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.Latest("PlaybackStatus") == "Paused"; }, kWaitMs));
  EXPECT_TRUE(Get("CanPause").toBool());
}

TEST_F(MprisTransportTest, SeekSetPositionAndPositionMoveThePieceAndSaySo) {
  engine_.nextStreamLengthMs = 60000;
  form_->OpenAndPlay(MakeFile("a.wav"));
  EXPECT_TRUE(Get("CanSeek").toBool());
  engine_.OnlyStream().timeMs = 10000;
  EXPECT_EQ(Get("Position").toLongLong(), 10000000);

  Call("Seek", {qlonglong{30000000}});  // +30 s
  EXPECT_EQ(engine_.OnlyStream().timeMs, 40000);
  Call("Seek", {qlonglong{-50000000}});  // before the start: the start
  EXPECT_EQ(engine_.OnlyStream().timeMs, 0);
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(TrackId())), qlonglong{25000000}});
  EXPECT_EQ(engine_.OnlyStream().timeMs, 25000);
  Call("SetPosition",
       {QVariant::fromValue(QDBusObjectPath("/not/this/track")), qlonglong{5000000}});
  EXPECT_EQ(engine_.OnlyStream().timeMs, 25000) << "another track's position is ignored";
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath(TrackId())), qlonglong{90000000}});
  EXPECT_EQ(engine_.OnlyStream().timeMs, 25000) << "past the end is ignored";
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.seeks.size() == 3; }, kWaitMs));
  EXPECT_EQ(log_.seeks, (std::vector<qlonglong>{40000000, 0, 25000000}));

  form_->PlayPause();  // paused, the position stands
  EXPECT_EQ(Get("Position").toLongLong(), 25000000);

  engine_.canSeek = false;
  Call("Seek", {qlonglong{1000000}});
  EXPECT_FALSE(Get("CanSeek").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.Latest("CanSeek") == false; }, kWaitMs));
}

TEST_F(MprisTransportTest, NextPreviousAndTheirCansFollowTheQueue) {
  engine_.nextSubsongCount = 2;
  engine_.nextTags.title = "Tune";
  form_->OpenAndPlay(QStringList{MakeFile("tune.xm"), MakeFile("b.wav")});
  EXPECT_EQ(AsMap(Get("Metadata")).value("xesam:title").toString(), "Tune (1/2)");
  EXPECT_TRUE(Get("CanGoNext").toBool());
  EXPECT_FALSE(Get("CanGoPrevious").toBool());
  Call("Next");
  EXPECT_EQ(AsMap(Get("Metadata")).value("xesam:title").toString(), "Tune (2/2)");
  engine_.nextSubsongCount = 1;
  engine_.nextTags.title.clear();
  Call("Next");
  EXPECT_EQ(AsMap(Get("Metadata")).value("xesam:title").toString(), "b.wav");
  EXPECT_FALSE(Get("CanGoNext").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.Latest("CanGoNext") == false; }, kWaitMs));
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing");
  engine_.nextTags.title = "Tune";
  engine_.nextSubsongCount = 2;
  Call("Previous");
  EXPECT_EQ(AsMap(Get("Metadata")).value("xesam:title").toString(), "Tune (2/2)");
}

TEST_F(MprisTransportTest, LoopStatusIsTheRepeatModeAndVolumeTheListenersVolume) {
  form_->OpenAndPlay(MakeFile("a.wav"));
  EXPECT_EQ(Get("LoopStatus").toString(), "None");
  for (const auto& [status, mode] :
       {std::pair{"Track", rmPiece}, std::pair{"Playlist", rmQueue}, std::pair{"None", rmOff}}) {
    Set("LoopStatus", QString::fromLatin1(status));
    EXPECT_EQ(form_->Transport->Repeat(), mode) << status;
    EXPECT_TRUE(QTest::qWaitFor([&] { return log_.Latest("LoopStatus") == status; }, kWaitMs));
  }
  form_->CycleRepeat();  // key R
  EXPECT_EQ(Get("LoopStatus").toString(), "Track");
  EXPECT_TRUE(engine_.OnlyStream().looping);

  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 1.0);
  Set("Volume", 0.25);
  EXPECT_FLOAT_EQ(engine_.masterGain, 0.25f);
  EXPECT_TRUE(QTest::qWaitFor([&] { return log_.Latest("Volume") == 0.25; }, kWaitMs));
  Set("Volume", 1.5);
  EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), 1.0) << "clamped";
  form_->ChangeVolume(-TTransport::kVolumeStep);  // key Down
  EXPECT_NEAR(Get("Volume").toDouble(), 0.95, 1e-9);
}

TEST(MprisWithoutABus, DoesNothing) {
  ScriptedEngine engine;
  TForm1 form(engine);
  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
  ASSERT_FALSE(none.isConnected());
  const TMprisService service(form, none);
  EXPECT_TRUE(service.BusName().isEmpty());
  form.Button2Click();  // and the window works as ever
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace

#include "mpris_test.moc"
