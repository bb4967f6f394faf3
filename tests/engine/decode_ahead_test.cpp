// Decoding ahead: a source whose reads stall (a slow disk, a network share) plays without a gap
// on an output that never waits, Stop does not wait for a stalled read, a restart never plays a
// frame of the run before it, and a buffer that cannot be had fails the load instead of throwing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "address_space.h"
#include "engine/audio_engine.h"
#include "engine/core/audio_source.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "testing/manual_output.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 44100;
constexpr std::size_t kBlock = 1024;  // frames per callback pass, as a sound card asks
// A worker reaches a planned stall within a second of Play; only a broken engine waits this long.
constexpr std::chrono::milliseconds kStallBound = 10s;

// Frame i of a counting source carries this on both sides: never 0, so a gap of silence, a
// repeated frame or a frame of an earlier run shows at once.
float Value(std::int64_t frame) {
  return static_cast<float>(frame % 9973 + 1) / 10000.0f;
}

// When a counting source's reads stall: before the read that reaches frame `at`, and then again
// every `every` frames (0: once), for `duration` each time.
struct StallPlan {
  std::int64_t at = -1;  // -1: never
  std::int64_t every = 0;
  std::chrono::milliseconds duration{0};
};

class CountingSource final : public AudioSource {
 public:
  CountingSource(std::int64_t frames, StallPlan plan) : frames_(frames), plan_(plan) {}

  std::size_t Read(float* out, std::size_t frames) override {
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(frames_ - position_, 0, static_cast<std::int64_t>(frames)));
    if (count > 0 && StallsBefore(position_ + static_cast<std::int64_t>(count))) {
      stalling_.store(true);
      std::this_thread::sleep_for(plan_.duration);
      stalling_.store(false);
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = out[2 * i + 1] = Value(position_ + static_cast<std::int64_t>(i));
    }
    position_ += static_cast<std::int64_t>(count);
    return count;
  }
  bool Rewind() override {
    position_ = 0;
    nextStall_ = plan_.at;
    return true;
  }
  std::int64_t LengthMs() const override { return frames_ * 1000 / kRateHz; }

  // Any thread: true while a read is stalled.
  const std::atomic<bool>& stalling() const { return stalling_; }

 private:
  bool StallsBefore(std::int64_t end) {
    if (nextStall_ < 0 || end <= nextStall_) return false;
    nextStall_ = plan_.every > 0 ? nextStall_ + plan_.every : -1;
    return true;
  }

  const std::int64_t frames_;
  const StallPlan plan_;
  std::int64_t position_ = 0;  // the worker's
  std::int64_t nextStall_ = plan_.at;
  std::atomic<bool> stalling_{false};
};

// The engine on an output that a thread of its own pulls at the pace of a sound card and that
// never waits for a decoder; the left side of everything it mixed is kept.
class RealTimeRig {
 public:
  RealTimeRig() {
    if (pe_.ready()) pacer_ = std::thread([this] { Pace(); });
  }
  ~RealTimeRig() {
    running_.store(false);
    if (pacer_.joinable()) pacer_.join();
  }
  AudioEngine& engine() { return pe_.engine(); }
  // Pulls `seconds` of sound more, then stops; returns the left side of all it mixed.
  std::vector<float> RunFor(double seconds) {
    const auto frames = mixed_.load() + static_cast<std::size_t>(seconds * kRateHz);
    WaitFor([&] { return mixed_.load() >= frames; }, std::chrono::hours(1));
    running_.store(false);
    pacer_.join();
    return left_;
  }

 private:
  void Pace() {
    std::array<float, 2 * kBlock> block{};
    auto next = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRateHz);
    while (running_.load()) {
      pe_.output().Render(block.data(), kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) left_.push_back(block[2 * i]);
      mixed_.fetch_add(kBlock);
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  PulledEngine pe_{PulledEngine::Options{.analyzer = false, .waitsForDecoders = false}};
  std::vector<float> left_;  // the pacer's until it is joined
  std::atomic<std::size_t> mixed_{0};
  std::atomic<bool> running_{true};
  std::thread pacer_;
};

struct StallCase {
  const char* name;
  double seconds;  // of the piece
  StallPlan plan;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

class StallingReads : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallingReads, PlayWithoutAGapOnAnOutputThatNeverWaits) {
  const StallCase& c = GetParam();
  const auto frames = static_cast<std::int64_t>(c.seconds * kRateHz);
  RealTimeRig rig;
  const StreamHandle stream =
      rig.engine().AddStream(std::make_unique<CountingSource>(frames, c.plan));
  ASSERT_GE(rig.engine().PlayStream(SE_FREE, stream), 0);
  const std::vector<float> left = rig.RunFor(c.seconds + 0.3);

  const auto first = std::find_if(left.begin(), left.end(), [](float s) { return s != 0.0f; });
  ASSERT_NE(first, left.end()) << "nothing was played";
  EXPECT_LE(first - left.begin(), static_cast<std::ptrdiff_t>(2 * kBlock))
      << "the first audio came later than the pass after Play";
  const auto start = static_cast<std::size_t>(first - left.begin());
  ASSERT_GE(left.size(), start + static_cast<std::size_t>(frames));
  std::int64_t wrong = 0;
  std::int64_t firstWrong = -1;
  for (std::int64_t i = 0; i < frames; ++i) {
    if (left[start + static_cast<std::size_t>(i)] != Value(i)) {
      if (firstWrong < 0) firstWrong = i;
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "the piece has a gap or a jump from frame " << firstWrong;
  EXPECT_GE(rig.engine().GetStreamTime(stream), rig.engine().GetStreamLengthMs(stream));
}

// The buffer holds about 2 s once full; a stall only has to be shorter than what is buffered
// when it starts. Stalls of 200 ms about every second of sound, as a slow share gives them, and
// one of 1.5 s once the buffer has filled, as a disk spinning up does.
INSTANTIATE_TEST_SUITE_P(
    Plans, StallingReads,
    ::testing::Values(StallCase{"EverySecond200ms", 4.0, {kRateHz, kRateHz, 200ms}},
                      StallCase{"Once1500ms", 3.5, {5 * kRateHz / 2, 0, 1500ms}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StallingRead, StopAndCloseDoNotWaitForIt) {
  RealTimeRig rig;
  auto source = std::make_unique<CountingSource>(
      10 * kRateHz, StallPlan{kRateHz, 0, std::chrono::milliseconds(3000)});
  const CountingSource& watched = *source;
  AudioEngine& engine = rig.engine();
  const StreamHandle stream = engine.AddStream(std::move(source));
  ASSERT_GE(engine.PlayStream(SE_FREE, stream), 0);
  ASSERT_TRUE(WaitFor([&] { return watched.stalling().load(); }, kStallBound));

  const auto before = Clock::now();
  EXPECT_TRUE(engine.StopStream(stream));
  EXPECT_GE(engine.PlayStream(SE_FREE, stream), 0);  // its run starts once the read returns
  engine.CloseStream(stream);
  const auto took = Clock::now() - before;
  EXPECT_LT(took, 100ms) << "Stop, Play or Close waited for the stalled read";
  EXPECT_TRUE(watched.stalling().load()) << "the stall ended before the calls returned";

  // Another piece plays meanwhile, whole.
  const StreamHandle other =
      engine.AddStream(std::make_unique<CountingSource>(2 * kRateHz, StallPlan{}));
  ASSERT_GE(engine.PlayStream(SE_FREE, other), 0);
  rig.RunFor(1.5);
  EXPECT_GE(engine.GetStreamTime(other), 1400);
  EXPECT_LE(engine.GetStreamDryPasses(other), 1) << "only the pass right after Play may be dry";
}

// ---- Restarts never play stale frames ---------------------------------------------------------

class Restart : public ::testing::Test {
 protected:
  // The first `frames` left samples mixed from now on.
  std::vector<float> Next(std::size_t frames) {
    std::vector<float> left;
    std::array<float, 2 * kBlock> block{};
    while (left.size() < frames) {
      device_->Render(block.data(), kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) left.push_back(block[2 * i]);
    }
    left.resize(frames);
    return left;
  }
  static std::vector<float> Counting(std::size_t frames) {
    std::vector<float> values(frames);
    for (std::size_t i = 0; i < frames; ++i) values[i] = Value(static_cast<std::int64_t>(i));
    return values;
  }

  void SetUp() override { ASSERT_TRUE(pe_.ready()); }

  // Waits for the decoders at each pull: deterministic.
  PulledEngine pe_{PulledEngine::Options{.analyzer = false}};
  ManualOutput* device_ = &pe_.output();
  AudioEngine* engine_ = &pe_.engine();
};

TEST_F(Restart, PlayAgainAndStopThenPlayStartWithTheFirstFrames) {
  const StreamHandle stream =
      engine_->AddStream(std::make_unique<CountingSource>(5 * kRateHz, StallPlan{}));
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  EXPECT_EQ(Next(4096), Counting(4096));
  Next(kRateHz / 2);

  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);  // Play while playing
  EXPECT_EQ(Next(4096), Counting(4096));
  Next(kRateHz / 2);

  ASSERT_TRUE(engine_->StopStream(stream));
  Next(kBlock);
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  EXPECT_EQ(Next(4096), Counting(4096));
}

TEST_F(Restart, ABlockReadDuringARestartIsDropped) {
  auto source = std::make_unique<CountingSource>(
      5 * kRateHz, StallPlan{kRateHz, 0, std::chrono::milliseconds(300)});
  const CountingSource& watched = *source;
  const StreamHandle stream = engine_->AddStream(std::move(source));
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);
  ASSERT_TRUE(WaitFor([&] { return watched.stalling().load(); }, kStallBound));
  ASSERT_GE(engine_->PlayStream(SE_FREE, stream), 0);  // restart while the read stalls
  EXPECT_EQ(Next(2 * kRateHz), Counting(2 * kRateHz));
}

TEST_F(Restart, AModuleStartsAgainWithItsFirstFrames) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteSineMod(dir / "tone.mod", 2.0));
  const ModuleHandle module = engine_->LoadModule((dir / "tone.mod").string());
  ASSERT_TRUE(engine_->PlayModule(module));
  const std::vector<float> opening = Next(8192);
  ASSERT_GT(*std::max_element(opening.begin(), opening.end()), 0.1f);
  Next(kRateHz / 2);
  ASSERT_TRUE(engine_->PlayModule(module));
  EXPECT_EQ(Next(8192), opening);
  ASSERT_TRUE(engine_->StopModule(module));
  ASSERT_TRUE(engine_->PlayModule(module));
  EXPECT_EQ(Next(8192), opening);
}

// ---- No memory for the buffer ------------------------------------------------------------------

// Run in a child process of its own: an address space with no room for a stream's two seconds of
// buffer (700 KB) makes the load fail as any other does, and the engine opens the next one once
// there is room again. Exits 0 when all of that held.
[[noreturn]] void LoadWithoutRoomForTheBuffer() {
  AudioEngine engine(std::make_unique<ManualOutput>());
  if (!engine.Init(kRateHz, 32, 0)) std::_Exit(2);
  auto source = std::make_unique<CountingSource>(kRateHz, StallPlan{});
  const std::int64_t used = AddressSpaceBytes();
  if (used < 0 || !LimitAddressSpace(static_cast<rlim_t>(used + 256 * 1024))) std::_Exit(3);
  const StreamHandle refused = engine.AddStream(std::move(source));
  if (!LimitAddressSpace(RLIM_INFINITY)) std::_Exit(4);
  if (refused != StreamHandle::None) std::_Exit(5);
  const StreamHandle next =
      engine.AddStream(std::make_unique<CountingSource>(kRateHz, StallPlan{}));
  std::_Exit(next != StreamHandle::None && engine.PlayStream(SE_FREE, next) >= 0 ? 0 : 6);
}

TEST(NoMemory, ABufferThatCannotBeHadFailsTheLoadAndTheEngineGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own allocators do not survive a capped address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWithoutRoomForTheBuffer(), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
