#include "engine/sources/midi_timeline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kFileHeaderBytes = 14;  // "MThd", its length, format, tracks, division
constexpr std::size_t kChunkHeaderBytes = 8;  // four-letter name, big-endian length
constexpr std::size_t kMinHeaderLength = 6;
constexpr std::size_t kTrackCountAt = 10;
constexpr std::size_t kDivisionAt = 12;
constexpr std::uint16_t kSmpteDivision = 0x8000;
constexpr double kDefaultTempoUs = 500000.0;  // a quarter note lasts this long until told otherwise
constexpr double kDropFrameFps = 29.97;       // SMPTE "29" is 30 drop-frame: 29.97 frames a second
constexpr int kDropFrameCode = 29;
constexpr double kUsPerMs = 1000.0;
constexpr double kMsPerSecond = 1000.0;
constexpr double kMaxMs = 9.0e18;  // held below the largest int64

constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kSysExEscape = 0xF7;
constexpr std::uint8_t kSystemMessages = 0xF0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kTrackNameEvent = 0x03;
constexpr std::uint8_t kTempoEvent = 0x51;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::size_t kTempoBytes = 3;
constexpr int kMaxQuantityBytes = 4;  // a variable-length quantity holds at most 28 bits

struct TempoChange {
  std::uint64_t tick;
  double usPerQuarter;
};

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
  return value;
}

bool NameIs(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view name) {
  return std::equal(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Data bytes after a channel message's status byte.
std::size_t ChannelDataBytes(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0;
  return kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
}

// Walks the events of one track.
class TrackReader {
 public:
  explicit TrackReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The tick of the last whole event; the track's tempo changes are added to `tempos`.
  std::uint64_t Walk(std::vector<TempoChange>& tempos) {
    std::uint64_t lastTick = 0;
    while (!ended_) {
      const std::optional<std::uint32_t> delta = Quantity();
      if (!delta) break;
      const std::uint64_t tick = lastTick + *delta;
      if (!Event(tick, tempos)) break;
      lastTick = tick;
    }
    return lastTick;
  }

  // The text of the track's first track-name event, once Walk has run.
  const std::string& name() const { return name_; }

 private:
  std::size_t Left() const { return bytes_.size() - at_; }

  std::optional<std::uint32_t> Quantity() {
    std::uint32_t value = 0;
    for (int i = 0; i < kMaxQuantityBytes && at_ < bytes_.size(); ++i) {
      const std::uint8_t byte = bytes_[at_++];
      value = value << 7 | (byte & 0x7F);
      if ((byte & kStatusBit) == 0) return value;
    }
    return std::nullopt;
  }

  bool Skip(std::uint64_t count) {
    if (count > Left()) return false;
    at_ += static_cast<std::size_t>(count);
    return true;
  }

  bool Event(std::uint64_t tick, std::vector<TempoChange>& tempos) {
    if (Left() == 0) return false;
    const std::uint8_t first = bytes_[at_];
    if (first == kMeta) {
      ++at_;
      runningStatus_ = 0;
      return Meta(tick, tempos);
    }
    if (first == kSysEx || first == kSysExEscape) {
      ++at_;
      runningStatus_ = 0;
      const std::optional<std::uint32_t> length = Quantity();
      return length && Skip(*length);
    }
    if ((first & kSystemMessages) == kSystemMessages) return false;  // not allowed in a file
    if ((first & kStatusBit) != 0) {
      runningStatus_ = first;
      ++at_;
    }
    // A data byte with no status before it: the track is broken from here.
    return runningStatus_ != 0 && Skip(ChannelDataBytes(runningStatus_));
  }

  bool Meta(std::uint64_t tick, std::vector<TempoChange>& tempos) {
    if (Left() == 0) return false;
    const std::uint8_t type = bytes_[at_++];
    const std::optional<std::uint32_t> length = Quantity();
    if (!length || *length > Left()) return false;
    if (type == kTempoEvent && *length >= kTempoBytes) {
      tempos.push_back({tick, static_cast<double>(BigEndian(bytes_, at_, kTempoBytes))});
    }
    if (type == kTrackNameEvent && name_.empty()) {
      name_.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + *length));
    }
    ended_ = type == kEndOfTrack;
    return Skip(*length);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::uint8_t runningStatus_ = 0;
  bool ended_ = false;
  std::string name_;
};

struct FileHeader {
  std::uint32_t trackCount = 0;
  std::uint16_t division = 0;
};

// The header of a standard MIDI file, or none when it is not one that can be timed.
std::optional<FileHeader> ReadHeader(std::span<const std::uint8_t> file) {
  if (file.size() < kFileHeaderBytes || !NameIs(file, 0, "MThd")) return std::nullopt;
  const std::uint32_t headerLength = BigEndian(file, 4, 4);
  const FileHeader header{BigEndian(file, kTrackCountAt, 2),
                          static_cast<std::uint16_t>(BigEndian(file, kDivisionAt, 2))};
  if (headerLength < kMinHeaderLength || header.trackCount == 0 || header.division == 0) {
    return std::nullopt;
  }
  return header;
}

// Calls `walk` with a reader for each track chunk, in file order, up to the header's track count;
// returns how many there were. Other chunks are skipped, as players do.
std::uint32_t ForEachTrack(std::span<const std::uint8_t> file, const FileHeader& header,
                           const std::function<void(TrackReader&)>& walk) {
  std::uint32_t tracks = 0;
  std::uint64_t at = kChunkHeaderBytes + static_cast<std::uint64_t>(BigEndian(file, 4, 4));
  while (tracks < header.trackCount && at + kChunkHeaderBytes <= file.size()) {
    const std::size_t begin = static_cast<std::size_t>(at) + kChunkHeaderBytes;
    const std::uint64_t length = BigEndian(file, static_cast<std::size_t>(at) + 4, 4);
    if (NameIs(file, static_cast<std::size_t>(at), "MTrk")) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, file.size() - begin));
      TrackReader reader(file.subspan(begin, size));
      walk(reader);
      ++tracks;
    }
    at = begin + length;
  }
  return tracks;
}

// Milliseconds to `tick` with SMPTE timing: a fixed number of ticks a second.
double SmpteMs(std::uint64_t tick, std::uint16_t division) {
  const int code = -static_cast<std::int8_t>(division >> 8);
  const int ticksPerFrame = division & 0xFF;
  if (code <= 0 || ticksPerFrame == 0) return -1.0;
  const double fps = code == kDropFrameCode ? kDropFrameFps : code;
  return static_cast<double>(tick) * kMsPerSecond / (fps * ticksPerFrame);
}

// Milliseconds to `tick` through the tempo map, `division` ticks to a quarter note.
double MetricalMs(std::uint64_t tick, std::uint16_t division, std::vector<TempoChange> tempos) {
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  double ms = 0.0;
  double usPerQuarter = kDefaultTempoUs;
  std::uint64_t from = 0;
  for (const TempoChange& change : tempos) {
    if (change.tick >= tick) break;
    ms += static_cast<double>(change.tick - from) * usPerQuarter / division / kUsPerMs;
    from = change.tick;
    usPerQuarter = change.usPerQuarter;
  }
  return ms + static_cast<double>(tick - from) * usPerQuarter / division / kUsPerMs;
}

// The tick `ms` milliseconds in through the tempo map, `division` ticks to a quarter note.
double MetricalTick(double ms, std::uint16_t division, std::vector<TempoChange> tempos) {
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  double at = 0.0;  // ms at tick `from`
  double usPerQuarter = kDefaultTempoUs;
  std::uint64_t from = 0;
  for (const TempoChange& change : tempos) {
    const double next =
        at + static_cast<double>(change.tick - from) * usPerQuarter / division / kUsPerMs;
    if (next > ms) break;
    at = next;
    from = change.tick;
    usPerQuarter = change.usPerQuarter;
  }
  return static_cast<double>(from) + (ms - at) * kUsPerMs * division / usPerQuarter;
}

// The tick `ms` milliseconds in with SMPTE timing; -1 for a broken division.
double SmpteTick(double ms, std::uint16_t division) {
  const double msPerTick = SmpteMs(1, division);
  return msPerTick > 0.0 ? ms / msPerTick : -1.0;
}

}  // namespace

std::int64_t MidiTimeline::TickAtMs(std::span<const std::uint8_t> file, double ms) {
  const std::optional<FileHeader> header = ReadHeader(file);
  if (!header) return -1;
  std::vector<TempoChange> tempos;
  ForEachTrack(file, *header, [&](TrackReader& track) { track.Walk(tempos); });
  const std::uint16_t division = header->division;
  const double tick = (division & kSmpteDivision) != 0
                          ? SmpteTick(std::max(ms, 0.0), division)
                          : MetricalTick(std::max(ms, 0.0), division, std::move(tempos));
  if (!(tick >= 0.0)) return -1;
  return static_cast<std::int64_t>(std::ceil(std::min(tick, kMaxMs)));
}

std::int64_t MidiTimeline::LastEventMs(std::span<const std::uint8_t> file) {
  const std::optional<FileHeader> header = ReadHeader(file);
  if (!header) return -1;
  std::vector<TempoChange> tempos;
  std::uint64_t lastTick = 0;
  const std::uint32_t tracks = ForEachTrack(file, *header, [&](TrackReader& track) {
    lastTick = std::max(lastTick, track.Walk(tempos));
  });
  if (tracks == 0) return -1;
  const std::uint16_t division = header->division;
  const double ms = (division & kSmpteDivision) != 0 ? SmpteMs(lastTick, division)
                                                     : MetricalMs(lastTick, division, tempos);
  if (!(ms >= 0.0)) return -1;
  return std::llround(std::min(ms, kMaxMs));
}

std::string MidiTimeline::FirstTrackName(std::span<const std::uint8_t> file) {
  const std::optional<FileHeader> header = ReadHeader(file);
  if (!header) return {};
  std::string name;
  ForEachTrack(file, *header, [&](TrackReader& track) {
    if (!name.empty()) return;
    std::vector<TempoChange> unused;
    track.Walk(unused);
    name = track.name();
  });
  return name;
}
