/*
 * Answers D-Bus property reads and calls on the two MPRIS interfaces by passing them to the
 * window, the player and the transport, which both adaptors reach through one shared
 * TMprisService. The getters work out their answer from the current state at each read and keep
 * nothing. The player and the transport may be null: getters then report an idle player, and
 * commands do nothing. Times are microseconds on the bus and milliseconds inside, converted here
 * in both directions.
 */
#include "app/desktop/mpris_adaptors.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cstdint>

#include "app/desktop/mpris_service.h"
#include "app/startup/command_line.h"

namespace {

constexpr qlonglong kUsPerMs = 1000;

const char* const kIdentity = "Mirelune";

// The size is passed along, so a NUL byte inside a tag does not cut the text short. Trimming turns
// a tag of blanks into an empty string, which Metadata then leaves out.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

}  // namespace

// ---- org.mpris.MediaPlayer2
// ----------------------------------------------------------------------

const QStringList TMprisRootAdaptor::kChanging = {QStringLiteral("Fullscreen")};

// The service is also the Qt parent, which deletes the adaptor, so the reference stays valid for
// the adaptor's whole life.
TMprisRootAdaptor::TMprisRootAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(*service) {}

QString TMprisRootAdaptor::Identity() const {
  return QString::fromLatin1(kIdentity);
}

QString TMprisRootAdaptor::DesktopEntry() const {
  return QStringLiteral(MIRELUNE_APP_ID);
}

bool TMprisRootAdaptor::Fullscreen() const {
  return FService.Window().IsFullScreen();
}

void TMprisRootAdaptor::SetFullscreen(bool on) {
  FService.Window().SetFullScreen(on);
}

QStringList TMprisRootAdaptor::SupportedUriSchemes() const {
  return {QStringLiteral("file")};
}

QStringList TMprisRootAdaptor::SupportedMimeTypes() const {
  // Skipping empty parts keeps a trailing comma in the list from adding an empty type.
  return QStringLiteral(MIRELUNE_MIME_TYPES).split(u',', Qt::SkipEmptyParts);
}

// After the reply has gone: the window closes and the program ends, as with Ctrl+Q.
void TMprisRootAdaptor::Quit() {
  TDesktopWindow* window = &FService.Window();
  // The window is the timer's context object: if it is destroyed before the timer fires, the call
  // is dropped. The lambda does not use the adaptor.
  QTimer::singleShot(0, window, [window] { window->Quit(); });
}

void TMprisRootAdaptor::Raise() {
  FService.Window().Raise();
}

// ---- org.mpris.MediaPlayer2.Player
// ---------------------------------------------------------------

const QStringList TMprisPlayerAdaptor::kChanging = {
    QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata"),   QStringLiteral("CanPlay"),
    QStringLiteral("CanPause"),       QStringLiteral("CanSeek"),    QStringLiteral("CanGoNext"),
    QStringLiteral("CanGoPrevious"),  QStringLiteral("LoopStatus"), QStringLiteral("Volume")};

namespace {
// Read in both directions, by LoopStatus and SetLoopStatus, so the order must follow the enum from
// rmOff to rmQueue.
const char* const kLoopNames[] = {"None", "Track", "Playlist"};  // by TRepeatMode
}  // namespace

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(*service) {}

// An empty player and a missing one both count as "Stopped", since MPRIS has no state for them.
QString TMprisPlayerAdaptor::PlaybackStatus() const {
  const TMusicPlayer* player = FService.Player();
  const TPlayerState state = player != nullptr ? player->State() : psEmpty;
  if (state == psPlaying) return QStringLiteral("Playing");
  if (state == psPaused) return QStringLiteral("Paused");
  return QStringLiteral("Stopped");
}

double TMprisPlayerAdaptor::Volume() const {
  const TTransport* transport = FService.Transport();
  return transport != nullptr ? transport->Volume() : 1.0;
}

void TMprisPlayerAdaptor::SetVolume(double volume) {
  if (TTransport* transport = FService.Transport()) transport->SetVolume(volume);
}

QString TMprisPlayerAdaptor::LoopStatus() const {
  const TTransport* transport = FService.Transport();
  return QString::fromLatin1(kLoopNames[transport != nullptr ? transport->Repeat() : rmOff]);
}

void TMprisPlayerAdaptor::SetLoopStatus(const QString& status) {
  TTransport* transport = FService.Transport();
  // Looks the name up and casts its index back to the mode: "Playlist" matches at index 2. The
  // match is case-sensitive, and an unknown name leaves the mode as it was.
  for (int mode = rmOff; mode <= rmQueue && transport != nullptr; ++mode) {
    if (status == QString::fromLatin1(kLoopNames[mode])) {
      transport->SetRepeat(static_cast<TRepeatMode>(mode));
    }
  }
}

bool TMprisPlayerAdaptor::CanGoNext() const {
  const TTransport* transport = FService.Transport();
  return transport != nullptr && transport->CanGoNext();
}

bool TMprisPlayerAdaptor::CanGoPrevious() const {
  const TTransport* transport = FService.Transport();
  return transport != nullptr && transport->CanGoPrevious();
}

bool TMprisPlayerAdaptor::CanSeek() const {
  const TMusicPlayer* player = FService.Player();
  return player != nullptr && player->CanSeek();
}

QVariantMap TMprisPlayerAdaptor::Metadata() const {
  const TMusicPlayer* player = FService.Player();
  if (player == nullptr || player->State() == psEmpty) {
    return {{QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(TMprisService::kNoTrackPath))}};
  }
  // File names are bytes in the system's encoding, and blanks at their ends belong to them, so
  // FromUtf8 would not do here.
  const QString file = QFile::decodeName(player->FileName().c_str());
  const PieceTags tags = player->Tags();
  const QString title = FromUtf8(FService.Transport()->Title());
  // The length is widened before multiplying: a 32-bit product would overflow past 2,147,483 ms,
  // about 36 minutes.
  QVariantMap metadata{
      {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(FService.TrackPath()))},
      {QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)},
      {QStringLiteral("xesam:title"), title},
      {QStringLiteral("mpris:length"), qlonglong{player->LengthMs()} * kUsPerMs},
  };
  const QString artist = FromUtf8(tags.artist);
  // MPRIS defines the artist as a list of strings, even for a single name.
  if (!artist.isEmpty()) metadata.insert(QStringLiteral("xesam:artist"), QStringList{artist});
  const QString album = FromUtf8(tags.album);
  if (!album.isEmpty()) metadata.insert(QStringLiteral("xesam:album"), album);
  if (tags.trackNumber > 0) metadata.insert(QStringLiteral("xesam:trackNumber"), tags.trackNumber);
  if (tags.year > 0) {  // a date as ISO 8601 has it; the year alone is all a tag gives
    // Pads to four digits: 987 becomes "0987".
    metadata.insert(QStringLiteral("xesam:contentCreated"),
                    QStringLiteral("%1").arg(tags.year, 4, 10, QLatin1Char('0')));
  }
  const QString art = FService.ArtUrl();
  if (!art.isEmpty()) metadata.insert(QStringLiteral("mpris:artUrl"), art);
  return metadata;
}

qlonglong TMprisPlayerAdaptor::Position() const {
  const TMusicPlayer* player = FService.Player();
  return player == nullptr ? 0 : qlonglong{player->PositionMs()} * kUsPerMs;
}

// True for a stopped piece too, as long as one is loaded.
bool TMprisPlayerAdaptor::HasPiece() const {
  const TMusicPlayer* player = FService.Player();
  return player != nullptr && player->State() != psEmpty;
}

void TMprisPlayerAdaptor::Play() {
  if (TTransport* transport = FService.Transport()) transport->PlayOrResume();
}

void TMprisPlayerAdaptor::Stop() {
  if (TTransport* transport = FService.Transport()) transport->Stop();
}

void TMprisPlayerAdaptor::PlayPause() {
  if (TTransport* transport = FService.Transport()) transport->PlayPause();
}

void TMprisPlayerAdaptor::Pause() {
  if (TTransport* transport = FService.Transport()) transport->PauseOrStop();
}

void TMprisPlayerAdaptor::Next() {
  if (TTransport* transport = FService.Transport()) transport->Next();
}

void TMprisPlayerAdaptor::Previous() {
  if (TTransport* transport = FService.Transport()) transport->Previous();
}

void TMprisPlayerAdaptor::Seek(qlonglong offsetUs) {
  // The offset may be negative. Division truncates towards zero, so -1500 us becomes -1 ms and
  // anything under a millisecond becomes 0.
  if (TTransport* transport = FService.Transport()) transport->SeekByOrNext(offsetUs / kUsPerMs);
}

void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
  TTransport* transport = FService.Transport();
  if (transport == nullptr || transport->Player().State() == psEmpty) return;
  // A client may still hold the id of an earlier piece; its request must not move the current one.
  if (trackId.path() != FService.TrackPath()) return;
  // Out-of-range positions are ignored, not clamped. With a length of 180,000 ms, 180,000,000 us
  // is accepted and one more is not.
  if (positionUs < 0 || positionUs > qlonglong{transport->Player().LengthMs()} * kUsPerMs) return;
  transport->SeekTo(static_cast<std::int32_t>(positionUs / kUsPerMs));
}

// After the reply has gone: a failed open shows its message box, whose event loop must not hold
// the caller waiting for an answer.
void TMprisPlayerAdaptor::OpenUri(const QString& uri) {
  TDesktopWindow* window = &FService.Window();
  // Resolved before the delay, because `uri` is a reference that may be gone when the timer fires;
  // the lambda keeps its own copy of the result.
  const QString file = TCommandLine::FileOf(uri);
  QTimer::singleShot(0, window, [window, file] { window->OpenAndPlay(file); });
}
