// MIDI through FluidSynth: the length read from the file's tempo map, the level, and the
// SoundFont list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/sources/midi_timeline.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

namespace midi = fixtures::midi;
using fixtures::MidiTrack;

constexpr std::uint16_t kDivision = 480;  // ticks a quarter note
constexpr std::uint32_t kQuarter = kDivision;
constexpr std::uint32_t k120Bpm = 500000;  // microseconds a quarter note
constexpr std::uint32_t k60Bpm = 1000000;
constexpr std::uint32_t k240Bpm = 250000;
constexpr int kFlute = 73;

struct TimelineCase {
  const char* name;
  std::uint16_t division;
  std::vector<MidiTrack> tracks;
  std::int64_t lastEventMs;
};

void PrintTo(const TimelineCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<TimelineCase> TimelineCases() {
  return {
      {"one_note_at_120_bpm",
       kDivision,
       {{midi::NoteOn(0, 0, 60, 100), midi::NoteOff(2 * kQuarter, 0, 60)}},
       1000},
      {"tempo_halves_midway",
       kDivision,
       {{midi::Tempo(0, k120Bpm), midi::NoteOn(0, 0, 60, 100), midi::Tempo(2 * kQuarter, k60Bpm),
         midi::NoteOff(4 * kQuarter, 0, 60)}},
       3000},
      {"tempo_map_in_the_first_track_of_two",
       kDivision,
       {{midi::Tempo(0, k120Bpm), midi::Tempo(kQuarter, k240Bpm)},
        {midi::NoteOn(0, 0, 60, 100), midi::NoteOff(3 * kQuarter, 0, 60)}},
       1000},
      {"silence_before_the_last_event",
       kDivision,
       {{midi::NoteOn(0, 0, 60, 100), midi::NoteOff(kQuarter, 0, 60)},
        {midi::Control(10 * kQuarter, 0, 7, 100)}},
       5000},
      {"smpte_25_fps_40_ticks_a_frame",
       static_cast<std::uint16_t>(0xE700 | 40),  // -25 in the top byte
       {{midi::NoteOn(0, 0, 60, 100), midi::NoteOff(2500, 0, 60)}},
       2500},
  };
}

class MidiLength : public ::testing::TestWithParam<TimelineCase> {
 protected:
  fixtures::TempDir dir_;
};

// The time of the last event comes from the tempo map of all tracks, whatever track holds it.
TEST_P(MidiLength, IsTheTimeOfTheLastEvent) {
  const TimelineCase& c = GetParam();
  const auto file = dir_ / "tune.mid";
  ASSERT_TRUE(fixtures::WriteMidiFile(file, c.division, c.tracks));
  EXPECT_EQ(MidiTimeline::LastEventMs(fixtures::ReadFileBytes(file)), c.lastEventMs);
}

INSTANTIATE_TEST_SUITE_P(Files, MidiLength, ::testing::ValuesIn(TimelineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken files never read past their bytes; what cannot be timed says so.
TEST(MidiLengthOfBrokenFiles, TimesWhatIsWholeAndRefusesWhatIsNotMidi) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteMidiFile(
      dir / "tune.mid", kDivision,
      {{midi::NoteOn(0, 0, 60, 100), midi::NoteOff(kQuarter, 0, 60),
        midi::NoteOn(2 * kQuarter, 0, 62, 100), midi::NoteOff(4 * kQuarter, 0, 62)}}));
  const std::vector<std::uint8_t> whole = fixtures::ReadFileBytes(dir / "tune.mid");
  const auto cut = [&](std::size_t drop) {
    return std::vector<std::uint8_t>(whole.begin(), whole.end() - static_cast<long>(drop));
  };
  // Without its end-of-track the last note-off is last; with that note-off cut short too, the
  // note-on before it.
  EXPECT_EQ(MidiTimeline::LastEventMs(whole), 2000);
  EXPECT_EQ(MidiTimeline::LastEventMs(cut(4)), 2000);
  EXPECT_EQ(MidiTimeline::LastEventMs(cut(6)), 1000);
  EXPECT_EQ(MidiTimeline::LastEventMs(cut(whole.size() - 14)), -1) << "header only";
  std::vector<std::uint8_t> divisionZero = whole;
  divisionZero[12] = divisionZero[13] = 0;
  EXPECT_EQ(MidiTimeline::LastEventMs(divisionZero), -1);
  std::vector<std::uint8_t> hugeTrack = whole;
  hugeTrack[18] = 0x7F;  // the track claims 2 GiB
  EXPECT_EQ(MidiTimeline::LastEventMs(hugeTrack), 2000);
  EXPECT_EQ(MidiTimeline::LastEventMs(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}), -1);
}

class MidiPlayback : public ::testing::Test {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// FluidSynth plays the last note when the tempo map says, and the engine reports that time as the
// length, as a module and as a stream.
TEST_F(MidiPlayback, ReportsTheTimeAtWhichFluidSynthPlaysTheLastEvent) {
  const auto file = dir_ / "late.mid";
  ASSERT_TRUE(fixtures::WriteMidiFile(
      file, kDivision,
      {{midi::Tempo(0, k120Bpm), midi::Program(0, 0, kFlute), midi::Tempo(kQuarter, k60Bpm),
        midi::NoteOn(3 * kQuarter, 0, 72, 127)}}));  // 0.5 s + 2 quarters at 60 bpm = 2.5 s
  const ModuleHandle module = pe_->LoadModule(file.string());
  ASSERT_NE(module, ModuleHandle::None);
  EXPECT_EQ(pe_->GetModuleLengthMs(module), 2500);
  const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(stream, StreamHandle::None);
  EXPECT_EQ(pe_->GetStreamLengthMs(stream), 2500);

  ASSERT_TRUE(pe_->PlayModule(module));
  const std::vector<float> played = pe_.Record([&] { return pe_->IsModuleFinished(module); }, 20);
  const auto first =
      std::find_if(played.begin(), played.end(), [](float s) { return std::abs(s) > 0.001f; });
  ASSERT_NE(first, played.end());
  const double startMs = (first - played.begin()) / 2 * 1000.0 / PulledEngine::kRateHz;
  EXPECT_NEAR(startMs, 2500, 15);
}

// A dense arrangement (15 channels of four-note chords at velocity 100 and drums, all struck at
// once, reverb and chorus on) is the loudest ordinary MIDI gets: the gain lets it use most of the
// headroom, so that MIDI is not needlessly quiet, and it does not clip.
TEST_F(MidiPlayback, DenseArrangementUsesTheHeadroomWithoutClipping) {
  constexpr int kPrograms[] = {48, 49, 40, 41, 42, 43, 56, 57, 60, 58, 73, 71, 68, 70, 0};
  constexpr int kDrums = 9;
  MidiTrack track{midi::Tempo(0, k120Bpm)};
  for (int i = 0; i < 15; ++i) {
    const int channel = i < kDrums ? i : i + 1;
    const int root = 36 + i % 5 * 7;
    track.push_back(midi::Program(0, channel, kPrograms[i]));
    track.push_back(midi::Control(0, channel, 7, 100));
    for (std::uint32_t beat = 0; beat < 4; ++beat) {
      for (int interval : {0, 4, 7, 12}) {
        track.push_back(midi::NoteOn(beat * kQuarter, channel, root + interval, 100));
        track.push_back(midi::NoteOff(beat * kQuarter + kQuarter - 10, channel, root + interval));
      }
    }
  }
  for (std::uint32_t beat = 0; beat < 4; ++beat) {
    for (int key : {35, 36, 38, 42, 49}) {
      track.push_back(midi::NoteOn(beat * kQuarter, kDrums, key, 100));
      track.push_back(midi::NoteOff(beat * kQuarter + kQuarter - 10, kDrums, key));
    }
  }
  const auto file = dir_ / "tutti.mid";
  ASSERT_TRUE(fixtures::WriteMidiFile(file, kDivision, {track}));
  const ModuleHandle module = pe_->LoadModule(file.string());
  ASSERT_NE(module, ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(module));
  float peak = 0.0f;
  for (int block = 0; block < 300 && !pe_->IsModuleFinished(module); ++block) {
    peak = std::max(peak, pe_.RenderMs(100));
  }
  EXPECT_TRUE(pe_->IsModuleFinished(module));
  EXPECT_LT(peak, 1.0f) << "clips";
  EXPECT_GT(peak, 0.75f) << "leaves more than 2.5 dB of headroom unused";
}

}  // namespace

namespace {

// Every quarter note a new instrument on channel 0 (the last one held), a note on each.
std::vector<MidiTrack> InstrumentParade(std::initializer_list<int> programs) {
  MidiTrack track{midi::Tempo(0, k120Bpm)};
  std::uint32_t tick = 0;
  for (int program : programs) {
    track.push_back(midi::Program(tick, 0, program));
    track.push_back(midi::NoteOn(tick, 0, 69, 110));
    track.push_back(midi::NoteOff(tick + kQuarter - 20, 0, 69));
    tick += kQuarter;
  }
  return {track};
}

// Two MIDI pieces render at once on their own decode workers through the one SoundFont, changing
// instruments as they go; when one is freed, the samples the other plays stay: it sounds on to
// its last instrument.
TEST_F(MidiPlayback, TwoPiecesShareTheFontWhileOneIsFreedMidway) {
  ASSERT_TRUE(fixtures::WriteMidiFile(dir_ / "a.mid", kDivision,
                                      InstrumentParade({40, 0, 73, 40, 56, 73, 0, 40})));
  ASSERT_TRUE(fixtures::WriteMidiFile(dir_ / "b.mid", kDivision,
                                      InstrumentParade({73, 40, 56, 0, 73, 40, 56, 24})));
  const ModuleHandle a = pe_->LoadModule((dir_ / "a.mid").string());
  const ModuleHandle b = pe_->LoadModule((dir_ / "b.mid").string());
  ASSERT_NE(a, ModuleHandle::None);
  ASSERT_NE(b, ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(a));
  ASSERT_TRUE(pe_->PlayModule(b));
  EXPECT_GT(pe_.RenderMs(1200), 0.05f);
  pe_->FreeModule(a);
  // b's last quarter (3.5 s to 4 s) is its eighth instrument, after a was freed.
  pe_.RenderMs(3500 - 1200);
  EXPECT_GT(pe_.RenderMs(400), 0.05f);
  pe_->FreeModule(b);
}

}  // namespace
