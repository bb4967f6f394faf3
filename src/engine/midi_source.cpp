/*
 * Plays a MIDI file by letting a FluidSynth player feed a synth, where rendering samples is what
 * moves the player forward. Open loads the bytes, builds settings, synth and player in that order,
 * renders a short probe to learn whether the file parsed, then rewinds. Read renders block by
 * block, first up to the last event and then through a bounded tail of dying notes. Teardown runs
 * in reverse, player before synth before settings, because each uses the next.
 */
#include "engine/midi_source.h"

#include <fluidsynth.h>

#include <array>
#include <fstream>
#include <iterator>

#include "engine/sound_font.h"

namespace {

constexpr int kLoopForever = -1;
constexpr int kPlayOnce = 1;
constexpr double kMaxTailSeconds = 10.0;  // a note held by a broken file ends some time
constexpr std::size_t kMaxFileBytes = 64u << 20;
// Rendered once while opening, so that the player parses the file and reports what it found.
constexpr std::size_t kProbeFrames = 64;

// Empty means unreadable, empty or larger than 64 MiB; Open rejects all three alike.
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return {};
  std::vector<std::uint8_t> bytes;
  std::array<char, 65536> chunk{};
  // The last, short chunk makes read() fail, so gcount() keeps it: 70000 bytes arrive as 65536,
  // then 4464, then 0 ends the loop.
  while (stream.read(chunk.data(), chunk.size()) || stream.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + stream.gcount());
    if (bytes.size() > kMaxFileBytes) return {};
  }
  return bytes;
}

}  // namespace

std::unique_ptr<MidiSource> MidiSource::Open(const std::filesystem::path& file,
                                             const SoundFont& font, int mixRateHz) {
  std::unique_ptr<MidiSource> source(new MidiSource(font, mixRateHz));
  source->bytes_ = ReadAll(file);
  if (source->bytes_.empty() || !fluid_is_midifile(file.c_str())) return nullptr;
  source->settings_ = SoundFont::NewSettings(mixRateHz);
  if (source->settings_ == nullptr) return nullptr;
  source->synth_ = new_fluid_synth(source->settings_);
  if (source->synth_ == nullptr) return nullptr;
  if (fluid_synth_add_sfont(source->synth_, font.font()) == FLUID_FAILED) return nullptr;
  if (!source->Start()) return nullptr;
  // The player parses the file on its first tick; a file it cannot parse is done at once.
  std::array<float, 2 * kProbeFrames> probe{};
  // Left goes to offsets 0, 2, 4 and right to 1, 3, 5, which interleaves both in one buffer.
  fluid_synth_write_float(source->synth_, kProbeFrames, probe.data(), 0, 2, probe.data(), 1, 2);
  if (fluid_player_get_status(source->player_) != FLUID_PLAYER_PLAYING ||
      fluid_player_get_total_ticks(source->player_) <= 0) {
    return nullptr;
  }
  // The probe has already used up the first 64 frames, so playback must start over.
  if (!source->Rewind()) return nullptr;
  return source;
}

MidiSource::~MidiSource() {
  StopPlayer();
  if (synth_ != nullptr) {
    // The SoundFont belongs to the engine's SoundFont object, not to this synth.
    fluid_synth_remove_sfont(synth_, font_.font());
    delete_fluid_synth(synth_);
  }
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}

bool MidiSource::Start() {
  player_ = new_fluid_player(synth_);
  if (player_ == nullptr) return false;
  // A new player knows nothing of the loop choice, and Read passes it on only when it changes.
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
  StopPlayer();
  // Ends voices still sounding, which would otherwise ring on into the new start.
  fluid_synth_system_reset(synth_);
  lastEventPassed_ = false;
  tailFrames_ = 0;
  return Start();
}

// Never true while looping, since the last tick then comes round on every pass.
bool MidiSource::LastEventPassed() {
  if (appliedLooping_) return false;
  return fluid_player_get_status(player_) != FLUID_PLAYER_PLAYING ||
         fluid_player_get_current_tick(player_) >= fluid_player_get_total_ticks(player_);
}

// At 48000 Hz the cap is 480000 frames; reads of 1024 reach it after 469.
bool MidiSource::TailOver() const {
  return fluid_synth_get_active_voice_count(synth_) == 0 ||
         tailFrames_ >= static_cast<std::int64_t>(kMaxTailSeconds * mixRateHz_);
}

std::size_t MidiSource::Read(float* interleavedStereo, std::size_t frames) {
  if (player_ == nullptr) return 0;
  const bool looping = looping_.load(std::memory_order_relaxed);
  if (looping != appliedLooping_) {
    appliedLooping_ = looping;
    fluid_player_set_loop(player_, looping ? kLoopForever : kPlayOnce);
  }
  // Tested before rendering, so the end shows as 0 frames and never as a partly filled block.
  if (lastEventPassed_ && !appliedLooping_ && TailOver()) return 0;
  fluid_synth_write_float(synth_, static_cast<int>(frames), interleavedStereo, 0, 2,
                          interleavedStereo, 1, 2);
  // The block in which the last event falls is not counted as tail.
  if (lastEventPassed_) {
    tailFrames_ += static_cast<std::int64_t>(frames);
  } else {
    lastEventPassed_ = LastEventPassed();
  }
  return frames;
}
