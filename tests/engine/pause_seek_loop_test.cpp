// Pause, seek, subsongs, looping and the master gain, each held against what the decoding library
// renders on its own: libsndfile, libvorbisfile and mpg123 decoding the file from its start,
// libopenmpt and FluidSynth rendering it.
#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>
#include <vector>

#include "engine/core/audio_source.h"
#include "engine/sources/sound_font.h"
#include "fixtures.h"
#include "mpg123_reference.h"
#include "pulled_engine.h"

namespace {

namespace midi = fixtures::midi;

constexpr int kRateHz = PulledEngine::kRateHz;
constexpr std::size_t kPullFrames = 1024;  // one callback's worth
constexpr float kAudible = 0.01f;          // -40 dBFS
constexpr std::size_t kCompareFrames = 8192;
constexpr std::int64_t kMidiToleranceFrames = kRateHz / 100;  // 10 ms
constexpr const char* kDefaultFont = "/usr/share/sounds/sf2/default-GM.sf2";

std::int64_t MsToFrames(std::int64_t ms) {
  return ms * kRateHz / 1000;
}

// What the output plays for `frames` frames, pulled as a sound card's callback would.
std::vector<float> Pull(PulledEngine& pe, std::size_t frames) {
  std::vector<float> samples(2 * frames);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kPullFrames, frames - done);
    pe.output().Render(samples.data() + 2 * done, n);
    done += n;
  }
  return samples;
}

// libopenmpt lands in sync with the row, sample for sample, but what its mixer carries over from
// what it rendered before (the engine's module has played, or has been through every subsong to
// time them) leaves a DC offset of about 1e-5 beside a fresh module's render: within -60 dBFS.
constexpr float kModuleTolerance = 1e-3f;

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1.0f;
  float most = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

long FirstAudibleFrame(const std::vector<float>& samples, std::size_t fromFrame = 0) {
  for (std::size_t i = 2 * fromFrame; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kAudible) return static_cast<long>(i / 2 - fromFrame);
  }
  return -1;
}

// ---- The media, each made here, and the library's own render of it ----------------------------

enum class Format { kWav, kFlac, kOgg, kMp3, kModule, kMidi };

bool IsModule(Format format) {
  return format == Format::kModule || format == Format::kMidi;
}

// A 997 Hz sine (no whole number of frames to a period, so that a frame off shows) of `seconds`.
fixtures::SineSpec Sine(double seconds) {
  fixtures::SineSpec spec;
  spec.freqHz = 997.0;
  spec.seconds = seconds;
  return spec;
}

// Flute notes of 120 ticks, at 120 bpm and then, from 1.25 s, at 60 bpm: they begin at 0.5, 1.0,
// 1.75, 2.75 and 3.75 s.
bool WriteNotesMidi(const std::filesystem::path& file) {
  constexpr std::uint16_t kDivision = 480;
  fixtures::MidiTrack track{midi::Tempo(0, 500000), midi::Program(0, 0, 73),
                            midi::Tempo(1200, 1000000)};
  for (std::uint32_t tick : {480u, 960u, 1440u, 1920u, 2400u}) {
    const int key = 60 + static_cast<int>(tick / 240);
    track.push_back(midi::NoteOn(tick, 0, key, 110));
    track.push_back(midi::NoteOff(tick + 120, 0, key));
  }
  return fixtures::WriteMidiFile(file, kDivision, {track});
}

std::filesystem::path WriteMedia(const fixtures::TempDir& dir, Format format, double seconds) {
  using fixtures::Container;
  switch (format) {
    case Format::kWav:
      return fixtures::WriteSineWav(dir / "a.wav", Sine(seconds)) ? dir / "a.wav" : "";
    case Format::kFlac:
      return fixtures::WriteSine(dir / "a.flac", Sine(seconds), Container::Flac) ? dir / "a.flac"
                                                                                 : "";
    case Format::kOgg:
      return fixtures::WriteSine(dir / "a.ogg", Sine(seconds), Container::OggVorbis) ? dir / "a.ogg"
                                                                                     : "";
    case Format::kMp3:
      return fixtures::WriteSineMp3(dir / "a.mp3", Sine(seconds), false, false) ? dir / "a.mp3"
                                                                                : "";
    case Format::kModule:
      return fixtures::WriteTwoSongMod(dir / "a.mod") ? dir / "a.mod" : "";
    case Format::kMidi:
      return WriteNotesMidi(dir / "a.mid") ? dir / "a.mid" : "";
  }
  return "";
}

// libsndfile decoding the whole file from its start (stereo files only).
std::vector<float> SndfileDecode(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  if (handle == nullptr || info.channels != 2) return {};
  std::vector<float> samples(2 * static_cast<std::size_t>(info.frames));
  samples.resize(2 * static_cast<std::size_t>(sf_readf_float(handle, samples.data(), info.frames)));
  sf_close(handle);
  return samples;
}

// libvorbisfile decoding the whole file from its start (stereo files only).
std::vector<float> VorbisfileDecode(const std::filesystem::path& file) {
  OggVorbis_File vf;
  if (ov_fopen(file.c_str(), &vf) != 0) return {};
  std::vector<float> samples;
  if (ov_info(&vf, -1)->channels == 2) {
    float** pcm = nullptr;
    int link = 0;
    for (long got; (got = ov_read_float(&vf, &pcm, 4096, &link)) > 0;) {
      for (long i = 0; i < got; ++i) samples.insert(samples.end(), {pcm[0][i], pcm[1][i]});
    }
  }
  ov_clear(&vf);
  return samples;
}

// libopenmpt rendering the module as the engine sets it up, `setUp` choosing subsong, repeat count
// and position; `frames` frames from there.
std::vector<float> OpenmptRender(const std::filesystem::path& file, std::size_t frames,
                                 const std::function<void(openmpt::module&)>& setUp) {
  std::ifstream in(file, std::ios::binary);
  const std::map<std::string, std::string> controls{{"play.at_end", "fadeout"},
                                                    {"seek.sync_samples", "1"}};
  openmpt::module module(in, std::clog, controls);
  module.select_subsong(0);
  setUp(module);
  std::vector<float> samples(2 * frames);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kPullFrames, frames - done);
    if (module.read_interleaved_stereo(kRateHz, n, samples.data() + 2 * done) == 0) break;
    done += n;
  }
  return samples;
}

// FluidSynth playing the MIDI file from its start with the engine's settings and the default
// SoundFont, timed by its samples.
std::vector<float> FluidRender(const std::filesystem::path& file, std::size_t frames) {
  fluid_settings_t* settings = SoundFont::NewSettings(kRateHz);
  fluid_synth_t* synth = new_fluid_synth(settings);
  std::vector<float> samples(2 * frames);
  if (fluid_synth_sfload(synth, kDefaultFont, 1) != FLUID_FAILED) {
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add(player, file.c_str());
    fluid_player_play(player);
    for (std::size_t done = 0; done < frames; done += kPullFrames) {
      const int n = static_cast<int>(std::min(kPullFrames, frames - done));
      float* at = samples.data() + 2 * done;
      fluid_synth_write_float(synth, n, at, 0, 2, at, 1, 2);
    }
    fluid_player_stop(player);
    delete_fluid_player(player);
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return samples;
}

// ---- A piece of either kind -----------------------------------------------------------------

// One loaded piece and the engine calls for its kind, so that a case runs the same for both.
class Piece {
 public:
  Piece(PulledEngine& pe, const std::filesystem::path& file, bool module) : pe_(pe) {
    if (module) module_ = pe->LoadModule(file.string());
    if (!module) stream_ = pe->OpenStream(file.string(), SE_2D, 0);
  }
  bool loaded() const { return module_ != ModuleHandle::None || stream_ != StreamHandle::None; }
  bool Play() {
    return module_ != ModuleHandle::None ? pe_->PlayModule(module_)
                                         : pe_->PlayStream(SE_FREE, stream_) >= 0;
  }
  bool Stop() {
    return module_ != ModuleHandle::None ? pe_->StopModule(module_) : pe_->StopStream(stream_);
  }
  bool Pause(bool paused) {
    return module_ != ModuleHandle::None ? pe_->SetModulePaused(module_, paused)
                                         : pe_->SetStreamPaused(stream_, paused);
  }
  bool Seek(std::int32_t ms) {
    return module_ != ModuleHandle::None ? pe_->SeekModule(module_, ms)
                                         : pe_->SeekStream(stream_, ms);
  }
  bool Loop(bool looping) {
    return module_ != ModuleHandle::None ? pe_->SetModuleLooping(module_, looping)
                                         : pe_->SetStreamLooping(stream_, looping);
  }
  std::int32_t Time() {
    return module_ != ModuleHandle::None ? pe_->GetModuleTime(module_)
                                         : pe_->GetStreamTime(stream_);
  }
  std::int32_t Length() {
    return module_ != ModuleHandle::None ? pe_->GetModuleLengthMs(module_)
                                         : pe_->GetStreamLengthMs(stream_);
  }

 private:
  PulledEngine& pe_;
  ModuleHandle module_ = ModuleHandle::None;
  StreamHandle stream_ = StreamHandle::None;
};

struct FormatCase {
  const char* name;
  Format format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

const FormatCase kFormats[] = {{"wav", Format::kWav},       {"flac", Format::kFlac},
                               {"ogg", Format::kOgg},       {"mp3", Format::kMp3},
                               {"module", Format::kModule}, {"midi", Format::kMidi}};

// ---- Pause ----------------------------------------------------------------------------------

class Pause : public ::testing::TestWithParam<FormatCase> {};

// Two engines play the same file; one pauses for a while. From the resume on it plays what the
// other plays, sample for sample; while paused it is silent from the first pull on and its time
// stands still.
TEST_P(Pause, IsSilentAtOnceAndResumesSampleForSample) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, GetParam().format, 3.0);
  ASSERT_FALSE(file.empty());
  PulledEngine paused;
  PulledEngine straight;
  Piece a(paused, file, IsModule(GetParam().format));
  Piece b(straight, file, IsModule(GetParam().format));
  ASSERT_TRUE(a.loaded() && b.loaded());
  ASSERT_TRUE(a.Play() && b.Play());
  constexpr std::size_t kBefore = 30000;  // 0.68 s: past the MIDI's first note
  ASSERT_EQ(Pull(paused, kBefore), Pull(straight, kBefore));

  ASSERT_TRUE(a.Pause(true));
  const std::int32_t at = a.Time();
  const std::vector<float> firstBuffer = Pull(paused, kPullFrames);
  EXPECT_EQ(FirstAudibleFrame(firstBuffer), -1);
  EXPECT_TRUE(std::all_of(firstBuffer.begin(), firstBuffer.end(), [](float s) { return s == 0; }));
  const std::vector<float> meanwhile = Pull(paused, 20000);
  EXPECT_TRUE(std::all_of(meanwhile.begin(), meanwhile.end(), [](float s) { return s == 0; }));
  EXPECT_EQ(a.Time(), at);
  EXPECT_TRUE(a.Pause(true)) << "pausing what is paused is done already";

  ASSERT_TRUE(a.Pause(false));
  EXPECT_TRUE(a.Pause(false));
  EXPECT_EQ(Pull(paused, kCompareFrames), Pull(straight, kCompareFrames));
  EXPECT_GT(a.Time(), at);
}

INSTANTIATE_TEST_SUITE_P(Formats, Pause, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// On a device that holds frames before they are heard, a paused piece's time goes on to the last
// frame mixed once the device has played it, and then stands: not short of it by the latency for
// as long as the pause lasts, and not jumping ahead on resume.
TEST(PauseTime, ReachesWhatWasMixedOnceTheDeviceHasPlayedItAndStands) {
  constexpr std::int64_t kLatency = 4410;  // 100 ms held by the device
  constexpr std::size_t kPlayed = 44100;   // 1 s mixed before the pause
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, Format::kWav, 3.0);
  PulledEngine pe(PulledEngine::Options{.latencyFrames = kLatency});
  Piece piece(pe, file, false);
  ASSERT_TRUE(piece.Play());
  Pull(pe, kPlayed);
  EXPECT_EQ(piece.Time(), 900) << "what is heard: a second mixed, 100 ms of it still held";
  ASSERT_TRUE(piece.Pause(true));
  EXPECT_EQ(piece.Time(), 900) << "the held frames still play";
  Pull(pe, kLatency / 2);
  EXPECT_EQ(piece.Time(), 950);
  Pull(pe, 2 * kLatency);
  EXPECT_EQ(piece.Time(), 1000);
  Pull(pe, 10 * kLatency);
  EXPECT_EQ(piece.Time(), 1000) << "paused: the time stands";
  ASSERT_TRUE(piece.Pause(false));
  Pull(pe, kLatency);
  EXPECT_EQ(piece.Time(), 1000) << "the resumed frames are still held";
  Pull(pe, kLatency);
  EXPECT_EQ(piece.Time(), 1100);
}

TEST(PauseRefuses, UnknownHandlesAndPiecesThatDoNotPlay) {
  fixtures::TempDir dir;
  PulledEngine pe;
  EXPECT_FALSE(pe->SetModulePaused(ModuleHandle::None, true));
  EXPECT_FALSE(pe->SetStreamPaused(static_cast<StreamHandle>(999), true));
  for (const bool module : {true, false}) {
    SCOPED_TRACE(module ? "module" : "stream");
    Piece piece(pe, WriteMedia(dir, module ? Format::kModule : Format::kWav, 1.0), module);
    ASSERT_TRUE(piece.loaded());
    EXPECT_FALSE(piece.Pause(true)) << "loaded, never played";
    ASSERT_TRUE(piece.Play());
    ASSERT_TRUE(piece.Pause(true));
    ASSERT_TRUE(piece.Stop());
    EXPECT_FALSE(piece.Pause(false)) << "stopped";
    // Play starts it from its beginning, not paused.
    ASSERT_TRUE(piece.Play());
    EXPECT_NE(FirstAudibleFrame(Pull(pe, 4 * kPullFrames)), -1);
    piece.Stop();
  }
}

// ---- Seek -----------------------------------------------------------------------------------

struct SeekCase {
  const char* name;
  Format format;
  std::int32_t ms;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.name;
}

class SeekTable : public ::testing::TestWithParam<SeekCase> {};

// The decoding library's own frames from `ms` on (modules: from where libopenmpt lands, which is
// `landedMs`).
std::vector<float> ReferenceFrom(const std::filesystem::path& file, Format format, std::int32_t ms,
                                 double& landedMs) {
  landedMs = ms;
  const auto from = static_cast<std::ptrdiff_t>(2 * MsToFrames(ms));
  std::vector<float> whole;
  switch (format) {
    case Format::kWav:
    case Format::kFlac:
      whole = SndfileDecode(file);
      break;
    case Format::kOgg:
      whole = VorbisfileDecode(file);
      break;
    case Format::kMp3:
      whole = Mpg123Reference(file, kRateHz);
      break;
    case Format::kModule:
      return OpenmptRender(file, kCompareFrames, [&](openmpt::module& module) {
        landedMs = 1000.0 * module.set_position_seconds(ms / 1000.0);
      });
    case Format::kMidi:
      return FluidRender(file, static_cast<std::size_t>(MsToFrames(ms)) + 2 * kRateHz);
  }
  if (static_cast<std::ptrdiff_t>(whole.size()) <
      from + static_cast<std::ptrdiff_t>(2 * kCompareFrames)) {
    return {};
  }
  return {whole.begin() + from, whole.begin() + from + 2 * kCompareFrames};
}

// Played a while, then moved: what follows is what the library renders from there (streams and
// modules sample for sample; MIDI's next note begins within 10 ms of where FluidSynth begins it
// playing from the start), and the time reads from there.
TEST_P(SeekTable, WhatFollowsIsTheLibrarysOwnRenderFromThere) {
  const SeekCase& c = GetParam();
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, c.format, 3.0);
  ASSERT_FALSE(file.empty());
  double landedMs = 0.0;
  const std::vector<float> reference = ReferenceFrom(file, c.format, c.ms, landedMs);
  ASSERT_FALSE(reference.empty());

  PulledEngine pe;
  Piece piece(pe, file, IsModule(c.format));
  ASSERT_TRUE(piece.loaded());
  ASSERT_TRUE(piece.Play());
  Pull(pe, kRateHz / 4);
  ASSERT_TRUE(piece.Seek(c.ms));
  // A module's time reads from the row it lands on once its worker has moved it there.
  if (c.format != Format::kModule) {
    EXPECT_EQ(piece.Time(), c.ms);
  }

  if (c.format == Format::kMidi) {
    const std::vector<float> heard = Pull(pe, 2 * kRateHz);
    const long engineOnset = FirstAudibleFrame(heard);
    const long libraryOnset = FirstAudibleFrame(reference, MsToFrames(c.ms));
    ASSERT_GT(libraryOnset, 0) << "the point is to be between notes";
    EXPECT_NEAR(engineOnset, libraryOnset, kMidiToleranceFrames);
  } else if (c.format == Format::kModule) {
    EXPECT_LT(MaxDifference(Pull(pe, kCompareFrames), reference), kModuleTolerance);
    EXPECT_NEAR(piece.Time(), landedMs + 1000.0 * kCompareFrames / kRateHz, 1.0);
  } else {
    EXPECT_EQ(Pull(pe, kCompareFrames), reference);
  }
}

// Ogg: 0.1 s lies behind what has been decoded by then (a seek back), 2.8 s in the last page,
// whose end the encoder padded. Points between the MIDI file's notes (see WriteNotesMidi), two
// past its tempo change. A note that
// sounds across the point is not struck again (see MidiSource), so the first onset after it is
// what both renders are held to.
INSTANTIATE_TEST_SUITE_P(
    Formats, SeekTable,
    ::testing::Values(
        SeekCase{"wav_0_3s", Format::kWav, 300}, SeekCase{"wav_1_1s", Format::kWav, 1100},
        SeekCase{"wav_2_0s", Format::kWav, 2000}, SeekCase{"flac_0_3s", Format::kFlac, 300},
        SeekCase{"flac_1_1s", Format::kFlac, 1100}, SeekCase{"flac_2_0s", Format::kFlac, 2000},
        SeekCase{"ogg_0_3s", Format::kOgg, 300}, SeekCase{"ogg_1_1s", Format::kOgg, 1100},
        SeekCase{"ogg_2_0s", Format::kOgg, 2000}, SeekCase{"ogg_back_to_0_1s", Format::kOgg, 100},
        SeekCase{"ogg_2_8s", Format::kOgg, 2800}, SeekCase{"mp3_0_3s", Format::kMp3, 300},
        SeekCase{"mp3_1_1s", Format::kMp3, 1100}, SeekCase{"mp3_2_0s", Format::kMp3, 2000},
        SeekCase{"module_0_3s", Format::kModule, 300},
        SeekCase{"module_1_1s", Format::kModule, 1100},
        SeekCase{"module_2_0s", Format::kModule, 2000}, SeekCase{"midi_0_3s", Format::kMidi, 300},
        SeekCase{"midi_1_5s", Format::kMidi, 1500}, SeekCase{"midi_2_4s", Format::kMidi, 2400}),
    [](const auto& info) { return std::string(info.param.name); });

// The spectrum follows a seek at once: the first pass after it shows the new place's tone.
TEST(Seek, TheSpectrumShowsTheNewPlaceFromTheNextPass) {
  constexpr double kLowHz = 500.0;
  constexpr double kHighHz = 3000.0;
  fixtures::SineSpec low = Sine(1.0);
  low.freqHz = kLowHz;
  fixtures::SineSpec high = Sine(1.0);
  high.freqHz = kHighHz;
  std::vector<float> samples = fixtures::SineSamples(low);
  const std::vector<float> second = fixtures::SineSamples(high);
  samples.insert(samples.end(), second.begin(), second.end());
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFloatWav(dir / "two_tones.wav", kRateHz, 2, samples));
  PulledEngine pe;
  Piece piece(pe, dir / "two_tones.wav", false);
  ASSERT_TRUE(piece.Play());
  Pull(pe, kRateHz / 4);
  EXPECT_EQ(pe.PeakBin(), PulledEngine::BinOf(kLowHz));
  ASSERT_TRUE(piece.Seek(1500));
  Pull(pe, 2 * kPullFrames);  // the analyzer's 1024-frame window, all of it after the seek
  EXPECT_EQ(pe.PeakBin(), PulledEngine::BinOf(kHighHz));
  ASSERT_TRUE(piece.Seek(200));
  Pull(pe, 2 * kPullFrames);
  EXPECT_EQ(pe.PeakBin(), PulledEngine::BinOf(kLowHz));
}

// Paused, a seek moves the piece without a sound; resumed, it plays from the new place.
TEST(Seek, WhilePausedMovesSilentlyAndResumesThere) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, Format::kWav, 3.0);
  const std::vector<float> whole = SndfileDecode(file);
  PulledEngine pe;
  Piece piece(pe, file, false);
  ASSERT_TRUE(piece.Play());
  Pull(pe, kPullFrames);
  ASSERT_TRUE(piece.Pause(true));
  ASSERT_TRUE(piece.Seek(1500));
  EXPECT_EQ(piece.Time(), 1500);
  EXPECT_EQ(FirstAudibleFrame(Pull(pe, 4 * kPullFrames)), -1);
  EXPECT_EQ(piece.Time(), 1500);
  ASSERT_TRUE(piece.Pause(false));
  const auto from = static_cast<std::ptrdiff_t>(2 * MsToFrames(1500));
  EXPECT_EQ(Pull(pe, kPullFrames),
            std::vector<float>(whole.begin() + from, whole.begin() + from + 2 * kPullFrames));
}

// Outside 0..length the target is held to it: past the end the stream has played to its end (the
// player sees the end), before the start it starts again.
TEST(Seek, IsClampedToThePiece) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, Format::kWav, 1.0);
  const std::vector<float> whole = SndfileDecode(file);
  PulledEngine pe;
  Piece piece(pe, file, false);
  ASSERT_TRUE(piece.Play());
  Pull(pe, kRateHz / 2);
  ASSERT_TRUE(piece.Seek(-500));
  EXPECT_EQ(piece.Time(), 0);
  EXPECT_EQ(Pull(pe, kPullFrames),
            std::vector<float>(whole.begin(), whole.begin() + 2 * kPullFrames));
  ASSERT_TRUE(piece.Seek(60000));
  Pull(pe, kPullFrames);
  EXPECT_GE(piece.Time(), piece.Length());
}

// The time read just after a seek is the target itself, for targets that fall between two frames
// too (44.1 frames a millisecond): a client that sets a position reads that position back.
TEST(Seek, TheTimeReadsBackTheTargetToTheMillisecond) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, Format::kWav, 3.0);
  PulledEngine pe;
  Piece piece(pe, file, false);
  ASSERT_TRUE(piece.Play());
  for (const std::int32_t ms : {1, 57, 1000, 1234, 2999}) {
    ASSERT_TRUE(piece.Seek(ms));
    EXPECT_EQ(piece.Time(), ms);
  }
}

// A source that cannot move (a test's own) says so; unknown handles too.
TEST(Seek, RefusesUnknownHandlesAndSourcesThatCannotMove) {
  class Silence final : public AudioSource {
   public:
    std::size_t Read(float* out, std::size_t frames) override {
      std::fill(out, out + 2 * frames, 0.0f);
      return frames;
    }
    bool Rewind() override { return true; }
    std::int64_t LengthMs() const override { return 10000; }
  };
  PulledEngine pe;
  EXPECT_FALSE(pe->SeekModule(ModuleHandle::None, 0));
  EXPECT_FALSE(pe->SeekStream(static_cast<StreamHandle>(77), 0));
  const StreamHandle stream = pe->AddStream(std::make_unique<Silence>());
  ASSERT_NE(stream, StreamHandle::None);
  EXPECT_FALSE(pe->SeekStream(stream, 1000));
  // A module's handle names no stream.
  fixtures::TempDir dir;
  const ModuleHandle module = pe->LoadModule(WriteMedia(dir, Format::kModule, 0).string());
  ASSERT_NE(module, ModuleHandle::None);
  EXPECT_FALSE(pe->SeekStream(static_cast<StreamHandle>(module), 1000));
  EXPECT_TRUE(pe->SeekModule(module, 1000));
}

// ---- Subsongs -------------------------------------------------------------------------------

TEST(Subsongs, AreCountedSelectedAndPlayedAsLibopenmptPlaysThem) {
  fixtures::TempDir dir;
  const std::optional<fixtures::TwoSongs> songs = fixtures::WriteTwoSongMod(dir / "two.mod");
  ASSERT_TRUE(songs.has_value());
  ASSERT_TRUE(fixtures::WriteSineMod(dir / "one.mod", 1.0).has_value());
  ASSERT_TRUE(WriteNotesMidi(dir / "notes.mid"));
  PulledEngine pe;
  const ModuleHandle two = pe->LoadModule((dir / "two.mod").string());
  const ModuleHandle one = pe->LoadModule((dir / "one.mod").string());
  const ModuleHandle notes = pe->LoadModule((dir / "notes.mid").string());
  ASSERT_NE(two, ModuleHandle::None);
  EXPECT_EQ(pe->GetModuleSubsongCount(two), 2);
  EXPECT_EQ(pe->GetModuleSubsongCount(one), 1);
  EXPECT_EQ(pe->GetModuleSubsongCount(notes), 1);
  EXPECT_EQ(pe->GetModuleSubsongCount(ModuleHandle::None), -1);
  EXPECT_FALSE(pe->SelectModuleSubsong(two, 2));
  EXPECT_FALSE(pe->SelectModuleSubsong(two, -1));
  EXPECT_FALSE(pe->SelectModuleSubsong(notes, 1));
  EXPECT_TRUE(pe->SelectModuleSubsong(notes, 0));

  const std::vector<float> second = OpenmptRender(dir / "two.mod", kCompareFrames,
                                                  [](openmpt::module& m) { m.select_subsong(1); });
  const std::vector<float> first = OpenmptRender(dir / "two.mod", kCompareFrames, [](auto&) {});
  ASSERT_NE(first, second);
  ASSERT_TRUE(pe->SelectModuleSubsong(two, 1));
  EXPECT_NEAR(pe->GetModuleLengthMs(two), 1000.0 * songs->secondSeconds + 100.0, 2.0);
  ASSERT_TRUE(pe->PlayModule(two));
  EXPECT_LT(MaxDifference(Pull(pe, kCompareFrames), second), kModuleTolerance);
  // Selected while it plays, the other song starts at once.
  ASSERT_TRUE(pe->SelectModuleSubsong(two, 0));
  EXPECT_EQ(pe->GetModuleTime(two), 0);
  EXPECT_LT(MaxDifference(Pull(pe, kCompareFrames), first), kModuleTolerance);
}

// ---- Looping --------------------------------------------------------------------------------

// A module loops as its composer looped it (song 1 jumps back to its start): the engine plays what
// libopenmpt plays with its repeat count at -1, across the seam, with no fade; its time goes back.
TEST(Looping, AModuleLoopsAsComposedWithNoGapOrFade) {
  fixtures::TempDir dir;
  const std::optional<fixtures::TwoSongs> songs = fixtures::WriteTwoSongMod(dir / "two.mod");
  ASSERT_TRUE(songs.has_value());
  const auto frames = static_cast<std::size_t>((songs->firstSeconds + 1.0) * kRateHz);
  const std::vector<float> reference =
      OpenmptRender(dir / "two.mod", frames, [](openmpt::module& m) { m.set_repeat_count(-1); });
  PulledEngine pe;
  const ModuleHandle module = pe->LoadModule((dir / "two.mod").string());
  ASSERT_TRUE(pe->SetModuleLooping(module, true));
  ASSERT_TRUE(pe->PlayModule(module));
  EXPECT_EQ(Pull(pe, frames), reference);
  EXPECT_FALSE(pe->IsModuleFinished(module));
  EXPECT_NEAR(pe->GetModuleTime(module), 1000.0, 20.0);
}

// A song whose last order jumps back to a later order than its first goes on from there, and so
// does its time: past the end of a pass it reads from the start of that order (where the sound
// heard is that order's pitch), not from 0 and not past the length; the same on the next pass.
TEST(Looping, AModuleThatJumpsBackToALaterOrderTimesItsPassFromThere) {
  constexpr int kLoopOrder = 1;
  constexpr double kIntoTheLoopSeconds = 0.5;  // inside the order it jumps to (0.96 s long)
  constexpr double kToleranceMs = 20.0;
  fixtures::TempDir dir;
  const std::optional<fixtures::LoopingSong> song =
      fixtures::WriteLaterLoopMod(dir / "later.mod", kLoopOrder);
  ASSERT_TRUE(song.has_value());
  const auto frames = static_cast<std::size_t>((song->passSeconds + kIntoTheLoopSeconds) * kRateHz);
  const std::vector<float> reference =
      OpenmptRender(dir / "later.mod", frames, [](openmpt::module& m) { m.set_repeat_count(-1); });
  PulledEngine pe;
  const ModuleHandle module = pe->LoadModule((dir / "later.mod").string());
  ASSERT_TRUE(pe->SetModuleLooping(module, true));
  ASSERT_TRUE(pe->PlayModule(module));
  EXPECT_EQ(Pull(pe, frames), reference);
  const double expectedMs = 1000.0 * (song->loopStartSeconds + kIntoTheLoopSeconds);
  EXPECT_NEAR(pe->GetModuleTime(module), expectedMs, kToleranceMs);
  EXPECT_LT(pe->GetModuleTime(module), pe->GetModuleLengthMs(module));
  EXPECT_EQ(pe.PeakBin(), PulledEngine::BinOf(song->orderHz[kLoopOrder]));

  // One more time round the loop: the time is back where it was.
  Pull(pe, static_cast<std::size_t>((song->passSeconds - song->loopStartSeconds) * kRateHz));
  EXPECT_NEAR(pe->GetModuleTime(module), expectedMs, kToleranceMs);
  EXPECT_EQ(pe.PeakBin(), PulledEngine::BinOf(song->orderHz[kLoopOrder]));
}

class StreamLooping : public ::testing::TestWithParam<FormatCase> {};

// A looping stream plays its decoded frames again and again, the first right after the last.
TEST_P(StreamLooping, StartsAgainWithNoGap) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, GetParam().format, 0.5);
  const Format format = GetParam().format;
  const std::vector<float> once = format == Format::kMp3   ? Mpg123Reference(file, kRateHz)
                                  : format == Format::kOgg ? VorbisfileDecode(file)
                                                           : SndfileDecode(file);
  ASSERT_FALSE(once.empty());
  std::vector<float> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  PulledEngine pe;
  Piece piece(pe, file, false);
  ASSERT_TRUE(piece.Loop(true));
  ASSERT_TRUE(piece.Play());
  EXPECT_EQ(Pull(pe, thrice.size() / 2), thrice);
  EXPECT_LT(piece.Time(), 50) << "back at the start after three times round";
  ASSERT_TRUE(piece.Loop(false));
  EXPECT_GT(pe.RenderUntil([&] { return piece.Time() >= piece.Length(); }, 5.0), 0)
      << "looping off, it ends at its end";
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamLooping,
                         ::testing::Values(FormatCase{"wav", Format::kWav},
                                           FormatCase{"ogg", Format::kOgg},
                                           FormatCase{"mp3", Format::kMp3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Master gain ----------------------------------------------------------------------------

// The gain scales what is heard after the channel volume, and the spectrum does not follow it.
TEST(MasterGain, ScalesTheMixAfterTheVolumesButNotTheSpectrum) {
  fixtures::TempDir dir;
  const std::filesystem::path file = WriteMedia(dir, Format::kWav, 2.0);
  PulledEngine quiet;
  PulledEngine full;
  quiet->SetMasterGain(0.5f);
  quiet->SetChannelVolume(SE_ALL, 51);
  full->SetChannelVolume(SE_ALL, 51);
  Piece a(quiet, file, false);
  Piece b(full, file, false);
  ASSERT_TRUE(a.Play() && b.Play());
  const std::vector<float> halved = Pull(quiet, kCompareFrames);
  const std::vector<float> whole = Pull(full, kCompareFrames);
  for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(halved[i], 0.5f * whole[i]) << i;
  EXPECT_EQ(quiet->GetSpectrum(), full->GetSpectrum());
  quiet->SetMasterGain(std::nanf(""));
  EXPECT_EQ(FirstAudibleFrame(Pull(quiet, kPullFrames)), -1) << "NaN is silence";
  Pull(full, kPullFrames);
  quiet->SetMasterGain(7.0f);
  const std::vector<float> held = Pull(quiet, kPullFrames);
  EXPECT_EQ(held, Pull(full, kPullFrames)) << "held to 1";
}

}  // namespace
