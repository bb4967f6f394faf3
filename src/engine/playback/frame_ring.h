#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A single-producer / single-consumer ring of interleaved stereo float frames (2 floats a frame).
//
// Positions are frame counts since construction (never wrapping in practice: 2^63 frames); the
// ring index of position p is p % capacity(). The producer owns the write position, the consumer
// the read position; each stores its own with release and loads the other's with acquire, so the
// frames a side sees published are complete. Neither side locks, waits or allocates.
//
// The ring does not police room: the producer may overwrite only frames the consumer will never
// copy (those before the read position, or ones the consumer will skip with SkipTo). Owners that
// drop buffered frames (a restart) keep that rule with positions of their own.
//
// The storage is mapped straight from the system, so that its pages go back when the ring is
// destroyed, whatever the allocator would keep; it starts zero-filled.
//
// Threads: Write on the producer only; Read and SkipTo on the consumer only; written(), read()
// and capacity() on any thread.
class FrameRing {
 public:
  // `capacityFrames` > 0. Throws std::bad_alloc when the system gives no pages.
  explicit FrameRing(std::int64_t capacityFrames);
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Frames the ring holds at most.
  std::int64_t capacity() const { return capacity_; }
  // Position after the last frame published by the producer.
  std::int64_t written() const { return written_.load(std::memory_order_acquire); }
  // Position of the next frame the consumer copies.
  std::int64_t read() const { return read_.load(std::memory_order_acquire); }

  // Producer: copies `frames` frames (<= capacity()) in at the write position and publishes them.
  void Write(const float* interleavedStereo, std::size_t frames);
  // Consumer: copies up to `frames` published frames out from the read position and moves past
  // them. Returns how many it copied: fewer than asked when the ring holds fewer.
  std::size_t Read(float* interleavedStereo, std::size_t frames);
  // Consumer: moves the read position to `position` (at most written()) without copying, so the
  // frames before it are dropped and become room for the producer.
  void SkipTo(std::int64_t position);

 private:
  struct Unmap {
    std::size_t bytes;
    void operator()(float* frames) const;
  };

  const std::int64_t capacity_;            // frames; immutable
  std::unique_ptr<float, Unmap> storage_;  // 2 * capacity_ floats
  std::atomic<std::int64_t> written_{0};   // producer stores (release)
  std::atomic<std::int64_t> read_{0};      // consumer stores (release)
};
