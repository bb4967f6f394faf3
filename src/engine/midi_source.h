#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/audio_source.h"

class SoundFont;
struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_player_t;

// A standard MIDI file played by a FluidSynth synth of its own, timed by the samples it renders.
// The piece ends once the last event has passed and every voice has fallen silent (FluidSynth's own
// player status lags seconds behind that).
class MidiSource final : public AudioSource {
 public:
  // None when the file does not load as MIDI or has no events. `font` must outlive the source.
  static std::unique_ptr<MidiSource> Open(const std::filesystem::path& file, const SoundFont& font,
                                          int mixRateHz);
  ~MidiSource() override;
  MidiSource(const MidiSource&) = delete;
  MidiSource& operator=(const MidiSource&) = delete;

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  std::int64_t LengthMs() const override { return -1; }
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }

 private:
  MidiSource(const SoundFont& font, int mixRateHz) : font_(font), mixRateHz_(mixRateHz) {}
  bool Start();
  void StopPlayer();
  bool LastEventPassed();
  bool TailOver() const;

  const SoundFont& font_;
  const int mixRateHz_;
  std::vector<std::uint8_t> bytes_;  // the file; immutable after Open
  // Used by whoever may call Read (see AudioSource).
  _fluid_hashtable_t* settings_ = nullptr;  // owned
  _fluid_synth_t* synth_ = nullptr;         // owned; borrows font_'s SoundFont
  _fluid_player_t* player_ = nullptr;       // owned; recreated by Rewind
  bool lastEventPassed_ = false;
  std::int64_t tailFrames_ = 0;       // frames rendered since the last event
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool appliedLooping_ = false;
};
