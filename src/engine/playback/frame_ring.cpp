/*
 * Holds interleaved stereo frames in a fixed memory mapping, passed from one writing thread to one
 * reading thread without locks. Both positions count frames and are never wrapped when stored;
 * only the copying reduces them modulo the capacity. Each side stores its own position after its
 * copy, which hands the frames, or the room, to the other.
 */
#include "engine/playback/frame_ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace {

constexpr std::size_t kFloatsPerFrame = 2;

std::size_t StorageBytes(std::int64_t frames) {
  return kFloatsPerFrame * sizeof(float) * static_cast<std::size_t>(frames);
}

float* MapStorage(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; a length of 0 fails too and ends here.
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<float*>(pages);  // zero-filled by the system
}

// Calls copy(ringFrame, outsideFrame, frames) for the frames [position, position + frames) of a
// ring of `capacity` frames: once, or twice when they wrap around its end. Frame offsets, not
// floats.
template <typename Copy>
void ForEachRun(std::int64_t capacity, std::int64_t position, std::size_t frames, Copy copy) {
  for (std::size_t done = 0; done < frames;) {
    // With capacity 8, position 14 and 4 frames: 2 frames at offset 6, then 2 at offset 0.
    const std::int64_t at = (position + static_cast<std::int64_t>(done)) % capacity;
    const std::size_t run =
        std::min(frames - done, static_cast<std::size_t>(capacity - at));  // up to the wrap
    copy(static_cast<std::size_t>(at), done, run);
    done += run;
  }
}

}  // namespace

void FrameRing::Unmap::operator()(float* frames) const {
  // munmap needs the mapped length, so the deleter carries it.
  munmap(frames, bytes);
}

FrameRing::FrameRing(std::int64_t capacityFrames)
    : capacity_(capacityFrames),
      storage_(MapStorage(StorageBytes(capacityFrames)), Unmap{StorageBytes(capacityFrames)}) {}

// Does not check for room: the caller must know that `frames` fit, or unread frames are
// overwritten.
void FrameRing::Write(const float* interleavedStereo, std::size_t frames) {
  const std::int64_t written = written_.load(std::memory_order_relaxed);  // ours
  ForEachRun(capacity_, written, frames, [&](std::size_t at, std::size_t done, std::size_t run) {
    std::copy_n(interleavedStereo + kFloatsPerFrame * done, kFloatsPerFrame * run,
                storage_.get() + kFloatsPerFrame * at);
  });
  // Release after the copy: a reader that sees the new count also sees the samples.
  written_.store(written + static_cast<std::int64_t>(frames), std::memory_order_release);
}

std::size_t FrameRing::Read(float* interleavedStereo, std::size_t frames) {
  const std::int64_t read = read_.load(std::memory_order_relaxed);  // ours
  const std::int64_t available = written_.load(std::memory_order_acquire) - read;
  // A read position ahead of the written one gives 0 frames, not a huge unsigned count.
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(available, 0, static_cast<std::int64_t>(frames)));
  ForEachRun(capacity_, read, count, [&](std::size_t at, std::size_t done, std::size_t run) {
    std::copy_n(storage_.get() + kFloatsPerFrame * at, kFloatsPerFrame * run,
                interleavedStereo + kFloatsPerFrame * done);
  });
  read_.store(read + static_cast<std::int64_t>(count), std::memory_order_release);
  return count;
}

// Reader's side only, as it stores the position that Read advances.
void FrameRing::SkipTo(std::int64_t position) {
  read_.store(position, std::memory_order_release);
}
