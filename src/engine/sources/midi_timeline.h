#pragma once

#include <cstdint>
#include <span>
#include <string>

// When the last event of a standard MIDI file happens, read from the file itself: every track's
// events with their delta times, the tempo changes of all tracks as one tempo map, and the
// division (ticks per quarter note, or SMPTE frames and ticks per frame). This is the time at which
// FluidSynth's player passes the last event; the release of the notes sounds on after it.
//
// Every length and count in the file is checked against the bytes there are: a truncated track
// counts up to its last whole event, and nothing is read past the end. Pure data, any thread.
class MidiTimeline {
 public:
  // Milliseconds from the start to the last event (an end-of-track included), >= 0; -1 when the
  // bytes are not a MIDI file that can be timed (no "MThd" header, no track, a division of 0).
  static std::int64_t LastEventMs(std::span<const std::uint8_t> file);
  // The tick (in the file's division) that falls `ms` milliseconds from the start, through the same
  // tempo map; the first tick at or after it. -1 when the file cannot be timed.
  static std::int64_t TickAtMs(std::span<const std::uint8_t> file, double ms);
  // The text of the first track-name event (meta 0x03) of the first track that has one: the
  // song's title in most files. Bytes as stored (usually ASCII); empty when there is none.
  static std::string FirstTrackName(std::span<const std::uint8_t> file);
};
