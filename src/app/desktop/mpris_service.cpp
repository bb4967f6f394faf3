#include "app/desktop/mpris_service.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <utility>

const char* const TMprisService::kObjectPath = "/org/mpris/MediaPlayer2";
const char* const TMprisService::kBusName = "org.mpris.MediaPlayer2.mirelune";
const char* const TMprisService::kNoTrackPath = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
const char* const TMprisService::kTrackPathBase = "/io/github/mirelune/Mirelune/track/";

namespace {

const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

QVariantMap Snapshot(const QObject* adaptor, const QStringList& names) {
  QVariantMap values;
  for (const QString& name : names)
    values.insert(name, adaptor->property(name.toLatin1().constData()));
  return values;
}

}  // namespace

TMprisService::TMprisService(TTransport* transport, TDesktopWindow& window, QDBusConnection bus)
    : FTransport(transport), FWindow(window), FBus(std::move(bus)) {
  if (!FBus.isConnected()) return;  // no session bus: the program goes on without one
  FRoot = new TMprisRootAdaptor(this);
  FPlayer = new TMprisPlayerAdaptor(this);
  FSendTimer.setSingleShot(true);
  FSendTimer.setInterval(0);
  connect(&FSendTimer, &QTimer::timeout, this, &TMprisService::SendChanges);
  if (TMusicPlayer* player = Player()) {
    connect(player, &TMusicPlayer::StateChanged, this, &TMprisService::PlayerStateChanged);
    FLastState = player->State();
    if (FLastState != psEmpty) FLoads = 1;
    ShowCover();
    // A gapless move to the next piece is a new track without passing through the empty state.
    connect(player, &TMusicPlayer::Advanced, this, [this] {
      ++FLoads;
      FSendTimer.start();
    });
    connect(Transport(), &TTransport::Changed, &FSendTimer, qOverload<>(&QTimer::start));
    connect(Transport(), &TTransport::Seeked, FPlayer,
            [this](std::int32_t ms) { emit FPlayer->Seeked(qlonglong{ms} * 1000); });
  }
  connect(&FWindow, &TDesktopWindow::FullScreenChanged, &FSendTimer, qOverload<>(&QTimer::start));
  FSentRoot = Snapshot(FRoot, TMprisRootAdaptor::kChanging);
  FSentPlayer = Snapshot(FPlayer, TMprisPlayerAdaptor::kChanging);
  Register();
}

TMprisService::~TMprisService() {
  if (FBusName.isEmpty()) return;
  FBus.unregisterObject(QString::fromLatin1(kObjectPath));
  FBus.unregisterService(FBusName);
}

// The well-known name, or the per-process one when another instance holds it. A name is asked
// for only once the object is there to answer.
void TMprisService::Register() {
  if (!FBus.registerObject(QString::fromLatin1(kObjectPath), this,
                           QDBusConnection::ExportAdaptors)) {
    return;
  }
  const QString name = QString::fromLatin1(kBusName);
  const QString perProcess =
      name + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
  for (const QString& candidate : {name, perProcess}) {
    if (FBus.registerService(candidate)) {
      FBusName = candidate;
      return;
    }
  }
  FBus.unregisterObject(QString::fromLatin1(kObjectPath));
}

TMusicPlayer* TMprisService::Player() const {
  return FTransport ? &FTransport->Player() : nullptr;
}

QString TMprisService::TrackPath() const {
  const int track = TrackNumber();
  if (track == 0) return QString::fromLatin1(kNoTrackPath);
  return QString::fromLatin1(kTrackPathBase) + QString::number(track);
}

int TMprisService::TrackNumber() const {
  const TMusicPlayer* player = Player();
  return player != nullptr && player->State() != psEmpty ? FLoads : 0;
}

// A load always comes from the empty state (Load releases first), so a state other than empty
// after empty is a new piece.
void TMprisService::PlayerStateChanged() {
  const TMusicPlayer* player = Player();
  const TPlayerState state = player != nullptr ? player->State() : psEmpty;
  const bool loaded = FLastState == psEmpty && state != psEmpty;
  if (loaded) ++FLoads;
  if (loaded || state == psEmpty) ShowCover();
  FLastState = state;
  FSendTimer.start();
}

// Written once per piece, when it loads: Metadata is read far more often than pieces change.
void TMprisService::ShowCover() {
  const TMusicPlayer* player = Player();
  if (player == nullptr || player->State() == psEmpty) {
    FCover.Remove();
    return;
  }
  FCover.Show(player->Tags(), FLoads);
}

void TMprisService::SendChanges() {
  if (FBusName.isEmpty()) return;
  SendChanged(FRoot, TMprisRootAdaptor::kChanging, FSentRoot);
  SendChanged(FPlayer, TMprisPlayerAdaptor::kChanging, FSentPlayer);
}

// One PropertiesChanged for the adaptor's interface with every announced property whose value
// differs from the one last sent; nothing when none does.
void TMprisService::SendChanged(QObject* adaptor, const QStringList& names, QVariantMap& sent) {
  const QVariantMap now = Snapshot(adaptor, names);
  QVariantMap changed;
  for (auto it = now.begin(); it != now.end(); ++it) {
    if (sent.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  }
  sent = now;
  if (changed.isEmpty()) return;
  const bool root = adaptor == FRoot;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QString::fromLatin1(kPropertiesInterface),
                                                   QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(root ? kRootInterface : kPlayerInterface) << changed
         << QStringList();
  FBus.send(signal);
}
