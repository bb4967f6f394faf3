#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/piece_tags.h"
#include "engine/sound_settings.h"

// One playable piece, rendered as interleaved stereo float frames at the engine's mixing rate.
// Implemented by the module, MIDI and decoded-stream sources.
//
// Threads: Read, Rewind and SeekTo come from the source's decode worker only (see DecodeAhead),
// which may take its time over them; Open and the destructor from the UI thread; LengthMs,
// SetLooping, CanSeek, SubsongCount, SelectSubsong, Tags and the two Set...Settings from any
// thread.
class AudioSource {
 public:
  // The most frames one Read is ever asked for.
  static constexpr std::size_t kMaxReadFrames = 1024;

  virtual ~AudioSource() = default;

  // Writes up to `frames` (<= kMaxReadFrames) stereo frames into interleavedStereo and returns how
  // many it wrote; fewer than asked means the piece has ended. Never allocates on purpose.
  virtual std::size_t Read(float* interleavedStereo, std::size_t frames) = 0;
  // True when the piece ended because its decoding failed (a Read that came short, or a Rewind or
  // SeekTo that could not be done, on a library's error, said on stderr by the source), not at its
  // natural end; a Rewind or SeekTo that works clears it. Set by the decode worker before the
  // short Read, Rewind or SeekTo returns; any thread loads it.
  virtual bool Failed() const { return false; }
  // Goes back to the beginning so that the next Read starts the piece again.
  virtual bool Rewind() = 0;
  // True when SeekTo can move it (a source of a test's own may not).
  virtual bool CanSeek() const { return false; }
  // Goes to `frame` (mixing rate) from the start of the piece, so that the next Read starts there,
  // and returns the frame it landed on (where the next Read really starts: a module lands on a
  // row's start), or -1 when it cannot. SeekTo(0) is Rewind.
  virtual std::int64_t SeekTo(std::int64_t frame) { return frame == 0 && Rewind() ? 0 : -1; }
  // Length in ms, >= 0: exact for decoded streams and modules (a module's end fade included); for
  // MIDI the time of its last event, after which its release still sounds. Changes only with the
  // subsong selected.
  virtual std::int64_t LengthMs() const = 0;
  // One pass of a looping piece, in ms: LengthMs without the end fade a loop does not play.
  virtual std::int64_t LoopLengthMs() const { return LengthMs(); }
  // Where a looping piece goes on after each pass, in ms from its start, 0 <= it < LoopLengthMs:
  // 0 for everything but a module whose song jumps back to a later order than its first. Known by
  // the time a Read has played past the end of the first pass; 0 until then.
  virtual std::int64_t LoopStartMs() const { return 0; }
  // True: the end goes on from the start instead of ending, with no gap. Any thread; the next Read
  // applies it.
  virtual void SetLooping(bool looping) { (void)looping; }
  // A module's songs: how many there are (1 for everything else), and which one the next Rewind or
  // SeekTo goes to and LengthMs and Tags describe. False for one out of range.
  virtual int SubsongCount() const { return 1; }
  virtual bool SelectSubsong(int subsong) { return subsong == 0; }
  // The file's own title and artist, read when it was opened. Immutable; any thread.
  virtual PieceTags Tags() const { return {}; }
  // The listener's choices for the kind of piece this is (a tracker module, a MIDI file); the
  // other kinds ignore them. Any thread; the next Read applies them, so they are heard after what
  // is already decoded ahead.
  virtual void SetModuleSettings(const ModuleSettings& settings) { (void)settings; }
  virtual void SetMidiSettings(const MidiSettings& settings) { (void)settings; }
};
