#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "app/desktop/cover_file.h"
#include "app/desktop/desktop_window.h"
#include "app/desktop/mpris_adaptors.h"
#include "player/music_player.h"
#include "player/transport.h"

// The program as an MPRIS 2 media player on the session bus, so that the desktop's media controls,
// its media keys and playerctl see and drive it. Takes org.mpris.MediaPlayer2.mirelune, or
// org.mpris.MediaPlayer2.mirelune.instance<pid> when another instance holds that name, and exports
// the root and player interfaces (mpris_adaptors.h) at /org/mpris/MediaPlayer2.
//
// Every control is a command of the transport, so a desktop's Play, Stop, Play/Pause, Next and
// Previous do what the Play button, the Stop button, Space, N and P do; raise, quit, full screen
// and opening a file go to the window through TDesktopWindow. The state it reports is read from
// the transport, its player and the window; PropertiesChanged
// goes out once the event loop is back after any change (an open, a start, a pause, a stop, the
// natural end, the next piece, a failed open, repeat, volume, full screen), one signal per
// interface carrying what changed; Seeked after every seek and every start again from 0.
//
// Without a session bus it does nothing and says nothing.
//
// Lifetime: make it after the window and destroy it before. The transport may go first (the
// window releases it when it closes): from then on the service reports an empty player. Threads:
// UI thread only; QtDBus delivers the calls there, also inside the window's modal dialogs.
class TMprisService : public QObject {
  Q_OBJECT

 public:
  static const char* const kObjectPath;     // /org/mpris/MediaPlayer2
  static const char* const kBusName;        // org.mpris.MediaPlayer2.mirelune
  static const char* const kNoTrackPath;    // mpris:trackid while nothing is loaded
  static const char* const kTrackPathBase;  // + the number of the load, from 1

  // transport: null when the engine failed to start (the service then reports an empty player).
  TMprisService(TTransport* transport, TDesktopWindow& window,
                QDBusConnection bus = QDBusConnection::sessionBus());
  ~TMprisService() override;
  TMprisService(const TMprisService&) = delete;
  TMprisService& operator=(const TMprisService&) = delete;

  // The name held on the bus; empty when there is no session bus or no name could be had.
  const QString& BusName() const { return FBusName; }

  TDesktopWindow& Window() const { return FWindow; }
  // The transport; null when the engine failed to start or the window has closed.
  TTransport* Transport() const { return FTransport.data(); }
  // Its player; null as Transport() is.
  TMusicPlayer* Player() const;
  // The number of the loaded piece (one more for every load), 0 while nothing is loaded.
  int TrackNumber() const;
  // mpris:trackid of the loaded piece: kTrackPathBase + TrackNumber(), or kNoTrackPath.
  QString TrackPath() const;
  // mpris:artUrl: the loaded piece's embedded cover as a file:// URL; empty when it has none.
  QString ArtUrl() const { return FCover.Url(); }

 private:
  void Register();
  void PlayerStateChanged();
  void ShowCover();
  void SendChanges();
  void SendChanged(QObject* adaptor, const QStringList& names, QVariantMap& sent);

  QPointer<TTransport> FTransport;  // null once the window released it
  TDesktopWindow& FWindow;
  QDBusConnection FBus;
  QString FBusName;
  TMprisRootAdaptor* FRoot = nullptr;  // children of this object
  TMprisPlayerAdaptor* FPlayer = nullptr;
  QTimer FSendTimer;                  // coalesces the changes of one handler into one signal
  TPlayerState FLastState = psEmpty;  // as of the latest StateChanged
  int FLoads = 0;                     // loads seen so far
  TCoverFile FCover;                  // the loaded piece's cover, for mpris:artUrl
  QVariantMap FSentRoot;              // property values as last announced, per interface
  QVariantMap FSentPlayer;
};
