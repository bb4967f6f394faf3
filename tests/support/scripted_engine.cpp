/*
 * Answers the SoundEngine calls from records in memory and from script flags, without making
 * sound. LoadModule and OpenStream create a record under a new handle, the play, stop, pause and
 * seek calls look it up and change its fields, and FreeModule and CloseStream erase it. Time does
 * not advance by itself: a test moves timeMs or sets finished in the record. Methods that log to
 * calls do so before their checks, so refused calls are counted too. The DescribePiece script has
 * its own lock, because a worker may wait in it while the test goes on.
 */
#include "scripted_engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

// A paused piece still counts as sounding, because pausing changes only its paused field.
bool ScriptedEngine::AnySounding() const {
  return std::any_of(modules.begin(), modules.end(), [](auto& m) { return m.second.sounding; }) ||
         std::any_of(streams.begin(), streams.end(), [](auto& s) { return s.second.sounding; });
}

// Throws when there are no modules or several, so a test cannot go on with the wrong one. The
// reference holds until that module is freed: adding others to a std::map does not move it.
ScriptedEngine::Module& ScriptedEngine::OnlyModule() {
  if (modules.size() != 1) throw std::logic_error("expected exactly one live module");
  return modules.begin()->second;
}

ScriptedEngine::Stream& ScriptedEngine::OnlyStream() {
  if (streams.size() != 1) throw std::logic_error("expected exactly one live stream");
  return streams.begin()->second;
}

// Matches the whole name. A method that is not logged, such as HasModuleFailed, counts as 0
// however often it was called.
int ScriptedEngine::CountCalls(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

bool ScriptedEngine::Init(int, int, unsigned) {
  calls.push_back("Init");
  // A failed Init also clears the result of an earlier successful one.
  initialised = initSucceeds;
  return initSucceeds;
}

// Leaves modules and streams as they are, so a handle that was not released before closing still
// shows through AnyLive.
void ScriptedEngine::Close() {
  calls.push_back("Close");
  initialised = false;
  ++closeCount;
}

AnalyzerUnit ScriptedEngine::GetAnalyzerUnit() {
  calls.push_back("GetAnalyzerUnit");
  return GetAnalyzerUnitQuietly();
}

AnalyzerUnit ScriptedEngine::GetAnalyzerUnitQuietly() const {
  return initialised ? AnalyzerUnit{1} : AnalyzerUnit::None;
}

bool ScriptedEngine::SetUnitActive(AnalyzerUnit unit, bool active) {
  calls.push_back("SetUnitActive");
  // None needs its own check: before Init the engine's unit is None as well, and the comparison
  // alone would accept it.
  if (unit == AnalyzerUnit::None || unit != GetAnalyzerUnitQuietly()) return false;
  // The counters below count accepted calls, not changes: switching on twice adds 2 to
  // unitSwitchedOn.
  unitActive = active;
  (active ? unitSwitchedOn : unitSwitchedOff)++;
  return true;
}

const SpectrumArray& ScriptedEngine::GetSpectrum() {
  calls.push_back("GetSpectrum");
  return spectrum;
}

const SpectrumArray& ScriptedEngine::GetMusicalSpectrum() {
  calls.push_back("GetMusicalSpectrum");
  return musicalSpectrum;
}

// Returns null for a handle that was not given out or is already freed; the callers turn that into
// their refusal value. The pointer is good until the module is erased.
ScriptedEngine::Module* ScriptedEngine::FindModule(ModuleHandle module) {
  auto it = modules.find(static_cast<std::uint32_t>(module));
  return it == modules.end() ? nullptr : &it->second;
}

ScriptedEngine::Stream* ScriptedEngine::FindStream(StreamHandle stream) {
  auto it = streams.find(static_cast<std::uint32_t>(stream));
  return it == streams.end() ? nullptr : &it->second;
}

ModuleHandle ScriptedEngine::LoadModule(const std::string& fileName) {
  calls.push_back("LoadModule");
  if (!loadSucceeds) return ModuleHandle::None;
  // Modules and streams share this counter and freed numbers are not used again: after module 1
  // and stream 2, the next module is 3 even if 1 was freed.
  const std::uint32_t id = nextHandle_++;
  Module module;
  module.fileName = fileName;
  // The script values are copied at load, so changing them later affects only the next load.
  module.lengthMs = nextModuleLengthMs;
  module.tags = nextTags;
  module.subsongCount = nextSubsongCount;
  modules[id] = module;
  return ModuleHandle{id};
}

bool ScriptedEngine::PlayModule(ModuleHandle module) {
  calls.push_back("PlayModule");
  Module* m = FindModule(module);
  if (m == nullptr || !startSucceeds) return false;
  // A start begins at time 0 and clears an earlier end or failure, but leaves paused alone; this
  // is how a pause kept by stopKeepsPause carries over into the next start.
  m->sounding = true;
  m->finished = false;
  m->failed = false;
  m->timeMs = 0;
  return true;
}

bool ScriptedEngine::StopModule(ModuleHandle module) {
  calls.push_back("StopModule");
  Module* m = FindModule(module);
  if (m == nullptr || !stopSucceeds) return false;
  // The time and the finished flag survive a stop; the next start resets them.
  m->sounding = false;
  if (!stopKeepsPause) m->paused = false;
  return true;
}

bool ScriptedEngine::SetModuleLooping(ModuleHandle module, bool looping) {
  calls.push_back("SetModuleLooping");
  Module* m = FindModule(module);
  if (m == nullptr) return false;
  m->looping = looping;
  return true;
}

bool ScriptedEngine::SetModuleVolume(ModuleHandle module, int volume) {
  calls.push_back("SetModuleVolume");
  Module* m = FindModule(module);
  if (m == nullptr) return false;
  m->volume = volume;
  return true;
}

bool ScriptedEngine::IsModuleFinished(ModuleHandle module) {
  calls.push_back("IsModuleFinished");
  Module* m = FindModule(module);
  return m != nullptr && m->finished;
}

void ScriptedEngine::FreeModule(ModuleHandle module) {
  calls.push_back("FreeModule");
  // Erasing an unknown handle does nothing. A module freed while sounding disappears from
  // AnySounding too.
  modules.erase(static_cast<std::uint32_t>(module));
}

StreamHandle ScriptedEngine::OpenStream(const std::string& fileName, unsigned mode, int flags) {
  calls.push_back("OpenStream");
  // Any other mode or flags fail the open just as loadSucceeds = false does, so a caller passing
  // wrong arguments gets no stream.
  if (!loadSucceeds || mode != SE_2D || flags != 0) return StreamHandle::None;
  const std::uint32_t id = nextHandle_++;
  // The values follow the field order of Stream: name, sounding, time, length, tags. Time and
  // length have the same type, so swapping those fields would still compile and mix them up.
  streams[id] = Stream{fileName, false, 0, nextStreamLengthMs, nextTags};
  return StreamHandle{id};
}

int ScriptedEngine::PlayStream(int channel, StreamHandle stream) {
  calls.push_back("PlayStream");
  Stream* s = FindStream(stream);
  // Only SE_FREE is accepted as the channel. Success returns 0, which callers must not take for a
  // failure; that is -1.
  if (s == nullptr || !startSucceeds || channel != SE_FREE) return -1;
  s->sounding = true;
  s->failed = false;
  s->timeMs = 0;
  return 0;
}

bool ScriptedEngine::StopStream(StreamHandle stream) {
  calls.push_back("StopStream");
  Stream* s = FindStream(stream);
  if (s == nullptr || !stopSucceeds) return false;
  s->sounding = false;
  if (!stopKeepsPause) s->paused = false;
  return true;
}

std::int32_t ScriptedEngine::GetStreamTime(StreamHandle stream) {
  calls.push_back("GetStreamTime");
  Stream* s = FindStream(stream);
  // -1 tells an unknown handle from a stream standing at 0 ms.
  return s == nullptr ? -1 : s->timeMs;
}

std::int32_t ScriptedEngine::GetStreamLengthMs(StreamHandle stream) {
  calls.push_back("GetStreamLengthMs");
  Stream* s = FindStream(stream);
  return s == nullptr ? -1 : s->lengthMs;
}

void ScriptedEngine::CloseStream(StreamHandle stream) {
  calls.push_back("CloseStream");
  streams.erase(static_cast<std::uint32_t>(stream));
}

bool ScriptedEngine::SetChannelVolume(int channel, int volume) {
  calls.push_back("SetChannelVolume");
  // Volumes for a single channel are refused and do not reach channelVolumes.
  if (channel != SE_ALL) return false;
  channelVolumes.push_back(volume);
  return true;
}

std::int32_t ScriptedEngine::GetModuleTime(ModuleHandle module) {
  calls.push_back("GetModuleTime");
  Module* m = FindModule(module);
  return m == nullptr ? -1 : m->timeMs;
}

std::int32_t ScriptedEngine::GetModuleLengthMs(ModuleHandle module) {
  calls.push_back("GetModuleLengthMs");
  Module* m = FindModule(module);
  return m == nullptr ? -1 : m->lengthMs;
}

PieceTags ScriptedEngine::GetModuleTags(ModuleHandle module) {
  calls.push_back("GetModuleTags");
  Module* m = FindModule(module);
  return m == nullptr ? PieceTags{} : m->tags;
}

PieceTags ScriptedEngine::GetStreamTags(StreamHandle stream) {
  calls.push_back("GetStreamTags");
  Stream* s = FindStream(stream);
  return s == nullptr ? PieceTags{} : s->tags;
}

bool ScriptedEngine::SetModulePaused(ModuleHandle module, bool paused) {
  calls.push_back("SetModulePaused");
  Module* m = FindModule(module);
  // The sounding check covers unpausing as well: a piece stopped with its pause kept must be
  // started before it can be unpaused.
  if (m == nullptr || !canPause || !m->sounding) return false;
  m->paused = paused;
  return true;
}

bool ScriptedEngine::SetStreamPaused(StreamHandle stream, bool paused) {
  calls.push_back("SetStreamPaused");
  Stream* s = FindStream(stream);
  if (s == nullptr || !canPause || !s->sounding) return false;
  s->paused = paused;
  return true;
}

bool ScriptedEngine::SeekModule(ModuleHandle module, std::int32_t positionMs) {
  calls.push_back("SeekModule");
  Module* m = FindModule(module);
  if (m == nullptr || !canSeek) return false;
  // With a length of 1000 ms, 1500 becomes 1000 and -5 becomes 0. The length must not be negative,
  // as std::clamp needs its bounds in order. Reaching the end here does not set finished.
  m->timeMs = std::clamp(positionMs, 0, m->lengthMs);
  return true;
}

bool ScriptedEngine::SeekStream(StreamHandle stream, std::int32_t positionMs) {
  calls.push_back("SeekStream");
  Stream* s = FindStream(stream);
  if (s == nullptr || !canSeek) return false;
  s->timeMs = std::clamp(positionMs, 0, s->lengthMs);
  return true;
}

std::int32_t ScriptedEngine::GetModuleSubsongCount(ModuleHandle module) {
  Module* m = FindModule(module);
  return m == nullptr ? -1 : m->subsongCount;
}

bool ScriptedEngine::SelectModuleSubsong(ModuleHandle module, std::int32_t subsong) {
  calls.push_back("SelectModuleSubsong");
  Module* m = FindModule(module);
  // Subsongs count from 0: with a count of 3, 0 to 2 are accepted and 3 is refused.
  if (m == nullptr || subsong < 0 || subsong >= m->subsongCount) return false;
  m->subsong = subsong;
  return true;
}

bool ScriptedEngine::SetStreamLooping(StreamHandle stream, bool looping) {
  calls.push_back("SetStreamLooping");
  Stream* s = FindStream(stream);
  if (s == nullptr || !canLoopStreams) return false;
  s->looping = looping;
  return true;
}

void ScriptedEngine::SetMasterGain(float gain) {
  calls.push_back("SetMasterGain");
  masterGain = gain;
}

void ScriptedEngine::SetModuleSettings(const ModuleSettings& settings) {
  ++settingsCalls;
  moduleSettings = settings;
}

void ScriptedEngine::SetMidiSettings(const MidiSettings& settings) {
  ++settingsCalls;
  midiSettings = settings;
}

void ScriptedEngine::SetOutputSettings(const OutputSettings& settings) {
  ++settingsCalls;
  // Reads the state at the time of this call, so it is true again for settings handed over after
  // Close.
  outputSettingsBeforeInit = !initialised;
  outputSettings = settings;
}

bool ScriptedEngine::HasModuleFailed(ModuleHandle module) {
  Module* m = FindModule(module);
  return m != nullptr && m->finished && m->failed;
}

bool ScriptedEngine::HasStreamFailed(StreamHandle stream) {
  Stream* s = FindStream(stream);
  // A stream has no finished field, so its end is read from the time: with a length of 1000 ms, a
  // failure shows at 1000 but not at 999.
  return s != nullptr && s->timeMs >= s->lengthMs && s->failed;
}

std::optional<PieceSummary> ScriptedEngine::DescribePiece(const std::string& fileName,
                                                          std::int32_t subsong) const {
  std::unique_lock lock(describeLock_);
  // Noted before the wait, so a test can see through DescriptionsBegun that a held call has
  // arrived.
  describeAsked_.emplace_back(fileName, subsong);
  // The wait releases the lock, so Describe can still set the answer meanwhile; the lookup comes
  // afterwards and finds it. After a timeout the call answers as usual.
  describeLetGo_.wait_for(lock, std::chrono::seconds(10), [this] { return !descriptionsHeld_; });
  const auto found = descriptions_.find({fileName, subsong});
  if (found == descriptions_.end()) return std::nullopt;
  return found->second;
}

void ScriptedEngine::Describe(const std::string& fileName, std::int32_t subsong,
                              const PieceSummary& summary) {
  const std::lock_guard lock(describeLock_);
  descriptions_[{fileName, subsong}] = summary;
}

void ScriptedEngine::HoldDescriptions() {
  const std::lock_guard lock(describeLock_);
  descriptionsHeld_ = true;
}

void ScriptedEngine::LetDescriptionsGo() {
  {
    // Changed under the lock, so that a waiter cannot miss it between testing the flag and going
    // to sleep.
    const std::lock_guard lock(describeLock_);
    descriptionsHeld_ = false;
  }
  // Several calls may be waiting, so all are woken; the lock is already free for them to take.
  describeLetGo_.notify_all();
}

int ScriptedEngine::DescriptionsBegun() const {
  const std::lock_guard lock(describeLock_);
  return static_cast<int>(describeAsked_.size());
}

// Returns a copy, so the caller can go through it while other threads add requests.
std::vector<std::pair<std::string, std::int32_t>> ScriptedEngine::DescriptionsAsked() const {
  const std::lock_guard lock(describeLock_);
  return describeAsked_;
}
