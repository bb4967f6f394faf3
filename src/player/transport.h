#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "player/music_player.h"
#include "player/piece_describer.h"

// What R cycles through: no repeat, the piece playing over and over, the whole queue round.
enum TRepeatMode : std::uint8_t { rmOff = 0, rmPiece = 1, rmQueue = 2 };

// One entry of the queue: a file, or one subsong of a module with several.
struct TQueueEntry {
  std::string fileName;  // 8-bit (UTF-8) path, as the player takes it
  // The subsong (0-based) and how many the module has; -1 and 0 until the file was first loaded,
  // when a module with several subsongs becomes one entry for each.
  std::int32_t subsong = -1;
  std::int32_t subsongCount = 0;
  // What the entry is shown as: its title (as Title() gives it) and its length in ms. Until the
  // entry is first loaded they are what its file says without loading it (TPieceDescriber; empty
  // and -1 until that answer came, and for good when the file cannot be described); each load
  // sets them again, and those values stay.
  std::string title;
  std::int32_t lengthMs = -1;
};

// The transport: the queue, and pause, seek, next and previous, repeat and the listener's volume
// over the one player. The window's buttons and keys, dropped files, the command line and the
// desktop's media controls (MPRIS) all drive the program through it, and it is the one place where
// a command becomes what happens: play or resume, pause or stop where the engine cannot pause, seek
// or next past the end, the volume's whole steps. They show what its signals and its player's say.
//
// Play, Stop and the player's own rules stay as they were: Play starts the loaded piece from its
// beginning, Stop silences it and it stays loaded. With a queue of one piece and repeat off the
// transport adds nothing to what the player does. At a piece's natural end the next entry is
// loaded and played; after the last (repeat off) nothing more happens and the last piece stays
// loaded. An entry that cannot be opened is dropped from the queue (with a line on stderr when the
// queue was opened with more than one file) and the next one is tried; Skipped tells the window,
// which shows its message. So is an entry whose subsong cannot be chosen, and one whose piece
// stopped because its decoding failed while it played (the next entry then plays).
//
// Gapless (the player's SetGapless): before a piece's end the player asks for the entry that
// follows it (as at its natural end: the next, or the first after the last with the whole queue
// repeating), the engine joins it on the frame after the last one, and the entry moves on when the
// join is heard (Changed), with no Seeked. A follower that does not open is left for the end to
// find as without gapless.
//
// Entries not loaded yet: every entry that comes in (Open, InsertFiles, a module's subsongs once it
// is first loaded) and has no title is described off the UI thread (see TPieceDescriber): its
// title and length as loading it would give them, read from the file. The answer comes back on the
// UI thread and goes into every entry of that file and subsong still without a title (the entry
// asked for may have moved, or be gone: then nothing is touched); the entries loaded meanwhile
// keep what their load gave. Changed follows, at most every kDescribedRefreshMs while answers come.
//
// Invariants: Index() is -1 exactly when the player is empty; otherwise the player holds entry
// Index() (its subsong chosen). Volume() is within 0..1.
//
// Threads: UI thread only, as the player.
class TTransport : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int32_t kPreviousRestartsAfterMs = 3000;  // Previous: this piece again
  static constexpr std::int32_t kSeekStepMs = 5000;               // Left and Right
  static constexpr std::int32_t kLongSeekStepMs = 30000;          // with Shift
  static constexpr double kVolumeStep = 0.05;                     // Up and Down
  // Answers of the describer are shown together at most this often (a long queue's answers would
  // otherwise show the queue again for each).
  static constexpr int kDescribedRefreshMs = 100;

  // player must outlive the transport.
  explicit TTransport(TMusicPlayer& player);

  // Replaces the queue with files (paths in the system's 8-bit encoding), releasing what was
  // loaded, and loads the first entry that opens. Nothing plays yet. True when one loaded.
  bool Open(const std::vector<std::string>& files);
  // Play (the Play button): the loaded piece from its beginning (also while paused). Stop (the Stop
  // button): silences it; it stays loaded. Both false with nothing loaded or when the player fails;
  // with a piece loaded they say so (PlayAsked, StopAsked) whether or not the engine did it.
  bool Play();
  bool Stop();
  bool Pause();   // false unless playing, or when the engine cannot pause
  bool Resume();  // false unless paused
  // The desktop's Play: resumes a paused piece, else Play.
  bool PlayOrResume();
  // The desktop's Pause: only while playing; where the engine cannot pause, Stop.
  bool PauseOrStop();
  // Space, and the desktop's play/pause: PauseOrStop while playing, resume while paused, else Play.
  bool PlayPause();

  // Seeks a playing or paused piece; a stopped one is started first and then moved. Clamped to
  // 0..length. False when nothing is loaded or the engine cannot seek.
  bool SeekTo(std::int32_t positionMs);
  bool SeekBy(std::int32_t offsetMs);
  // The desktop's relative seek: past the piece's end it is Next (false at the end of the queue),
  // before its start the start. Moves a stopped piece too (as SeekTo). False with nothing loaded.
  bool SeekByOrNext(std::int64_t offsetMs);
  // The next entry (with repeat on the whole queue, the first after the last); false at the end.
  // The new piece plays when the old one played, else it waits loaded; false also when it should
  // play and the engine does not start it (it is then loaded, stopped).
  bool Next();
  // Within kPreviousRestartsAfterMs of a piece's start the entry before it (with repeat on the
  // whole queue, the last before the first), later the start of this one; at the first entry, its
  // start. False with nothing loaded.
  bool Previous();
  // Whether Next and Previous would reach another entry (Previous may also start this one again).
  bool CanGoNext() const;
  bool CanGoPrevious() const;

  void SetRepeat(TRepeatMode mode);
  void CycleRepeat();  // off, piece, queue, off
  TRepeatMode Repeat() const { return FRepeat; }

  // The listener's volume 0..1 (clamped), through the engine's mixer, never the system's.
  void SetVolume(double volume);
  // Up (+1) and Down (-1): `steps` whole kVolumeSteps from the volume, landing on a whole step
  // (a multiple of 5 %) whatever was set in between; clamped as SetVolume.
  void StepVolume(int steps);
  double Volume() const { return FVolume; }

  // Editing the queue (the window's queue list). Indices are 0-based places in Queue(); one out of
  // range does nothing and answers false.
  // Loads entry `index` and plays it (its subsongs expanded as on any first load). False when it
  // does not play (an entry that cannot be opened is skipped, as by Next).
  bool PlayEntry(int index);
  // Takes entry `index` out of the queue. The loaded one is released first, and the entry that
  // takes its place (the one after it, else the one before) is loaded, playing when it played.
  bool RemoveEntry(int index);
  // Moves entry `from` to place `to` (0..size-1); the loaded entry stays loaded and playing.
  bool MoveEntry(int from, int to);
  // Puts files in at place `at` (0..size; size: at the end), the loaded entry staying loaded. With
  // nothing loaded, the first of them that opens is loaded (nothing plays). False for no file.
  bool InsertFiles(int at, const std::vector<std::string>& files);

  const std::vector<TQueueEntry>& Queue() const { return FQueue; }
  int Index() const { return FIndex; }  // of the loaded entry; -1 when none
  // The loaded piece's title: its own (from its tags) or else its file name, with "(k/n)" after it
  // for one of a module's n subsongs. Empty when nothing is loaded.
  std::string Title() const;
  // An entry's title from the title its piece names (`named`, empty: none): else its file's name,
  // with "(k/n)" after it for one of a module's n subsongs. Title() is this for the loaded entry.
  static std::string EntryTitle(const std::string& named, const TQueueEntry& entry);

  TMusicPlayer& Player() const { return FPlayer; }

 signals:
  // The queue, the entry loaded, the repeat mode or the volume changed.
  void Changed();
  // A seek moved the piece to positionMs; also 0 for Play and Previous starting a playing or paused
  // piece again from its beginning.
  void Seeked(std::int32_t positionMs);
  // An entry could not be opened and left the queue.
  void Skipped(const std::string& fileName);
  // Play or Stop was asked of a loaded piece (whether or not the engine managed it): the window
  // shows the music (a failed start included, its label then ticking) or stops showing it.
  void PlayAsked();
  void StopAsked();
  // The volume changed to `volume` (0..1), whoever set it: the window remembers it.
  void VolumeChanged(double volume);

 private:
  void PieceEnded();
  void PieceFailed();
  // Gapless: the player asks for the entry after the playing one, and tells when it was heard.
  void QueueFollower();
  void PieceAdvanced();
  void NotStarted();
  // Loads entry `index` or, when it fails, the ones after it (wrapping round when `wrap`), dropping
  // those that fail; -1 when none loaded and the player is empty.
  int LoadFrom(int index, bool wrap);
  bool LoadEntry(int index);
  void ExpandSubsongs(int index, std::int32_t count);
  bool GoTo(int index, bool play);
  int NextIndex() const;
  int PreviousIndex() const;
  void Skip(int index, const std::string& why = "it cannot be opened");
  std::string TitleOf(const TQueueEntry& entry) const;
  // Asks the describer about each entry without a title that was not asked about yet.
  void DescribeUntitled();
  void EntryDescribed(const std::string& fileName, std::int32_t subsong,
                      const PieceSummary& summary);

  TMusicPlayer& FPlayer;
  std::vector<TQueueEntry> FQueue;
  int FIndex = -1;
  int FQueued = -1;  // gapless: the entry queued to follow the playing one; -1 when none
  TRepeatMode FRepeat = rmOff;
  double FVolume = 1.0;
  bool FManyEntries = false;  // the queue was opened with more than one file
  // The files and subsongs asked about and not answered yet, or answered with nothing (those are
  // not asked about again until Open starts a new queue).
  std::set<std::pair<std::string, std::int32_t>> FAsked;
  QTimer FDescribedRefresh;  // single shot: Changed for the answers that came in since it started
  // Last, so that it goes first: its worker is done before anything it reports to is gone.
  TPieceDescriber FDescriber;
};
