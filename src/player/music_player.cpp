#include "player/music_player.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "player/playable_extensions.h"

namespace {

constexpr char kFolderSeparator = '/';

// Folds a-z to A-Z and leaves every other byte alone, whatever the locale says.
char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

// A file of that name exists; a folder does not count. Symbolic links are followed.
bool RegularFileExists(const std::string& fileName) {
  std::error_code error;
  const auto status = std::filesystem::status(fileName, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

TMusicPlayer::TMusicPlayer(SoundEngine& engine) : FEngine(engine), FTimer(new QTimer(this)) {
  FTimer->setInterval(kPollIntervalMs);
  connect(FTimer, &QTimer::timeout, this, &TMusicPlayer::TimerTimer);
}

TMusicPlayer::~TMusicPlayer() {
  FTimer->stop();
  Unload();
}

bool TMusicPlayer::IsModuleExt(std::string_view ext) {
  return std::any_of(kModuleExtensions.begin(), kModuleExtensions.end(),
                     [ext](std::string_view known) { return EqualsAsciiNoCase(ext, known); });
}

std::string TMusicPlayer::ExtractFileExt(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (fileName.find(kFolderSeparator, dot) != std::string_view::npos) return {};
  return std::string(fileName.substr(dot));
}

bool TMusicPlayer::Load(const std::string& fileName) {
  if (FState != psEmpty) Unload();
  if (!RegularFileExists(fileName)) return false;

  const std::string ext = ExtractFileExt(fileName);
  const bool isModule = IsModuleExt(ext);
  bool loaded = false;
  if (isModule) {
    FModule = FEngine.LoadModule(fileName);
    loaded = FModule != ModuleHandle::None;
  } else {
    FStream = FEngine.OpenStream(fileName, SE_2D, 0);
    loaded = FStream != StreamHandle::None;
  }
  if (!loaded) return false;

  FFileName = fileName;
  FFileExt = ext;
  FKind = isModule ? mkModule : mkStream;
  // A new handle does not loop: a stream is told only when looping is wanted, a module at its
  // start.
  FLoops = isModule ? FLoopWanted : (FLoopWanted && ApplyLooping());
  EnterState(psLoaded);
  return true;
}

bool TMusicPlayer::StartModule() {
  FEngine.StopModule(FModule);
  FEngine.SetModuleLooping(FModule, FLoopWanted);
  return FEngine.PlayModule(FModule);
}

bool TMusicPlayer::StartStream() {
  FEngine.StopStream(FStream);
  return FEngine.PlayStream(SE_FREE, FStream) != -1;
}

bool TMusicPlayer::Play() {
  SettleNext(true);
  bool stopped = false;  // the engine's stop ran, so the piece is silent unless the start works
  bool started = false;
  if (FKind == mkModule) {
    stopped = FModule != ModuleHandle::None;
    started = stopped && StartModule();
  } else {
    stopped = FStream != StreamHandle::None;
    started = stopped && StartStream();
  }
  if (started && FEnginePaused && !SetEnginePaused(false)) {
    // An engine that keeps the pause across a stop and a start would leave the new start silent:
    // when it cannot be unpaused, the start has failed and the piece is stopped again.
    started = false;
    if (FKind == mkModule) {
      FEngine.StopModule(FModule);
    } else {
      FEngine.StopStream(FStream);
    }
  }
  if (started) {
    EnterState(psPlaying);
  } else if (stopped) {
    EnterState(psLoaded);
  }
  return started;
}

bool TMusicPlayer::Stop() {
  SettleNext(true);
  bool stopped = false;
  if (FKind == mkModule) {
    stopped = FModule != ModuleHandle::None && FEngine.StopModule(FModule);
  } else {
    stopped = FStream != StreamHandle::None && FEngine.StopStream(FStream);
  }
  if (stopped) EnterState(psLoaded);
  return stopped;
}

void TMusicPlayer::Unload() {
  ReleaseNext();
  // Releasing a piece silences it, so no stop call comes first.
  if (FModule != ModuleHandle::None) FEngine.FreeModule(FModule);
  if (FStream != StreamHandle::None) FEngine.CloseStream(FStream);
  FModule = ModuleHandle::None;
  FStream = StreamHandle::None;
  FKind = mkNone;
  FLoops = false;
  FSeekRefused = false;
  FEnginePaused = false;
  FFileName.clear();
  FFileExt.clear();
  EnterState(psEmpty);
}

bool TMusicPlayer::SetEnginePaused(bool paused) {
  const bool done = FKind == mkModule ? FEngine.SetModulePaused(FModule, paused)
                                      : FEngine.SetStreamPaused(FStream, paused);
  if (done) FEnginePaused = paused;
  return done;
}

bool TMusicPlayer::Pause() {
  SettleNext(false);
  if (FState != psPlaying || !SetEnginePaused(true)) return false;
  EnterState(psPaused);
  return true;
}

bool TMusicPlayer::Resume() {
  if (FState != psPaused || !SetEnginePaused(false)) return false;
  EnterState(psPlaying);
  return true;
}

bool TMusicPlayer::Seek(std::int32_t positionMs) {
  if (FState != psPlaying && FState != psPaused) return false;
  SettleNext(false);
  FNextAsked = false;  // the end may be far again
  const std::int32_t target = std::max<std::int32_t>(positionMs, 0);
  const bool moved =
      FKind == mkModule ? FEngine.SeekModule(FModule, target) : FEngine.SeekStream(FStream, target);
  if (!moved) {
    FSeekRefused = true;
    return false;
  }
  // The end may now be nearer than the engine said before the seek.
  if (FState == psPlaying) FTimer->start(kPollIntervalMs);
  return true;
}

std::int32_t TMusicPlayer::SubsongCount() const {
  if (FKind == mkStream) return 1;
  if (FKind != mkModule) return 0;
  return std::max<std::int32_t>(FEngine.GetModuleSubsongCount(FModule), 1);
}

bool TMusicPlayer::SelectSubsong(std::int32_t subsong) {
  if (FKind != mkModule) return false;
  return FEngine.SelectModuleSubsong(FModule, subsong);
}

// For a stream; a module is told at each start (StartModule).
bool TMusicPlayer::ApplyLooping() {
  return FEngine.SetStreamLooping(FStream, FLoopWanted);
}

bool TMusicPlayer::SetLooping(bool looping) {
  if (looping) SettleNext(true);
  FLoopWanted = looping;
  if (FKind == mkModule) {
    FLoops = FEngine.SetModuleLooping(FModule, looping) && looping;
  } else if (FKind == mkStream) {
    FLoops = ApplyLooping() && looping;
  }
  return FLoops == looping || FKind == mkNone;
}

void TMusicPlayer::SetMasterGain(float gain) {
  FEngine.SetMasterGain(std::clamp(gain, 0.0f, 1.0f));
}

bool TMusicPlayer::PieceHasEnded() {
  if (FKind == mkModule) return FEngine.IsModuleFinished(FModule);
  if (FLoops) return false;  // a looping stream's time may run past its length
  // Position first, then length; a length of 0 ms therefore ends at the first poll.
  const std::int32_t playedMs = FEngine.GetStreamTime(FStream);
  return playedMs >= FEngine.GetStreamLengthMs(FStream);
}

// Every kPollIntervalMs, or later when the engine tells that the end cannot come sooner; with
// gapless on, no later than the moment the next piece is to be asked for.
int TMusicPlayer::NextPollMs() {
  std::int32_t endsInMs =
      FKind == mkModule ? FEngine.GetModuleEndsInMs(FModule) : FEngine.GetStreamEndsInMs(FStream);
  if (FGapless && !FNextAsked && !FLoopWanted) {
    endsInMs = std::min(endsInMs, LengthMs() - PositionMs() - kQueueAheadMs);
  }
  return std::max<int>(kPollIntervalMs, endsInMs);
}

void TMusicPlayer::TimerTimer() {
  if (FState != psPlaying || FollowerHandled()) return;
  // A failed stop leaves the player playing; the next poll tries again.
  if (PieceHasEnded()) {
    const bool failed =
        FKind == mkModule ? FEngine.HasModuleFailed(FModule) : FEngine.HasStreamFailed(FStream);
    if (Stop()) emit failed ? Failed() : Ended();
  } else {
    MaybeWantNext();
    FTimer->setInterval(NextPollMs());  // takes effect from this tick on
  }
}

PieceTags TMusicPlayer::Tags() const {
  if (FKind == mkModule) return FEngine.GetModuleTags(FModule);
  if (FKind == mkStream) return FEngine.GetStreamTags(FStream);
  return {};
}

std::int32_t TMusicPlayer::PositionMs() const {
  if (FState != psPlaying && FState != psPaused) return 0;
  const std::int32_t ms =
      FKind == mkModule ? FEngine.GetModuleTime(FModule) : FEngine.GetStreamTime(FStream);
  if (FLoops && FKind == mkStream) {
    const std::int32_t lengthMs = LengthMs();
    if (lengthMs > 0) return std::max(ms, 0) % lengthMs;
  }
  return std::max(ms, 0);
}

std::int32_t TMusicPlayer::LengthMs() const {
  std::int32_t ms = 0;
  if (FKind == mkModule) ms = FEngine.GetModuleLengthMs(FModule);
  if (FKind == mkStream) ms = FEngine.GetStreamLengthMs(FStream);
  return std::max(ms, 0);
}

void TMusicPlayer::EnterState(TPlayerState state) {
  FState = state;
  if (state != psPaused) FNextAsked = false;  // a start asks again; a stop has no end to ask for
  if (state == psPlaying) {
    FTimer->setInterval(kPollIntervalMs);  // the engine tells nothing before the piece has begun
    FTimer->start();
  } else {
    FTimer->stop();
  }
  emit StateChanged();
}

// ---- Gapless ----------------------------------------------------------------------------------

void TMusicPlayer::SetGapless(bool gapless) {
  FGapless = gapless;
  FEngine.SetGapless(gapless);
  if (!gapless) DropNext();
}

PieceHandle TMusicPlayer::Current() const {
  if (FKind == mkModule) return FModule;
  return FStream;
}

bool TMusicPlayer::QueueNext(const std::string& fileName, std::int32_t subsong) {
  if (!FGapless || FState != psPlaying || FLoopWanted || HasNext() ||
      !RegularFileExists(fileName)) {
    return false;
  }
  const std::string ext = ExtractFileExt(fileName);
  const bool isModule = IsModuleExt(ext);
  PieceHandle next;
  if (isModule) {
    FNextModule = FEngine.LoadModule(fileName);
    next = FNextModule;
  } else {
    FNextStream = FEngine.OpenStream(fileName, SE_2D, 0);
    next = FNextStream;
  }
  FNextKind = isModule ? mkModule : mkStream;
  FNextFileName = fileName;
  const bool chosen =
      subsong == 0 || (isModule && FEngine.SelectModuleSubsong(FNextModule, subsong));
  if (isModule && FNextModule != ModuleHandle::None) FEngine.SetModuleLooping(FNextModule, false);
  if (next.id == 0 || !chosen || !FEngine.QueueNext(Current(), next)) {
    ReleaseNext();
    return false;
  }
  return true;
}

std::int32_t TMusicPlayer::NextSubsongCount() const {
  if (FNextKind == mkStream) return 1;
  if (FNextKind != mkModule) return 0;
  return std::max<std::int32_t>(FEngine.GetModuleSubsongCount(FNextModule), 1);
}

void TMusicPlayer::DropNext() {
  if (!HasNext()) return;
  const FollowState state = FEngine.GetNextState(Current());
  if (state == FollowState::kMixed || state == FollowState::kHeard) return;  // the poll moves on
  FEngine.DropNext(Current());
  ReleaseNext();
}

void TMusicPlayer::ReleaseNext() {
  if (FNextModule != ModuleHandle::None) FEngine.FreeModule(FNextModule);
  if (FNextStream != StreamHandle::None) FEngine.CloseStream(FNextStream);
  FNextModule = ModuleHandle::None;
  FNextStream = StreamHandle::None;
  FNextKind = mkNone;
  FNextFileName.clear();
}

void TMusicPlayer::MaybeWantNext() {
  if (!FGapless || FNextAsked || FLoopWanted || HasNext()) return;
  if (LengthMs() - PositionMs() > kQueueAheadMs) return;
  FNextAsked = true;
  emit NextWanted();
}

// The join is told by the engine's own measure of what is heard. Until it is heard the poll looks
// again every kPollIntervalMs; a module, finished once its last frame is mixed, is not ended
// meanwhile.
bool TMusicPlayer::FollowerHandled() {
  if (!HasNext()) return false;
  switch (FEngine.GetNextState(Current())) {
    case FollowState::kHeard:
      Advance();
      return true;
    case FollowState::kMixed:
      FTimer->setInterval(kPollIntervalMs);
      return true;
    case FollowState::kNone:
      ReleaseNext();  // the engine let it go: the end comes as without gapless
      return false;
    case FollowState::kWaiting:
      break;
  }
  return false;
}

void TMusicPlayer::SettleNext(bool dropWaiting) {
  if (!HasNext()) return;
  const FollowState state = FEngine.GetNextState(Current());
  if (state == FollowState::kMixed || state == FollowState::kHeard) {
    Advance();
  } else if (dropWaiting || state == FollowState::kNone) {
    FEngine.DropNext(Current());
    ReleaseNext();
  }
}

void TMusicPlayer::Advance() {
  if (FModule != ModuleHandle::None) FEngine.FreeModule(FModule);
  if (FStream != StreamHandle::None) FEngine.CloseStream(FStream);
  FModule = FNextModule;
  FStream = FNextStream;
  FKind = FNextKind;
  FFileName = FNextFileName;
  FFileExt = ExtractFileExt(FFileName);
  FNextModule = ModuleHandle::None;
  FNextStream = StreamHandle::None;
  FNextKind = mkNone;
  FNextFileName.clear();
  FLoops = false;
  FSeekRefused = false;
  FEnginePaused = false;
  EnterState(psPlaying);
  emit Advanced();
}
