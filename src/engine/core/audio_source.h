#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/piece_tags.h"

// One playable piece, rendered as interleaved stereo float frames at the engine's mixing rate.
// Implemented by the module, MIDI and decoded-stream sources.
//
// Threads: Read and Rewind come from the source's decode worker only (see DecodeAhead), which may
// take its time over them; Open and the destructor from the UI thread, LengthMs and SetLooping from
// any thread.
class AudioSource {
 public:
  // The most frames one Read is ever asked for.
  static constexpr std::size_t kMaxReadFrames = 1024;

  virtual ~AudioSource() = default;

  // Writes up to `frames` (<= kMaxReadFrames) stereo frames into interleavedStereo and returns how
  // many it wrote; fewer than asked means the piece has ended. Never allocates on purpose.
  virtual std::size_t Read(float* interleavedStereo, std::size_t frames) = 0;
  // Goes back to the beginning so that the next Read starts the piece again.
  virtual bool Rewind() = 0;
  // Length in ms, >= 0: exact for decoded streams and modules (a module's end fade included); for
  // MIDI the time of its last event, after which its release still sounds. Immutable.
  virtual std::int64_t LengthMs() const = 0;
  // True: the end goes on from the start instead of ending. Any thread; the next Read applies it.
  virtual void SetLooping(bool looping) { (void)looping; }
  // The file's own title and artist, read when it was opened. Immutable; any thread.
  virtual PieceTags Tags() const { return {}; }
};
