#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TMprisService;

// org.mpris.MediaPlayer2: who the program is, and its window (raise, quit, full screen), through
// TDesktopWindow.
// Threads: UI thread only, as TMprisService.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(bool Fullscreen READ Fullscreen WRITE SetFullscreen)
  Q_PROPERTY(bool CanSetFullscreen READ CanSetFullscreen)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  // Properties announced in PropertiesChanged when they change; the others never change.
  static const QStringList kChanging;

  explicit TMprisRootAdaptor(TMprisService* service);

  QString Identity() const;      // "Mirelune"
  QString DesktopEntry() const;  // the application id: the desktop entry's name without .desktop
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  bool Fullscreen() const;  // F11's state
  void SetFullscreen(bool on);
  bool CanSetFullscreen() const { return true; }
  QStringList SupportedUriSchemes() const;  // ["file"]
  QStringList SupportedMimeTypes() const;   // the desktop entry's MimeType list

 public slots:
  void Quit();   // closes the window, as its title bar's button does
  void Raise();  // brings the window up, restored if it was minimised

 private:
  TMprisService& FService;
};

// org.mpris.MediaPlayer2.Player: the player's state and the transport's commands: Play, Stop, Space
// (pause and resume), seeking, the next and previous piece of the queue, repeat and the volume.
// Each method is one command of the transport, which decides what it means (TTransport).
// Threads: UI thread only, as TMprisService.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ HasPiece)
  Q_PROPERTY(bool CanPause READ HasPiece)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  // Properties announced in PropertiesChanged when they change. Position is read when wanted.
  static const QStringList kChanging;

  explicit TMprisPlayerAdaptor(TMprisService* service);

  QString PlaybackStatus() const;  // "Playing", "Paused" or "Stopped", as the player is
  double Rate() const { return 1.0; }
  double Volume() const;  // the listener's volume, 0..1 (key Up and Down)
  void SetVolume(double volume);
  QString LoopStatus() const;  // "None", "Track" or "Playlist": key R's repeat mode
  void SetLoopStatus(const QString& status);
  // mpris:trackid, xesam:url, xesam:title (the file's own title, else its name, with "(k/n)"
  // after it for a module's subsong), xesam:artist, xesam:album, xesam:trackNumber and
  // xesam:contentCreated (the year) when the file names them, mpris:artUrl when it holds a cover
  // (a file the service writes), mpris:length in µs.
  // Only mpris:trackid (NoTrack) while nothing is loaded.
  QVariantMap Metadata() const;
  qlonglong Position() const;  // µs from the start while playing or paused, else 0
  bool CanGoNext() const;      // an entry after this one (or repeat round the queue)
  bool CanGoPrevious() const;  // an entry before this one (or repeat round the queue)
  // CanPlay and CanPause, while a piece is loaded: desktops then offer their play/pause button
  // and send media keys.
  bool HasPiece() const;
  bool CanSeek() const;  // a piece is loaded and the engine has not refused to seek in it
  // Always: clients such as playerctl refuse every call, OpenUri included, while it is false.
  bool CanControl() const { return true; }

 public slots:
  void Play();       // PlayOrResume: resumes a paused piece, else the Play button
  void Stop();       // the Stop button
  void PlayPause();  // Space
  void Pause();      // PauseOrStop: pauses a playing piece (stops it where the engine cannot pause)
  void Next();       // key N
  void Previous();   // key P
  // Relative, in µs (to whole ms); SeekByOrNext: past the end it is Next, before the start the
  // start.
  void Seek(qlonglong offsetUs);
  // Absolute, for the piece trackId names; ignored for another piece or outside 0..length.
  void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs);
  // Opens and plays a file: URI (or a path) as the command line does, messages included.
  void OpenUri(const QString& uri);

 signals:
  void Seeked(qlonglong positionUs);

 private:
  TMprisService& FService;
};
