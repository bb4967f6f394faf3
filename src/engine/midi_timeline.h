#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

  // A program a channel is switched to: the bank is the latest bank select (controller 0) before
  // it on that channel in the same track, 0 without one. Channel 10 (index 9) plays drums.
  struct ProgramChange {
    int channel;  // 0-15
    int bank;     // 0-127
    int program;  // 0-127
    friend bool operator==(const ProgramChange&, const ProgramChange&) = default;
  };
  // Every distinct program change of the file, in the order first met (track by track). Empty for
  // bytes that are not a MIDI file.
  static std::vector<ProgramChange> ProgramChanges(std::span<const std::uint8_t> file);
};
