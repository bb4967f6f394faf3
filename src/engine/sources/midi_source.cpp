#include "engine/sources/midi_source.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "engine/diagnostics.h"
#include "engine/sources/midi_timeline.h"
#include "engine/sources/sound_font.h"

namespace {

constexpr int kLoopForever = -1;
constexpr int kPlayOnce = 1;
constexpr double kMaxTailSeconds = 10.0;  // a note held by a broken file ends some time
// After the last event the piece ends once its output has stayed below -60 dBFS this long: the
// reverb and the releases decay on far below hearing (to -135 dBFS over the 10 s cap) otherwise.
constexpr float kQuietLevel = 0.001f;  // -60 dBFS
constexpr double kQuietHoldSeconds = 0.3;
constexpr std::size_t kMaxFileBytes = 64u << 20;
// Rendered once while opening, so that the player parses the file and reports what it found; and
// before a seek, which it takes only after that. FluidSynth's block size: none of it stays
// buffered.
constexpr std::size_t kProbeFrames = 64;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return {};
  std::vector<std::uint8_t> bytes;
  std::array<char, 65536> chunk{};
  while (stream.read(chunk.data(), chunk.size()) || stream.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + stream.gcount());
    if (bytes.size() > kMaxFileBytes) return {};
  }
  return bytes;
}

// FluidSynth's latest error on this thread, or `otherwise` when it gave none.
std::string FluidReason(const char* otherwise) {
  const std::string error = SoundFont::TakeLibraryError();
  return "FluidSynth: " + (error.empty() ? std::string(otherwise) : error);
}

constexpr double kMsPerSecond = 1000.0;

float PeakOf(const float* samples, std::size_t count) {
  float peak = 0.0f;
  for (std::size_t k = 0; k < count; ++k) peak = std::max(peak, std::abs(samples[k]));
  return peak;
}

// FluidSynth's fx group argument for "every group".
constexpr int kAllFxGroups = -1;

double HeldTo(double value, double most, double otherwise) {
  return std::isfinite(value) ? std::clamp(value, 0.0, most) : otherwise;
}

}  // namespace

MidiSource::MidiSource(const std::filesystem::path& file, std::shared_ptr<SoundFont> font,
                       int mixRateHz)
    : file_(file), font_(std::move(font)), mixRateHz_(mixRateHz) {}

Result<std::unique_ptr<MidiSource>> MidiSource::Open(const std::filesystem::path& file,
                                                     std::shared_ptr<SoundFont> font,
                                                     int mixRateHz) {
  std::unique_ptr<MidiSource> source(new MidiSource(file, std::move(font), mixRateHz));
  if (Result<void> loaded = source->Load(); !loaded) return loaded.failure();
  return source;
}

std::optional<PieceSummary> MidiSource::Describe(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = ReadAll(file);
  const std::int64_t lengthMs = MidiTimeline::LastEventMs(bytes);
  if (lengthMs < 0) return std::nullopt;
  return PieceSummary{MidiTimeline::FirstTrackName(bytes),
                      static_cast<std::int32_t>(std::min<std::int64_t>(lengthMs, INT32_MAX))};
}

// UI thread. The synth has no font yet: parsing and timing the file costs no sample.
Result<void> MidiSource::Load() {
  bytes_ = ReadAll(file_);
  if (bytes_.empty()) return Failure{"the file cannot be read, is empty or is over 64 MiB"};
  if (!fluid_is_midifile(file_.c_str())) return Failure{"FluidSynth: not a standard MIDI file"};
  lengthMs_ = MidiTimeline::LastEventMs(bytes_);
  if (lengthMs_ < 0) return Failure{"no track whose events can be timed"};
  SoundFont::TakeLibraryError();
  if (!CreateSynth() || !Start() || !ParsesAndPlays() || !Restart()) {
    return Failure{FluidReason("it cannot be played")};
  }
  return {};
}

MidiSource::~MidiSource() {
  std::unique_lock<std::mutex> lock;
  if (fontState_ == Font::kAttached) lock = font_->Lock();
  StopPlayer();
  if (synth_ != nullptr) {
    // The SoundFont belongs to the engine's SoundFont object, not to this synth.
    if (fontState_ == Font::kAttached) fluid_synth_remove_sfont(synth_, font_->font());
    delete_fluid_synth(synth_);
  }
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}

bool MidiSource::CreateSynth() {
  settings_ = SoundFont::NewSettings(mixRateHz_);
  if (settings_ == nullptr) return false;
  synth_ = new_fluid_synth(settings_);
  return synth_ != nullptr;
}

// Decode worker, at the first Rewind or Read. Adding the font selects the piano and drum kit on
// the channels, whose samples load now; every other instrument loads when the player reaches its
// program change, inside a render.
bool MidiSource::AttachFont() {
  if (fontState_ != Font::kNotYet) return fontState_ == Font::kAttached;
  const auto lock = font_->Lock();
  SoundFont::TakeLibraryError();
  if (fluid_synth_add_sfont(synth_, font_->font()) == FLUID_FAILED) {
    fontState_ = Font::kFailed;
    Fail("the SoundFont cannot be added");
    return false;
  }
  fontState_ = Font::kAttached;
  return true;
}

// The player parses the file on its first tick; a file it cannot parse is done at once.
bool MidiSource::ParsesAndPlays() {
  std::array<float, 2 * kProbeFrames> probe{};
  fluid_synth_write_float(synth_, kProbeFrames, probe.data(), 0, 2, probe.data(), 1, 2);
  return fluid_player_get_status(player_) == FLUID_PLAYER_PLAYING &&
         fluid_player_get_total_ticks(player_) > 0;
}

bool MidiSource::Start() {
  player_ = new_fluid_player(synth_);
  if (player_ == nullptr) return false;
  fluid_player_set_loop(player_, appliedLooping_ ? kLoopForever : kPlayOnce);
  if (fluid_player_add_mem(player_, bytes_.data(), bytes_.size()) != FLUID_OK) return false;
  return fluid_player_play(player_) == FLUID_OK;
}

void MidiSource::StopPlayer() {
  if (player_ == nullptr) return;
  fluid_player_stop(player_);
  delete_fluid_player(player_);
  player_ = nullptr;
}

bool MidiSource::Rewind() {
  if (!AttachFont()) return false;
  const auto lock = font_->Lock();
  if (Restart()) return true;
  Fail("its player cannot start");
  return false;
}

std::int64_t MidiSource::SeekTo(std::int64_t frame) {
  if (frame <= 0) return Rewind() ? 0 : -1;
  const std::int64_t tick =
      MidiTimeline::TickAtMs(bytes_, static_cast<double>(frame) * kMsPerSecond / mixRateHz_);
  if (tick < 0 || tick > INT_MAX || !AttachFont()) return -1;
  const auto lock = font_->Lock();
  // FluidSynth's player takes a seek only once it has read the file, at its first tick: one
  // block of FluidSynth's own size (nothing of it left buffered) is rendered and dropped first.
  // From the seek on it times its events from the block that follows.
  std::array<float, 2 * kProbeFrames> dropped{};
  if (!Restart() ||
      fluid_synth_write_float(synth_, kProbeFrames, dropped.data(), 0, 2, dropped.data(), 1, 2) !=
          FLUID_OK ||
      fluid_player_seek(player_, static_cast<int>(tick)) != FLUID_OK) {
    Fail("its player cannot go to the place asked for");
    return -1;
  }
  // The dropped block may have struck the file's first notes: silence them, so nothing but what
  // the seek's target holds is heard from it.
  fluid_synth_all_sounds_off(synth_, -1);
  return frame;
}

// Decode worker: the piece ends here as failed, with FluidSynth's reason on stderr.
void MidiSource::Fail(const char* what) {
  failed_.store(true, std::memory_order_release);
  diagnostics::CannotPlay(file_, FluidReason(what));
}

bool MidiSource::Restart() {
  StopPlayer();
  fluid_synth_system_reset(synth_);
  lastEventPassed_ = false;
  appliedSettingsVersion_ = kSettingsNotApplied;
  tailFrames_ = 0;
  quietFrames_ = 0;
  const bool started = Start();
  failed_.store(!started, std::memory_order_release);
  return started;
}

void MidiSource::SetMidiSettings(const MidiSettings& settings) {
  const MidiSettings defaults;
  reverb_.store(settings.reverb, std::memory_order_relaxed);
  reverbLevel_.store(
      HeldTo(settings.reverbLevel, MidiSettings::kMaxReverbLevel, defaults.reverbLevel),
      std::memory_order_relaxed);
  chorus_.store(settings.chorus, std::memory_order_relaxed);
  chorusLevel_.store(
      HeldTo(settings.chorusLevel, MidiSettings::kMaxChorusLevel, defaults.chorusLevel),
      std::memory_order_relaxed);
  gain_.store(HeldTo(settings.gain, MidiSettings::kMaxGain, defaults.gain),
              std::memory_order_relaxed);
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

// Decode worker, under the font's lock, between two renders: FluidSynth applies each from the next
// sample it renders (reverb and chorus switched off fall silent at once, their tails included).
void MidiSource::ApplySettings() {
  const unsigned version = settingsVersion_.load(std::memory_order_acquire);
  if (version == appliedSettingsVersion_) return;
  appliedSettingsVersion_ = version;
  fluid_synth_reverb_on(synth_, kAllFxGroups, reverb_.load(std::memory_order_relaxed) ? 1 : 0);
  fluid_synth_set_reverb_group_level(synth_, kAllFxGroups,
                                     reverbLevel_.load(std::memory_order_relaxed));
  fluid_synth_chorus_on(synth_, kAllFxGroups, chorus_.load(std::memory_order_relaxed) ? 1 : 0);
  fluid_synth_set_chorus_group_level(synth_, kAllFxGroups,
                                     chorusLevel_.load(std::memory_order_relaxed));
  fluid_synth_set_gain(synth_, static_cast<float>(gain_.load(std::memory_order_relaxed)));
}

void MidiSource::ApplyLooping() {
  const bool looping = looping_.load(std::memory_order_relaxed);
  if (looping == appliedLooping_) return;
  appliedLooping_ = looping;
  fluid_player_set_loop(player_, looping ? kLoopForever : kPlayOnce);
}

bool MidiSource::LastEventPassed() {
  if (appliedLooping_) return false;
  return fluid_player_get_status(player_) != FLUID_PLAYER_PLAYING ||
         fluid_player_get_current_tick(player_) >= fluid_player_get_total_ticks(player_);
}

bool MidiSource::TailOver() const {
  return fluid_synth_get_active_voice_count(synth_) == 0 ||
         quietFrames_ >= static_cast<std::int64_t>(kQuietHoldSeconds * mixRateHz_) ||
         tailFrames_ >= static_cast<std::int64_t>(kMaxTailSeconds * mixRateHz_);
}

void MidiSource::FollowTail(const float* interleavedStereo, std::size_t frames) {
  const auto count = static_cast<std::int64_t>(frames);
  tailFrames_ += count;
  const bool quiet = PeakOf(interleavedStereo, 2 * frames) < kQuietLevel;
  quietFrames_ = quiet ? quietFrames_ + count : 0;
}

std::size_t MidiSource::Read(float* interleavedStereo, std::size_t frames) {
  if (!AttachFont()) return 0;
  const auto lock = font_->Lock();
  if (player_ == nullptr || failed_.load(std::memory_order_relaxed)) return 0;
  ApplyLooping();
  ApplySettings();
  if (lastEventPassed_ && !appliedLooping_ && TailOver()) return 0;
  // A failed render leaves the buffer as it was (the previous block, in the mixer's scratch):
  // the piece ends instead of playing that again.
  if (fluid_synth_write_float(synth_, static_cast<int>(frames), interleavedStereo, 0, 2,
                              interleavedStereo, 1, 2) != FLUID_OK) {
    Fail("its render failed");
    return 0;
  }
  if (lastEventPassed_) {
    FollowTail(interleavedStereo, frames);
  } else {
    lastEventPassed_ = LastEventPassed();
  }
  return frames;
}
