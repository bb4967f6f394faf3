#include "engine/playback/mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/playback/playback.h"
#include "engine/spectrum/spectrum_analyzer.h"

namespace {
// A decoder that an output pulled by hand waits for longer than this is taken as stuck; its piece
// is silent for the pass, as it would be on a sound card.
constexpr std::chrono::milliseconds kDecoderWait{5000};
}  // namespace

Mixer::Mixer(int slotCount, SpectrumAnalyzer* analyzer, bool waitForDecoders)
    : slotCount_(std::clamp(slotCount, 0, kMaxSlots)),
      analyzer_(analyzer),
      waitForDecoders_(waitForDecoders) {}

void Mixer::Render(float* interleavedStereo, std::size_t frames) {
  passes_.fetch_add(1);  // odd: the pass has begun; Detach waits for the next even value
  const std::int64_t passStart = framesMixed_.load(std::memory_order_relaxed);
  // Without piece gains the pass is one block, mixed once; with them in blocks of the tap's size.
  const bool apart = analyzer_ != nullptr && AnyPieceGain();
  std::size_t done = 0;
  do {
    const std::size_t block = apart ? std::min(frames - done, kTapFrames) : frames - done;
    MixBlock(interleavedStereo + 2 * done, block, passStart + static_cast<std::int64_t>(done),
             apart);
    done += block;
  } while (done < frames);
  framesMixed_.store(passStart + static_cast<std::int64_t>(frames), std::memory_order_release);
  passes_.fetch_add(1);  // even: nothing attached before this point is touched any more
}

void Mixer::MixBlock(float* out, std::size_t frames, std::int64_t blockStart, bool apart) {
  float* tap = apart ? tap_.data() : nullptr;
  std::fill(out, out + 2 * frames, 0.0f);
  if (tap != nullptr) std::fill(tap, tap + 2 * frames, 0.0f);
  // A held follower on a slot mixed before its leader's ends within this block: once its leader
  // has ended, it is mixed from the frame after its leader's last. A chain of pieces shorter than a
  // block takes a round each.
  std::array<bool, kMaxSlots> held{};
  bool started = false;
  for (int i = 0; i < slotCount_; ++i) {
    held[i] = !MixSlot(slots_[i], out, tap, frames, blockStart, started);
  }
  for (int round = 0; started && round < slotCount_; ++round) {
    started = false;
    for (int i = 0; i < slotCount_; ++i) {
      if (held[i]) held[i] = !MixSlot(slots_[i], out, tap, frames, blockStart, started);
    }
  }
  Clip(out, 2 * frames);
  if (tap != nullptr) Clip(tap, 2 * frames);
  if (analyzer_ != nullptr) analyzer_->Push(tap != nullptr ? tap : out, frames);
  Scale(out, 2 * frames, masterGain_.load(std::memory_order_relaxed));
}

bool Mixer::AnyPieceGain() const {
  for (int i = 0; i < slotCount_; ++i) {
    if (slots_[i].pieceGain.load(std::memory_order_relaxed) != 1.0f) return true;
  }
  return false;
}

// False when the slot holds a follower still waiting for its leader's end.
bool Mixer::MixSlot(Slot& slot, float* out, float* tap, std::size_t frames,
                    std::int64_t blockStart, bool& startedFollower) {
  Playback* playback = slot.playback.load();
  if (playback == nullptr || playback->ended() || playback->paused()) return true;
  const std::int64_t startsAt = playback->startsAt();
  if (startsAt == Playback::kHeld) return false;
  // A follower starts where its leader ended, which may be inside this block or a later one.
  std::size_t done = startsAt > blockStart ? static_cast<std::size_t>(startsAt - blockStart) : 0;
  if (done >= frames) return true;
  const float gain = slot.gain.load(std::memory_order_relaxed);
  const float heardGain = gain * slot.pieceGain.load(std::memory_order_relaxed);
  DecodeAhead& buffer = playback->buffer();
  while (done < frames) {
    const std::size_t want = std::min(frames - done, AudioSource::kMaxReadFrames);
    if (waitForDecoders_) buffer.WaitForFrames(want, kDecoderWait);
    const DecodeAhead::Pulled got = buffer.Pull(scratch_.data(), want);
    Accumulate(scratch_.data(), heardGain, out + 2 * done, 2 * got.frames);
    if (tap != nullptr) Accumulate(scratch_.data(), gain, tap + 2 * done, 2 * got.frames);
    done += got.frames;
    playback->AddMixedFrames(static_cast<std::int64_t>(got.frames),
                             blockStart + static_cast<std::int64_t>(done));
    if (got.ended) {
      const std::int64_t end = blockStart + static_cast<std::int64_t>(done);
      playback->MarkEnded(end);
      startedFollower |= StartFollower(*playback, end);
      return true;
    }
    if (got.frames < want) {  // ran dry: the rest of this block is silent for it
      playback->CountDryPass();
      return true;
    }
  }
  return true;
}

// A piece that ended because its decoding failed starts no follower: the engine ends it as any
// failed piece, and its follower stays held for the UI to take back.
bool Mixer::StartFollower(Playback& leader, std::int64_t end) {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the end stored before the follower taken
  if (leader.source().Failed()) return false;
  Playback* follower = leader.TakeFollower();
  if (follower == nullptr) return false;
  follower->StartAt(end);
  return true;
}

void Mixer::Accumulate(const float* __restrict source, float gain, float* __restrict target,
                       std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) target[k] += gain * source[k];
}

void Mixer::Clip(float* samples, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const float x = samples[k] > -1.0f ? samples[k] : -1.0f;
    samples[k] = x < 1.0f ? x : 1.0f;
  }
}

void Mixer::Scale(float* samples, std::size_t count, float gain) {
  if (gain == 1.0f) return;
  for (std::size_t k = 0; k < count; ++k) samples[k] *= gain;
}

void Mixer::Attach(int slot, Playback* playback) {
  if (slot < 0 || slot >= slotCount_) return;
  slots_[slot].playback.store(playback);
}

void Mixer::Detach(int slot) {
  if (slot < 0 || slot >= slotCount_) return;
  if (slots_[slot].playback.exchange(nullptr) == nullptr) return;
  WaitUntilCallbackLetGo();
}

void Mixer::SetGain(int slot, float gain) {
  if (slot < 0 || slot >= slotCount_) return;
  slots_[slot].gain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::SetPieceGain(int slot, float gain) {
  if (slot < 0 || slot >= slotCount_) return;
  slots_[slot].pieceGain.store(std::clamp(gain, 0.0f, kMaxPieceGain), std::memory_order_relaxed);
}

void Mixer::SetMasterGain(float gain) {
  masterGain_.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::WaitUntilCallbackLetGo() const {
  // A pass that began before the slot was emptied may still hold the old pointer; a pass that
  // begins afterwards sees the empty slot. So wait only while the pass seen now is still running.
  const std::uint64_t seen = passes_.load();
  if (seen % 2 == 0) return;
  while (passes_.load() == seen) std::this_thread::yield();
}
