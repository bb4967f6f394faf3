// How pieces end: a module as the module library's own player ends it, a MIDI file once its tail
// has died away, a stream's reported time against its length, and how long before the end the
// engine can tell that it cannot come yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/audio_engine.h"
#include "fixtures.h"
#include "fluid_render_switch.h"
#include "output_peak.h"
#include "pulled_engine.h"
#include "wait_for.h"

namespace {

constexpr double kMaxSeconds = 30.0;

// The module rendered by libopenmpt with its own defaults (what openmpt123 plays), once, at the
// engine's rate: interleaved stereo up to the library's end.
std::vector<float> LibraryRender(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  openmpt::module module(in);
  module.set_repeat_count(0);
  std::vector<float> samples;
  std::array<float, 2 * 1024> block{};
  while (const std::size_t got =
             module.read_interleaved_stereo(PulledEngine::kRateHz, 1024, block.data())) {
    samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
  }
  return samples;
}

class ModuleEnd : public ::testing::TestWithParam<double> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// The module library's player lets the last row fade out; the engine plays exactly that, ends
// where its length says, and does so again on the next Play.
TEST_P(ModuleEnd, FadesOutAsTheLibraryPlayerDoesAndEndsAtItsLength) {
  const auto file = dir_ / "tone.mod";
  ASSERT_TRUE(fixtures::WriteSineMod(file, GetParam()).has_value());
  const std::vector<float> reference = LibraryRender(file);
  ASSERT_GT(reference.size(), 2u * PulledEngine::kRateHz / 10);
  const std::size_t referenceFrames = reference.size() / 2;

  const ModuleHandle module = pe_->LoadModule(file.string());
  ASSERT_NE(module, ModuleHandle::None);
  const double lengthMs = pe_->GetModuleLengthMs(module);
  EXPECT_NEAR(lengthMs, referenceFrames * 1000.0 / PulledEngine::kRateHz, 1.0);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(pe_->SetModuleLooping(module, false));
    ASSERT_TRUE(pe_->PlayModule(module));
    const std::vector<float> played =
        pe_.Record([&] { return pe_->IsModuleFinished(module); }, kMaxSeconds);
    ASSERT_GE(played.size(), reference.size()) << "finished before the library's end";
    // Finished within the block that held the last frame.
    EXPECT_LT(played.size() - reference.size(), 2 * PulledEngine::kBlockFrames);
    float difference = 0.0f;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      difference = std::max(difference, std::abs(played[i] - reference[i]));
    }
    EXPECT_LT(difference, 1e-6f) << "differs from the library's own render";
    EXPECT_EQ(PeakOf(std::span(played).subspan(reference.size())), 0.0f) << "sound after its end";
    // No click: the tone (0.5) has faded to nearly nothing by the last millisecond.
    const std::size_t lastMs = reference.size() - 2 * PulledEngine::kRateHz / 1000;
    EXPECT_GT(PeakOf(std::span(played).first(lastMs)), 0.3f);
    EXPECT_LT(PeakOf(std::span(played).first(reference.size()).subspan(lastMs)), 0.01f)
        << "cut off at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ModuleEnd, ::testing::Values(0.48, 2.0));

namespace midi = fixtures::midi;

constexpr std::uint32_t kQuarter = 480;  // ticks; at the default 120 bpm a quarter is 0.5 s
constexpr float kQuiet = 0.001f;         // -60 dBFS
constexpr double kCapSeconds = 10.0;     // the longest a MIDI tail may sound after its last event

class MidiEnd : public ::testing::Test {
 protected:
  // One note of `program` from 0 to `noteOffTick` (none: held for ever), the end-of-track at
  // `endTick`, reverb send `reverb`.
  ModuleHandle Load(int program, int reverb, std::optional<std::uint32_t> noteOffTick,
                    std::uint32_t endTick) {
    fixtures::MidiTrack track{midi::Program(0, 0, program), midi::Control(0, 0, 91, reverb),
                              midi::NoteOn(0, 0, 60, 127), midi::Control(endTick, 0, 7, 100)};
    if (noteOffTick) track.push_back(midi::NoteOff(*noteOffTick, 0, 60));
    const auto file = dir_ / "tune.mid";
    EXPECT_TRUE(fixtures::WriteMidiFile(file, kQuarter, {track}));
    return pe_->LoadModule(file.string());
  }

  static double Seconds(std::size_t samples) {
    return static_cast<double>(samples / 2) / PulledEngine::kRateHz;
  }

  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Tubular bells with full reverb decay for many seconds far below hearing (to about -135 dBFS
// over the 10 s cap). The piece ends soon after it has fallen below -60 dBFS, not at the cap.
TEST_F(MidiEnd, EndsOnceTheTailHasFallenQuietNotAtTheCap) {
  constexpr int kTubularBells = 14;
  const ModuleHandle module = Load(kTubularBells, 127, 2 * kQuarter, 2 * kQuarter);
  ASSERT_NE(module, ModuleHandle::None);
  ASSERT_EQ(pe_->GetModuleLengthMs(module), 1000);
  ASSERT_TRUE(pe_->PlayModule(module));
  const std::vector<float> played =
      pe_.Record([&] { return pe_->IsModuleFinished(module); }, kMaxSeconds);
  ASSERT_FALSE(played.empty());
  const double tail = Seconds(played.size()) - 1.0;
  EXPECT_LT(tail, 5.0) << "rang on far below hearing";
  // It did ring on after its last event, and was quiet for a while before it was ended.
  const std::size_t lastEventFrame = PulledEngine::kRateHz;  // 1 s in
  EXPECT_GT(PeakOf(StereoFrames(played, lastEventFrame + PulledEngine::kRateHz / 2, played.size())),
            kQuiet);
  const std::size_t quietFrom = played.size() / 2 - PulledEngine::kRateHz / 4;  // the last 0.25 s
  EXPECT_LT(PeakOf(StereoFrames(played, quietFrom, played.size())), kQuiet);
}

// A note that the file never releases sounds on at full level: the cap still ends it.
TEST_F(MidiEnd, NoteHeldForEverEndsAtTheCap) {
  constexpr int kDrawbarOrgan = 16;
  const ModuleHandle module = Load(kDrawbarOrgan, 0, std::nullopt, 2 * kQuarter);
  ASSERT_NE(module, ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(module));
  const std::vector<float> played =
      pe_.Record([&] { return pe_->IsModuleFinished(module); }, kMaxSeconds);
  ASSERT_FALSE(played.empty());
  EXPECT_NEAR(Seconds(played.size()) - 1.0, kCapSeconds, 0.1);
  EXPECT_GT(PeakOf(std::span(played).last(2 * 4410)), 0.01f) << "not held";
}

// When FluidSynth fails to render, the piece ends there instead of sounding the previous block
// again and again; the next Play starts it afresh.
TEST_F(MidiEnd, FailedRenderEndsThePiece) {
  constexpr int kFlute = 73;
  const ModuleHandle module = Load(kFlute, 0, 4 * kQuarter, 4 * kQuarter);
  ASSERT_NE(module, ModuleHandle::None);
  ASSERT_TRUE(pe_->PlayModule(module));
  ASSERT_GT(pe_.RenderMs(500), 0.01f);
  fluid_render_switch::FailRenders(true);
  // What was decoded ahead before the failure still plays; then the piece ends, silent.
  const long framesToEnd = pe_.RenderUntil([&] { return pe_->IsModuleFinished(module); }, 2.0);
  const float later = pe_.RenderMs(100);
  fluid_render_switch::FailRenders(false);
  EXPECT_GE(framesToEnd, 0) << "it never ended";
  EXPECT_LE(framesToEnd, PulledEngine::kRateHz) << "it went on past what was decoded ahead";
  EXPECT_EQ(later, 0.0f);
  ASSERT_TRUE(pe_->PlayModule(module));
  EXPECT_GT(pe_.RenderMs(500), 0.01f);
}

// ---- How long the end cannot come --------------------------------------------------------------

struct EndsInCase {
  const char* name;
  bool module;
  std::int64_t latencyFrames;     // of the output: a stream ends once its last frame is heard
  std::int32_t buffersAtLeastMs;  // what the estimate tells once the piece is decoded ahead
};

// On an output that keeps a sound card's clock, the engine tells how long the end cannot come yet.
// Rendered here by hand as fast as it goes, the end can only come later than by the clock: at no
// pass may the estimate promise more frames than are still rendered before the end is seen.
TEST(EndsIn, NeverPromisesMoreThanIsLeftAndIsZeroOnceEnded) {
  constexpr int kRateHz = PulledEngine::kRateHz;
  constexpr std::size_t kPass = 1024;
  // Far beyond the time a decode worker takes to fill its buffer on a busy machine.
  constexpr std::chrono::milliseconds kDecodeAheadBound{10000};
  const EndsInCase cases[] = {{"module", true, 0, 250},
                              {"stream", false, 0, 1500},
                              {"stream heard later", false, kRateHz / 10, 1500}};
  for (const EndsInCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    PulledEngine pe(PulledEngine::Options{.analyzer = false,
                                          .waitsForDecoders = false,
                                          .latencyFrames = c.latencyFrames,
                                          .blockFrames = kPass});
    ASSERT_TRUE(pe.ready());
    AudioEngine& engine = pe.engine();

    std::function<std::int32_t()> endsInMs;
    std::function<bool()> ended;
    if (c.module) {
      ASSERT_TRUE(fixtures::WriteSineMod(dir / "tone.mod", 3.0).has_value());
      const ModuleHandle module = engine.LoadModule((dir / "tone.mod").string());
      ASSERT_NE(module, ModuleHandle::None);
      engine.SetModuleLooping(module, false);
      ASSERT_TRUE(engine.PlayModule(module));
      endsInMs = [&engine, module] { return engine.GetModuleEndsInMs(module); };
      ended = [&engine, module] { return engine.IsModuleFinished(module); };
    } else {
      fixtures::SineSpec spec;
      spec.seconds = 3.0;
      ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", spec));
      const StreamHandle stream = engine.OpenStream((dir / "tone.wav").string(), SE_2D, 0);
      ASSERT_NE(stream, StreamHandle::None);
      ASSERT_GE(engine.PlayStream(SE_FREE, stream), 0);
      endsInMs = [&engine, stream] { return engine.GetStreamEndsInMs(stream); };
      ended = [&engine, stream] {
        return engine.GetStreamTime(stream) >= engine.GetStreamLengthMs(stream);
      };
    }
    // Nothing is promised before the worker has decoded ahead; then most of its buffer is.
    EXPECT_TRUE(WaitFor([&] { return endsInMs() >= c.buffersAtLeastMs; }, kDecodeAheadBound));
    ASSERT_GE(endsInMs(), c.buffersAtLeastMs);

    std::vector<std::pair<std::int64_t, std::int32_t>> promises;  // (frames rendered, estimate)
    std::int64_t rendered = 0;
    // Bounded by time, not by frames rendered: while the worker has not decoded ahead (it can
    // wait for a core on a busy machine) a pass renders silence and brings the end no nearer.
    const auto deadline = std::chrono::steady_clock::now() + kDecodeAheadBound;
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      promises.emplace_back(rendered, endsInMs());
      pe.Render(kPass);
      rendered += kPass;
      std::this_thread::yield();  // lets the worker keep up now and then
    }
    ASSERT_TRUE(ended());
    for (const auto& [at, ms] : promises) {
      ASSERT_LE(static_cast<std::int64_t>(ms) * kRateHz / 1000, rendered - at) << "after " << at;
    }
    EXPECT_EQ(endsInMs(), 0);
  }
}

}  // namespace
