// The decode-ahead ring: frames come out in the order they went in, unchanged across the ring's
// end, a read takes no more than was published, a skip drops what it passes over, and a producer
// and a consumer on two threads hand over every frame once.
#include "engine/playback/frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Frame i carries (i + 1, -(i + 1)): never silence, and a swapped or shifted side shows.
std::vector<float> Frames(std::int64_t first, std::size_t count) {
  std::vector<float> out(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<float>(first + static_cast<std::int64_t>(i) + 1);
    out[2 * i] = value;
    out[2 * i + 1] = -value;
  }
  return out;
}

struct Step {
  bool write;          // else read
  std::size_t frames;  // written, or asked for
  std::size_t got;     // a read's expected count
};

struct RingCase {
  const char* name;
  std::int64_t capacity;
  std::vector<Step> steps;
};

class FrameRingSteps : public testing::TestWithParam<RingCase> {};

TEST_P(FrameRingSteps, HandsOverEveryFrameInOrder) {
  const RingCase& c = GetParam();
  FrameRing ring(c.capacity);
  std::int64_t nextIn = 0;
  std::int64_t nextOut = 0;
  for (const Step& step : c.steps) {
    if (step.write) {
      const std::vector<float> in = Frames(nextIn, step.frames);
      ring.Write(in.data(), step.frames);
      nextIn += static_cast<std::int64_t>(step.frames);
      EXPECT_EQ(ring.written(), nextIn);
      continue;
    }
    std::vector<float> out(2 * step.frames, 0.0f);
    ASSERT_EQ(ring.Read(out.data(), step.frames), step.got);
    out.resize(2 * step.got);
    EXPECT_EQ(out, Frames(nextOut, step.got)) << "read at frame " << nextOut;
    nextOut += static_cast<std::int64_t>(step.got);
    EXPECT_EQ(ring.read(), nextOut);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRingSteps,
    testing::Values(
        RingCase{"EmptyGivesNothing", 4, {{false, 3, 0}}},
        RingCase{"ReadTakesNoMoreThanPublished", 8, {{true, 3, 0}, {false, 5, 3}, {false, 1, 0}}},
        RingCase{"FillsToTheBrim", 4, {{true, 4, 0}, {false, 4, 4}}},
        // Both copies split at the ring's end: 3 + 2 frames in, then 2 + 3 out.
        RingCase{"WriteAndReadAcrossTheEnd",
                 5,
                 {{true, 3, 0}, {false, 3, 3}, {true, 5, 0}, {false, 5, 5}}},
        RingCase{"ManyLapsInUnevenPieces",
                 7,
                 {{true, 6, 0},
                  {false, 4, 4},
                  {true, 5, 0},
                  {false, 7, 7},
                  {true, 7, 0},
                  {false, 3, 3},
                  {false, 9, 4},
                  {true, 2, 0},
                  {false, 2, 2}}}),
    [](const testing::TestParamInfo<RingCase>& info) { return info.param.name; });

TEST(FrameRing, SkipDropsTheFramesItPassesAndFreesThemForTheProducer) {
  FrameRing ring(4);
  const std::vector<float> first = Frames(0, 4);
  ring.Write(first.data(), 4);
  ring.SkipTo(3);
  EXPECT_EQ(ring.read(), 3);

  // The three frames skipped are room now: these land on them, past the ring's end.
  const std::vector<float> second = Frames(4, 3);
  ring.Write(second.data(), 3);
  std::vector<float> out(2 * 4);
  ASSERT_EQ(ring.Read(out.data(), 4), 4u);
  EXPECT_EQ(out, Frames(3, 4));
}

// The producer writes only into room the consumer has freed, as decode-ahead does; every frame
// arrives once and in order, whatever the interleaving (ThreadSanitizer checks the hand-over).
TEST(FrameRing, ProducerAndConsumerOnTwoThreadsHandOverEveryFrame) {
  constexpr std::int64_t kCapacity = 61;  // prime, so the pieces fall across the end each lap
  constexpr std::int64_t kTotal = 200000;
  constexpr std::size_t kWriteFrames = 13;
  constexpr std::size_t kReadFrames = 17;
  FrameRing ring(kCapacity);

  std::thread producer([&] {
    for (std::int64_t sent = 0; sent < kTotal;) {
      const auto count = static_cast<std::size_t>(
          std::min<std::int64_t>({static_cast<std::int64_t>(kWriteFrames), kTotal - sent,
                                  kCapacity - (sent - ring.read())}));
      if (count == 0) {
        std::this_thread::yield();  // full: the consumer frees room
        continue;
      }
      const std::vector<float> in = Frames(sent, count);
      ring.Write(in.data(), count);
      sent += static_cast<std::int64_t>(count);
    }
  });

  std::int64_t received = 0;
  std::int64_t wrong = 0;
  std::vector<float> out(2 * kReadFrames);
  while (received < kTotal) {
    const std::size_t got = ring.Read(out.data(), kReadFrames);
    if (got == 0) std::this_thread::yield();  // empty: the producer publishes more
    for (std::size_t i = 0; i < got; ++i) {
      const auto value = static_cast<float>(received + static_cast<std::int64_t>(i) + 1);
      wrong += out[2 * i] != value || out[2 * i + 1] != -value;
    }
    received += static_cast<std::int64_t>(got);
  }
  producer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ring.read(), kTotal);
  EXPECT_EQ(ring.written(), kTotal);
}

}  // namespace
