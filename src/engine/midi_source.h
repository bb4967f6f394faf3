#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/audio_source.h"
#include "engine/midi_timeline.h"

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
class MidiSource final : public AudioSource {
 public:
  // None when the file does not load as MIDI, has no events or cannot be timed. The source keeps
  // `font` alive for as long as it lives.
  static std::unique_ptr<MidiSource> Open(const std::filesystem::path& file,
                                          std::shared_ptr<const SoundFont> font, int mixRateHz);
  ~MidiSource() override;
  MidiSource(const MidiSource&) = delete;
  MidiSource& operator=(const MidiSource&) = delete;

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  // Milliseconds to the last event; the tail after it is not counted.
  std::int64_t LengthMs() const override { return lengthMs_; }
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }
  // The title is the file's first track name.
  PieceTags Tags() const override { return {MidiTimeline::FirstTrackName(bytes_), {}}; }

 private:
  MidiSource(std::shared_ptr<const SoundFont> font, int mixRateHz);
  bool CreateSynth();
  bool Start();
  bool ParsesAndPlays();
  void StopPlayer();
  void ApplyLooping();
  bool LastEventPassed();
  bool TailOver() const;
  void FollowTail(const float* interleavedStereo, std::size_t frames);

  const std::shared_ptr<const SoundFont> font_;  // immutable; outlives the synth that uses it
  const int mixRateHz_;
  std::vector<std::uint8_t> bytes_;  // the file; immutable after Open
  std::int64_t lengthMs_ = 0;        // immutable after Open
  // Used by whoever may call Read (see AudioSource).
  _fluid_hashtable_t* settings_ = nullptr;  // owned
  _fluid_synth_t* synth_ = nullptr;         // owned; borrows font_'s SoundFont
  _fluid_player_t* player_ = nullptr;       // owned; recreated by Rewind
  bool lastEventPassed_ = false;
  bool failed_ = false;               // a render failed: the piece has ended
  std::int64_t tailFrames_ = 0;       // frames rendered since the last event
  std::int64_t quietFrames_ = 0;      // of those, the latest run below the quiet level
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool appliedLooping_ = false;
};
