/*
 * Answers the two MPRIS interfaces by reading the player and the main window at the moment of each
 * call, so no playback state is kept here. Both adaptors reach them through the service they are
 * attached to; its player may be null, and the readers check for that first. Commands run the
 * window's own handlers, and closing or opening a file waits for the event loop so that the D-Bus
 * reply leaves first.
 */
#include "app/mpris_adaptors.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/mpris_service.h"

namespace {

constexpr qlonglong kUsPerMs = 1000;

const char* const kIdentity = "Mirelune";

// Trimming turns a tag of blanks into an empty string, so Metadata falls back to the file name or
// omits the artist.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

}  // namespace

// ---- org.mpris.MediaPlayer2
// ----------------------------------------------------------------------

const QStringList TMprisRootAdaptor::kChanging = {QStringLiteral("Fullscreen")};

// The service is dereferenced at once, so it must not be null; as QObject parent it also deletes
// the adaptor.
TMprisRootAdaptor::TMprisRootAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(*service) {}

QString TMprisRootAdaptor::Identity() const {
  return QString::fromLatin1(kIdentity);
}

QString TMprisRootAdaptor::DesktopEntry() const {
  return QStringLiteral(MIRELUNE_APP_ID);
}

bool TMprisRootAdaptor::Fullscreen() const {
  return FService.Form().isFullScreen();
}

void TMprisRootAdaptor::SetFullscreen(bool on) {
  // The window call is a toggle, so a request for the state already held must not reach it.
  if (on != Fullscreen()) FService.Form().ToggleFullScreen();
}

QStringList TMprisRootAdaptor::SupportedUriSchemes() const {
  return {QStringLiteral("file")};
}

QStringList TMprisRootAdaptor::SupportedMimeTypes() const {
  // Empty parts are skipped so that a trailing comma in the list adds no blank type.
  return QStringLiteral(MIRELUNE_MIME_TYPES).split(u',', Qt::SkipEmptyParts);
}

// After the reply has gone: the window closes and the program ends, as with Ctrl+Q.
void TMprisRootAdaptor::Quit() {
  TForm1* form = &FService.Form();
  // The form is the timer's context, so the call is dropped if the window is destroyed first.
  QTimer::singleShot(0, form, [form] { form->close(); });
}

void TMprisRootAdaptor::Raise() {
  TForm1& form = FService.Form();
  // Clears the minimised bit alone, so a maximised or full-screen window comes back as it was.
  form.setWindowState(form.windowState() & ~Qt::WindowMinimized);
  form.show();
  form.raise();
  form.activateWindow();
}

// ---- org.mpris.MediaPlayer2.Player
// ---------------------------------------------------------------

const QStringList TMprisPlayerAdaptor::kChanging = {
    QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata"), QStringLiteral("CanPlay"),
    QStringLiteral("CanPause")};

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(*service) {}

QString TMprisPlayerAdaptor::PlaybackStatus() const {
  const TMusicPlayer* player = FService.Player();
  const bool playing = player != nullptr && player->State() == psPlaying;
  return playing ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap TMprisPlayerAdaptor::Metadata() const {
  const TMusicPlayer* player = FService.Player();
  if (player == nullptr || player->State() == psEmpty) {
    return {{QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(TMprisService::kNoTrackPath))}};
  }
  const QString file = QFile::decodeName(player->FileName().c_str());
  const PieceTags tags = player->Tags();
  QString title = FromUtf8(tags.title);
  if (title.isEmpty()) title = QFileInfo(file).fileName();
  QVariantMap metadata{
      {QStringLiteral("mpris:trackid"),
       QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(TMprisService::kTrackPathBase) +
                                           QString::number(FService.TrackNumber())))},
      {QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)},
      {QStringLiteral("xesam:title"), title},
      {QStringLiteral("mpris:length"), qlonglong{player->LengthMs()} * kUsPerMs},
  };
  const QString artist = FromUtf8(tags.artist);
  // The whole tag becomes a single list entry, even when it names several artists.
  if (!artist.isEmpty()) metadata.insert(QStringLiteral("xesam:artist"), QStringList{artist});
  return metadata;
}

qlonglong TMprisPlayerAdaptor::Position() const {
  const TMusicPlayer* player = FService.Player();
  // Widened before multiplying, as microseconds overflow 32 signed bits after about 35 minutes;
  // 2500 ms gives 2500000.
  return player == nullptr ? 0 : qlonglong{player->PositionMs()} * kUsPerMs;
}

bool TMprisPlayerAdaptor::HasPiece() const {
  const TMusicPlayer* player = FService.Player();
  return player != nullptr && player->State() != psEmpty;
}

void TMprisPlayerAdaptor::Play() {
  FService.Form().Button2Click();
}

void TMprisPlayerAdaptor::Stop() {
  FService.Form().Button3Click();
}

void TMprisPlayerAdaptor::PlayPause() {
  FService.Form().PlayOrStop();
}

void TMprisPlayerAdaptor::Pause() {
  FService.Form().Button3Click();
}

// After the reply has gone: a failed open shows its message box, whose event loop must not hold
// the caller waiting for an answer.
void TMprisPlayerAdaptor::OpenUri(const QString& uri) {
  TForm1* form = &FService.Form();
  // Resolved now and captured by value, because the uri reference may not outlive this call.
  const QString file = TCommandLine::FileOf(uri);
  QTimer::singleShot(0, form, [form, file] { form->OpenAndPlay(file); });
}
