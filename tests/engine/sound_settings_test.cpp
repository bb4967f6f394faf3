// The listener's sound settings, heard in what the engine renders: tracker modules against
// libopenmpt's own render with the same choice, MIDI's reverb, chorus, gain and SoundFont, and the
// output device and buffer reopened while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/output/sdl_output.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr int kRateHz = PulledEngine::kRateHz;
constexpr std::size_t kCompareFrames = kRateHz;  // one second from the start

// Pulls blocks until at least `frames` frames were recorded; every sample pulled, interleaved.
std::vector<float> RecordFrames(PulledEngine& pe, std::size_t frames) {
  std::vector<float> samples;
  while (samples.size() < 2 * frames) {
    pe.Render(PulledEngine::kBlockFrames);
    const auto block = pe.LastBlock();
    samples.insert(samples.end(), block.begin(), block.end());
  }
  samples.resize(2 * frames);
  return samples;
}

float LargestSideDifference(const std::vector<float>& stereo) {
  float most = 0.0f;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    most = std::max(most, std::abs(stereo[i] - stereo[i + 1]));
  }
  return most;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float most = a.size() == b.size() ? 0.0f : 1.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    most = std::max(most, std::abs(a[i] - b[i]));
  }
  return most;
}

float Peak(const std::vector<float>& samples, std::size_t fromFrame, std::size_t toFrame) {
  float peak = 0.0f;
  for (std::size_t i = 2 * fromFrame; i < std::min(samples.size(), 2 * toFrame); ++i) {
    peak = std::max(peak, std::abs(samples[i]));
  }
  return peak;
}

std::size_t Frames(double seconds) {
  return static_cast<std::size_t>(seconds * kRateHz);
}

// ---- Tracker modules ------------------------------------------------------------------------

// libopenmpt rendering the module from its start as the engine opens it, with `settings` applied
// through its own parameters and controls, written out here independently of the engine's code.
std::vector<float> OpenmptRender(const std::filesystem::path& file, const ModuleSettings& settings,
                                 std::size_t frames) {
  std::ifstream in(file, std::ios::binary);
  const std::map<std::string, std::string> controls{{"play.at_end", "fadeout"},
                                                    {"seek.sync_samples", "1"}};
  openmpt::module module(in, std::clog, controls);
  module.set_repeat_count(0);
  module.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                          settings.stereoSeparationPercent);
  module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH,
                          static_cast<int>(settings.interpolation));
  module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH,
                          settings.volumeRampingStrength);
  const std::map<AmigaResampler, const char*> types{{AmigaResampler::kAuto, "auto"},
                                                    {AmigaResampler::kA500, "a500"},
                                                    {AmigaResampler::kA1200, "a1200"}};
  if (settings.amiga != AmigaResampler::kOff) {
    module.ctl_set_boolean("render.resampler.emulate_amiga", true);
    module.ctl_set_text("render.resampler.emulate_amiga_type", types.at(settings.amiga));
  }
  std::vector<float> samples(2 * frames);
  constexpr std::size_t kBlock = 1024;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kBlock, frames - done);
    if (module.read_interleaved_stereo(kRateHz, n, samples.data() + 2 * done) == 0) break;
    done += n;
  }
  return samples;
}

struct ModuleCase {
  const char* name;
  ModuleSettings settings;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.name;
}

ModuleSettings With(void (*change)(ModuleSettings&)) {
  ModuleSettings settings;
  change(settings);
  return settings;
}

std::vector<ModuleCase> ModuleCases() {
  return {
      {"separation_0", With([](ModuleSettings& s) { s.stereoSeparationPercent = 0; })},
      {"separation_70", With([](ModuleSettings& s) { s.stereoSeparationPercent = 70; })},
      {"separation_200", With([](ModuleSettings& s) { s.stereoSeparationPercent = 200; })},
      {"no_interpolation",
       With([](ModuleSettings& s) { s.interpolation = ModuleInterpolation::kNone; })},
      {"linear", With([](ModuleSettings& s) { s.interpolation = ModuleInterpolation::kLinear; })},
      {"cubic", With([](ModuleSettings& s) { s.interpolation = ModuleInterpolation::kCubic; })},
      {"amiga_auto", With([](ModuleSettings& s) { s.amiga = AmigaResampler::kAuto; })},
      {"amiga_a500", With([](ModuleSettings& s) { s.amiga = AmigaResampler::kA500; })},
      {"amiga_a1200", With([](ModuleSettings& s) { s.amiga = AmigaResampler::kA1200; })},
      {"no_volume_ramping", With([](ModuleSettings& s) { s.volumeRampingStrength = 0; })},
  };
}

class ModuleSettingsHeard : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(fixtures::WriteTwoSongMod(file_)); }
  std::vector<float> EngineRender(const ModuleSettings& settings) {
    PulledEngine pe;
    pe->SetModuleSettings(settings);
    const ModuleHandle module = pe->LoadModule(file_.string());
    if (module == ModuleHandle::None || !pe->PlayModule(module)) return {};
    return RecordFrames(pe, kCompareFrames);
  }
  fixtures::TempDir dir_;
  const std::filesystem::path file_ = dir_ / "apart.mod";
};

// Each choice is libopenmpt's own render with that choice, sample for sample, and differs from the
// standard sound on a module whose notes start and stop hard left and right at Amiga rates.
TEST_P(ModuleSettingsHeard, IsLibopenmptsRenderWithThatChoice) {
  const ModuleCase& c = GetParam();
  const std::vector<float> heard = EngineRender(c.settings);
  ASSERT_EQ(heard.size(), 2 * kCompareFrames);
  EXPECT_LT(LargestDifference(heard, OpenmptRender(file_, c.settings, kCompareFrames)), 1e-6f);
  // Cubic against the standard sinc on this module's pure sine: about 8e-4 apart.
  EXPECT_GT(LargestDifference(heard, OpenmptRender(file_, ModuleSettings{}, kCompareFrames)), 1e-4f)
      << "no change";
}

INSTANTIATE_TEST_SUITE_P(Choices, ModuleSettingsHeard, ::testing::ValuesIn(ModuleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing chosen is what the engine played before there were settings: libopenmpt's defaults.
TEST_F(ModuleSettingsHeard, DefaultsAreLibopenmptsOwnSound) {
  std::ifstream in(file_, std::ios::binary);
  openmpt::module module(in);
  const ModuleSettings defaults;
  EXPECT_EQ(module.get_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT),
            defaults.stereoSeparationPercent);
  EXPECT_EQ(module.get_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH),
            static_cast<int>(defaults.interpolation));
  EXPECT_EQ(module.get_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH),
            defaults.volumeRampingStrength);
  EXPECT_FALSE(module.ctl_get_boolean("render.resampler.emulate_amiga"));
  EXPECT_EQ(defaults.amiga, AmigaResampler::kOff);
}

// Values out of range are held to it: a separation of 500 % is 200 %, an unknown filter length
// the 8-tap default.
TEST_F(ModuleSettingsHeard, OutOfRangeValuesAreHeldToTheirRange) {
  ModuleSettings wild;
  wild.stereoSeparationPercent = 500;
  wild.interpolation = static_cast<ModuleInterpolation>(3);
  wild.volumeRampingStrength = 99;
  ModuleSettings held;
  held.stereoSeparationPercent = ModuleSettings::kMaxSeparationPercent;
  held.volumeRampingStrength = ModuleSettings::kMaxRampingStrength;
  EXPECT_LT(LargestDifference(EngineRender(wild), OpenmptRender(file_, held, kCompareFrames)),
            1e-6f);
}

// A module playing when the separation goes to 0: once what was decoded ahead (half a second) has
// played, left and right are the same, and the piece goes on where it was instead of starting
// again.
TEST(ModuleSettingsWhilePlaying, SeparationChangedMidPieceMakesTheRestMono) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteTwoSongMod(dir / "apart.mod"));
  PulledEngine pe;
  const ModuleHandle module = pe->LoadModule((dir / "apart.mod").string());
  ASSERT_NE(module, ModuleHandle::None);
  ASSERT_TRUE(pe->PlayModule(module));
  const std::vector<float> before = RecordFrames(pe, Frames(1.0));
  EXPECT_GT(LargestSideDifference(before), 0.1f) << "the fixture plays left and right apart";

  ModuleSettings mono;
  mono.stereoSeparationPercent = 0;
  pe->SetModuleSettings(mono);
  const std::vector<float> drained = RecordFrames(pe, Frames(0.6));
  const std::vector<float> after = RecordFrames(pe, Frames(1.0));
  EXPECT_LT(LargestSideDifference(after), 1e-6f);
  EXPECT_GT(Peak(after, 0, Frames(1.0)), 0.1f) << "still playing";
  EXPECT_GE(pe->GetModuleTime(module), 2500) << "went on from where it was";
  EXPECT_GT(LargestSideDifference(drained), 0.1f)
      << "what was decoded ahead is heard as it was decoded";
}

// ---- MIDI -------------------------------------------------------------------------------------

namespace midi = fixtures::midi;
constexpr std::uint16_t kDivision = 480;
constexpr std::uint32_t k120Bpm = 500000;

constexpr int kPiano = 0;
constexpr int kOrgan = 19;  // holds its notes at full level for as long as they are held

// A chord on `program` struck at 0.0 s and held for `beats` half seconds, with the reverb and
// chorus sends (controllers 91 and 93) at `send` (127: the effects plainly heard; 0: none); then
// nothing but the releases and the effects' tails, and at 3.0 s a controller that changes nothing
// keeps the piece going.
bool WriteChord(const std::filesystem::path& file, int program, std::uint32_t beats, int send) {
  constexpr int kReverbSend = 91;
  constexpr int kChorusSend = 93;
  fixtures::MidiTrack track{midi::Tempo(0, k120Bpm), midi::Program(0, 0, program),
                            midi::Control(0, 0, kReverbSend, send),
                            midi::Control(0, 0, kChorusSend, send)};
  for (int key : {60, 64, 67}) {
    track.push_back(midi::NoteOn(0, 0, key, 110));
    track.push_back(midi::NoteOff(beats * kDivision, 0, key));
  }
  track.push_back(midi::Control(6 * kDivision, 0, 7, 100));
  return fixtures::WriteMidiFile(file, kDivision, {track});
}

class MidiSettingsHeard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteChord(file_, kPiano, 1, 127));
    ASSERT_TRUE(WriteChord(held_, kOrgan, 4, 0));
  }
  // The chord's first `seconds`, rendered with `settings` chosen before the load, and with
  // `later` chosen `changeAt` seconds in when given.
  std::vector<float> Render(const MidiSettings& settings, double seconds,
                            const MidiSettings* later = nullptr, double changeAt = 0.0) {
    return RenderFile(file_, settings, seconds, later, changeAt);
  }
  std::vector<float> RenderFile(const std::filesystem::path& file, const MidiSettings& settings,
                                double seconds, const MidiSettings* later = nullptr,
                                double changeAt = 0.0) {
    PulledEngine pe;
    pe->SetMidiSettings(settings);
    const ModuleHandle module = pe->LoadModule(file.string());
    if (module == ModuleHandle::None || !pe->PlayModule(module)) return {};
    if (later == nullptr) return RecordFrames(pe, Frames(seconds));
    std::vector<float> samples = RecordFrames(pe, Frames(changeAt));
    pe->SetMidiSettings(*later);
    const std::vector<float> rest = RecordFrames(pe, Frames(seconds - changeAt));
    samples.insert(samples.end(), rest.begin(), rest.end());
    return samples;
  }
  fixtures::TempDir dir_;
  const std::filesystem::path file_ = dir_ / "chord.mid";  // a piano struck for 0.5 s
  const std::filesystem::path held_ = dir_ / "held.mid";   // a dry organ held for 2 s
};

// Energy of the tail, from 1.0 s to 1.5 s: the piano's release is over, the reverb rings on.
double TailEnergy(const std::vector<float>& samples) {
  double sum = 0.0;
  for (std::size_t i = 2 * Frames(1.0); i < std::min(samples.size(), 2 * Frames(1.5)); ++i) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  return sum;
}

TEST_F(MidiSettingsHeard, ReverbOffEndsTheTailAndItsLevelSetsItsLoudness) {
  MidiSettings dry;
  dry.reverb = false;
  dry.chorus = false;
  MidiSettings softReverb = dry;
  softReverb.reverb = true;
  softReverb.reverbLevel = 0.3;
  MidiSettings fullReverb = softReverb;
  fullReverb.reverbLevel = 0.9;
  const double none = TailEnergy(Render(dry, 1.5));
  const double soft = TailEnergy(Render(softReverb, 1.5));
  const double full = TailEnergy(Render(fullReverb, 1.5));
  EXPECT_GT(soft, 5.0 * none) << "reverb off leaves a tail as loud as one with reverb";
  // The reverb's output scales with its level: 3 times the level, about 9 times the energy (the
  // piano's own release, the same in both, makes it a little less).
  EXPECT_NEAR(full / soft, 9.0, 2.0);
}

TEST_F(MidiSettingsHeard, ChorusOnOrOffChangesTheSound) {
  MidiSettings without;
  without.chorus = false;
  const std::vector<float> with = Render(MidiSettings{}, 0.5);
  ASSERT_FALSE(with.empty());
  EXPECT_GT(LargestDifference(with, Render(without, 0.5)), 0.01f);
}

// The gain is a linear factor on everything the synth renders.
TEST_F(MidiSettingsHeard, GainScalesTheLevel) {
  MidiSettings half;
  half.gain = MidiSettings{}.gain / 2;
  const float full = Peak(Render(MidiSettings{}, 0.5), 0, Frames(0.5));
  ASSERT_GT(full, 0.05f);
  EXPECT_NEAR(Peak(Render(half, 0.5), 0, Frames(0.5)) / full, 0.5f, 0.02f);
}

// Changed 0.3 s into a held chord: what comes once the decoded-ahead half second has played is what
// a piece played at the new gain from its start renders there; what came before is untouched.
TEST_F(MidiSettingsHeard, GainChangedMidPieceChangesTheSoundFromThenOn) {
  MidiSettings third;
  third.gain = MidiSettings{}.gain / 3;
  const std::vector<float> changed = RenderFile(held_, MidiSettings{}, 2.0, &third, 0.3);
  const std::vector<float> before = RenderFile(held_, MidiSettings{}, 2.0);
  const std::vector<float> after = RenderFile(held_, third, 2.0);
  ASSERT_EQ(changed.size(), before.size());
  const std::size_t change = Frames(0.3);
  EXPECT_EQ(std::vector<float>(changed.begin(), changed.begin() + 2 * change),
            std::vector<float>(before.begin(), before.begin() + 2 * change));
  const std::size_t heard = Frames(0.3 + 0.6);
  const float full = Peak(before, heard, Frames(2.0));
  ASSERT_GT(full, 0.05f);
  EXPECT_NEAR(Peak(changed, heard, Frames(2.0)), Peak(after, heard, Frames(2.0)), 0.03f * full);
  EXPECT_LT(Peak(changed, heard, Frames(2.0)), 0.5f * full);
}

// The font the listener chooses plays, even with nothing on the search list; one that does not
// load gives way to the list; with neither, MIDI does not load.
TEST(MidiSoundFontChoice, TheChosenFontPlaysAndABrokenOneGivesWayToTheList) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteMidi(dir / "tune.mid", 69, 1.0));
  ASSERT_TRUE(fixtures::WriteFileBytes(dir / "broken.sf2", std::vector<std::uint8_t>(512, 7)));
  const std::filesystem::path installed = "/usr/share/sounds/sf2/default-GM.sf2";
  ASSERT_TRUE(std::filesystem::exists(installed)) << "scripts/packages.txt installs one";
  struct Case {
    const char* name;
    std::filesystem::path chosen;
    std::filesystem::path listed;
    bool plays;
  } cases[] = {
      {"chosen_font_alone", installed, dir / "missing.sf2", true},
      {"nothing_chosen_nothing_listed", {}, dir / "missing.sf2", false},
      {"broken_choice_falls_back_to_the_list", dir / "broken.sf2", installed, true},
      {"broken_choice_and_nothing_listed", dir / "broken.sf2", dir / "missing.sf2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    PulledEngine pe;
    pe->SetSoundFontCandidates({c.listed});
    MidiSettings settings;
    settings.soundFont = c.chosen.string();
    pe->SetMidiSettings(settings);
    const ModuleHandle module = pe->LoadModule((dir / "tune.mid").string());
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(module != ModuleHandle::None, c.plays);
    if (!c.plays) continue;
    ASSERT_TRUE(pe->PlayModule(module));
    EXPECT_GT(Peak(RecordFrames(pe, Frames(0.5)), 0, Frames(0.5)), 0.05f);
  }
}

// A new font is taken from the next load; a piece loaded already plays on with its own.
TEST(MidiSoundFontChoice, APieceLoadedBeforeTheChoiceKeepsItsFont) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteMidi(dir / "tune.mid", 69, 1.0));
  PulledEngine pe;
  const ModuleHandle first = pe->LoadModule((dir / "tune.mid").string());
  ASSERT_NE(first, ModuleHandle::None);
  MidiSettings settings;
  settings.soundFont = (dir / "missing.sf2").string();
  pe->SetMidiSettings(settings);
  pe->SetSoundFontCandidates({dir / "also-missing.sf2"});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pe->LoadModule((dir / "tune.mid").string()), ModuleHandle::None);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pe->PlayModule(first));
  EXPECT_GT(Peak(RecordFrames(pe, Frames(0.5)), 0, Frames(0.5)), 0.05f);
}

// ---- Output -----------------------------------------------------------------------------------

// The device and buffer are handed to the output; a playing one is opened again with them at once
// and the music goes on, a second call with the same choice changes nothing, and a device let go
// while nothing plays takes them when Play opens it again.
TEST(OutputSettingsApplied, APlayingDeviceIsReopenedWithTheChoice) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{}));
  PulledEngine pe;
  const StreamHandle stream = pe->OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);
  pe.RenderMs(100);
  const int restarts = pe.output().restarts();

  pe->SetOutputSettings({"Headphones", 4096});
  EXPECT_EQ(pe.output().restarts(), restarts + 1);
  EXPECT_EQ(pe.output().deviceOpened(), "Headphones");
  EXPECT_EQ(pe.output().bufferFramesOpened(), 4096);
  EXPECT_GT(pe.RenderMs(100), 0.1f) << "the music goes on";
  pe->SetOutputSettings({"Headphones", 4096});
  EXPECT_EQ(pe.output().restarts(), restarts + 1);

  pe->SetOutputIdleRelease(std::chrono::milliseconds(0));
  pe->StopStream(stream);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pe.output().suspends() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pe.output().suspends(), 1);
  pe->SetOutputSettings({"", 1024});
  EXPECT_EQ(pe.output().restarts(), restarts + 1) << "a device let go stays let go";
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);
  EXPECT_EQ(pe.output().deviceOpened(), "");
  EXPECT_EQ(pe.output().bufferFramesOpened(), 1024);
}

TEST(OutputSettingsApplied, TheChoiceMadeBeforeInitOpensTheFirstDevice) {
  PulledEngine pe({.init = false});
  pe.output().SetDeviceNames({"Speakers", "Headphones"});
  EXPECT_EQ(pe->GetOutputDevices(), (std::vector<std::string>{"Speakers", "Headphones"}));
  pe->SetOutputSettings({"Speakers", 512});
  ASSERT_TRUE(pe->Init(kRateHz, PulledEngine::kChannels, 0));
  EXPECT_EQ(pe.output().deviceOpened(), "Speakers");
  EXPECT_EQ(pe.output().bufferFramesOpened(), 512);
}

// The real device: a name SDL does not know gives way to the default device, which plays, with the
// buffer asked for; the reason is said once on stderr.
TEST(OutputSettingsApplied, AnUnknownDeviceGivesWayToTheDefaultOne) {
  fixtures::TempDir dir;
  fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 3.0, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", spec));
  ::testing::internal::CaptureStderr();
  AudioEngine engine(MakeSdlOutput());
  engine.SetOutputSettings({"No Such Device", 1024});
  ASSERT_TRUE(engine.Init(kRateHz, PulledEngine::kChannels, 0));
  EXPECT_FALSE(engine.StartedWithoutOutput());
  const StreamHandle stream = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  ASSERT_GE(engine.PlayStream(SE_FREE, stream), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine.GetStreamTime(stream) < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(engine.GetStreamTime(stream), 200);
  engine.Close();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot open the sound device No Such Device, the default plays"),
            std::string::npos)
      << said;
}

}  // namespace
