// The program as the desktop's media controls and playerctl see it, end to end: MPRIS 2 on a
// session bus of the tests' own, asked through a connection of its own as another program would,
// over the real window on the real engine (SDL's dummy driver plays in real time). What each
// method decides is tested on the scripted engine (mpris_scripted_test.cpp); here, that it reaches
// the real piece and the real window.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "app/desktop/mpris_service.h"
#include "app/window/main_window.h"
#include "app/window/window_for_desktop.h"
#include "engine/audio_engine.h"
#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "modal_watcher.h"
#include "mpris_client.h"

namespace {

using namespace mpris_client;

const fixtures::SineSpec kSine{440, 44100, 2, fixtures::SampleFormat::Pcm16, 0.6, 0.5};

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
    desktop_ = std::make_unique<TWindowForDesktop>(*form_);
    service_ = std::make_unique<TMprisService>(form_->Transport.get(), *desktop_);
    ASSERT_EQ(service_->BusName(), TMprisService::kBusName);
    ASSERT_TRUE(client_.Connected());
    ASSERT_TRUE(client_.Listen(service_->BusName(), log_));
  }
  void TearDown() override {
    service_.reset();
    desktop_.reset();
    form_.reset();
    engine_.reset();
    EXPECT_TRUE(watcher_.AllActionsRan());
    EXPECT_TRUE(watcher_.unexpected.isEmpty());
  }

  void Call(const QString& method, const QVariantList& arguments = {}) {
    const QDBusMessage reply = client_.Call(service_->BusName(), kPlayer, method, arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
  }
  QVariant Get(const QString& property, const QString& interface = kPlayer) {
    return client_.Get(service_->BusName(), interface, property);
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
  std::unique_ptr<TWindowForDesktop> desktop_;
  std::unique_ptr<TMprisService> service_;
  Client client_{QStringLiteral("mpris-client")};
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

// The window follows the transport whoever asked: the desktop's Play runs Timer1 and the waterfall,
// its Pause holds both still (the picture kept: the view stays enabled), its Stop ends both.
TEST_F(MprisTest, TheWindowFollowsTheDesktopsCommands) {
  Open(Wav("long.wav", 30.0));
  const struct {
    const char* method;
    const char* status;
    bool ticking;  // Timer1
    bool picture;  // the waterfall enabled
  } steps[] = {
      {"Play", "Playing", true, true},      {"Pause", "Paused", false, true},
      {"PlayPause", "Playing", true, true}, {"Stop", "Stopped", false, false},
      {"PlayPause", "Playing", true, true},
  };
  for (const auto& step : steps) {
    Call(step.method);
    EXPECT_EQ(Status(), step.status) << step.method;
    EXPECT_EQ(form_->Timer1->isActive(), step.ticking) << step.method;
    EXPECT_EQ(form_->Graph->isEnabled(), step.picture) << step.method;
  }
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

TEST_F(MprisTest, FullscreenIsF11BothWays) {
  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());
  const QDBusMessage set = client_.Set(service_->BusName(), kRoot, "Fullscreen", true);
  EXPECT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isFullScreen(); }, kWaitMs));
  EXPECT_TRUE(Announced("Fullscreen", true));

  form_->ToggleFullScreen();  // F11
  EXPECT_TRUE(Announced("Fullscreen", false));
  EXPECT_FALSE(Get("Fullscreen", kRoot).toBool());
}

TEST_F(MprisTest, QuitClosesTheWindowAndRaiseShowsIt) {
  form_->showMinimized();
  const QDBusMessage raise = client_.Call(service_->BusName(), kRoot, "Raise");
  EXPECT_EQ(raise.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isMinimized(); }, kWaitMs));

  Open(Wav("a.wav", 5.0));
  form_->Button2Click();
  const QDBusMessage quit = client_.Call(service_->BusName(), kRoot, "Quit");
  EXPECT_EQ(quit.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kWaitMs));
  EXPECT_EQ(form_->Player, nullptr) << "closed as its title bar's button closes it";
  EXPECT_TRUE(Announced("PlaybackStatus", "Stopped"));
}

}  // namespace
