#include "engine/audio_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "engine/core/audio_source.h"
#include "engine/core/time_units.h"
#include "engine/diagnostics.h"
#include "engine/playback/decode_workers.h"
#include "engine/playback/mixer.h"
#include "engine/playback/playback.h"
#include "engine/playback/replay_gain.h"
#include "engine/sources/sound_font.h"
#include "engine/sources/sound_font_cache.h"
#include "engine/sources/source_factory.h"
#include "engine/spectrum/spectrum_analyzer.h"

namespace {

constexpr int kMaxStreamChannels = 64;
constexpr int kModuleVoices = 32;  // modules loaded at once, each on its own mixer slot
constexpr int kMaxVolume = 255;
constexpr AnalyzerUnit kTheAnalyzer = static_cast<AnalyzerUnit>(1);
// Decoded ahead of the callback. Files: enough to ride out a slow disk or network share waking up.
// Modules and MIDI render from memory; half a second rides out a CPU spike (the GL view and other
// programs on a small machine) at a quarter of the memory.
constexpr double kStreamBufferSeconds = 2.0;
constexpr double kModuleBufferSeconds = 0.5;
// How long opening a piece gives a released one to finish the read it was in. A block decodes in
// well under a millisecond; letting the old piece go first keeps the allocator from holding both
// at once (which it does not give back). A stalled read is not waited for beyond this.
constexpr std::chrono::milliseconds kReleaseGrace{20};
// What the callback may mix at once ahead of the clock (two of its buffers): the end-of-piece
// estimates leave this out, so that they never promise more time than there is.
constexpr std::int64_t kMixAheadFrames = 4096;
constexpr std::int64_t kMsPerSecond = 1000;

float Gain(int volume) {
  return static_cast<float>(std::clamp(volume, 0, kMaxVolume)) / static_cast<float>(kMaxVolume);
}

const SpectrumArray& Silence() {
  static const SpectrumArray silence{};
  return silence;
}

// The name a piece is shown under by the sound server's mixer: the title it gives itself (a tag,
// a module's or a MIDI track's name), else its file's name without extension.
std::string TitleOf(const AudioSource& source, const std::string& fileName) {
  std::string title = source.Tags().title;
  return title.empty() ? std::filesystem::path(fileName).stem().string() : title;
}

// The piece the factory opened, or none once the reason is said on stderr.
std::unique_ptr<AudioSource> OpenedOrSaid(Result<std::unique_ptr<AudioSource>> opened,
                                          const std::filesystem::path& file) {
  if (opened) return std::move(*opened);
  diagnostics::CannotOpen(file, opened.why());
  return nullptr;
}

// `ms` played from a looping piece's start, as a place in its pass of loopMs (> 0): each pass after
// the first goes on from loopStartMs.
std::int64_t InPass(std::int64_t ms, std::int64_t loopStartMs, std::int64_t loopMs) {
  if (ms < loopMs) return ms;
  const std::int64_t start = std::clamp<std::int64_t>(loopStartMs, 0, loopMs - 1);
  return start + (ms - loopMs) % (loopMs - start);
}

}  // namespace

struct AudioEngine::Piece {
  Kind kind;
  std::unique_ptr<Playback> playback;
  std::string title;      // the stream's name on the sound server while it plays
  LoudnessTags loudness;  // from its tags, for ReplayGain
  // Mixer slot. A module keeps the voice it was loaded on for its lifetime (LoadModule fails when
  // none is free, so a loaded module can always play); a stream takes a channel at PlayStream and
  // gives it up when it stops (-1 then).
  int slot = -1;
  bool attached = false;
  bool looping = false;  // its time wraps at its length
  // Gapless: the piece queued to follow this one, and the one this one follows; 0 for none. A
  // follower is attached (held) from the moment it is queued.
  std::uint32_t follower = 0;
  std::uint32_t leader = 0;
};

AudioEngine::AudioEngine(std::unique_ptr<AudioOutput> output)
    : output_(std::move(output)),
      soundFonts_(std::make_unique<SoundFontCache>()),
      soundFontCandidates_(SoundFont::DefaultCandidates()) {
  if (output_) keeper_ = std::make_unique<OutputKeeper>(*output_);
}

AudioEngine::~AudioEngine() {
  Close();
}

std::vector<std::filesystem::path> AudioEngine::DefaultSoundFontCandidates() {
  return SoundFont::DefaultCandidates();
}

void AudioEngine::SetSoundFontCandidates(std::vector<std::filesystem::path> candidates) {
  soundFontCandidates_ = std::move(candidates);
  UseSoundFonts();
}

// The listener's SoundFont first, so that one that cannot be loaded gives way to the list.
void AudioEngine::UseSoundFonts() {
  std::vector<std::filesystem::path> candidates;
  if (!midiSettings_.soundFont.empty()) candidates.emplace_back(midiSettings_.soundFont);
  candidates.insert(candidates.end(), soundFontCandidates_.begin(), soundFontCandidates_.end());
  soundFonts_->SetCandidates(std::move(candidates));
}

void AudioEngine::SetOutputRecovery(std::chrono::milliseconds retryEvery,
                                    std::chrono::milliseconds giveUpAfter) {
  if (keeper_) keeper_->SetRecovery(retryEvery, giveUpAfter);
}

void AudioEngine::SetOutputIdleRelease(std::chrono::milliseconds idleAfter) {
  if (keeper_) keeper_->SetIdleRelease(idleAfter);
}

// ---- Start and stop -------------------------------------------------------------------------

bool AudioEngine::Init(int mixRateHz, int channels, unsigned /*flags*/) {
  if (ready_ || !output_ || mixRateHz <= 0 || channels < 1 || channels > kMaxStreamChannels) {
    return false;
  }
  analyzer_ = std::make_unique<SpectrumAnalyzer>(mixRateHz);
  workers_ = std::make_unique<DecodeWorkers>();
  mixer_ =
      std::make_unique<Mixer>(channels + kModuleVoices, analyzer_.get(), output_->RenderMayWait());
  mixer_->SetMasterGain(masterGain_);
  channelOwner_.assign(channels, 0);
  voiceOwner_.assign(kModuleVoices, 0);
  mixRateHz_ = mixRateHz;
  if (!analyzer_->valid()) {
    mixer_.reset();
    analyzer_.reset();
    workers_.reset();
    return false;
  }
  // Without a device (no sound server yet) the engine starts all the same: the keeper opens one
  // at the first Play that finds it.
  startedWithoutOutput_ =
      !keeper_->Open(OutputKeeper::Clock::now(), mixRateHz, &AudioEngine::RenderThunk, this);
  ready_ = true;
  return true;
}

void AudioEngine::Close() {
  if (keeper_) keeper_->Close();  // from here on the callback never runs
  ready_ = false;
  startedWithoutOutput_ = false;
  analyzerActive_ = false;
  pieces_.clear();  // each waits for its decode worker
  retired_.Clear();
  workers_.reset();
  soundFonts_->Forget();
  mixer_.reset();
  analyzer_.reset();
  channelOwner_.clear();
  voiceOwner_.clear();
}

void AudioEngine::RenderThunk(void* context, float* interleavedStereo, std::size_t frames) {
  auto* engine = static_cast<AudioEngine*>(context);
  engine->keeper_->NoteCallback(OutputKeeper::Clock::now());
  engine->mixer_->Render(interleavedStereo, frames);
}

// UI thread. A lost output is reopened by the keeper; Reopen stops the old device's callback
// first, so from then on the pieces hold their place.
bool AudioEngine::OutputPlays(bool reopenNow) {
  const OutputKeeper::Health health = keeper_->KeepAlive(OutputKeeper::Clock::now(), reopenNow);
  if (health == OutputKeeper::Health::kGivenUp) EndAttachedPieces();
  return health == OutputKeeper::Health::kPlaying;
}

bool AudioEngine::WakeOutput(const std::string& title) {
  return keeper_->Wake(OutputKeeper::Clock::now(), title, AnyUnpaused());
}

void AudioEngine::NoteDetached() {
  if (!AnyAttached()) keeper_->NothingPlays(OutputKeeper::Clock::now());
}

bool AudioEngine::AnyAttached() const {
  return std::any_of(pieces_.begin(), pieces_.end(),
                     [](const auto& piece) { return piece.second->attached; });
}

// UI thread, while the output is stopped (so the callback cannot be marking them itself): every
// attached piece that has not ended ends where it stands.
void AudioEngine::EndAttachedPieces() {
  const std::int64_t now = mixer_->framesMixed();
  for (auto& [id, piece] : pieces_) {
    if (piece->attached && !piece->playback->ended()) piece->playback->MarkEnded(now);
  }
}

std::int64_t AudioEngine::BufferFrames(double seconds) const {
  return static_cast<std::int64_t>(seconds * mixRateHz_);
}

// A failure when the memory for its buffer or a thread for its worker cannot be had: nothing the
// engine answers throws, so the load fails as any other does, with its reason.
Result<std::unique_ptr<Playback>> AudioEngine::MakePlayback(std::unique_ptr<AudioSource> source,
                                                            double seconds) {
  try {
    return std::make_unique<Playback>(std::move(source), BufferFrames(seconds), *workers_);
  } catch (const std::bad_alloc&) {
    return Failure{"no memory for its decode-ahead buffer"};
  } catch (const std::system_error& error) {
    return FailureIn("no thread to decode it: ", error.what());
  }
}

std::uint32_t AudioEngine::NextId() {
  return ++lastId_;
}

// ---- Analyzer ---------------------------------------------------------------------------------

AnalyzerUnit AudioEngine::GetAnalyzerUnit() {
  return ready_ ? kTheAnalyzer : AnalyzerUnit::None;
}

bool AudioEngine::SetUnitActive(AnalyzerUnit unit, bool active) {
  if (!ready_ || unit != kTheAnalyzer) return false;
  analyzerActive_ = active;
  return true;
}

const SpectrumArray& AudioEngine::GetSpectrum() {
  if (!ready_ || !analyzerActive_ || !OutputPlays(false)) return Silence();
  return analyzer_->Compute(keeper_->LatencyFrames());
}

const SpectrumArray& AudioEngine::GetMusicalSpectrum() {
  if (!ready_ || !analyzerActive_ || !OutputPlays(false)) return Silence();
  return analyzer_->ComputeMusical(keeper_->LatencyFrames());
}

const SpectrumArray& AudioEngine::GetSpectrumCentredOn(std::int64_t moment) {
  if (!ready_ || !analyzerActive_) return Silence();
  return analyzer_->ComputeCentredOn(moment);
}

const SpectrumArray& AudioEngine::GetMusicalSpectrumCentredOn(std::int64_t moment) {
  if (!ready_ || !analyzerActive_) return Silence();
  return analyzer_->ComputeMusicalCentredOn(moment);
}

// ---- Pieces of either kind -------------------------------------------------------------------

AudioEngine::Piece* AudioEngine::Find(Kind kind, std::uint32_t id) {
  const auto it = pieces_.find(id);
  return it == pieces_.end() || it->second->kind != kind ? nullptr : it->second.get();
}

std::uint32_t AudioEngine::AddPiece(Kind kind, std::unique_ptr<AudioSource> source,
                                    const std::string& fileName, int slot) {
  if (!source) return 0;
  // Before its worker starts: the first frame decoded already sounds as the listener chose.
  source->SetModuleSettings(moduleSettings_);
  source->SetMidiSettings(midiSettings_);
  auto piece = std::make_unique<Piece>();
  piece->kind = kind;
  piece->title = TitleOf(*source, fileName);
  piece->loudness = source->Tags().loudness;
  auto made = MakePlayback(std::move(source),
                           kind == Kind::kModule ? kModuleBufferSeconds : kStreamBufferSeconds);
  if (!made) {
    diagnostics::CannotOpen(fileName.empty() ? piece->title : fileName, made.why());
    return 0;
  }
  piece->playback = std::move(*made);
  piece->slot = slot;
  const std::uint32_t id = NextId();
  pieces_.emplace(id, std::move(piece));
  return id;
}

void AudioEngine::Release(Kind kind, std::uint32_t id) {
  Piece* piece = Find(kind, id);
  if (piece == nullptr) return;
  Detach(*piece);  // the callback has let go; the worker may still be reading
  if (kind == Kind::kModule) voiceOwner_[piece->slot - channelOwner_.size()] = 0;
  retired_.Retire(std::move(piece->playback));
  pieces_.erase(id);
  NoteDetached();
}

void AudioEngine::StartOn(Piece& piece, int slot) {
  piece.playback->Start();
  piece.slot = slot;
  piece.attached = true;
  mixer_->SetPieceGain(slot, ReplayGainFactor(piece.loudness, replayGain_));
  mixer_->Attach(slot, piece.playback.get());
}

void AudioEngine::Detach(Piece& piece) {
  DropFollower(piece);
  LeaveLeader(piece);
  if (!piece.attached) return;
  mixer_->Detach(piece.slot);
  piece.attached = false;
  if (piece.kind == Kind::kStream) {
    channelOwner_[piece.slot] = 0;
    piece.slot = -1;
  }
}

// Position of what has been heard in the piece, in ms: from where it started or was moved to, on by
// what has been heard since. A looping piece's time goes back at the end of each pass to where it
// goes on from (LoopStartMs: 0, or a module's jump target). Otherwise it
// reaches the length only once the piece's last frame has been heard, and stays short of it until
// then: the player takes a stream's time reaching its length for the end, and a MIDI piece's length
// is the time of its last event, after which its release still sounds.
std::int32_t AudioEngine::TimeOf(Piece& piece) {
  OutputPlays(false);
  const Playback& playback = *piece.playback;
  const std::int64_t latency = keeper_->LatencyFrames();
  // Of this piece's mixed frames, those the output has not played yet: all mixed after the frame
  // heard now. Playing, that is the latency; paused, it drains to none and the time stands still
  // (the latency alone goes up and down with each callback while nothing more of it is mixed).
  const std::int64_t heardMixerFrame = mixer_->framesMixed() - latency;
  const std::int64_t unheard =
      std::max<std::int64_t>(0, playback.lastMixerFrame() - heardMixerFrame);
  const std::int64_t heard =
      playback.startFrame() + std::max<std::int64_t>(0, playback.framesMixed() - unheard);
  const std::int64_t lengthMs = std::max<std::int64_t>(0, playback.source().LengthMs());
  const std::int64_t endFrame = playback.endFrame();
  std::int64_t ms = FramesToMs(heard, mixRateHz_);
  const std::int64_t loopMs = playback.source().LoopLengthMs();
  if (piece.looping && loopMs > 0) {
    ms = InPass(ms, playback.source().LoopStartMs(), loopMs);
  } else if (endFrame >= 0 && mixer_->framesMixed() - latency >= endFrame) {
    ms = std::max(ms, lengthMs);  // its last frame has been heard: the whole piece has played
  } else {
    ms = std::min(ms, std::max<std::int64_t>(0, lengthMs - 1));
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

// A source's length is never negative (AudioSource::LengthMs); -1 is only the unknown handle's.
std::int32_t AudioEngine::LengthOf(const Piece* piece) const {
  if (piece == nullptr) return -1;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(piece->playback->source().LengthMs(), 0, INT32_MAX));
}

// ---- Modules ----------------------------------------------------------------------------------

ModuleHandle AudioEngine::LoadModule(const std::string& fileName) {
  if (!ready_) return ModuleHandle::None;
  retired_.Reap(kReleaseGrace);  // before the new piece takes its memory
  const auto voice = std::find(voiceOwner_.begin(), voiceOwner_.end(), 0u);
  if (voice == voiceOwner_.end()) return ModuleHandle::None;
  const int slot = static_cast<int>(channelOwner_.size() + (voice - voiceOwner_.begin()));
  const std::uint32_t id =
      AddPiece(Kind::kModule,
               OpenedOrSaid(SourceFactory::OpenModule(
                                fileName, [this] { return soundFonts_->Get(); }, mixRateHz_),
                            fileName),
               fileName, slot);
  if (id == 0) return ModuleHandle::None;
  mixer_->SetGain(slot, 1.0f);
  *voice = id;
  return static_cast<ModuleHandle>(id);
}

bool AudioEngine::PlayModule(ModuleHandle module) {
  Piece* piece = Find(module);
  if (piece == nullptr || !WakeOutput(piece->title)) return false;
  Detach(*piece);
  StartOn(*piece, piece->slot);
  return true;
}

bool AudioEngine::StopModule(ModuleHandle module) {
  Piece* piece = Find(module);
  if (piece == nullptr) return false;
  Detach(*piece);
  NoteDetached();
  return true;
}

bool AudioEngine::SetModuleLooping(ModuleHandle module, bool looping) {
  return SetLooping(Find(module), looping);
}

bool AudioEngine::SetModuleVolume(ModuleHandle module, int volume) {
  Piece* piece = Find(module);
  if (piece == nullptr) return false;
  mixer_->SetGain(piece->slot, Gain(volume));
  return true;
}

bool AudioEngine::IsModuleFinished(ModuleHandle module) {
  Piece* piece = Find(module);
  if (piece == nullptr) return false;
  OutputPlays(false);
  return piece->playback->ended();
}

std::int32_t AudioEngine::GetModuleLengthMs(ModuleHandle module) {
  return LengthOf(Find(module));
}

void AudioEngine::FreeModule(ModuleHandle module) {
  Release(Kind::kModule, static_cast<std::uint32_t>(module));
}

std::int32_t AudioEngine::GetModuleTime(ModuleHandle module) {
  Piece* piece = Find(module);
  return piece == nullptr ? -1 : TimeOf(*piece);
}

// ---- Streams ----------------------------------------------------------------------------------

StreamHandle AudioEngine::OpenStream(const std::string& fileName, unsigned /*mode*/,
                                     int /*flags*/) {
  if (!ready_) return StreamHandle::None;
  retired_.Reap(kReleaseGrace);  // before the new piece takes its memory
  return static_cast<StreamHandle>(
      AddPiece(Kind::kStream,
               OpenedOrSaid(SourceFactory::OpenStream(
                                fileName, [this] { return soundFonts_->Get(); }, mixRateHz_),
                            fileName),
               fileName, -1));
}

StreamHandle AudioEngine::AddStream(std::unique_ptr<AudioSource> source) {
  if (!ready_) return StreamHandle::None;
  return static_cast<StreamHandle>(AddPiece(Kind::kStream, std::move(source), {}, -1));
}

int AudioEngine::FindFreeChannel() {
  for (std::size_t i = 0; i < channelOwner_.size(); ++i) {
    if (channelOwner_[i] == 0) return static_cast<int>(i);
  }
  // A stream that has played to its end gives its channel up to a new one.
  for (std::size_t i = 0; i < channelOwner_.size(); ++i) {
    Piece* owner = Find(Kind::kStream, channelOwner_[i]);
    if (owner != nullptr && owner->playback->ended() && owner->follower == 0) {
      Detach(*owner);
      return static_cast<int>(i);
    }
  }
  return -1;
}

int AudioEngine::PlayStream(int channel, StreamHandle stream) {
  Piece* piece = Find(stream);
  if (piece == nullptr || !WakeOutput(piece->title)) return -1;
  Detach(*piece);
  int target = -1;
  if (channel == SE_FREE) {
    target = FindFreeChannel();
  } else if (channel >= 0 && channel < static_cast<int>(channelOwner_.size()) &&
             channelOwner_[channel] == 0) {
    target = channel;
  }
  if (target < 0) return -1;
  channelOwner_[target] = static_cast<std::uint32_t>(stream);
  StartOn(*piece, target);
  return target;
}

bool AudioEngine::StopStream(StreamHandle stream) {
  Piece* piece = Find(stream);
  if (piece == nullptr) return false;
  Detach(*piece);
  NoteDetached();
  return true;
}

std::int32_t AudioEngine::GetStreamTime(StreamHandle stream) {
  Piece* piece = Find(stream);
  return piece == nullptr ? -1 : TimeOf(*piece);
}

std::int32_t AudioEngine::GetStreamLengthMs(StreamHandle stream) {
  return LengthOf(Find(stream));
}

void AudioEngine::CloseStream(StreamHandle stream) {
  Release(Kind::kStream, static_cast<std::uint32_t>(stream));
}

std::int64_t AudioEngine::GetModuleDryPasses(ModuleHandle module) {
  Piece* piece = Find(module);
  return piece == nullptr ? -1 : piece->playback->dryPasses();
}

std::int64_t AudioEngine::GetStreamDryPasses(StreamHandle stream) {
  Piece* piece = Find(stream);
  return piece == nullptr ? -1 : piece->playback->dryPasses();
}

std::int64_t AudioEngine::GetFramesMixed(PieceHandle piece) {
  Piece* found = Find(piece);
  return found == nullptr ? -1 : found->playback->framesMixed();
}

bool AudioEngine::SetChannelVolume(int channel, int volume) {
  if (!ready_) return false;
  const int channels = static_cast<int>(channelOwner_.size());
  if (channel == SE_ALL) {
    for (int i = 0; i < channels; ++i) mixer_->SetGain(i, Gain(volume));
    return true;
  }
  if (channel < 0 || channel >= channels) return false;
  mixer_->SetGain(channel, Gain(volume));
  return true;
}

// ---- Transport --------------------------------------------------------------------------------

// While every attached piece is paused nothing is heard: the output is let go after its idle time
// as when nothing plays, so a paused program wakes no more than a stopped one; resuming takes it
// up again, and fails as Play does when no output can be had (the keeper tries to reopen a lost
// one at once and says why it cannot): the piece then stays paused.
bool AudioEngine::SetPaused(Piece* piece, bool paused) {
  if (piece == nullptr || !piece->attached) return false;
  if (!paused && !WakeOutput(piece->title)) return false;
  piece->playback->SetPaused(paused);
  if (paused && !AnyUnpaused()) keeper_->NothingPlays(OutputKeeper::Clock::now());
  return true;
}

bool AudioEngine::AnyUnpaused() const {
  return std::any_of(pieces_.begin(), pieces_.end(), [](const auto& piece) {
    return piece.second->attached && !piece.second->playback->paused();
  });
}

bool AudioEngine::SetModulePaused(ModuleHandle module, bool paused) {
  return SetPaused(Find(module), paused);
}

bool AudioEngine::SetStreamPaused(StreamHandle stream, bool paused) {
  return SetPaused(Find(stream), paused);
}

bool AudioEngine::Seek(Piece* piece, std::int32_t positionMs) {
  if (piece == nullptr || !piece->playback->source().CanSeek()) return false;
  const std::int64_t ms = std::clamp<std::int64_t>(positionMs, 0, LengthOf(piece));
  // The first frame at or after the target, so that the time read back is the target itself.
  MoveTo(*piece, (ms * mixRateHz_ + kMsPerSecond - 1) / kMsPerSecond);
  return true;
}

// The callback lets go of the piece before its buffer restarts, and takes it up again at once: it
// plays silence for it until the worker has decoded from the new place (at once, for an output
// pulled by hand, which waits for it).
void AudioEngine::MoveTo(Piece& piece, std::int64_t frame) {
  if (piece.attached) mixer_->Detach(piece.slot);
  piece.playback->MoveTo(frame);
  if (piece.attached) mixer_->Attach(piece.slot, piece.playback.get());
}

bool AudioEngine::SeekModule(ModuleHandle module, std::int32_t positionMs) {
  return Seek(Find(module), positionMs);
}

bool AudioEngine::SeekStream(StreamHandle stream, std::int32_t positionMs) {
  return Seek(Find(stream), positionMs);
}

std::int32_t AudioEngine::GetModuleSubsongCount(ModuleHandle module) {
  Piece* piece = Find(module);
  return piece == nullptr ? -1 : piece->playback->source().SubsongCount();
}

bool AudioEngine::SelectModuleSubsong(ModuleHandle module, std::int32_t subsong) {
  Piece* piece = Find(module);
  if (piece == nullptr || !piece->playback->source().SelectSubsong(subsong)) return false;
  MoveTo(*piece, 0);
  return true;
}

bool AudioEngine::SetLooping(Piece* piece, bool looping) {
  if (piece == nullptr) return false;
  if (looping) DropFollower(*piece);  // a looping piece never ends
  piece->playback->source().SetLooping(looping);
  piece->looping = looping;
  return true;
}

bool AudioEngine::SetStreamLooping(StreamHandle stream, bool looping) {
  return SetLooping(Find(stream), looping);
}

void AudioEngine::SetReplayGain(const ReplayGainSettings& settings) {
  replayGain_ = settings;
  if (!mixer_) return;
  for (const auto& [id, piece] : pieces_) {
    if (piece->attached)
      mixer_->SetPieceGain(piece->slot, ReplayGainFactor(piece->loudness, replayGain_));
  }
}

void AudioEngine::SetMasterGain(float gain) {
  masterGain_ = std::clamp(gain >= 0.0f ? gain : 0.0f, 0.0f, 1.0f);  // NaN is silence too
  if (mixer_) mixer_->SetMasterGain(masterGain_);
}

// ---- When the end can come ------------------------------------------------------------------

// The two kinds end at different moments, and the player relies on each: a module is finished
// (IsModuleFinished) once its last frame is mixed, a stream once its last frame is heard (its time
// reaching its length), the output's latency later.
std::int32_t AudioEngine::GetModuleEndsInMs(ModuleHandle module) {
  Piece* piece = Find(module);
  if (piece == nullptr || !piece->attached) return 0;
  return EndsInMs(*piece->playback, 0);
}

std::int32_t AudioEngine::GetStreamEndsInMs(StreamHandle stream) {
  Piece* piece = Find(stream);
  if (piece == nullptr || !piece->attached) return 0;
  return EndsInMs(*piece->playback, keeper_->LatencyFrames());
}

// The piece cannot end before the frames still ahead of it in its buffer are mixed (and, for a
// stream, heard `heardAfterFrames` later), and the callback mixes no faster than the clock, but
// for what it mixes at once. An untimed output keeps no clock; with that, a lost output or a piece
// that has ended: 0.
std::int32_t AudioEngine::EndsInMs(Playback& playback, std::int64_t heardAfterFrames) {
  if (!ready_ || output_->Untimed() || !OutputPlays(false) || playback.ended()) return 0;
  const std::int64_t frames =
      playback.buffer().FramesLeftAtLeast() + heardAfterFrames - kMixAheadFrames;
  if (frames <= 0) return 0;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(FramesToMs(frames, mixRateHz_), INT32_MAX));
}

// The source says why it failed (on stderr) and marks itself before its run ends, so once the
// piece has ended what it says holds for that end.
bool AudioEngine::HasFailed(const Piece* piece) {
  return piece != nullptr && piece->playback->ended() && piece->playback->source().Failed();
}

bool AudioEngine::HasModuleFailed(ModuleHandle module) {
  return HasFailed(Find(module));
}

bool AudioEngine::HasStreamFailed(StreamHandle stream) {
  return HasFailed(Find(stream));
}

// ---- What a piece says about itself -----------------------------------------------------------

PieceTags AudioEngine::GetModuleTags(ModuleHandle module) {
  Piece* piece = Find(module);
  return piece == nullptr ? PieceTags{} : piece->playback->source().Tags();
}

PieceTags AudioEngine::GetStreamTags(StreamHandle stream) {
  Piece* piece = Find(stream);
  return piece == nullptr ? PieceTags{} : piece->playback->source().Tags();
}

// Any thread: nothing of the engine's is touched, only the file.
std::optional<PieceSummary> AudioEngine::DescribePiece(const std::string& fileName,
                                                       std::int32_t subsong) const {
  try {
    return SourceFactory::Describe(fileName, subsong);
  } catch (...) {  // out of memory for a file's tags, say: nothing crosses the interface
    return std::nullopt;
  }
}

// ---- The listener's settings ------------------------------------------------------------------

void AudioEngine::SetModuleSettings(const ModuleSettings& settings) {
  if (settings == moduleSettings_) return;
  moduleSettings_ = settings;
  for (auto& [id, piece] : pieces_) piece->playback->source().SetModuleSettings(settings);
}

void AudioEngine::SetMidiSettings(const MidiSettings& settings) {
  if (settings == midiSettings_) return;
  const bool newFont = settings.soundFont != midiSettings_.soundFont;
  midiSettings_ = settings;
  for (auto& [id, piece] : pieces_) piece->playback->source().SetMidiSettings(settings);
  if (newFont) UseSoundFonts();
}

// Before Init the output only notes them for its first opening.
void AudioEngine::SetOutputSettings(const OutputSettings& settings) {
  if (settings == outputSettings_ || !keeper_) return;
  outputSettings_ = settings;
  keeper_->ChooseDevice(OutputKeeper::Clock::now(), settings.device, settings.bufferFrames);
}

std::vector<std::string> AudioEngine::GetOutputDevices() {
  return keeper_ ? keeper_->DeviceNames() : std::vector<std::string>{};
}

// ---- Gapless ----------------------------------------------------------------------------------

AudioEngine::Piece* AudioEngine::FindAny(std::uint32_t id) {
  const auto it = pieces_.find(id);
  return it == pieces_.end() ? nullptr : it->second.get();
}

bool AudioEngine::QueueNext(PieceHandle current, PieceHandle next) {
  Piece* leader = Find(current);
  Piece* follower = Find(next);
  if (!gapless_ || leader == nullptr || follower == nullptr || leader == follower ||
      !leader->attached || leader->looping || leader->playback->ended() || leader->follower != 0 ||
      follower->attached || follower->leader != 0) {
    return false;
  }
  int slot = follower->slot;  // a module's voice
  if (follower->kind == Kind::kStream) {
    slot = FindFreeChannel();
    if (slot < 0) return false;
    channelOwner_[slot] = next.id;
  }
  follower->playback->Start();  // its worker decodes ahead from now on
  follower->playback->Hold();
  follower->slot = slot;
  follower->attached = true;
  mixer_->SetPieceGain(slot, ReplayGainFactor(follower->loudness, replayGain_));
  mixer_->Attach(slot, follower->playback.get());
  leader->follower = next.id;
  follower->leader = current.id;
  leader->playback->SetFollower(follower->playback.get());
  // The callback may have ended the leader meanwhile: it takes the follower after marking the end,
  // this looks at the end after offering it, so one of the two sees the other. Not taken (missed,
  // or a leader that failed), it never will be.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (leader->playback->ended() && leader->playback->TakeFollower() != nullptr) {
    leader->follower = 0;
    follower->leader = 0;
    Detach(*follower);
    return false;
  }
  return true;
}

void AudioEngine::DropNext(PieceHandle current) {
  if (Piece* leader = Find(current)) DropFollower(*leader);
}

// A follower the callback has not taken is still held: it is taken off its slot and its channel.
void AudioEngine::DropFollower(Piece& leader) {
  if (leader.follower == 0) return;
  Piece* follower = FindAny(leader.follower);
  const bool started = leader.playback->TakeFollower() == nullptr;
  leader.follower = 0;
  if (follower == nullptr) return;
  follower->leader = 0;
  if (!started) Detach(*follower);
}

void AudioEngine::LeaveLeader(Piece& follower) {
  if (follower.leader == 0) return;
  Piece* leader = FindAny(follower.leader);
  follower.leader = 0;
  if (leader == nullptr) return;
  // Taken before the follower leaves its slot, whose Detach waits for a pass that may have taken
  // it already.
  leader->playback->TakeFollower();
  leader->follower = 0;
}

FollowState AudioEngine::GetNextState(PieceHandle current) {
  Piece* leader = Find(current);
  Piece* follower = leader == nullptr ? nullptr : FindAny(leader->follower);
  if (follower == nullptr) return FollowState::kNone;
  const std::int64_t startsAt = follower->playback->startsAt();
  if (startsAt == Playback::kHeld) return FollowState::kWaiting;
  // Ended once started: an output given up ended it where it stood; nothing more will be heard.
  if (!OutputPlays(false) && follower->playback->ended()) return FollowState::kHeard;
  const std::int64_t heard = mixer_->framesMixed() - keeper_->LatencyFrames();
  return heard >= startsAt ? FollowState::kHeard : FollowState::kMixed;
}
