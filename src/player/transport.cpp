#include "player/transport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/diagnostics.h"

TTransport::TTransport(TMusicPlayer& player) : FPlayer(player), FDescriber(player.Engine()) {
  FDescribedRefresh.setSingleShot(true);
  FDescribedRefresh.setInterval(kDescribedRefreshMs);
  connect(&FDescribedRefresh, &QTimer::timeout, this, &TTransport::Changed);
  connect(&FDescriber, &TPieceDescriber::Described, this, &TTransport::EntryDescribed);
  connect(&FPlayer, &TMusicPlayer::Ended, this, &TTransport::PieceEnded);
  connect(&FPlayer, &TMusicPlayer::Failed, this, &TTransport::PieceFailed);
  connect(&FPlayer, &TMusicPlayer::NextWanted, this, &TTransport::QueueFollower);
  connect(&FPlayer, &TMusicPlayer::Advanced, this, &TTransport::PieceAdvanced);
}

bool TTransport::Open(const std::vector<std::string>& files) {
  FPlayer.Unload();
  FQueue.clear();
  for (const std::string& file : files) FQueue.push_back(TQueueEntry{file});
  FManyEntries = files.size() > 1;
  FQueued = -1;
  // What was asked about the queue before is of no use now (an answer under way still comes, and
  // goes into the entries of its file, if any).
  FDescriber.Forget();
  FAsked.clear();
  FIndex = LoadFrom(0, false);
  DescribeUntitled();
  emit Changed();
  return FIndex >= 0;
}

bool TTransport::PlayEntry(int index) {
  if (index < 0 || index >= static_cast<int>(FQueue.size())) return false;
  return GoTo(index, true);
}

bool TTransport::RemoveEntry(int index) {
  if (index < 0 || index >= static_cast<int>(FQueue.size())) return false;
  if (index != FIndex) {
    FQueue.erase(FQueue.begin() + index);
    if (FIndex > index) --FIndex;
    emit Changed();
    return true;
  }
  const bool playing = FPlayer.State() == psPlaying;
  FPlayer.Unload();
  FIndex = -1;
  FQueue.erase(FQueue.begin() + index);
  if (!FQueue.empty()) {
    FIndex = LoadFrom(std::min(index, static_cast<int>(FQueue.size()) - 1), true);
    if (FIndex >= 0 && playing && !FPlayer.Play()) NotStarted();
  }
  emit Changed();
  return true;
}

bool TTransport::MoveEntry(int from, int to) {
  const int size = static_cast<int>(FQueue.size());
  if (from < 0 || from >= size || to < 0 || to >= size) return false;
  if (from == to) return true;
  const auto first = FQueue.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
  if (FIndex == from) {
    FIndex = to;
  } else if (from < FIndex && FIndex <= to) {
    --FIndex;
  } else if (to <= FIndex && FIndex < from) {
    ++FIndex;
  }
  emit Changed();
  return true;
}

bool TTransport::InsertFiles(int at, const std::vector<std::string>& files) {
  if (files.empty() || at < 0 || at > static_cast<int>(FQueue.size())) return false;
  std::vector<TQueueEntry> entries;
  for (const std::string& file : files) entries.push_back(TQueueEntry{file});
  FQueue.insert(FQueue.begin() + at, entries.begin(), entries.end());
  FManyEntries = FManyEntries || FQueue.size() > 1;
  if (FIndex >= at) {
    FIndex += static_cast<int>(entries.size());
  } else if (FIndex < 0) {
    FIndex = LoadFrom(at, false);
  }
  DescribeUntitled();
  emit Changed();
  return true;
}

bool TTransport::Play() {
  const TPlayerState before = FPlayer.State();
  if (before == psEmpty) return false;
  const bool started = FPlayer.Play();
  if (started && (before == psPlaying || before == psPaused)) emit Seeked(0);  // back to the start
  emit PlayAsked();
  return started;
}

bool TTransport::Stop() {
  if (FPlayer.State() == psEmpty) return false;
  const bool stopped = FPlayer.Stop();
  emit StopAsked();
  return stopped;
}

bool TTransport::Pause() {
  return FPlayer.Pause();
}

bool TTransport::Resume() {
  return FPlayer.Resume();
}

bool TTransport::PlayOrResume() {
  return FPlayer.State() == psPaused ? Resume() : Play();
}

bool TTransport::PauseOrStop() {
  if (FPlayer.State() != psPlaying) return false;
  return Pause() || Stop();  // the engine cannot pause: Stop, as Space always did
}

bool TTransport::PlayPause() {
  switch (FPlayer.State()) {
    case psPlaying:
      return PauseOrStop();
    case psPaused:
      return Resume();
    case psLoaded:
      return Play();
    case psEmpty:
      break;
  }
  return false;
}

bool TTransport::SeekTo(std::int32_t positionMs) {
  if (FPlayer.State() == psEmpty) return false;
  if (FPlayer.State() == psLoaded && !FPlayer.Play()) return false;
  const std::int32_t target = std::clamp(positionMs, 0, FPlayer.LengthMs());
  if (!FPlayer.Seek(target)) {
    emit Changed();  // CanSeek turned false
    return false;
  }
  emit Seeked(target);
  return true;
}

bool TTransport::SeekBy(std::int32_t offsetMs) {
  if (FPlayer.State() != psPlaying && FPlayer.State() != psPaused) return false;
  return SeekTo(FPlayer.PositionMs() + offsetMs);
}

bool TTransport::SeekByOrNext(std::int64_t offsetMs) {
  if (FPlayer.State() == psEmpty) return false;
  const std::int64_t target = std::int64_t{FPlayer.PositionMs()} + offsetMs;
  if (target > FPlayer.LengthMs()) return Next();
  return SeekTo(static_cast<std::int32_t>(std::max<std::int64_t>(target, 0)));
}

int TTransport::NextIndex() const {
  if (FIndex < 0) return -1;
  if (FIndex + 1 < static_cast<int>(FQueue.size())) return FIndex + 1;
  return FRepeat == rmQueue ? 0 : -1;
}

int TTransport::PreviousIndex() const {
  if (FIndex < 0) return -1;
  if (FIndex > 0) return FIndex - 1;
  return FRepeat == rmQueue ? static_cast<int>(FQueue.size()) - 1 : -1;
}

bool TTransport::CanGoNext() const {
  return NextIndex() >= 0;
}

bool TTransport::CanGoPrevious() const {
  const int previous = PreviousIndex();
  return previous >= 0 && previous != FIndex;
}

bool TTransport::Next() {
  const int next = NextIndex();
  if (next < 0) return false;
  return GoTo(next, FPlayer.State() == psPlaying);
}

bool TTransport::Previous() {
  if (FIndex < 0) return false;
  const bool playing = FPlayer.State() == psPlaying;
  const int previous = PreviousIndex();
  if (FPlayer.PositionMs() < kPreviousRestartsAfterMs && previous >= 0 && previous != FIndex) {
    return GoTo(previous, playing);
  }
  // This piece from its start: a paused one stays paused there when the engine can seek.
  if (FPlayer.State() == psPaused && FPlayer.Seek(0)) {
    emit Seeked(0);
    return true;
  }
  return playing ? Play() : true;
}

// The piece ended by itself: the same piece again (when the engine could not loop it), the next
// entry, or nothing after the last.
void TTransport::PieceEnded() {
  if (FRepeat == rmPiece) {
    if (!FPlayer.Play()) NotStarted();
    return;
  }
  const int next = NextIndex();
  if (next >= 0 && !GoTo(next, true) && FIndex >= 0) NotStarted();
}

// The piece stopped where its decoding failed: its entry cannot be played and leaves the queue as
// one that cannot be opened does (it would fail again at each repeat); the entry after it plays.
// After the last, nothing more plays and the entry before it waits loaded, as after a last piece's
// end.
void TTransport::PieceFailed() {
  const int failed = FIndex;
  if (failed < 0) return;  // a player driven without the transport
  FPlayer.Unload();
  FQueued = -1;
  FIndex = -1;
  Skip(failed, "it failed while playing");
  FIndex = LoadFrom(failed, FRepeat == rmQueue);  // the entries after it moved up
  if (FIndex >= 0) {
    if (!FPlayer.Play()) NotStarted();
  } else if (!FQueue.empty()) {
    FIndex = LoadFrom(static_cast<int>(FQueue.size()) - 1, true);
  }
  emit Changed();
}

// At a piece's end nobody waits for the start of the next: the player is left loaded and stopped,
// and the reason is said here.
void TTransport::NotStarted() {
  diagnostics::Say("cannot play " + FPlayer.FileName(), "the sound engine did not start it");
}

bool TTransport::GoTo(int index, bool play) {
  FPlayer.Unload();
  FQueued = -1;
  const int before = FIndex;
  FIndex = LoadFrom(index, FRepeat == rmQueue);
  if (FIndex < 0 && before >= 0 && !FQueue.empty()) {
    // Nothing after it opened: the piece that was loaded (kept in the queue) is loaded again.
    FIndex = LoadFrom(std::min(before, static_cast<int>(FQueue.size()) - 1), true);
  }
  const bool loaded = FIndex >= 0;
  const bool started = loaded && (!play || FPlayer.Play());
  emit Changed();
  return started;
}

int TTransport::LoadFrom(int index, bool wrap) {
  int attempts = static_cast<int>(FQueue.size());
  while (attempts-- > 0 && !FQueue.empty()) {
    if (index >= static_cast<int>(FQueue.size())) {
      if (!wrap) return -1;
      index = 0;
    }
    if (LoadEntry(index)) return index;
    Skip(index);  // the entries after it move up to `index`
  }
  return -1;
}

bool TTransport::LoadEntry(int index) {
  if (!FPlayer.Load(FQueue[index].fileName)) return false;
  const bool firstLoad = FQueue[index].subsong < 0;
  if (firstLoad) ExpandSubsongs(index, FPlayer.SubsongCount());
  const std::int32_t subsong = FQueue[index].subsong;
  if (subsong > 0 && !FPlayer.SelectSubsong(subsong)) {
    FPlayer.Unload();  // another subsong would play under this entry's title
    return false;
  }
  FQueue[index].title = TitleOf(FQueue[index]);
  FQueue[index].lengthMs = FPlayer.LengthMs();
  if (firstLoad) DescribeUntitled();  // its other subsongs; this one has its title
  return true;
}

// First load of a file: a module with several subsongs becomes one entry for each, in its order.
void TTransport::ExpandSubsongs(int index, std::int32_t count) {
  const TQueueEntry first{FQueue[index].fileName, 0, count};
  std::vector<TQueueEntry> entries;
  for (std::int32_t subsong = 0; subsong < count; ++subsong) {
    entries.push_back(TQueueEntry{first.fileName, subsong, count});
  }
  FQueue.erase(FQueue.begin() + index);
  FQueue.insert(FQueue.begin() + index, entries.begin(), entries.end());
}

void TTransport::Skip(int index, const std::string& why) {
  const std::string file = FQueue[index].fileName;
  FQueue.erase(FQueue.begin() + index);
  if (FIndex > index) --FIndex;
  // A single file that does not open says so in the window only, as it always did.
  if (FManyEntries) diagnostics::Say("skipped " + file, why + "; the queue goes on");
  emit Skipped(file);
}

void TTransport::SetRepeat(TRepeatMode mode) {
  FRepeat = mode;
  FPlayer.SetLooping(mode == rmPiece);  // when the engine cannot, PieceEnded starts it again
  if (FQueued >= 0 && FQueued != NextIndex()) {
    // Queued under the repeat mode before (the first entry after the last): no longer what follows.
    FPlayer.DropNext();
    if (!FPlayer.HasNext()) FQueued = -1;
  }
  emit Changed();
}

void TTransport::CycleRepeat() {
  SetRepeat(static_cast<TRepeatMode>((FRepeat + 1) % (rmQueue + 1)));
}

void TTransport::QueueFollower() {
  const int next = NextIndex();
  if (next < 0 || FRepeat == rmPiece || FPlayer.HasNext()) return;
  const TQueueEntry entry = FQueue[next];
  if (!FPlayer.QueueNext(entry.fileName, std::max(entry.subsong, 0))) return;
  FQueued = next;
  if (entry.subsong >= 0) return;
  // Its first load: a module with several subsongs becomes one entry for each, as at a load.
  const std::int32_t count = FPlayer.NextSubsongCount();
  ExpandSubsongs(next, count);
  if (next < FIndex) FIndex += count - 1;  // the first entry, after the last with repeat on
  DescribeUntitled();  // its subsongs, the first one too until it is heard (PieceAdvanced)
  emit Changed();
}

void TTransport::PieceAdvanced() {
  if (FQueued >= 0 && FQueued < static_cast<int>(FQueue.size())) {
    FIndex = FQueued;
    // Loaded now: what the load gives, as LoadEntry keeps it.
    FQueue[FIndex].title = TitleOf(FQueue[FIndex]);
    FQueue[FIndex].lengthMs = FPlayer.LengthMs();
  }
  FQueued = -1;
  emit Changed();
}

void TTransport::SetVolume(double volume) {
  const double clamped = std::clamp(volume, 0.0, 1.0);
  if (clamped == FVolume) return;
  FVolume = clamped;
  FPlayer.SetMasterGain(static_cast<float>(FVolume));
  emit VolumeChanged(FVolume);
  emit Changed();
}

void TTransport::StepVolume(int steps) {
  SetVolume(std::round(FVolume / kVolumeStep + steps) * kVolumeStep);
}

std::string TTransport::Title() const {
  if (FIndex < 0) return {};
  return TitleOf(FQueue[FIndex]);
}

// The loaded piece's title, for `entry`, the entry it was loaded for.
std::string TTransport::TitleOf(const TQueueEntry& entry) const {
  return EntryTitle(FPlayer.Tags().title, entry);
}

std::string TTransport::EntryTitle(const std::string& named, const TQueueEntry& entry) {
  std::string title = named;
  if (title.empty()) title = std::filesystem::path(entry.fileName).filename().string();
  if (entry.subsongCount > 1) {
    title +=
        " (" + std::to_string(entry.subsong + 1) + "/" + std::to_string(entry.subsongCount) + ")";
  }
  return title;
}

// UI thread. An entry that never was loaded is asked about as its first subsong, which is what it
// becomes when loaded (one entry for each of a module's subsongs, the first in its place).
void TTransport::DescribeUntitled() {
  for (const TQueueEntry& entry : FQueue) {
    if (!entry.title.empty()) continue;
    const std::int32_t subsong = std::max(entry.subsong, 0);
    if (FAsked.emplace(entry.fileName, subsong).second) FDescriber.Ask(entry.fileName, subsong);
  }
}

// UI thread, from the describer: into the entries of that file and subsong that still have no
// title, wherever they are now. None may be left (removed meanwhile, or loaded: a load's values
// stay).
void TTransport::EntryDescribed(const std::string& fileName, std::int32_t subsong,
                                const PieceSummary& summary) {
  FAsked.erase({fileName, subsong});  // an entry of it that comes in later is asked about again
  bool described = false;
  for (TQueueEntry& entry : FQueue) {
    if (!entry.title.empty() || entry.fileName != fileName ||
        std::max(entry.subsong, 0) != subsong) {
      continue;
    }
    entry.title = EntryTitle(summary.title, entry);
    entry.lengthMs = summary.lengthMs;
    described = true;
  }
  if (described && !FDescribedRefresh.isActive()) FDescribedRefresh.start();
}
