#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/audio_source.h"
#include "engine/core/result.h"
#include "engine/piece_tags.h"
#include "engine/sources/midi_timeline.h"

class SoundFont;
struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_player_t;

// A standard MIDI file played by a FluidSynth synth of its own, timed by the samples it renders.
// Its length is the time of its last event, read from the file's tempo map. After that event the
// release and reverb sound on until the output has stayed below -60 dBFS for 300 ms or every voice
// has finished, and for 10 s at most (a note that a broken file never releases ends then).
// FluidSynth's own player status lags seconds behind all of that. A render that fails ends the
// piece.
//
// Opening reads and checks the file on the UI thread without touching the SoundFont. The first
// Rewind or Read, on the decode worker, adds the font to the synth, which loads the samples of the
// piano and drum kit that a reset selects; each other instrument's samples load when the player
// reaches its program change, inside a render on the worker, half a second ahead of the callback
// (and are freed when no channel plays it any more). A font that cannot be added ends the piece,
// with its reason on stderr.
//
// A seek goes through FluidSynth's player (fluid_player_seek) to the tick at the target: the
// controllers, programs, pitch bends and tempo changes before it take effect, and the notes begun
// before it are not struck again: a note held across the target is silent until the next note
// begins, as in FluidSynth's own player (and most MIDI players) rather than sounding cut in
// mid-attack.
//
// The listener's MidiSettings for reverb, chorus and gain reach the live synth at the next Read
// (FluidSynth takes them between two renders): what is already decoded ahead still sounds as
// before. The SoundFont is the engine's matter: a piece keeps the font it was opened with.
class MidiSource final : public AudioSource {
 public:
  // The source (never null) rendering at mixRateHz (Hz, > 0) with `font` (not null), which it
  // keeps alive for as long as it lives; a failure when the file cannot be read, is over 64 MiB,
  // does not load as MIDI, has no events or cannot be timed, with FluidSynth's reason where it
  // gave one.
  static Result<std::unique_ptr<MidiSource>> Open(const std::filesystem::path& file,
                                                  std::shared_ptr<SoundFont> font, int mixRateHz);
  // The title (Tags().title) and length (LengthMs) Open would give, read from the file alone: no
  // synth, no SoundFont. None when the file cannot be read, is empty or over 64 MiB, or cannot be
  // timed. Any thread.
  static std::optional<PieceSummary> Describe(const std::filesystem::path& file);
  ~MidiSource() override;
  MidiSource(const MidiSource&) = delete;
  MidiSource& operator=(const MidiSource&) = delete;

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  bool CanSeek() const override { return true; }
  std::int64_t SeekTo(std::int64_t frame) override;
  // Milliseconds to the last event; the tail after it is not counted.
  std::int64_t LengthMs() const override { return lengthMs_; }
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }
  // The title is the file's first track name.
  PieceTags Tags() const override { return PieceTags::Named(MidiTimeline::FirstTrackName(bytes_)); }
  bool Failed() const override { return failed_.load(std::memory_order_acquire); }
  // Levels outside their ranges (see MidiSettings) are held to them; soundFont is not read here.
  void SetMidiSettings(const MidiSettings& settings) override;

 private:
  MidiSource(const std::filesystem::path& file, std::shared_ptr<SoundFont> font, int mixRateHz);
  Result<void> Load();
  bool CreateSynth();
  bool Start();
  bool Restart();
  void Fail(const char* what);
  bool ParsesAndPlays();
  bool AttachFont();
  void StopPlayer();
  void ApplyLooping();
  void ApplySettings();
  bool LastEventPassed();
  bool TailOver() const;
  void FollowTail(const float* interleavedStereo, std::size_t frames);

  const std::filesystem::path file_;       // for the stderr line of a failure
  const std::shared_ptr<SoundFont> font_;  // outlives the synth that uses it
  const int mixRateHz_;
  std::vector<std::uint8_t> bytes_;  // the file; immutable after Open
  std::int64_t lengthMs_ = 0;        // immutable after Open
  // Used by whoever may call Read (see AudioSource); from the font's attachment on, FluidSynth
  // calls on them are made under the font's lock.
  _fluid_hashtable_t* settings_ = nullptr;  // owned
  _fluid_synth_t* synth_ = nullptr;         // owned; borrows font_'s SoundFont once attached
  _fluid_player_t* player_ = nullptr;       // owned; recreated by Rewind
  enum class Font { kNotYet, kAttached, kFailed } fontState_ = Font::kNotYet;
  bool lastEventPassed_ = false;
  // The SoundFont could not be added, the player not started or a render failed: the piece has
  // ended. The worker stores, any thread loads.
  std::atomic<bool> failed_{false};
  std::int64_t tailFrames_ = 0;       // frames rendered since the last event
  std::int64_t quietFrames_ = 0;      // of those, the latest run below the quiet level
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool appliedLooping_ = false;
  // The listener's effects and gain: SetMidiSettings stores the values, then counts a new version;
  // Read applies them under the font's lock when the version differs from the one it applied.
  std::atomic<bool> reverb_{true};
  std::atomic<double> reverbLevel_{MidiSettings{}.reverbLevel};
  std::atomic<bool> chorus_{true};
  std::atomic<double> chorusLevel_{MidiSettings{}.chorusLevel};
  std::atomic<double> gain_{MidiSettings{}.gain};
  std::atomic<unsigned> settingsVersion_{0};
  // Read's side. A restart resets the synth, so it asks for them again.
  static constexpr unsigned kSettingsNotApplied = ~0u;
  unsigned appliedSettingsVersion_ = kSettingsNotApplied;
};
