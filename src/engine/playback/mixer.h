#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/core/audio_source.h"

class Playback;
class SpectrumAnalyzer;

// Sums the attached playbacks that are not paused, each with its slot's linear gain, clips to
// [-1, 1], feeds the analyzer and then applies the master gain (so the picture does not follow the
// listener's volume). A slot's piece gain (ReplayGain) scales what is heard but not what the
// analyzer is fed: while one is set, the analyzer gets a mix of its own without it. Slots 0..n-1
// are numbered by the engine (stream channels first, then module voices). Each playback is copied
// out of its decode-ahead buffer; one that has run dry is silent for the rest of the pass and goes
// on where it stopped in the next.
//
// Gapless: a playback held on its slot (Playback::Hold) as another's follower is silent until that
// one's last frame is mixed; it is then mixed from the very next frame, in the same pass, on its
// own slot. The device and the mix go on; nothing is inserted or dropped at the join.
//
// Threads: Render runs on the audio callback; Attach, Detach and SetGain on the UI thread. Render
// never waits and never allocates (unless made to wait for the decoders, for outputs pulled by
// hand); Detach waits (at most one Render pass) until Render has let go.
class Mixer {
 public:
  static constexpr int kMaxSlots = 128;
  static constexpr float kMaxPieceGain = 31.6f;  // +30 dB

  // analyzer may be null; it must outlive the mixer. waitForDecoders: Render waits for a buffer
  // that has not caught up instead of playing silence for it; only for outputs pulled by a caller
  // that can wait (tests, offline renders), never for a sound card's callback.
  Mixer(int slotCount, SpectrumAnalyzer* analyzer, bool waitForDecoders = false);

  // Mixes `frames` interleaved stereo frames into out. Audio callback.
  void Render(float* interleavedStereo, std::size_t frames);

  // Starts mixing `playback` on `slot` (which must be empty). UI thread.
  void Attach(int slot, Playback* playback);
  // Empties `slot`; once it returns the callback no longer touches what was attached. UI thread.
  void Detach(int slot);
  // Linear gain 0..1 of one slot; the next Render pass uses it. Any thread.
  void SetGain(int slot, float gain);
  // Linear gain 0..kMaxPieceGain of the piece on one slot (its ReplayGain), applied on top of the
  // slot's gain to what is heard, not to what the analyzer sees; 1 at first and kept across
  // Attach and Detach. The next Render pass uses it. Any thread.
  void SetPieceGain(int slot, float gain);
  // Linear gain 0..1 on the whole mix, after the slots' gains and after the analyzer; 1 at first.
  // The next Render pass uses it. Any thread.
  void SetMasterGain(float gain);

  // Frames mixed since construction. Any thread.
  std::int64_t framesMixed() const { return framesMixed_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<Playback*> playback{nullptr};  // UI stores, callback loads once per pass
    std::atomic<float> gain{1.0f};             // UI stores, callback loads once per pass
    std::atomic<float> pieceGain{1.0f};        // UI stores, callback loads once per block
  };

  // Frames mixed per block while the analyzer's mix is kept apart (tap_ holds one block).
  static constexpr std::size_t kTapFrames = AudioSource::kMaxReadFrames;

  // Mixes frames [blockStart, blockStart + frames) of the pass into out; `apart`: the analyzer
  // gets tap_, mixed without the piece gains (frames <= kTapFrames then).
  void MixBlock(float* out, std::size_t frames, std::int64_t blockStart, bool apart);
  // tap: where the slot is mixed without its piece gain as well; null when not kept apart. False
  // when the slot holds a follower still waiting for its leader's end.
  bool MixSlot(Slot& slot, float* out, float* tap, std::size_t frames, std::int64_t blockStart,
               bool& startedFollower);
  bool AnyPieceGain() const;
  static bool StartFollower(Playback& leader, std::int64_t end);
  static void Accumulate(const float* __restrict source, float gain, float* __restrict target,
                         std::size_t count);
  static void Clip(float* samples, std::size_t count);
  static void Scale(float* samples, std::size_t count, float gain);
  void WaitUntilCallbackLetGo() const;

  std::array<Slot, kMaxSlots> slots_;
  const int slotCount_;
  SpectrumAnalyzer* const analyzer_;
  const bool waitForDecoders_;
  std::array<float, 2 * AudioSource::kMaxReadFrames> scratch_{};  // callback only
  std::array<float, 2 * kTapFrames> tap_{};                       // callback only
  std::atomic<std::uint64_t> passes_{0};      // callback: odd while inside Render
  std::atomic<std::int64_t> framesMixed_{0};  // callback stores, anyone loads
  std::atomic<float> masterGain_{1.0f};       // UI stores, callback loads once per pass
};
