#include "engine/audio_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "engine/core/audio_source.h"
#include "engine/playback/decode_workers.h"
#include "engine/core/diagnostics.h"
#include "engine/playback/mixer.h"
#include "engine/playback/playback.h"
#include "engine/sources/sound_font.h"
#include "engine/sources/sound_font_cache.h"
#include "engine/sources/source_factory.h"
#include "engine/spectrum/spectrum_analyzer.h"
#include "engine/core/time_units.h"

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

}  // namespace

struct AudioEngine::ModuleEntry {
  std::unique_ptr<Playback> playback;
  std::string title;  // the stream's name while it plays
  int slot = -1;      // mixer slot of its voice, fixed for its lifetime
  bool attached = false;
};

struct AudioEngine::StreamEntry {
  std::unique_ptr<Playback> playback;
  std::string title;  // the stream's name while it plays
  int channel = -1;   // stream channel while attached, -1 otherwise
};

AudioEngine::AudioEngine(std::unique_ptr<AudioOutput> output)
    : output_(std::move(output)), soundFonts_(std::make_unique<SoundFontCache>()) {
  if (output_) keeper_ = std::make_unique<OutputKeeper>(*output_);
}

AudioEngine::~AudioEngine() {
  Close();
}

std::vector<std::filesystem::path> AudioEngine::DefaultSoundFontCandidates() {
  return SoundFont::DefaultCandidates();
}

void AudioEngine::SetSoundFontCandidates(std::vector<std::filesystem::path> candidates) {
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
  modules_.clear();  // each waits for its decode worker
  streams_.clear();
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
  return keeper_->Wake(OutputKeeper::Clock::now(), title, AnyAttached());
}

void AudioEngine::NoteDetached() {
  if (!AnyAttached()) keeper_->NothingPlays(OutputKeeper::Clock::now());
}

bool AudioEngine::AnyAttached() const {
  const bool stream = std::any_of(channelOwner_.begin(), channelOwner_.end(),
                                  [](std::uint32_t owner) { return owner != 0; });
  return stream || std::any_of(modules_.begin(), modules_.end(),
                               [](const auto& module) { return module.second->attached; });
}

// UI thread, while the output is stopped (so the callback cannot be marking them itself): every
// attached piece that has not ended ends where it stands.
void AudioEngine::EndAttachedPieces() {
  const std::int64_t now = mixer_->framesMixed();
  for (auto& [id, entry] : streams_) {
    if (entry->channel >= 0 && !entry->playback->ended()) entry->playback->MarkEnded(now);
  }
  for (auto& [id, entry] : modules_) {
    if (entry->attached && !entry->playback->ended()) entry->playback->MarkEnded(now);
  }
}

std::int64_t AudioEngine::BufferFrames(double seconds) const {
  return static_cast<std::int64_t>(seconds * mixRateHz_);
}

// Null when the memory for its buffer or a thread for its worker cannot be had: nothing the
// engine answers throws, so the load fails as any other does.
std::unique_ptr<Playback> AudioEngine::MakePlayback(std::unique_ptr<AudioSource> source,
                                                    double seconds) {
  try {
    return std::make_unique<Playback>(std::move(source), BufferFrames(seconds), *workers_);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  return nullptr;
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

// ---- Modules ----------------------------------------------------------------------------------

ModuleHandle AudioEngine::LoadModule(const std::string& fileName) {
  if (!ready_) return ModuleHandle::None;
  retired_.Reap(kReleaseGrace);  // before the new piece takes its memory
  const auto voice = std::find(voiceOwner_.begin(), voiceOwner_.end(), 0u);
  if (voice == voiceOwner_.end()) return ModuleHandle::None;
  auto source = OpenedOrSaid(SourceFactory::OpenModule(
                                 fileName, [this] { return soundFonts_->Get(); }, mixRateHz_),
                             fileName);
  if (!source) return ModuleHandle::None;

  auto entry = std::make_unique<ModuleEntry>();
  entry->playback = MakePlayback(std::move(source), kModuleBufferSeconds);
  if (!entry->playback) return ModuleHandle::None;
  entry->title = TitleOf(entry->playback->source(), fileName);
  entry->slot = static_cast<int>(channelOwner_.size() + (voice - voiceOwner_.begin()));
  mixer_->SetGain(entry->slot, 1.0f);
  const std::uint32_t id = NextId();
  *voice = id;
  modules_.emplace(id, std::move(entry));
  return static_cast<ModuleHandle>(id);
}

AudioEngine::ModuleEntry* AudioEngine::FindModule(ModuleHandle module) {
  const auto it = modules_.find(static_cast<std::uint32_t>(module));
  return it == modules_.end() ? nullptr : it->second.get();
}

bool AudioEngine::PlayModule(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr || !WakeOutput(entry->title)) return false;
  mixer_->Detach(entry->slot);
  entry->playback->Start();
  mixer_->Attach(entry->slot, entry->playback.get());
  entry->attached = true;
  return true;
}

bool AudioEngine::StopModule(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return false;
  mixer_->Detach(entry->slot);
  entry->attached = false;
  NoteDetached();
  return true;
}

bool AudioEngine::SetModuleLooping(ModuleHandle module, bool looping) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return false;
  entry->playback->source().SetLooping(looping);
  return true;
}

bool AudioEngine::SetModuleVolume(ModuleHandle module, int volume) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return false;
  mixer_->SetGain(entry->slot, Gain(volume));
  return true;
}

bool AudioEngine::IsModuleFinished(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return false;
  OutputPlays(false);
  return entry->playback->ended();
}

std::int32_t AudioEngine::GetModuleLengthMs(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return -1;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(entry->playback->source().LengthMs(), -1, INT32_MAX));
}

void AudioEngine::FreeModule(ModuleHandle module) {
  const auto it = modules_.find(static_cast<std::uint32_t>(module));
  if (it == modules_.end()) return;
  mixer_->Detach(it->second->slot);  // the callback has let go; the worker may still be reading
  voiceOwner_[it->second->slot - channelOwner_.size()] = 0;
  retired_.Retire(std::move(it->second->playback));
  modules_.erase(it);
  NoteDetached();
}

// ---- Streams ----------------------------------------------------------------------------------

StreamHandle AudioEngine::OpenStream(const std::string& fileName, unsigned /*mode*/,
                                     int /*flags*/) {
  if (!ready_) return StreamHandle::None;
  retired_.Reap(kReleaseGrace);  // before the new piece takes its memory
  const StreamHandle stream =
      AddStream(OpenedOrSaid(SourceFactory::OpenStream(
                                 fileName, [this] { return soundFonts_->Get(); }, mixRateHz_),
                             fileName));
  if (stream == StreamHandle::None) return stream;
  StreamEntry& entry = *FindStream(stream);
  entry.title = TitleOf(entry.playback->source(), fileName);
  return stream;
}

StreamHandle AudioEngine::AddStream(std::unique_ptr<AudioSource> source) {
  if (!ready_ || !source) return StreamHandle::None;
  auto entry = std::make_unique<StreamEntry>();
  entry->playback = MakePlayback(std::move(source), kStreamBufferSeconds);
  if (!entry->playback) return StreamHandle::None;
  const std::uint32_t id = NextId();
  streams_.emplace(id, std::move(entry));
  return static_cast<StreamHandle>(id);
}

AudioEngine::StreamEntry* AudioEngine::FindStream(StreamHandle stream) {
  const auto it = streams_.find(static_cast<std::uint32_t>(stream));
  return it == streams_.end() ? nullptr : it->second.get();
}

void AudioEngine::DetachStream(StreamEntry& entry) {
  if (entry.channel < 0) return;
  mixer_->Detach(entry.channel);
  channelOwner_[entry.channel] = 0;
  entry.channel = -1;
}

int AudioEngine::FindFreeChannel() {
  for (std::size_t i = 0; i < channelOwner_.size(); ++i) {
    if (channelOwner_[i] == 0) return static_cast<int>(i);
  }
  // A stream that has played to its end gives its channel up to a new one.
  for (std::size_t i = 0; i < channelOwner_.size(); ++i) {
    StreamEntry* owner = FindStream(static_cast<StreamHandle>(channelOwner_[i]));
    if (owner != nullptr && owner->playback->ended()) {
      DetachStream(*owner);
      return static_cast<int>(i);
    }
  }
  return -1;
}

int AudioEngine::PlayStream(int channel, StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  if (entry == nullptr || !WakeOutput(entry->title)) return -1;
  DetachStream(*entry);
  int target = -1;
  if (channel == SE_FREE) {
    target = FindFreeChannel();
  } else if (channel >= 0 && channel < static_cast<int>(channelOwner_.size()) &&
             channelOwner_[channel] == 0) {
    target = channel;
  }
  if (target < 0) return -1;
  entry->playback->Start();
  channelOwner_[target] = static_cast<std::uint32_t>(stream);
  entry->channel = target;
  mixer_->Attach(target, entry->playback.get());
  return target;
}

bool AudioEngine::StopStream(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  if (entry == nullptr) return false;
  DetachStream(*entry);
  NoteDetached();
  return true;
}

std::int32_t AudioEngine::GetStreamTime(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  if (entry == nullptr) return -1;
  OutputPlays(false);
  const Playback& playback = *entry->playback;
  const std::int64_t latency = keeper_->LatencyFrames();
  const std::int64_t endFrame = playback.endFrame();
  const std::int64_t mixed = playback.framesMixed();
  const std::int64_t heard = std::max<std::int64_t>(0, mixed - latency);
  std::int64_t ms = FramesToMs(heard, mixRateHz_);
  const std::int64_t lengthMs = std::max<std::int64_t>(0, playback.source().LengthMs());
  if (endFrame >= 0 && mixer_->framesMixed() - latency >= endFrame) {
    ms = std::max(ms, lengthMs);  // its last frame has been heard: the whole piece has played
  } else {
    // Until then the time stays short of the length, which the player takes for the end: a MIDI
    // stream's length is the time of its last event, and its release still sounds after it.
    ms = std::min(ms, std::max<std::int64_t>(0, lengthMs - 1));
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

std::int32_t AudioEngine::GetStreamLengthMs(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  if (entry == nullptr) return -1;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(entry->playback->source().LengthMs(), 0, INT32_MAX));
}

void AudioEngine::CloseStream(StreamHandle stream) {
  const auto it = streams_.find(static_cast<std::uint32_t>(stream));
  if (it == streams_.end()) return;
  DetachStream(*it->second);  // the callback has let go; the worker may still be reading
  retired_.Retire(std::move(it->second->playback));
  streams_.erase(it);
  NoteDetached();
}

std::int64_t AudioEngine::GetModuleDryPasses(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  return entry == nullptr ? -1 : entry->playback->dryPasses();
}

std::int64_t AudioEngine::GetStreamDryPasses(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  return entry == nullptr ? -1 : entry->playback->dryPasses();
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

// ---- When the end can come ------------------------------------------------------------------

std::int32_t AudioEngine::GetModuleEndsInMs(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr || !entry->attached) return 0;
  return EndsInMs(*entry->playback, 0);  // finished once its last frame is mixed
}

std::int32_t AudioEngine::GetStreamEndsInMs(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  if (entry == nullptr || entry->channel < 0) return 0;
  return EndsInMs(*entry->playback, keeper_->LatencyFrames());  // ends once its last is heard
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

// ---- What a piece says about itself -----------------------------------------------------------

std::int32_t AudioEngine::GetModuleTime(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  if (entry == nullptr) return -1;
  const std::int64_t heard =
      std::max<std::int64_t>(0, entry->playback->framesMixed() - keeper_->LatencyFrames());
  const std::int64_t lengthMs = std::max<std::int64_t>(0, entry->playback->source().LengthMs());
  return static_cast<std::int32_t>(
      std::min({FramesToMs(heard, mixRateHz_), lengthMs, std::int64_t{INT32_MAX}}));
}

PieceTags AudioEngine::GetModuleTags(ModuleHandle module) {
  ModuleEntry* entry = FindModule(module);
  return entry == nullptr ? PieceTags{} : entry->playback->source().Tags();
}

PieceTags AudioEngine::GetStreamTags(StreamHandle stream) {
  StreamEntry* entry = FindStream(stream);
  return entry == nullptr ? PieceTags{} : entry->playback->source().Tags();
}
