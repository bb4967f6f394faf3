#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sound_engine.h"

// What the player holds; the main window reads it to decide what Play, Stop and its timer do.
// psPaused: started and then paused, silent where it stopped, until it is resumed.
enum TPlayerState : std::uint8_t { psEmpty = 0, psLoaded = 1, psPlaying = 2, psPaused = 3 };
// How the loaded piece is played: as a decoded stream on a channel or as a module voice.
enum TMusicKind : std::uint8_t { mkNone = 0, mkStream = 1, mkModule = 2 };

// One piece of music at a time on top of the sound engine: loads a file as a module (.mod .s3m .xm
// .it .mid in any letter case) or as a stream (anything else), plays it once (or looping, when
// asked with SetLooping), pauses, resumes and seeks it, chooses a module's subsong, stops and
// releases it, and notices its natural end by polling the engine every kPollIntervalMs. When the
// engine tells that the end cannot come for a while yet, the poll sleeps until then instead
// (GetModuleEndsInMs, GetStreamEndsInMs): a playing piece then costs a few wake-ups a second.
//
// Invariants: FState == psEmpty exactly when FKind == mkNone, both handles are None and both
// strings are empty; at most one handle is set; the poll timer runs exactly while FState ==
// psPlaying (a paused piece cannot end, so nothing wakes for it). Engine failures come back as
// false results only; the player shows nothing to the user.
//
// Threads: UI thread only. The poll is a timer event of that thread and never overlaps a call.
class TMusicPlayer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPollIntervalMs = 15;
  // Gapless: how long before the loaded piece's end the next one is asked for (NextWanted), so that
  // it is opened and decoded ahead (the engine buffers about 2 s of a file) before the join.
  static constexpr std::int32_t kQueueAheadMs = 3000;

  // engine must outlive the player. The poll timer is the player's child.
  explicit TMusicPlayer(SoundEngine& engine);
  ~TMusicPlayer() override;  // stops the poll, unloads; the poll timer goes with the player

  TMusicPlayer(const TMusicPlayer&) = delete;
  TMusicPlayer& operator=(const TMusicPlayer&) = delete;

  // Releases whatever is loaded, then opens fileName (8-bit, UTF-8 path) as a module or a stream.
  // False, without asking the engine, when no file of that name exists (a folder does not count),
  // and false when the engine cannot open it; the player is then empty.
  bool Load(const std::string& fileName);
  // Stops the loaded piece and starts it again from its beginning; true when it started. When the
  // engine fails to start it (or to take off a pause it still holds), the piece is left stopped:
  // psLoaded with the poll off.
  bool Play();
  // Silences the piece, which stays loaded; true when the engine stopped it (also when it was not
  // playing). On failure nothing changes.
  bool Stop();
  // Releases the piece (the engine silences it) and empties the player. Never fails.
  void Unload();

  // Silences a playing piece where it is (psPlaying to psPaused); false, changing nothing, when it
  // is not playing or the engine cannot pause it.
  bool Pause();
  // Goes on from where Pause left it (psPaused to psPlaying); false, changing nothing, otherwise.
  bool Resume();
  // Moves a playing or paused piece to positionMs from its start (the engine clamps it to the
  // length); it stays playing or paused. False when nothing plays or is paused, or the engine
  // cannot seek this piece; from then on CanSeek answers false for it.
  bool Seek(std::int32_t positionMs);
  // A piece is loaded and no seek in it has been refused yet.
  bool CanSeek() const { return FState != psEmpty && !FSeekRefused; }
  // How many subsongs the loaded module has (at least 1); 1 for a stream, 0 when nothing is
  // loaded. Asks the engine each time.
  std::int32_t SubsongCount() const;
  // Chooses the subsong (0-based) that Play plays and that the time, length and tags describe;
  // false for a stream, an empty player or a subsong the module does not have.
  bool SelectSubsong(std::int32_t subsong);
  // Looping on: the piece starts again at its end without a gap and never ends by itself (a module
  // as its composer looped it). Kept for the pieces loaded later. True when the engine loops the
  // loaded piece (always true when off, and when nothing is loaded); Looping() tells it later.
  bool SetLooping(bool looping);
  bool Looping() const { return FLoops; }
  // The listener's volume, a linear gain 0..1 on everything the engine mixes (not the system's).
  void SetMasterGain(float gain);

  // Gapless playback (off until set; the engine is told too). While on and playing without
  // looping, the poll emits NextWanted once per start when the piece is within kQueueAheadMs of
  // its end; whoever knows what comes next answers with QueueNext. The engine then starts that
  // piece on the frame after this one's last, and once the join is heard (the moment the
  // position reaches this piece's length) the player moves to it: it releases this piece, holds
  // the next as the loaded, playing one and emits Advanced instead of Ended. A command that
  // changes what plays (Play, Stop, Pause, Seek, a load, looping on) first moves to a follower
  // that has started (it is what the listener is about to hear); Play, Stop and looping take
  // back one that is still waiting.
  void SetGapless(bool gapless);
  bool Gapless() const { return FGapless; }
  // Opens fileName (its subsong, 0-based) as the piece to follow the playing one and queues it in
  // the engine. False when gapless is off, nothing plays, a follower is already queued, the file
  // does not open, or the engine refuses the join; nothing is then queued and the end comes as
  // without gapless.
  bool QueueNext(const std::string& fileName, std::int32_t subsong);
  // Takes back and releases a queued follower that has not started; one that has is moved to by
  // the next poll. Nothing when none is queued.
  void DropNext();
  bool HasNext() const { return FNextKind != mkNone; }
  // Subsongs of the queued follower (at least 1); 0 when none is queued.
  std::int32_t NextSubsongCount() const;

  // True for ".MOD", ".S3M", ".XM", ".IT" and ".MID", dot included, with only the ASCII letters
  // compared without regard to case.
  static bool IsModuleExt(std::string_view ext);
  // The extension of a path: from its last dot to the end, dot included, unless a folder separator
  // follows that dot; otherwise empty.
  static std::string ExtractFileExt(std::string_view fileName);

  TPlayerState State() const { return FState; }
  TMusicKind Kind() const { return FKind; }
  const std::string& FileName() const { return FFileName; }
  // The engine it plays on (for what may be asked of it apart from the loaded piece).
  const SoundEngine& Engine() const { return FEngine; }
  const std::string& FileExt() const { return FFileExt; }

  // What the loaded piece's file says about itself; empty when nothing is loaded.
  PieceTags Tags() const;
  // Where the loaded piece is, in ms from its start: the engine's time while it plays or is paused
  // (within 0..length for a looping stream), 0 otherwise (Play starts it from its beginning). Its
  // length in ms; 0 when nothing is loaded.
  std::int32_t PositionMs() const;
  std::int32_t LengthMs() const;

 signals:
  // The state was set: a load, a start, a stop (the natural end's included) or a release. Also
  // when it stays the same, as Play while playing starts the piece again.
  void StateChanged();
  // The piece ended by itself (the poll stopped it); comes after the StateChanged of that stop.
  void Ended();
  // Instead of Ended: the piece stopped where its decoding failed (the engine said why on stderr);
  // it stays loaded, as after its end.
  void Failed();
  // Gapless: the piece is within kQueueAheadMs of its end and nothing follows it yet.
  void NextWanted();
  // Gapless: the queued follower has been heard and is now the loaded, playing piece; comes after
  // the StateChanged of that move.
  void Advanced();

 public slots:
  // The end-of-piece poll, run by the poll timer while playing.
  void TimerTimer();

 private:
  bool StartModule();
  bool StartStream();
  bool ApplyLooping();
  bool SetEnginePaused(bool paused);
  bool PieceHasEnded();
  int NextPollMs();
  void EnterState(TPlayerState state);
  PieceHandle Current() const;
  // What a follower's state asks of the poll: true when the poll has nothing more to do.
  bool FollowerHandled();
  void MaybeWantNext();
  // A follower that has started becomes the loaded piece; one still waiting is taken back when
  // dropWaiting (or when the engine no longer has it).
  void SettleNext(bool dropWaiting);
  void Advance();
  void ReleaseNext();

  SoundEngine& FEngine;
  std::string FFileName;
  std::string FFileExt;
  QTimer* FTimer;  // the end-of-piece poll; a child of the player
  ModuleHandle FModule = ModuleHandle::None;
  StreamHandle FStream = StreamHandle::None;
  TPlayerState FState = psEmpty;
  TMusicKind FKind = mkNone;
  bool FLoopWanted = false;   // SetLooping's wish, for this piece and the next
  bool FLoops = false;        // the engine loops the loaded piece
  bool FSeekRefused = false;  // the engine refused a seek in the loaded piece
  // The engine may still hold the loaded piece paused (a Pause went through and no Resume since),
  // so a new start unpauses it.
  bool FEnginePaused = false;
  bool FGapless = false;
  bool FNextAsked = false;  // NextWanted was emitted since the piece last started or moved
  // The queued follower; FNextKind == mkNone when none.
  std::string FNextFileName;
  ModuleHandle FNextModule = ModuleHandle::None;
  StreamHandle FNextStream = StreamHandle::None;
  TMusicKind FNextKind = mkNone;
};
