// The keeper's timing on an invented clock: each case says what time it is at each call, so the
// retry interval, the give-up time, the stall limit and the idle release are checked to the
// millisecond without a test ever waiting for them.
#include "engine/output/output_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/manual_output.h"

namespace {

using namespace std::chrono_literals;
using Health = OutputKeeper::Health;

constexpr int kRateHz = 44100;
constexpr std::chrono::milliseconds kRetry{500};
constexpr std::chrono::milliseconds kGiveUp{5000};
constexpr std::chrono::milliseconds kIdle{3000};
// 50 ms callbacks: taken for dead after 8 of them, 400 ms, without one.
constexpr std::int64_t kPeriodFrames = 2205;
constexpr std::chrono::milliseconds kPeriod{50};
constexpr std::chrono::milliseconds kStallLimit = OutputKeeper::kStallPeriods * kPeriod;

void Silence(void* /*context*/, float* /*interleavedStereo*/, std::size_t /*frames*/) {}

class OutputKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_.SetRecovery(kRetry, kGiveUp);
    keeper_.SetIdleRelease(kIdle);
  }

  bool Open() { return keeper_.Open(now_, kRateHz, &Silence, nullptr); }
  void Pass(OutputKeeper::Clock::duration time) { now_ += time; }
  Health Poll(bool reopenNow = false) { return keeper_.KeepAlive(now_, reopenNow); }
  bool Wake(const std::string& name, bool othersHeard = false) {
    return keeper_.Wake(now_, name, othersHeard);
  }
  // The device's callback runs every period for `time`, with a poll after each.
  void PlayWithCallbacks(OutputKeeper::Clock::duration time) {
    for (const auto end = now_ + time; now_ < end;) {
      Pass(kPeriod);
      keeper_.NoteCallback(now_);
      EXPECT_EQ(Poll(), Health::kPlaying);
    }
  }

  ManualOutput device_;
  OutputKeeper keeper_{device_, OutputKeeper::IdleRelease::kByCaller};
  // Any start will do; not the clock's epoch, so that no time is mistaken for "never".
  OutputKeeper::Clock::time_point now_ = OutputKeeper::Clock::time_point{} + 100h;
};

TEST_F(OutputKeeperTest, ALossIsAnsweredAtOnceThenRetriedEveryIntervalUntilTheDeviceIsBack) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Wake("tone"));
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 0);

  device_.LoseDevice(false);
  EXPECT_EQ(Poll(), Health::kLost);
  EXPECT_EQ(device_.reopens(), 1) << "tried at once";
  Pass(kRetry - 1ms);
  EXPECT_EQ(Poll(), Health::kLost);
  EXPECT_EQ(device_.reopens(), 1) << "not before the interval";
  Pass(1ms);
  EXPECT_EQ(Poll(), Health::kLost);
  EXPECT_EQ(device_.reopens(), 2);

  device_.SetDeviceAvailable(true);
  Pass(kRetry / 2);
  EXPECT_EQ(Poll(), Health::kLost) << "the next retry is not due";
  Pass(kRetry / 2);
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 3);
  EXPECT_TRUE(device_.running());
}

TEST_F(OutputKeeperTest, ReopenNowDoesNotWaitForTheInterval) {
  ASSERT_TRUE(Open());
  device_.LoseDevice(false);
  EXPECT_EQ(Poll(), Health::kLost);
  device_.SetDeviceAvailable(true);
  Pass(1ms);
  EXPECT_EQ(Poll(true), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 2);
}

TEST_F(OutputKeeperTest, GivesUpAfterTheGiveUpTimeAndPlaysAgainOnceTheDeviceIsBack) {
  ASSERT_TRUE(Open());
  device_.LoseDevice(false);
  EXPECT_EQ(Poll(), Health::kLost);
  Pass(kGiveUp - 1ms);
  EXPECT_EQ(Poll(), Health::kLost);
  Pass(1ms);
  EXPECT_EQ(Poll(), Health::kGivenUp);
  Pass(kRetry);
  EXPECT_EQ(Poll(), Health::kGivenUp) << "still no device";

  device_.SetDeviceAvailable(true);
  Pass(kRetry);
  EXPECT_EQ(Poll(), Health::kPlaying);
  device_.LoseDevice(false);
  EXPECT_EQ(Poll(), Health::kLost) << "a new loss has its own give-up time";
}

// SDL's pipewire driver after a PipeWire restart: the device says it plays, its callback has
// stopped. A device with a pace of its own that stays silent for kStallPeriods periods is reopened;
// one whose callbacks keep coming is left alone, and so is one in its grace after opening.
TEST_F(OutputKeeperTest, ADeviceThatClaimsToPlayButNoLongerCallsBackIsReopened) {
  device_.SetCallbackPeriod(kPeriodFrames);
  ASSERT_TRUE(Open());
  Pass(OutputKeeper::kOpeningGrace - 1ms);
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 0) << "a sink may sleep a while before it asks a new stream";

  PlayWithCallbacks(1s);
  EXPECT_EQ(device_.reopens(), 0) << "a device whose callbacks come is not taken for dead";

  Pass(kStallLimit);
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 0) << "exactly the limit is not beyond it";
  Pass(1ms);
  EXPECT_EQ(Poll(), Health::kPlaying) << "reopened at once";
  EXPECT_EQ(device_.reopens(), 1);

  Pass(OutputKeeper::kOpeningGrace - 1ms);
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 1) << "the reopened device has its grace too";
}

TEST_F(OutputKeeperTest, AnOutputWithoutAPaceOfItsOwnIsNeverTakenForStalled) {
  ASSERT_TRUE(Open());
  Pass(1h);
  EXPECT_EQ(Poll(), Health::kPlaying);
  EXPECT_EQ(device_.reopens(), 0);
}

// While nothing plays the device is let go, so the sound server can suspend the stream; a device
// let go on purpose is not a lost one, and Wake opens it again under the new piece's name.
TEST_F(OutputKeeperTest, LetsTheDeviceGoIdleAfterNothingPlaysAndWakeOpensItAgain) {
  device_.SetCallbackPeriod(kPeriodFrames);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Wake("first"));
  const int suspends = device_.suspends();
  const int resumes = device_.resumes();
  keeper_.NothingPlays(now_);
  Pass(kIdle - 1ms);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), suspends);
  Pass(1ms);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), suspends + 1);
  EXPECT_FALSE(device_.running());

  Pass(1h);
  EXPECT_EQ(Poll(), Health::kPlaying) << "silent while let go, and not dead for it";
  EXPECT_EQ(device_.reopens(), 0);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), suspends + 1) << "let go once";

  ASSERT_TRUE(Wake("second"));
  EXPECT_EQ(device_.resumes(), resumes + 1);
  EXPECT_EQ(device_.reopens(), 0);
  EXPECT_EQ(device_.nameOnDevice(), "second");
  EXPECT_TRUE(device_.running());
}

TEST_F(OutputKeeperTest, APlayBeforeTheIdleTimeKeepsTheDevice) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Wake("tone"));
  const int suspends = device_.suspends();
  const int resumes = device_.resumes();
  keeper_.NothingPlays(now_);
  Pass(kIdle / 2);
  ASSERT_TRUE(Wake("tone"));
  Pass(kIdle);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), suspends);
  EXPECT_EQ(device_.resumes(), resumes);
}

// A Play while nothing is heard on the running device opens it again (its buffered silence would
// be heard before the piece), under the piece's name; one on which something is heard plays on, so
// that has no gap; one let go is opened again.
TEST_F(OutputKeeperTest, APlayOpensTheDeviceAnewUnlessSomethingIsHeardOnIt) {
  struct Case {
    const char* what;
    bool letGo;        // the device was let go before the Play
    bool othersHeard;  // another piece is heard on the running device
    int restarts;      // opened again while running
    int resumes;       // opened again after being let go
    const char* name;  // the stream name on the device after the Play
  };
  const Case cases[] = {
      {"running, nothing heard", false, false, 1, 0, "tone"},
      {"running, another piece heard", false, true, 0, 0, ""},
      {"let go", true, false, 0, 1, "tone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualOutput device;
    OutputKeeper keeper{device, OutputKeeper::IdleRelease::kByCaller};
    keeper.SetIdleRelease(kIdle);
    ASSERT_TRUE(keeper.Open(now_, kRateHz, &Silence, nullptr));
    if (c.letGo) {
      keeper.NothingPlays(now_);
      keeper.ReleaseIfIdle(now_ + kIdle);
      ASSERT_FALSE(device.running());
    }
    ASSERT_TRUE(keeper.Wake(now_ + kIdle, "tone", c.othersHeard));
    EXPECT_EQ(device.restarts(), c.restarts);
    EXPECT_EQ(device.resumes(), c.resumes);
    EXPECT_TRUE(device.running());
    EXPECT_EQ(device.nameOnDevice(), c.name);
  }
}

TEST_F(OutputKeeperTest, ADeviceOpenedWithNothingToPlayIsLetGoToo) {
  ASSERT_TRUE(Open());
  Pass(kIdle);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), 1);
}

TEST_F(OutputKeeperTest, ALostDeviceIsNotLetGo) {
  ASSERT_TRUE(Open());
  keeper_.NothingPlays(now_);
  device_.LoseDevice(false);
  EXPECT_EQ(Poll(), Health::kLost);
  Pass(kIdle);
  keeper_.ReleaseIfIdle(now_);
  EXPECT_EQ(device_.suspends(), 0);
}

// A program started before its sound server: Open fails, and the first Wake once a device is
// there opens it, whatever the retry interval.
TEST_F(OutputKeeperTest, OpensAtTheFirstWakeOnceADeviceIsThere) {
  device_.SetDeviceAvailable(false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Open());
  EXPECT_FALSE(Wake("tone"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mirelune: cannot open the sound output: no device here\n")
      << "said once";
  device_.SetDeviceAvailable(true);
  Pass(1ms);
  EXPECT_TRUE(Wake("tone"));
  EXPECT_TRUE(device_.running());
  EXPECT_EQ(device_.nameOnDevice(), "tone");
}

// One line on stderr for each change of the output, with the reason; nothing on each retry.
TEST_F(OutputKeeperTest, SaysEachChangeOnceOnStderr) {
  ASSERT_TRUE(Open());
  testing::internal::CaptureStderr();
  device_.LoseDevice(false);
  for (auto time = 0ms; time <= kGiveUp + kRetry; time += kRetry / 5) {
    Pass(kRetry / 5);
    Poll();
  }
  device_.SetDeviceAvailable(true);
  Pass(kRetry);
  Poll();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mirelune: sound output lost: the device reports that it is gone\n"
            "mirelune: cannot reopen the sound output yet: no device here\n"
            "mirelune: sound output given up, what played has ended: no device here\n"
            "mirelune: sound output reopened: the device plays again\n");
}

TEST_F(OutputKeeperTest, AClosedKeeperHasNoOutput) {
  ASSERT_TRUE(Open());
  keeper_.Close();
  EXPECT_FALSE(device_.running());
  EXPECT_EQ(Poll(), Health::kLost);
  EXPECT_FALSE(Wake("tone"));
  keeper_.Close();  // safe twice
}

}  // namespace
