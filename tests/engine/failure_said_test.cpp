// Failures the engine meets on the way (no memory or no thread for a piece, a library that fails
// while a piece plays, no thread to keep the output, no output to resume on) are said on stderr
// and answered as failures, never as success; the engine goes on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "address_space.h"
#include "engine/audio_engine.h"
#include "engine/core/audio_source.h"
#include "engine/output/output_keeper.h"
#include "fixtures.h"
#include "fluid_render_switch.h"
#include "openmpt_read_switch.h"
#include "pulled_engine.h"
#include "testing/manual_output.h"
#include "thread_switch.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMaxSeconds = 20.0;  // a piece ends long before this

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// A second of silence that calls itself "Quiet".
class QuietSource final : public AudioSource {
 public:
  std::size_t Read(float* interleavedStereo, std::size_t frames) override {
    const auto count = std::min<std::size_t>(frames, kFrames - position_);
    std::fill_n(interleavedStereo, 2 * count, 0.0f);
    position_ += count;
    return count;
  }
  bool Rewind() override {
    position_ = 0;
    return true;
  }
  std::int64_t LengthMs() const override { return 1000; }
  PieceTags Tags() const override { return {"Quiet", {}}; }

 private:
  static constexpr std::size_t kFrames = PulledEngine::kRateHz;
  std::size_t position_ = 0;
};

// ---- A piece that cannot be had -----------------------------------------------------------------

TEST(LoadFailure, NoThreadToDecodeAPieceFailsItsLoadWithTheReason) {
  if (!thread_switch::Available()) GTEST_SKIP() << "the sanitizers intercept thread creation";
  fixtures::TempDir dir;
  const auto file = dir / "tone.wav";
  ASSERT_TRUE(fixtures::WriteSineWav(file, fixtures::SineSpec{}));
  PulledEngine pe;  // its output's keeper has its thread already; no decode worker yet
  ASSERT_TRUE(pe.ready());

  ::testing::internal::CaptureStderr();
  thread_switch::FailThreads(true);
  const StreamHandle refused = pe->OpenStream(file.string(), SE_2D, 0);
  thread_switch::FailThreads(false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, StreamHandle::None);
  EXPECT_TRUE(
      StartsWith(said, "mirelune: cannot open " + file.string() + ": no thread to decode it"))
      << said;
  EXPECT_EQ(Lines(said), 1u) << said;

  const StreamHandle next = pe->OpenStream(file.string(), SE_2D, 0);
  ASSERT_NE(next, StreamHandle::None) << "once threads can be had again, a load works";
  EXPECT_GE(pe->PlayStream(SE_FREE, next), 0);
  EXPECT_GT(pe.RenderMs(100), 0.1f);
}

// In a child process of its own: an address space with no room for a stream's two seconds of
// buffer (700 KB). Exits 0 when the load failed; what it said is the parent's to check.
[[noreturn]] void AddWithoutRoomForTheBuffer() {
  AudioEngine engine(std::make_unique<ManualOutput>());
  if (!engine.Init(PulledEngine::kRateHz, PulledEngine::kChannels, 0)) std::_Exit(2);
  auto source = std::make_unique<QuietSource>();
  const std::int64_t used = AddressSpaceBytes();
  if (used < 0 || !LimitAddressSpace(static_cast<rlim_t>(used + 256 * 1024))) std::_Exit(3);
  const StreamHandle refused = engine.AddStream(std::move(source));
  if (!LimitAddressSpace(RLIM_INFINITY)) std::_Exit(4);
  std::_Exit(refused == StreamHandle::None ? 0 : 5);
}

TEST(LoadFailure, NoMemoryForAPiecesBufferFailsItsLoadWithTheReason) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own allocators do not survive a capped address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AddWithoutRoomForTheBuffer(), testing::ExitedWithCode(0),
              "^mirelune: cannot open Quiet: no memory for its decode-ahead buffer\n$");
#endif
}

// ---- A library that fails while a piece plays ---------------------------------------------------

struct PlayingFailureCase {
  const char* name;
  const char* fileName;
  std::function<bool(const std::filesystem::path&)> make;
  bool asStream;                   // opened with OpenStream (content decides the decoder)
  std::function<void(bool)> fail;  // makes the library fail from now on, or no more
  const char* reasonStart;         // what the reason on stderr starts with
};

void PrintTo(const PlayingFailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Longer than what is decoded ahead of the output (about 2 s), so that the library is still called
// once it fails: a piece decoded to its end before that ends naturally (seen with MIDI as a stream
// while the machine was busy).
constexpr double kPieceSeconds = 6.0;

bool Module(const std::filesystem::path& file) {
  return fixtures::WriteSineMod(file, kPieceSeconds).has_value();
}

bool Midi(const std::filesystem::path& file) {
  return fixtures::WriteMidi(file, 69, kPieceSeconds).has_value();
}

class PlayingFailure : public ::testing::TestWithParam<PlayingFailureCase> {
 protected:
  // The piece's end as its player's poll sees it, and whether the engine calls that end a failure.
  bool Ended() {
    if (module_ != ModuleHandle::None) return pe_->IsModuleFinished(module_);
    return pe_->GetStreamTime(stream_) >= pe_->GetStreamLengthMs(stream_);
  }
  bool Failed() {
    return module_ != ModuleHandle::None ? pe_->HasModuleFailed(module_)
                                         : pe_->HasStreamFailed(stream_);
  }
  bool Play() {
    return module_ != ModuleHandle::None ? pe_->PlayModule(module_)
                                         : pe_->PlayStream(SE_FREE, stream_) >= 0;
  }

  fixtures::TempDir dir_;
  PulledEngine pe_;
  ModuleHandle module_ = ModuleHandle::None;
  StreamHandle stream_ = StreamHandle::None;
};

// The piece ends where the library failed, says so once with the library's reason, and the engine
// calls that end a failure; played again it starts afresh and its natural end is no failure.
TEST_P(PlayingFailure, EndsThePieceAsFailedWithTheLibrarysReason) {
  const PlayingFailureCase& c = GetParam();
  const auto file = dir_ / c.fileName;
  ASSERT_TRUE(c.make(file));
  if (c.asStream) {
    stream_ = pe_->OpenStream(file.string(), SE_2D, 0);
    ASSERT_NE(stream_, StreamHandle::None);
  } else {
    module_ = pe_->LoadModule(file.string());
    ASSERT_NE(module_, ModuleHandle::None);
  }
  ASSERT_TRUE(Play());
  ASSERT_GT(pe_.RenderMs(300), 0.01f);
  EXPECT_FALSE(Failed()) << "playing";

  ::testing::internal::CaptureStderr();
  c.fail(true);
  const long framesToEnd = pe_.RenderUntil([&] { return Ended(); }, kMaxSeconds);
  c.fail(false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(framesToEnd, 0) << "it never ended";
  EXPECT_TRUE(Failed());
  EXPECT_TRUE(StartsWith(said, "mirelune: cannot play " + file.string() + ": " + c.reasonStart))
      << said;
  EXPECT_EQ(Lines(said), 1u) << said;

  ASSERT_TRUE(Play());
  EXPECT_FALSE(Failed()) << "started afresh";
  ASSERT_GE(pe_.RenderUntil([&] { return Ended(); }, kMaxSeconds), 0);
  EXPECT_FALSE(Failed()) << "its natural end";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, PlayingFailure,
    ::testing::Values(PlayingFailureCase{"module", "tone.mod", Module, false,
                                         openmpt_read_switch::FailReads, "libopenmpt: "},
                      PlayingFailureCase{"midi", "tune.mid", Midi, false,
                                         fluid_render_switch::FailRenders, "FluidSynth: "},
                      PlayingFailureCase{"midi_as_a_stream", "tune.mid", Midi, true,
                                         fluid_render_switch::FailRenders, "FluidSynth: "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The output
// -----------------------------------------------------------------------------------

void Silence(void* /*context*/, float* /*interleavedStereo*/, std::size_t /*frames*/) {}

// Without a thread for its idle release the keeper keeps nothing open and its open fails; the
// engine's Init, which promises not to throw, starts as without an output.
TEST(OutputWithoutAThread, TheOpenFailsWithTheReasonAndLeavesNothingOpen) {
  if (!thread_switch::Available()) GTEST_SKIP() << "the sanitizers intercept thread creation";
  const auto now = OutputKeeper::Clock::now();
  ManualOutput device;
  OutputKeeper keeper(device);
  bool opened = true;
  ::testing::internal::CaptureStderr();
  thread_switch::FailThreads(true);
  EXPECT_NO_THROW(opened = keeper.Open(now, PulledEngine::kRateHz, &Silence, nullptr));
  thread_switch::FailThreads(false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(device.running()) << "the device it opened is closed again";
  EXPECT_TRUE(StartsWith(said, "mirelune: cannot open the sound output: no thread to keep it"))
      << said;
  EXPECT_EQ(Lines(said), 1u) << said;
  EXPECT_FALSE(keeper.Wake(now, "tone", false)) << "nothing is kept open to play on";
  EXPECT_TRUE(keeper.Open(now, PulledEngine::kRateHz, &Silence, nullptr)) << "a later open works";
  EXPECT_TRUE(device.running());
  keeper.Close();

  AudioEngine engine(std::make_unique<ManualOutput>());
  bool ready = false;
  ::testing::internal::CaptureStderr();
  thread_switch::FailThreads(true);
  EXPECT_NO_THROW(ready = engine.Init(PulledEngine::kRateHz, PulledEngine::kChannels, 0));
  thread_switch::FailThreads(false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ready);
  EXPECT_TRUE(engine.StartedWithoutOutput());
}

// A resume needs the output as Play does: without one it fails and the piece stays paused.
TEST(ResumeWithoutOutput, FailsAndThePieceStaysPausedUntilAResumeFindsOne) {
  PulledEngine pe(PulledEngine::Options{.init = false});
  ManualOutput& device = pe.output();
  pe->SetOutputRecovery(0ms, std::chrono::hours(24));  // every poll retries; never given up
  ASSERT_TRUE(pe->Init(PulledEngine::kRateHz, PulledEngine::kChannels, 0));
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", fixtures::SineSpec{.seconds = 3.0}));
  const StreamHandle stream = pe->OpenStream((dir / "tone.wav").string(), SE_2D, 0);
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);
  ASSERT_GT(pe.RenderMs(200), 0.4f);
  ASSERT_TRUE(pe->SetStreamPaused(stream, true));

  ::testing::internal::CaptureStderr();
  device.LoseDevice(false);
  EXPECT_FALSE(pe->SetStreamPaused(stream, false));
  device.SetDeviceAvailable(true);
  pe->GetStreamTime(stream);  // a poll reopens the output
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(device.running());
  EXPECT_EQ(pe.RenderMs(200), 0.0f) << "still paused";

  EXPECT_TRUE(pe->SetStreamPaused(stream, false));
  EXPECT_GT(pe.RenderMs(200), 0.4f);
}

}  // namespace
